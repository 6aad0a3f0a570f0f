#include "services/home/measurement_http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/socket.h>

#include <QSslSocket>
#include <QTcpSocket>

namespace lagwarden {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int maxHeadBytes = 64 * 1024;
// While a body is read, the socket's own buffer takes at most one small block per readiness, which it
// keeps and reuses. When that block came full, more is waiting: a skipped body's rest is read straight
// from the descriptor into one scratch block per thread. Either way the system copies a body into memory
// that stays in the processor's cache, where an unbounded buffer takes each arrival whole into fresh
// blocks of up to megabytes and costs about a third more processor time per byte.
constexpr qint64 socketBlockBytes = 16 * 1024;
constexpr qint64 scratchBlockBytes = 64 * 1024;
// What one readiness skips from the descriptor at most, so that a fast stream leaves its thread's event
// loop a turn (the thread's other streams, the report of their bytes, a stop).
constexpr qint64 descriptorSkipLimit = 4 * 1024 * 1024;
// How much of a request body may wait in the socket's own buffer before the next piece goes in.
constexpr qint64 writeBacklogBytes = 1024 * 1024;
// On a plain connection a request goes straight to the descriptor while the socket holds nothing, without
// the copy into the socket's buffer. After each piece sent so, or when the system takes no more, this much
// goes through the socket, whose bytesWritten then says that there is room again. It is small, within one
// block of the socket's buffer, which the socket keeps: a larger piece was copied twice and took fresh
// pages for each block, a tenth of an upload's processor time.
constexpr qint64 handOverBytes = 4 * 1024;
#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_DONTWAIT | MSG_NOSIGNAL; // a peer that left is an error here, not SIGPIPE
#else
constexpr int sendFlags = MSG_DONTWAIT; // the socket layer marks its sockets SO_NOSIGPIPE there
#endif
// A skipped body on a plain connection wakes its thread about once in this long at the rate it arrives,
// not at every packet: the system holds back readiness until that much is waiting (SO_RCVLOWAT), never more
// than what is left of the body. On a slow link of many streams that is a tenth of the wakes, and the bytes
// reach their counter at most this late, within the pool's own batches of 50 ms.
constexpr auto skipPace = std::chrono::milliseconds(50);
// The mark stays well below the receive buffer the system gives a connection: a mark the buffer could not
// hold would make the system shrink the window to it.
constexpr qint64 maxLowWater = 32 * 1024;
// A body read that was given no limit of its own gives up after this long without an end.
constexpr auto defaultReadLimit = std::chrono::seconds(60);

QString hostKey(const QUrl &url)
{
    const bool tls = url.scheme() != QLatin1String("http");
    return url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':')
        + QString::number(url.port(tls ? 443 : 80));
}

std::chrono::milliseconds remainingUntil(SteadyClock::time_point deadline)
{
    return std::max(
        std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()));
}

} // namespace

HttpFailure::HttpFailure(QString kind, const QString &detail)
    : std::runtime_error((kind + QLatin1String(": ") + detail).toStdString())
    , _kind(std::move(kind))
{
}

