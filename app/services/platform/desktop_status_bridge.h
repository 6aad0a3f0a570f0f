#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"
#include "models/app/desktop_status_snapshot.h"

namespace lagwarden {

// A receiver of menu-bar status snapshots.
class DesktopStatusSink {
public:
    virtual ~DesktopStatusSink() = default;
    // Completes when the receiver has answered; throws ChannelError when it did not take the snapshot.
    virtual QCoro::Task<void> send(DesktopStatusSnapshot snapshot) = 0;
};

// Hands snapshots to the host's status item: "updateStatus" on "lagwarden/tray".
class MethodChannelDesktopStatusSink : public DesktopStatusSink {
public:
    static constexpr char channelName[] = "lagwarden/tray";

    // `messenger` is App's end; it outlives the sink.
    explicit MethodChannelDesktopStatusSink(BinaryMessenger &messenger);
    QCoro::Task<void> send(DesktopStatusSnapshot snapshot) override;

private:
    MethodChannel _channel;
};

// Keeps the host's menu-bar status up to date. Made once by the entry point over the controller and the
// live latency; after start() every change notification of either builds a snapshot and sends it when it
// differs from the last one sent, without waiting for the host. Lives as long as the process.
class DesktopStatusBridge : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<DesktopStatusSnapshot()>;

    DesktopStatusBridge(Builder build, std::shared_ptr<DesktopStatusSink> sink, QObject *parent = nullptr);

    // Adds a change source: each emission of `signal` counts as a change once the bridge has started.
    template <typename Source, typename Signal> void listenTo(const Source *source, Signal signal)
    {
        connect(source, signal, this, &DesktopStatusBridge::_onChange);
    }

    // The first call publishes at once and from then on follows the change sources; later calls do
    // nothing.
    void start();
    bool isStarted() const { return _started; }

    // The snapshot last handed to the sink; forgotten when the host had no handler for it.
    const std::optional<DesktopStatusSnapshot> &lastSent() const { return _lastSent; }
    // Sends the host has not answered yet.
    int sendsInFlight() const { return _sendsInFlight; }

private:
    void _onChange();
    void _publishIfChanged();
    static QCoro::Task<void> _send(
        QPointer<DesktopStatusBridge> self, std::shared_ptr<DesktopStatusSink> sink, DesktopStatusSnapshot snapshot);

    Builder _build;
    std::shared_ptr<DesktopStatusSink> _sink;
    std::optional<DesktopStatusSnapshot> _lastSent;
    bool _started = false;
    int _sendsInFlight = 0;
};

} // namespace lagwarden
