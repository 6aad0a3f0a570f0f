#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <coroutine>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#endif

class QAbstractSocket;

namespace lagwarden {

// A failed exchange. `kind` names the kind of failure as the test's diagnostics report it:
// "SocketException" (no connection, reset), "HttpException" (a malformed answer, a body cut short) or
// "HandshakeException" (TLS). Time limits fail with TimeoutError instead.
class HttpFailure : public std::runtime_error {
public:
    HttpFailure(QString kind, const QString &detail);
    const QString &kind() const { return _kind; }

private:
    QString _kind;
};

// The name of a failure's kind for diagnostics: the HttpFailure's kind, "TimeoutException" for a time
// limit, "Exception" for anything else.
QString failureKindName(std::exception_ptr error);

class HttpConnection;
class MeasurementHttpClient;

// Ends exchanges at once, on the client's thread: every connection now serving a request that carries
// this signal is closed on the next turn of the event loop, so its waits fail with HttpFailure
// "SocketException"; a request sent after abort() fails at once. One signal may serve many requests, one
// after another or at the same time.
class HttpAbortSignal {
public:
    void abort();
    bool isAborted() const { return _aborted; }

private:
    friend class MeasurementHttpClient;
    void _attach(HttpConnection *connection);

    bool _aborted = false;
    // Each connection with the ticket of the exchange it served for us: a connection handed back to the
    // client and reused for another request has another ticket and is left alone.
    QList<QPair<QPointer<HttpConnection>, quint64>> _serving;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Sent as it is, without a copy of its own: a view (QByteArray::fromRawData) into a larger buffer works.
    QByteArray body;
    // From the call until the answer's head has arrived, the wait for a free connection and the request's
    // body included.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(30);
    // None: the request runs until its answer ends or a limit passes.
    std::shared_ptr<HttpAbortSignal> abortSignal;
    // The body (up to 64 KiB) goes in the same write as the head, so that the server has the request whole
    // at once, as from Qt's client; a measurement's body is sent on its own, as it is counted while it goes.
    bool bodyWithHead = false;
};

// An answer whose head has arrived. The body is read piece by piece as it arrives and is never
// decompressed. Dropping the answer before the end of its body closes its connection; a connection whose
// body was read to the end goes back to the client for the next request.
class HttpResponse {
public:
    HttpResponse(QPointer<MeasurementHttpClient> client, QPointer<HttpConnection> connection, int status,
        QList<QPair<QByteArray, QByteArray>> headers, QByteArray reasonPhrase = {});
    ~HttpResponse();
    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;

    int status() const { return _status; }
    // As the server wrote it after the status ("Not Found").
    const QByteArray &reasonPhrase() const { return _reasonPhrase; }
    // The first header of that name (compared without case), or an empty value.
    QByteArray header(const QByteArray &name) const;
    // Every header in the order sent, names in lower case.
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return _headers; }
    bool atEnd() const { return _atEnd; }

    // Bounds every later read of this body: once `limit` has passed the connection is closed and the read
    // fails with TimeoutError. Without it a read gives up after 60 s of nothing.
    void setReadTimeout(std::chrono::milliseconds limit);
    // Skips the next piece of the body as it arrived and yields its size; 0 at the end of the body.
    QCoro::Task<qint64> skipChunk();
    // The next piece itself; empty at the end of the body.
    QCoro::Task<QByteArray> readChunk();
    // The whole body, when it is at most `maximumBytes` long; a longer one is read no further, its
    // connection is closed and the read fails with HttpFailure "HttpException" ("answer longer than ...").
    QCoro::Task<QByteArray> readAll(qint64 maximumBytes);
    // Reads the body to its end and keeps none of it; yields its size. For answers whose body means nothing.
    QCoro::Task<qint64> discard();
    // Skips the body piece by piece as skipChunk() does, in one wait for the whole body: each piece's size
    // goes to `onPiece` as it arrives. Stops at the end of the body, or once `onPiece` yields false.
    QCoro::Task<void> skipBody(std::function<bool(qint64)> onPiece);

private:
    // The next piece, kept or skipped; `size` receives its length. With `onPiece`, the pieces after it
    // too, each size to `onPiece`, until the end of the body or until `onPiece` yields false.
    QCoro::Task<QByteArray> _piece(bool keep, qint64 *size, const std::function<bool(qint64)> *onPiece = nullptr);
    // Hands the connection back: for the next request when the body was read to its end, else closed.
    void _finish();

    QPointer<MeasurementHttpClient> _client;
    QPointer<HttpConnection> _connection;
    int _status;
    QList<QPair<QByteArray, QByteArray>> _headers;
    QByteArray _reasonPhrase;
    bool _atEnd = false;
    bool _failed = false;
};

struct HttpClientLimits {
    int maxConnectionsPerHost = 6;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
    // The most of a request body one connection hands to the system in one turn of the event loop, so
    // that the thread's other work keeps its turn: a thread that also times latency probes keeps it small;
    // one that only moves bulk may send all the system takes at once, with fewer wakes per byte.
    qint64 writePieceBytes = 256 * 1024;
};

// A lean HTTP/1.1 client for measurement traffic on QTcpSocket/QSslSocket: each request in flight has a
// TCP connection of its own (no HTTP/2, no multiplexing), kept alive for the next request of the same
// host, at most `maxConnectionsPerHost` at once; bodies are counted as they arrive and never
// decompressed, so the bytes counted are the bytes that crossed the network. Lives on one thread; the
// connections are its children.
class MeasurementHttpClient : public QObject {
    Q_OBJECT
public:
    explicit MeasurementHttpClient(HttpClientLimits limits, QObject *parent = nullptr);
    ~MeasurementHttpClient() override;