QString failureKindName(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure &failure) {
        return failure.kind();
    } catch (const TimeoutError &) {
        return QStringLiteral("TimeoutException");
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// ---- HttpConnection

HttpConnection::HttpConnection(QString key, QUrl url, qint64 writePieceBytes, QObject *parent)
    : QObject(parent)
    , _key(std::move(key))
    , _url(std::move(url))
    , _writePieceBytes(std::max<qint64>(writePieceBytes, 1))
{
    const bool tls = _url.scheme() != QLatin1String("http");
    if (tls) {
        auto *socket = new QSslSocket(this);
        connect(socket, &QSslSocket::encrypted, this, [this] {
            _encrypted = true;
            _wake();
        });
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            if (_failed)
                return;
            _failed = true;
            _failureKind = QStringLiteral("HandshakeException");
            _failureText = errors.isEmpty() ? QStringLiteral("TLS handshake failed") : errors.first().errorString();
        });
        _socket = socket;
    } else {
        _socket = new QTcpSocket(this);
        _plain = true;
    }
    // Each answer of the measurement server is tiny or a bulk stream: no Nagle delay on requests.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(_socket, &QAbstractSocket::readyRead, this, &HttpConnection::_wake);
    connect(_socket, &QAbstractSocket::bytesWritten, this, &HttpConnection::_wake);
    connect(_socket, &QAbstractSocket::connected, this, &HttpConnection::_wake);
    connect(_socket, &QAbstractSocket::disconnected, this, &HttpConnection::_wake);
    connect(_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A peer that closes is the end of a close-delimited body, or a cut the reader notices itself.
        if (error != QAbstractSocket::RemoteHostClosedError && !_failed) {
            _failed = true;
            _failureKind = error == QAbstractSocket::SslHandshakeFailedError ? QStringLiteral("HandshakeException")
                                                                             : QStringLiteral("SocketException");
            _failureText = _socket->errorString();
        }
        _wake();
    });
    _deadlineTimer.setSingleShot(true);
    connect(&_deadlineTimer, &QTimer::timeout, this, [this] {
        _timedOut = true;
        _abortSocket();
        // The waiter resumed by this wake may drop its response, and with it this connection and its timer:
        // never from inside the timer's own signal. A wake posted to a connection that went first is dropped.
        QMetaObject::invokeMethod(this, &HttpConnection::_wake, Qt::QueuedConnection);
    });
    idleTimer.setSingleShot(true);
}

HttpConnection::~HttpConnection()
{
    // A waiter dropped here would never run again, and every await above it would never settle: it fails
    // instead. It is resumed once the pointers to this connection read null (QObject clears them before
    // it sends destroyed()), so the failure path above it neither uses nor hands back this connection.
    if (Awaiter *waiting = std::exchange(_waiting, nullptr)) {
        connect(this, &QObject::destroyed, [waiting] {
            waiting->gone = true;
            waiting->waiter.resume();
        });
    }
}

void HttpConnection::Awaiter::await_resume() const
{
    if (gone)
        throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("connection closed"));
    if (!anyWake)
        connection->_throwIfFailed();
}

bool HttpConnection::isUsable() const
{
    return !_failed && !_timedOut && !_peerClosed && _socket->state() == QAbstractSocket::ConnectedState
        && _socket->bytesAvailable() == 0;
}

void HttpConnection::setDeadline(SteadyClock::time_point deadline)
{
    _deadline = deadline;
    _limit = remainingUntil(deadline);
    _deadlineTimer.start(_limit);
}

void HttpConnection::abort(const QString &why)
{
    if (!_failed && !_timedOut) {
        _failed = true;
        _failureKind = QStringLiteral("SocketException");
        _failureText = why;
    }
    _deadlineTimer.stop();
    // A cut exchange leaves nothing on the line: without this the system would go on sending what the
    // socket's buffer still holds (up to megabytes of an upload) after the close, into whatever runs next.
    if (const qintptr descriptor = _socket->socketDescriptor(); descriptor != -1) {
        const linger discard { 1, 0 };
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &discard, sizeof discard);
    }
    _abortSocket();
    _wake(); // last: the waiter it resumes may free this connection
}

void HttpConnection::_abortSocket()
{
    // The socket's own signals (disconnected) are not let resume the waiter in the middle of its abort(): a
    // waiter that drops the connection would free the socket inside its own call, and this with it. The
    // caller wakes the waiter once nothing of it runs on.
    _aborting = true;
    _socket->abort();
    _aborting = false;
}

void HttpConnection::_wake()
{
    if (_aborting)
        return;
    // A waiter whose condition does not hold yet sleeps on: no coroutine runs for an event that changes
    // nothing for it.
    if (_waiting && (_waiting->anyWake || _settled(*_waiting)))
        std::exchange(_waiting, nullptr)->waiter.resume();
}

bool HttpConnection::_settled(const Awaiter &awaiter) const
{
    return _timedOut || _failed || _holds(awaiter.condition, awaiter.argument);
}

void HttpConnection::_throwIfFailed() const
{
    if (_timedOut)
        throw TimeoutError(_limit);
    if (_failed)
        throw HttpFailure(_failureKind, _failureText);
}

