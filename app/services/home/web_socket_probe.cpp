#include "services/home/web_socket_probe.h"

#include <QAbstractSocket>
#include <QWebSocket>

namespace lagwarden {

namespace {
constexpr auto pingTimeoutDefault = std::chrono::seconds(2);
}

WebSocketProbe::WebSocketProbe(std::unique_ptr<QWebSocket> socket, std::chrono::milliseconds pingTimeout)
    : _socket(std::move(socket))
    , _pingTimeout(pingTimeout.count() > 0 ? pingTimeout : pingTimeoutDefault)
{
    connect(_socket.get(), &QWebSocket::textMessageReceived, this, &WebSocketProbe::_onMessage);
    connect(_socket.get(), &QWebSocket::binaryMessageReceived, this, &WebSocketProbe::_onMessage);
    connect(_socket.get(), &QWebSocket::disconnected, this, &WebSocketProbe::_onClosed);
    // Qt answers every ping of the server itself and tells nobody; what it reads from its socket comes
    // a few KiB at a time (see openWebSocketProbe), and after each the backlog is looked at. Connected after
    // the web socket's own handler, so it runs once that has queued its answers.
    if (auto *transport = _socket->findChild<QAbstractSocket *>())
        connect(transport, &QIODevice::readyRead, this, &WebSocketProbe::_checkBacklog);
    connect(_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        // The subscription ends at the first error.
        _socket->disconnect(this);
        _onClosed();
    });
}

WebSocketProbe::~WebSocketProbe()
{
    // Every caller still waiting on a ping hears "none" rather than waiting forever.
    close();
}

QCoro::Task<std::optional<double>> WebSocketProbe::ping()
{
    if (_closed || _sent >= maxPings)
        co_return std::nullopt;
    auto pending = std::make_shared<Ping>();
    _pending.push_back(pending);
    ++_sent;
    if (_socket->sendTextMessage(QStringLiteral("ping")) <= 0) {
        std::erase(_pending, pending);
        _onClosed();
        co_return std::nullopt;
    }
    // Only the reply is awaited from here on: the probe itself may be gone when it comes.
    Completion<std::optional<double>> reply = pending->reply;
    co_return co_await withTimeout(reply.wait(), _pingTimeout);
}

void WebSocketProbe::_onMessage()
{
    // One echo per ping: a server that sends more is not an echo, and would keep the probe busy for good.
    if (_pending.empty()) {
        _fail(QStringLiteral("the server sent more messages than pings"));
        return;
    }
    const std::shared_ptr<Ping> oldest = _pending.front();
    _pending.pop_front();
    if (!oldest->reply.isDone())
        oldest->reply.set(double(oldest->clock.elapsedMicroseconds()) / 1000.0);
}

void WebSocketProbe::_onClosed()
{
    if (!_closed && _failure.isEmpty() && _socket && _socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        _failure = QStringLiteral("the server sent a message larger than %1 bytes").arg(maxMessageBytes);
    _closed = true;
    auto pending = std::move(_pending);
    _pending.clear();
    for (const auto &ping : pending)
        ping->reply.set(std::nullopt);
}

void WebSocketProbe::_checkBacklog()
{
    if (!_closed && _socket && _socket->bytesToWrite() > maxBacklogBytes)
        _fail(QStringLiteral("the server left more than %1 bytes unread").arg(maxBacklogBytes));
}

void WebSocketProbe::_fail(const QString &why)
{
    if (_closed)
        return;
    _failure = why;
    // Closed now for every ping, the socket aborted on the next turn: this runs inside the web socket's own
    // reading, which must not find its socket gone under it.
    _onClosed();
    QMetaObject::invokeMethod(this, &WebSocketProbe::close, Qt::QueuedConnection);
}

void WebSocketProbe::close()
{
    if (_closed && !_socket)
        return;
    if (!_closed)
        _onClosed();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

QCoro::Task<std::unique_ptr<WebSocketProbe>> openWebSocketProbe(QUrl address, std::chrono::milliseconds timeout)
{
    auto socket = std::make_unique<QWebSocket>();
    // Qt's defaults take frames and messages of up to 2 GiB, held whole before they are handed over.
    socket->setMaxAllowedIncomingFrameSize(quint64(WebSocketProbe::maxMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(WebSocketProbe::maxMessageBytes));
    socket->setReadBufferSize(WebSocketProbe::readBufferBytes);
    Completion<bool> opened;
    QObject::connect(socket.get(), &QWebSocket::connected, [opened]() mutable { opened.set(true); });
    QObject::connect(socket.get(), &QWebSocket::disconnected, [opened]() mutable { opened.set(false); });
    QObject::connect(socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
        [opened]() mutable { opened.set(false); });
    socket->open(address);
    bool connected = false;
    try {
        connected = co_await withTimeout(opened.wait(), timeout);
    } catch (const TimeoutError &) {
        // Lets the wait inside withTimeout end too, as the socket will not answer any more.
        opened.set(false);
    }
    socket->disconnect();
    if (!connected) {
        socket->abort();
        co_return std::unique_ptr<WebSocketProbe>();
    }
    co_return std::make_unique<WebSocketProbe>(std::move(socket), pingTimeoutDefault);
}

} // namespace lagwarden