    // Sends the request and yields once the answer's head has arrived. Throws HttpFailure, or TimeoutError
    // when the head did not come within the request's headTimeout.
    QCoro::Task<std::unique_ptr<HttpResponse>> send(HttpRequest request);

    int openConnections() const;

private:
    friend class HttpResponse;
    struct Host;
    QCoro::Task<HttpConnection *> _acquire(QString key, QUrl url, std::chrono::steady_clock::time_point deadline);
    void _release(HttpConnection *connection, bool reusable);
    Host &_host(const QString &key);

    HttpClientLimits _limits;
    std::map<QString, std::unique_ptr<Host>> _hosts;
};

// One TCP (or TLS) connection of the client. Only the client and HttpResponse use it.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QString key, QUrl url, qint64 writePieceBytes, QObject *parent);
    ~HttpConnection() override;

    const QString &key() const { return _key; }
    bool isUsable() const;

    void setDeadline(std::chrono::steady_clock::time_point deadline);
    // Closes the connection now; the current and every later wait fails with HttpFailure "SocketException".
    void abort(const QString &why);
    // The exchange this connection serves for an HttpAbortSignal; 0 when none.
    quint64 exchangeTicket = 0;

    QCoro::Task<void> connectIfNeeded();
    QCoro::Task<void> write(QByteArray bytes);
    // The answer's head, read from the socket.
    struct Head {
        int status = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray reasonPhrase;
    };
    QCoro::Task<Head> readHead();
    // Body framing of the current answer, set from its head.
    void beginBody(const Head &head, bool headRequest);

private:
    enum class Condition { connected, readable, lineReadable, writtenDown };

public:
    // Lives in the waiting coroutine's frame. The connection resumes its waiter once the condition holds
    // or the connection failed; a connection that goes away resumes it with `gone` set, and the wait then
    // fails without touching the connection again.
    struct Awaiter {
        HttpConnection *connection;
        Condition condition;
        qint64 argument = 0;
        bool anyWake = false; // resumed at every event of the socket, whether the condition holds or not
        std::coroutine_handle<> waiter {};
        bool gone = false;
        bool await_ready() const { return !anyWake && connection->_settled(*this); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter = handle;
            connection->_waiting = this;
        }
        // Throws when the socket failed or the deadline passed (TimeoutError).
        void await_resume() const;
    };
    // The next piece of the body as it is here now, without waiting: true with the piece (its bytes in
    // `bytes` when `keep`, else skipped, see skipped()), or true and nothing at the end of the body; false
    // when nothing has arrived yet, and then bodyArrival() waits for more.
    bool takeBodyPiece(bool keep, QByteArray *bytes);
    Awaiter bodyArrival() { return _waitUntil(_bodyWait); }
    qint64 skipped() const { return _skipped; }
    bool bodyDone() const { return _bodyDone; }
    bool keepAlive() const { return _keepAlive; }

    QTimer idleTimer;

private:
    bool _holds(Condition condition, qint64 argument) const;
    // Whether the waiter may go on: its condition holds, or there is a failure to throw.
    bool _settled(const Awaiter &awaiter) const;
    // Waits until the condition holds; throws when the socket fails or the deadline passes (TimeoutError).
    Awaiter _waitUntil(Condition condition, qint64 argument = 0) { return Awaiter { this, condition, argument }; }
    void _wake();
    // Aborts the socket without resuming the waiter from inside it.
    void _abortSocket();
    void _throwIfFailed() const;
    // Skips up to `limit` bytes straight from the descriptor, past the socket's own buffer; yields how many.
    qint64 _skipFromDescriptor(qint64 limit);
    // After a skipped piece of `bytes`: how much the system lets wait before it wakes the thread again.
    void _paceSkippedReads(qint64 bytes);
    // Sets the descriptor's SO_RCVLOWAT when it differs.
    void _setLowWater(qint64 bytes);
    // Sends what the system takes of `bytes` now, past the socket's own buffer; yields how many.
    qint64 _sendToDescriptor(const char *bytes, qint64 size);

    QString _key;
    QUrl _url;
    qint64 _writePieceBytes;
    QAbstractSocket *_socket = nullptr;
    Awaiter *_waiting = nullptr; // at most one exchange waits on a connection at a time
    QTimer _deadlineTimer;
    std::chrono::steady_clock::time_point _deadline;
    std::chrono::milliseconds _limit { 0 }; // the time the current deadline allowed when it was set
    bool _timedOut = false;
    bool _failed = false;
    bool _aborting = false; // inside _abortSocket(): wakes wait until it returns
    bool _encrypted = false;
    bool _plain = false; // no TLS: the descriptor carries the body's bytes as they are
    bool _peerClosed = false; // a skip straight from the descriptor met the end of the stream
    QString _failureKind;
    QString _failureText;

    // Body framing: -1 length = until the connection closes.
    qint64 _bodyLeft = 0;
    bool _chunked = false;
    bool _chunkTrailers = false;
    bool _bodyDone = true;
    Condition _bodyWait = Condition::readable; // what the body waits for when takeBodyPiece found nothing
    bool _keepAlive = true;
    qint64 _skipped = 0;
    // The pace of skipped bodies: bytes skipped since `_paceSince`, and the low-water mark now set.
    qint64 _pacedBytes = 0;
    std::chrono::steady_clock::time_point _paceSince;
    qint64 _lowWater = 1;
};

} // namespace lagwarden
