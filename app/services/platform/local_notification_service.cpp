#include "services/platform/local_notification_service.h"

#include <QCborMap>

namespace lagwarden {

namespace {

// The host's Boolean answer; an answer without a value (or of another type) counts as false.
QCoro::Task<bool> askForBoolean(QCoro::Task<QCborValue> call)
{
    try {
        const QCborValue answer = co_await std::move(call);
        co_return answer.isTrue();
    } catch (const ChannelError &) {
        co_return false;
    }
}

} // namespace

LocalNotificationService::LocalNotificationService(BinaryMessenger &messenger)
    : _channel(QString::fromLatin1(channelName), messenger)
{
}

QCoro::Task<bool> LocalNotificationService::show(QString title, QString body) const
{
    QCborMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("body"), body);
    return askForBoolean(_channel.invokeMethod(QStringLiteral("show"), arguments));
}

QCoro::Task<bool> LocalNotificationService::requestPermission() const
{
    return askForBoolean(_channel.invokeMethod(QStringLiteral("requestPermission")));
}

} // namespace lagwarden
