#include "services/investigate/network_path_service.h"

#include <QPointer>

namespace lagwarden {

namespace {

// Every call is answered with an empty result, whether it was a report or not.
QCoro::Task<MethodReply> answerReport(QPointer<NetworkPathService> service, MethodCall call)
{
    if (service && call.method == QLatin1String("network.pathChanged"))
        service->report(call.arguments);
    co_return MethodReply::success();
}

} // namespace

NetworkPathService::NetworkPathService(BinaryMessenger &messenger, QObject *parent)
    : QObject(parent)
    , _channel(QString::fromLatin1(channelName), messenger)
{
}

void NetworkPathService::start()
{
    if (_started)
        return;
    _started = true;
    QPointer<NetworkPathService> self(this);
    _channel.setMethodCallHandler([self](MethodCall call) { return answerReport(self, std::move(call)); });
}

void NetworkPathService::report(const QCborValue &message)
{
    const std::optional<NetworkPathSnapshot> snapshot = NetworkPathSnapshot::fromPlatformMessage(message);
    if (!snapshot || snapshot == _latest)
        return;
    _latest = snapshot;
    Q_EMIT changes(*snapshot);
}

} // namespace lagwarden
