#include "services/platform/desktop_status_bridge.h"

#include "core/async.h"

namespace lagwarden {

MethodChannelDesktopStatusSink::MethodChannelDesktopStatusSink(BinaryMessenger &messenger)
    : _channel(QString::fromLatin1(channelName), messenger)
{
}

QCoro::Task<void> MethodChannelDesktopStatusSink::send(DesktopStatusSnapshot snapshot)
{
    QCoro::Task<QCborValue> call = _channel.invokeMethod(QStringLiteral("updateStatus"), snapshot.toPlatformMessage());
    co_await std::move(call);
}

DesktopStatusBridge::DesktopStatusBridge(Builder build, std::shared_ptr<DesktopStatusSink> sink, QObject *parent)
    : QObject(parent)
    , _build(std::move(build))
    , _sink(std::move(sink))
{
}

void DesktopStatusBridge::start()
{
    if (_started)
        return;
    _started = true;
    _publishIfChanged();
}

void DesktopStatusBridge::_onChange()
{
    if (_started)
        _publishIfChanged();
}

void DesktopStatusBridge::_publishIfChanged()
{
    DesktopStatusSnapshot snapshot = _build();
    if (_lastSent == snapshot)
        return;
    // Remembered before the host answers: a burst of equal notifications sends once.
    _lastSent = snapshot;
    ++_sendsInFlight;
    detach(_send(QPointer<DesktopStatusBridge>(this), _sink, std::move(snapshot)), QStringLiteral("menu-bar status"));
}

QCoro::Task<void> DesktopStatusBridge::_send(
    QPointer<DesktopStatusBridge> self, std::shared_ptr<DesktopStatusSink> sink, DesktopStatusSnapshot snapshot)
{
    std::exception_ptr failure;
    bool forget = false;
    try {
        QCoro::Task<void> sending = sink->send(std::move(snapshot));
        co_await std::move(sending);
    } catch (const ChannelError &error) {
        // Without a handler the host has not opened its side yet: send again at the next notification,
        // even unchanged. An error answer refuses this payload, and sending it again would not change that.
        forget = error.failure() != ChannelFailure::errorAnswer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        --self->_sendsInFlight;
        if (forget)
            self->_lastSent.reset();
    }
    // Anything else reaches the detached-error hook, and so telemetry.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace lagwarden