bool HttpConnection::_holds(Condition condition, qint64 argument) const
{
    const bool connected = _socket->state() == QAbstractSocket::ConnectedState;
    switch (condition) {
    case Condition::connected:
        if (auto *tls = qobject_cast<QSslSocket *>(_socket))
            return connected && tls->isEncrypted();
        return connected;
    case Condition::readable:
        return _socket->bytesAvailable() > 0 || !connected || _peerClosed;
    case Condition::lineReadable:
        return _socket->canReadLine() || _socket->bytesAvailable() > maxHeadBytes || !connected;
    case Condition::writtenDown:
        return _socket->bytesToWrite() <= argument || !connected;
    }
    return true;
}

QCoro::Task<void> HttpConnection::connectIfNeeded()
{
    if (_socket->state() == QAbstractSocket::UnconnectedState) {
        const bool tls = _url.scheme() != QLatin1String("http");
        const quint16 port = quint16(_url.port(tls ? 443 : 80));
        if (auto *socket = qobject_cast<QSslSocket *>(_socket))
            socket->connectToHostEncrypted(_url.host(), port);
        else
            _socket->connectToHost(_url.host(), port);
    }
    // Connecting ends in the connected state or in a failure; "not connected" is no answer here.
    while (!_holds(Condition::connected, 0)) {
        _throwIfFailed();
        if (_socket->state() == QAbstractSocket::UnconnectedState)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("connection closed"));
        Awaiter connected { this, Condition::connected, 0, true };
        co_await connected;
    }
}

QCoro::Task<void> HttpConnection::write(QByteArray bytes)
{
    for (qint64 offset = 0; offset < bytes.size();) {
        // Straight to the descriptor only once the socket has sent all it holds, so the bytes stay in order.
        co_await _waitUntil(Condition::writtenDown, _plain ? 0 : writeBacklogBytes);
        if (_socket->state() != QAbstractSocket::ConnectedState)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("connection closed while sending"));
        if (_plain) {
            // One piece per turn, as through the socket: a burst of megabytes would hold up the thread's
            // other streams and, for direct streams, the latency probes on the same loop.
            offset += _sendToDescriptor(bytes.constData() + offset, std::min(bytes.size() - offset, _writePieceBytes));
            _throwIfFailed();
            if (offset == bytes.size())
                break;
        }
        const qint64 piece = std::min(_plain ? handOverBytes : _writePieceBytes, bytes.size() - offset);
        const qint64 written = _socket->write(bytes.constData() + offset, piece);
        if (written < 0)
            throw HttpFailure(QStringLiteral("SocketException"), _socket->errorString());
        offset += written;
    }
}

QCoro::Task<HttpConnection::Head> HttpConnection::readHead()
{
    // A head may be longer than a body's block: the socket's buffer takes all that arrives, and any of it
    // wakes the reader.
    _socket->setReadBufferSize(0);
    _setLowWater(1);
    for (;;) {
        Head head;
        int headBytes = 0;
        bool statusLine = true;
        for (;;) {
            co_await _waitUntil(Condition::lineReadable);
            if (!_socket->canReadLine()) {
                if (_socket->bytesAvailable() > maxHeadBytes)
                    throw HttpFailure(QStringLiteral("HttpException"), QStringLiteral("answer head too large"));
                throw HttpFailure(QStringLiteral("HttpException"),
                    QStringLiteral("connection closed before the answer's head was received"));
            }
            const QByteArray line = _socket->readLine(maxHeadBytes).trimmed();
            headBytes += int(line.size());
            if (headBytes > maxHeadBytes)
                throw HttpFailure(QStringLiteral("HttpException"), QStringLiteral("answer head too large"));
            if (statusLine) {
                const QList<QByteArray> parts = line.split(' ');
                bool ok = false;
                head.status = parts.size() >= 2 && parts[0].startsWith("HTTP/1.") ? parts[1].toInt(&ok) : 0;
                if (!ok || head.status < 100 || head.status > 999)
                    throw HttpFailure(QStringLiteral("HttpException"), QStringLiteral("not an HTTP answer"));
                _keepAlive = parts[0] == "HTTP/1.1";
                head.reasonPhrase = parts.size() >= 3 ? line.mid(parts[0].size() + parts[1].size() + 2) : QByteArray();
                statusLine = false;
                continue;
            }
            if (line.isEmpty())
                break;
            const int colon = int(line.indexOf(':'));
            if (colon <= 0)
                throw HttpFailure(QStringLiteral("HttpException"), QStringLiteral("malformed header line"));
            head.headers.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
        }
        // An interim answer (100 Continue) is followed by the real one.
        if (head.status >= 200 || head.status == 101)
            co_return head;
    }
}

