#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "core/json.h"

class QSslCertificate;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace lagwarden::test {

// Header fields in their order on the wire, names spelled as sent.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;
// Query items in their order in the target, percent-decoded ("+" stays "+", as QUrlQuery writes a space
// as "%20").
using QueryItems = QList<std::pair<QString, QString>>;

// One request as the server received it. The server's log holds these; the handler reads the same one.
struct HttpRequest {
    int connection = 0; // serial number of the TCP connection it came on, from 1: tells reuse apart
    QByteArray method;
    QByteArray target; // as sent: path and query, undecoded
    QString path; // the target up to "?", undecoded
    QueryItems query;
    HttpHeaders headers;
    qint64 bodySize = 0; // body bytes received so far, after chunked decoding
    QByteArray body; // empty when the route counts the body only
    bool complete = false; // the whole body arrived; false while it streams in or when the client left

    // The first value of a header, the name matched case-insensitively; a null array when absent.
    QByteArray header(QByteArrayView name) const;
    // The first value of a query item; nullopt when absent.
    std::optional<QString> queryValue(QStringView key) const;
};

// Gives the next piece of a body each time the connection can take more; an empty piece ends the body.
// Return pieces of a shared QByteArray (copies share their bytes): the socket keeps them without copying.
using BodyGenerator = std::function<QByteArray()>;

// `totalBytes` of filler in pieces of `pieceBytes`, all sharing one buffer, so any size costs one piece.
BodyGenerator fillerBody(qint64 totalBytes, qint64 pieceBytes = 1 << 20);

// What a handler answers. The server adds Content-Length (or Transfer-Encoding: chunked for a generator
// without a length) unless `headers` names one of them itself, in which case the body goes out as it is.
// It adds "Connection: close" when it closes after this answer: the client asked for it, spoke HTTP/1.0, or
// asked for an upgrade that was refused.
struct HttpResponse {
    enum class Behaviour {
        Answer,
        CloseWithoutAnswer, // after delayBeforeHead, the connection closes with nothing written
        NeverAnswer, // the connection stays open and silent until the client or the server ends it
        HeadWithoutEnd, // the status line, then header lines of 1 KiB for as long as the client takes them
    };

    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    BodyGenerator generator; // when set, the body comes from it and `body` is ignored
    qint64 generatedLength = -1; // with a generator: the Content-Length; -1 = chunked transfer encoding
    std::chrono::milliseconds delayBeforeHead { 0 };
    std::chrono::milliseconds delayBeforeBody { 0 };
    qint64 cutAfterBodyBytes = -1; // close the connection after this many body bytes; -1 = no cut
    Behaviour behaviour = Behaviour::Answer;

    static HttpResponse text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static HttpResponse json(int status, const Json &body);
    // A generated body with a Content-Length of `length`: a generator that ends early cuts the connection
    // there, one that gives more is cut off at `length`.
    static HttpResponse stream(qint64 length, BodyGenerator generator);
    static HttpResponse chunked(BodyGenerator generator);
    static HttpResponse closeWithoutAnswer();
    static HttpResponse neverAnswer();
    static HttpResponse headWithoutEnd();
};

class HttpTestConnection;

// A local HTTP/1.1 server with WebSocket upgrade for client tests, on 127.0.0.1 and a free port. The test
// owns it and registers routes; everything runs on the main thread's event loop, nothing blocks.
// Connections keep alive and answer their requests in order; an unknown route gets 404. Destroying the
// server closes every connection, HTTP and WebSocket.
//
// In TLS mode it speaks HTTPS (and WebSockets over TLS) with the kit's certificate for 127.0.0.1 and
// localhost, made by openssl at build time and signed by an authority of the kit's own. Making a TLS server
// adds that authority to the process's default TLS configuration, so the clients of the test process
// trust it with their certificate checks on, as they would trust a real server; nothing outside the test
// process trusts it.
class HttpTestServer final : public QObject {
    Q_OBJECT

public:
    enum class Transport {
        Plain, // HTTP and ws://
        Tls, // HTTPS and wss://
    };
    enum class RequestBody {
        Keep, // the handler and the log get the whole body
        CountOnly, // only its size: for uploads too large to hold
    };
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Gets each accepted WebSocket; the server owns it and deletes it once it disconnects.
    using WebSocketHandler = std::function<void(QWebSocket *)>;
    // Decides on an upgrade request: nullopt accepts it, a response refuses it (sent, then the
    // connection closes).
    using UpgradeGate = std::function<std::optional<HttpResponse>(const HttpRequest &)>;

    // Listens at once; throws std::runtime_error when it cannot.
    explicit HttpTestServer(QObject *parent = nullptr);
    explicit HttpTestServer(Transport transport, QObject *parent = nullptr);
    ~HttpTestServer() override;

    Transport transport() const { return _transport; }
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>", "https://..." in TLS mode
    // baseUrl() followed by `pathAndQuery`, which starts with "/".
    QUrl url(const QString &pathAndQuery) const;
    // "ws://127.0.0.1:<port>" ("wss://..." in TLS mode) followed by `path`.
    QUrl webSocketUrl(const QString &path) const;

    // The authority that signed the TLS mode's certificate. trustTestAuthority() adds it to this process's
    // default TLS configuration (once; a TLS server does it when it is made).
    static QSslCertificate testAuthority();
    static void trustTestAuthority();

    // Routes `method` on the exact `path` (without query) to `handler`; routing the same pair again
    // replaces the handler. The handler runs once the whole body has arrived.
    void route(const QByteArray &method, const QString &path, Handler handler, RequestBody body = RequestBody::Keep);
    // Accepts WebSocket upgrades on `path`. An upgrade request for a path without a WebSocket route is
    // routed like any other request (so a plain route, or the 404, refuses it).
    void routeWebSocket(const QString &path, WebSocketHandler handler, UpgradeGate gate = {});

    // Every request in arrival order, upgrade requests included. An entry appears as soon as its head
    // has arrived and is complete before its answer starts.
    const std::deque<HttpRequest> &requests() const { return _requests; }
    // TCP connections accepted so far.
    int connectionCount() const { return _connectionCount; }
    // The most output of a generated body that waited at once in a connection's buffers (over TLS, plain
    // and encrypted together): a client that reads slowly holds it to a little over one piece.
    qint64 peakPendingOutput() const { return _peakPendingOutput; }

private:
    friend class HttpTestConnection;
    struct Route {
        Handler handler;
        RequestBody body = RequestBody::Keep;
    };
    struct WebSocketRoute {
        WebSocketHandler handler;
        UpgradeGate gate;
    };

    void acceptConnections();
    void acceptWebSocket();
    const Route *findRoute(const QByteArray &method, const QString &path) const;
    const WebSocketRoute *findWebSocketRoute(const QString &path) const;
    HttpRequest &record(HttpRequest request);
    void notePendingOutput(qint64 bytes);
    void handOver(QTcpSocket *socket);

    Transport _transport = Transport::Plain;
    QTcpServer *_tcpServer = nullptr;
    QWebSocketServer *_webSocketServer = nullptr;
    std::map<std::pair<QByteArray, QString>, Route> _routes;
    std::map<QString, WebSocketRoute> _webSocketRoutes;
    // A deque, so the entry a connection fills in stays put while others are added.
    std::deque<HttpRequest> _requests;
    std::set<HttpTestConnection *> _connections;
    int _connectionCount = 0;
    qint64 _peakPendingOutput = 0;
};

} // namespace lagwarden::test
