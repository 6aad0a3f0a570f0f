#include "host/notification_center.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

#include "channels/method_channel.h"
#include "host/plugins/plugin_registry.h"

namespace lagwarden {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// True when the service answered without an error.
QCoro::Task<bool> callService(QDBusMessage message)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusPendingCallWatcher watcher(bus.asyncCall(message));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return !watcher.isError();
}

QCoro::Task<MethodReply> answerNotification(MethodCall call)
{
    if (call.method == QLatin1String("requestPermission")) {
        const bool allowed = co_await NotificationCenter::requestAuthorization();
        co_return MethodReply::success(allowed);
    }
    if (call.method != QLatin1String("show"))
        co_return MethodReply::notImplemented();
    const std::optional<QString> title = textArgument(call.arguments, QStringLiteral("title"));
    const std::optional<QString> body = textArgument(call.arguments, QStringLiteral("body"));
    if (!title || !body)
        co_return MethodReply::error(
            QStringLiteral("ERR_INVALID_NOTIFICATION"), QStringLiteral("Notification title or body was missing."));
    QCoro::Task<bool> adding = NotificationCenter::add(*title, *body);
    const bool shown = co_await std::move(adding);
    co_return MethodReply::success(shown);
}

} // namespace

QCoro::Task<bool> NotificationCenter::requestAuthorization()
{
    // Starts the service when the bus knows how to, as showing a notification would.
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities"));
    co_return co_await callService(std::move(message));
}

QCoro::Task<bool> NotificationCenter::add(QString title, QString body)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    const QVariantMap hints { { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } };
    // Replacing nothing (id 0) makes every notification a new one with an id of its own; -1 leaves its
    // display time to the desktop.
    message << QStringLiteral("Lagwarden") << uint(0) << QString() << title << body << QStringList() << hints
            << int(-1);
    co_return co_await callService(std::move(message));
}

void configureNotificationChannelHandler(MethodChannel &channel)
{
    channel.setMethodCallHandler(answerNotification);
}

} // namespace lagwarden