void HttpConnection::beginBody(const Head &head, bool headRequest)
{
    _chunked = false;
    _chunkTrailers = false;
    _bodyLeft = 0;
    _bodyDone = false;
    QByteArray connection, length, encoding;
    for (const auto &[name, value] : head.headers) {
        if (name == "connection")
            connection = value.toLower();
        else if (name == "content-length" && length.isEmpty())
            length = value;
        else if (name == "transfer-encoding")
            encoding = value.toLower();
    }
    if (connection.contains("close"))
        _keepAlive = false;
    else if (connection.contains("keep-alive"))
        _keepAlive = true;
    if (headRequest || head.status < 200 || head.status == 204 || head.status == 304) {
        _bodyDone = true;
    } else if (encoding.contains("chunked")) {
        _chunked = true;
    } else if (!length.isEmpty()) {
        bool ok = false;
        _bodyLeft = length.toLongLong(&ok);
        if (!ok || _bodyLeft < 0) {
            _bodyLeft = -1;
            _keepAlive = false;
        }
        _bodyDone = _bodyLeft == 0;
    } else {
        _bodyLeft = -1; // until the server closes
        _keepAlive = false;
    }
    setDeadline(SteadyClock::now() + defaultReadLimit);
    if (_plain)
        _socket->setReadBufferSize(socketBlockBytes);
}

