#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/clock.h"
#endif

class QWebSocket;

namespace lagwarden {

// A latency probe socket: `ping` yields the time until the echo arrived, in milliseconds, or none.
class ProbeSocket {
public:
    virtual ~ProbeSocket() = default;
    virtual QCoro::Task<std::optional<double>> ping() = 0;
    virtual void close() = 0;
};

// The measurement server's WebSocket echo as a latency probe. Replies are matched by order alone: any
// message answers the oldest pending ping, so a reply that comes after its ping's time-out is taken by
// that ping and each later reply by the next. At most 95 pings per socket.
//
// Owned by the measurement that opened it (idle latency, one loaded phase, the watch probe); no socket
// outlives its phase.
class WebSocketProbe : public QObject, public ProbeSocket {
    Q_OBJECT
public:
    static constexpr int maxPings = 95;
    // The most of one incoming frame or message the probe takes: the echo of "ping" is 4 bytes, and 125
    // is the most a frame's shortest length form holds. A larger one closes the socket (see failure()).
    static constexpr qint64 maxMessageBytes = 125;
    // The most the probe leaves unsent: its own pings are a few bytes each, and the rest are Qt's answers
    // to the server's pings, which pile up without bound when the server sends pings and never reads.
    static constexpr qint64 maxBacklogBytes = 8 * 1024;
    // What the socket reads at once, so that the backlog is looked at after every few answers Qt queues.
    static constexpr qint64 readBufferBytes = 4 * 1024;

    // Takes over a connected socket.
    WebSocketProbe(std::unique_ptr<QWebSocket> socket, std::chrono::milliseconds pingTimeout);
    ~WebSocketProbe() override;

    // None at once when closed or after 95 pings; throws TimeoutError when no echo came within the ping
    // time-out (the ping stays pending and takes the next echo).
    QCoro::Task<std::optional<double>> ping() override;
    void close() override;

    bool isClosed() const { return _closed; }
    // Why the socket closed when the server broke the rules ("the server sent a message larger than ...",
    // more messages than pings, more pings than the probe answers); empty while open or after an ordinary
    // close. For logs.
    const QString &failure() const { return _failure; }
    int sent() const { return _sent; }

private:
    struct Ping {
        Stopwatch clock;
        Completion<std::optional<double>> reply;
    };
    void _onMessage();
    void _onClosed();
    // Closes the socket for a server that broke the probe's rules; `why` is for logs.
    void _fail(const QString &why);
    void _checkBacklog();

    std::unique_ptr<QWebSocket> _socket;
    std::chrono::milliseconds _pingTimeout;
    std::deque<std::shared_ptr<Ping>> _pending;
    int _sent = 0;
    bool _closed = false;
    QString _failure;
};

// Connects to the echo address; the connected probe, or none when connecting fails or takes longer than
// `timeout`.
QCoro::Task<std::unique_ptr<WebSocketProbe>> openWebSocketProbe(
    QUrl address, std::chrono::milliseconds timeout = std::chrono::seconds(2));

} // namespace lagwarden