bool HttpConnection::takeBodyPiece(bool keep, QByteArray *bytes)
{
    // A skipped piece is never copied out of the socket's buffer: only its size is kept, in _skipped.
    _skipped = 0;
    while (!_bodyDone) {
        if (_chunked && _bodyLeft == 0) {
            if (!_holds(Condition::lineReadable, 0)) {
                _bodyWait = Condition::lineReadable;
                return false;
            }
            _throwIfFailed();
            if (!_socket->canReadLine())
                throw HttpFailure(
                    QStringLiteral("HttpException"), QStringLiteral("connection closed in a chunked body"));
            const QByteArray line = _socket->readLine(maxHeadBytes).trimmed();
            if (_chunkTrailers) {
                if (line.isEmpty())
                    _bodyDone = true;
                continue;
            }
            if (line.isEmpty())
                continue; // the line break after a chunk's data
            bool ok = false;
            // A size without extensions has no ';', and left(-1) is empty in Qt 6, not the whole line.
            const qsizetype extensions = line.indexOf(';');
            const qint64 size = (extensions < 0 ? line : line.left(extensions)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                throw HttpFailure(QStringLiteral("HttpException"), QStringLiteral("malformed chunk size"));
            if (size == 0)
                _chunkTrailers = true;
            else
                _bodyLeft = size;
            continue;
        }
        if (!_holds(Condition::readable, 0)) {
            _bodyWait = Condition::readable;
            return false;
        }
        _throwIfFailed();
        const qint64 available = _socket->bytesAvailable();
        if (available == 0) {
            if (_bodyLeft < 0) { // a close-delimited body ends here
                _bodyDone = true;
                break;
            }
            throw HttpFailure(
                QStringLiteral("HttpException"), QStringLiteral("connection closed while receiving data"));
        }
        const qint64 take = _bodyLeft < 0 ? available : std::min(available, _bodyLeft);
        if (_bodyLeft > 0) {
            _bodyLeft -= take;
            if (_bodyLeft == 0 && !_chunked)
                _bodyDone = true;
        }
        if (keep) {
            *bytes = _socket->read(take);
            return true;
        }
        _skipped = _socket->skip(take);
        // A full block means more is waiting behind it.
        if (_plain && available >= socketBlockBytes && _bodyLeft != 0) {
            const qint64 more
                = _skipFromDescriptor(_bodyLeft < 0 ? descriptorSkipLimit : std::min(_bodyLeft, descriptorSkipLimit));
            _skipped += more;
            if (_bodyLeft > 0) {
                _bodyLeft -= more;
                if (_bodyLeft == 0 && !_chunked)
                    _bodyDone = true;
            }
        }
        // Only a body of a known length: the end of a chunk or of a close-delimited body may be smaller
        // than any mark.
        if (_plain && !_chunked && _bodyLeft >= 0)
            _paceSkippedReads(_skipped);
        return true;
    }
    _deadlineTimer.stop();
    _skipped = 0;
    return true;
}

void HttpConnection::_paceSkippedReads(qint64 bytes)
{
    const SteadyClock::time_point now = SteadyClock::now();
    _pacedBytes += bytes;
    const auto elapsed = now - _paceSince;
    qint64 wanted = _lowWater;
    if (elapsed >= skipPace) {
        // What arrived in the last pace or more, scaled to one pace. A stalled stream wakes on its next
        // mark's worth and is measured again then.
        const double perPace = double(_pacedBytes) * std::chrono::duration<double>(skipPace).count()
            / std::chrono::duration<double>(elapsed).count();
        wanted = std::clamp<qint64>(qint64(perPace), 1, maxLowWater);
        _pacedBytes = 0;
        _paceSince = now;
        // Small changes are left alone: each costs a call into the system.
        if (std::abs(wanted - _lowWater) * 4 < _lowWater)
            wanted = _lowWater;
    }
    // The end of the body always wakes the reader, whatever the rate.
    _setLowWater(_bodyDone ? 1 : std::min(wanted, _bodyLeft));
}

void HttpConnection::_setLowWater(qint64 bytes)
{
    const qintptr descriptor = _socket->socketDescriptor();
    if (bytes == _lowWater || descriptor == -1)
        return;
    const int mark = int(std::max<qint64>(bytes, 1));
    if (::setsockopt(int(descriptor), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0)
        _lowWater = mark;
}

qint64 HttpConnection::_skipFromDescriptor(qint64 limit)
{
    // Only ever reached with the socket's own buffer empty, so the bytes stay in order. One block per
    // thread: all its connections skip through the same 64 KiB.
    static thread_local std::vector<char> scratch(std::size_t { scratchBlockBytes });
    const qintptr descriptor = _socket->socketDescriptor();
    qint64 skipped = 0;
    while (descriptor != -1 && skipped < limit) {
        const std::size_t want = std::size_t(std::min<qint64>(limit - skipped, scratchBlockBytes));
        const ssize_t got = ::recv(int(descriptor), scratch.data(), want, MSG_DONTWAIT);
        if (got > 0) {
            skipped += got;
            if (std::size_t(got) < want)
                break; // nothing more waiting now
            continue;
        }
        if (got == 0) {
            // The end of the stream, which the socket itself has not seen.
            _peerClosed = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && !_failed) {
            _failed = true;
            _failureKind = QStringLiteral("SocketException");
            _failureText = QString::fromLocal8Bit(std::strerror(errno));
        }
        break;
    }
    return skipped;
}

qint64 HttpConnection::_sendToDescriptor(const char *bytes, qint64 size)
{
    const qintptr descriptor = _socket->socketDescriptor();
    qint64 sent = 0;
    while (descriptor != -1 && sent < size) {
        const ssize_t put = ::send(int(descriptor), bytes + sent, std::size_t(size - sent), sendFlags);
        if (put > 0) {
            sent += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && !_failed) {
            _failed = true;
            _failureKind = QStringLiteral("SocketException");
            _failureText = QString::fromLocal8Bit(std::strerror(errno));
        }
        break;
    }
    return sent;
}

// ---- HttpAbortSignal

void HttpAbortSignal::_attach(HttpConnection *connection)
{
    // Per thread: a client and its connections live on one thread, and so do the signals of its requests.
    static thread_local quint64 lastTicket = 0;
    connection->exchangeTicket = ++lastTicket;
    _serving.removeIf(
        [](const auto &entry) { return entry.first.isNull() || entry.first->exchangeTicket != entry.second; });
    _serving.append({ QPointer<HttpConnection>(connection), connection->exchangeTicket });
}

void HttpAbortSignal::abort()
{
    _aborted = true;
    // Queued: closing a socket resumes the coroutines waiting on it, which must not run inside the
    // caller's frame.
    for (const auto &[connection, ticket] : std::exchange(_serving, {})) {
        if (!connection)
            continue;
        HttpConnection *target = connection;
        QTimer::singleShot(0, target, [target, ticket = ticket] {
            if (target->exchangeTicket == ticket)
                target->abort(QStringLiteral("aborted"));
        });
    }
}

// ---- HttpResponse

HttpResponse::HttpResponse(QPointer<MeasurementHttpClient> client, QPointer<HttpConnection> connection, int status,
    QList<QPair<QByteArray, QByteArray>> headers, QByteArray reasonPhrase)
    : _client(std::move(client))
    , _connection(std::move(connection))
    , _status(status)
    , _headers(std::move(headers))
    , _reasonPhrase(std::move(reasonPhrase))
{
    _atEnd = !_connection || _connection->bodyDone();
    if (_atEnd)
        _finish();
}

HttpResponse::~HttpResponse()
{
    _finish();
}

void HttpResponse::_finish()
{
    if (!_connection)
        return;
    HttpConnection *connection = _connection;
    _connection = nullptr;
    if (_client)
        _client->_release(connection, !_failed && connection->bodyDone() && connection->keepAlive());
    else
        connection->deleteLater();
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    const QByteArray lowered = name.toLower();
    for (const auto &[key, value] : _headers) {
        if (key == lowered)
            return value;
    }
    return {};
}

void HttpResponse::setReadTimeout(std::chrono::milliseconds limit)
{
    if (_connection)
        _connection->setDeadline(SteadyClock::now() + limit);
}

QCoro::Task<QByteArray> HttpResponse::_piece(bool keep, qint64 *size, const std::function<bool(qint64)> *onPiece)
{
    // With onPiece, piece after piece in this one frame: a piece that is here already is taken at once,
    // and the wait for the next one is no coroutine of its own.
    *size = 0;
    QByteArray piece;
    while (!_atEnd && _connection) {
        QPointer<HttpConnection> connection = _connection;
        try {
            while (!connection->takeBodyPiece(keep, &piece)) {
                co_await connection->bodyArrival();
                if (!connection)
                    throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
            }
        } catch (...) {
            _failed = true;
            _atEnd = true;
            _finish();
            throw;
        }
        *size = keep ? piece.size() : connection->skipped();
        if (connection->bodyDone()) {
            _atEnd = true;
            _finish();
        }
        if (!onPiece || (*size > 0 && !(*onPiece)(*size)))
            break;
    }
    co_return piece;
}

QCoro::Task<qint64> HttpResponse::skipChunk()
{
    qint64 size = 0;
    co_await _piece(false, &size);
    co_return size;
}

QCoro::Task<QByteArray> HttpResponse::readChunk()
{
    qint64 size = 0;
    co_return co_await _piece(true, &size);
}

QCoro::Task<QByteArray> HttpResponse::readAll(qint64 maximumBytes)
{
    QByteArray body;
    while (!_atEnd) {
        const QByteArray piece = co_await readChunk();
        if (piece.size() > maximumBytes - body.size()) {
            // The rest is never read: a server that streams without end cannot fill the memory.
            _failed = true;
            _atEnd = true;
            _finish();
            throw HttpFailure(
                QStringLiteral("HttpException"), QStringLiteral("answer longer than %1 bytes").arg(maximumBytes));
        }
        body += piece;
    }
    co_return body;
}

QCoro::Task<qint64> HttpResponse::discard()
{
    qint64 total = 0;
    while (!_atEnd)
        total += co_await skipChunk();
    co_return total;
}

QCoro::Task<void> HttpResponse::skipBody(std::function<bool(qint64)> onPiece)
{
    qint64 size = 0;
    co_await _piece(false, &size, &onPiece);
}

// ---- MeasurementHttpClient

struct MeasurementHttpClient::Host {
    int open = 0;
    std::vector<HttpConnection *> idle;
    Completion<void> freed; // set (and replaced) whenever a connection of this host is released
};

MeasurementHttpClient::MeasurementHttpClient(HttpClientLimits limits, QObject *parent)
    : QObject(parent)
    , _limits(limits)
{
}

MeasurementHttpClient::~MeasurementHttpClient()
{
    // Callers still waiting for a free connection wake up and find the client gone.
    for (auto &[key, host] : _hosts)
        host->freed.set();
}

int MeasurementHttpClient::openConnections() const
{
    int open = 0;
    for (const auto &[key, host] : _hosts)
        open += host->open;
    return open;
}

MeasurementHttpClient::Host &MeasurementHttpClient::_host(const QString &key)
{
    auto &host = _hosts[key];
    if (!host)
        host = std::make_unique<Host>();
    return *host;
}

QCoro::Task<HttpConnection *> MeasurementHttpClient::_acquire(QString key, QUrl url, SteadyClock::time_point deadline)
{
    QPointer<MeasurementHttpClient> self(this);
    for (;;) {
        Host &host = _host(key);
        while (!host.idle.empty()) {
            HttpConnection *connection = host.idle.back();
            host.idle.pop_back();
            connection->idleTimer.stop();
            if (connection->isUsable())
                co_return connection;
            --host.open;
            connection->deleteLater();
        }
        if (host.open < _limits.maxConnectionsPerHost) {
            ++host.open;
            auto *connection = new HttpConnection(key, url, _limits.writePieceBytes, this);
            connect(&connection->idleTimer, &QTimer::timeout, this, [this, connection] {
                Host &owner = _host(connection->key());
                const auto it = std::find(owner.idle.begin(), owner.idle.end(), connection);
                if (it == owner.idle.end())
                    return;
                owner.idle.erase(it);
                --owner.open;
                connection->deleteLater();
                auto freed = std::exchange(owner.freed, Completion<void>());
                freed.set();
            });
            co_return connection;
        }
        const auto left = remainingUntil(deadline);
        if (left.count() == 0)
            throw TimeoutError(left);
        Completion<void> freed = host.freed;
        co_await withTimeout(freed.wait(), left);
        if (!self)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
    }
}

void MeasurementHttpClient::_release(HttpConnection *connection, bool reusable)
{
    connection->exchangeTicket = 0;
    Host &host = _host(connection->key());
    if (reusable && connection->isUsable()) {
        host.idle.push_back(connection);
        connection->idleTimer.start(_limits.idleTimeout);
    } else {
        --host.open;
        connection->deleteLater();
    }
    auto freed = std::exchange(host.freed, Completion<void>());
    freed.set();
}

QCoro::Task<std::unique_ptr<HttpResponse>> MeasurementHttpClient::send(HttpRequest request)
{
    QPointer<MeasurementHttpClient> self(this);
    if (request.abortSignal && request.abortSignal->isAborted())
        throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("aborted"));
    const auto deadline = SteadyClock::now() + request.headTimeout;
    HttpConnection *acquired = co_await _acquire(hostKey(request.url), request.url, deadline);
    if (!self)
        throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
    QPointer<HttpConnection> connection(acquired);
    std::exception_ptr failure;
    try {
        if (request.abortSignal) {
            // Aborted while it waited for a free connection.
            if (request.abortSignal->isAborted())
                throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("aborted"));
            request.abortSignal->_attach(connection);
        }
        connection->setDeadline(deadline);
        co_await connection->connectIfNeeded();
        if (!connection)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));

        const QUrl &url = request.url;
        const bool tls = url.scheme() != QLatin1String("http");
        QByteArray head
            = request.method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (url.path().isEmpty())
            head.insert(request.method.size() + 1, '/');
        head += " HTTP/1.1\r\nHost: " + url.host().toUtf8();
        if (url.port(tls ? 443 : 80) != (tls ? 443 : 80))
            head += ':' + QByteArray::number(url.port());
        head += "\r\n";
        bool hasLength = false;
        for (const auto &[name, value] : request.headers) {
            hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
            head += name + ": " + value + "\r\n";
        }
        if (!hasLength && (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT"))
            head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
        head += "\r\n";
        const bool together = request.bodyWithHead && request.body.size() <= 64 * 1024;
        if (together)
            head += request.body;
        co_await connection->write(head);
        if (!connection)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
        if (!request.body.isEmpty() && !together)
            co_await connection->write(request.body);
        if (!connection)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
        HttpConnection::Head answer = co_await connection->readHead();
        if (!connection || !self)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
        const bool headRequest = request.method == "HEAD";
        connection->beginBody(answer, headRequest);
        co_return std::make_unique<HttpResponse>(
            self, connection, answer.status, std::move(answer.headers), std::move(answer.reasonPhrase));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && connection)
        _release(connection, false);
    std::rethrow_exception(failure);
}

} // namespace lagwarden
