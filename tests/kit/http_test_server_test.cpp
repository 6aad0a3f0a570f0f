#include "support/http_test_server.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "support/wait_for.h"

using namespace std::chrono_literals;

namespace lagwarden::test {
namespace {

// A client that writes raw bytes and keeps all it receives, for what QNetworkAccessManager hides.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            if (received.isEmpty())
                firstArrivalMs = clock.elapsed();
            received += socket.readAll();
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { disconnected = true; });
        clock.start();
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool waitConnected()
    {
        return spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray &bytes)
    {
        clock.restart();
        socket.write(bytes);
    }
    // Until `size` bytes have come or the server has closed.
    void waitForBytes(qsizetype size)
    {
        spinUntil([&] { return received.size() >= size || disconnected; });
    }
    bool waitForDisconnect()
    {
        return spinUntil([this] { return disconnected; });
    }

    QByteArray received;
    bool disconnected = false;
    qint64 firstArrivalMs = -1; // since the last send
    QElapsedTimer clock;
    QTcpSocket socket; // last: it goes first, while the members its handlers touch are still there
};

QByteArray answer(const QByteArray &status, const QByteArray &headers, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
}

QByteArray textAnswer(const QByteArray &status, const QByteArray &body)
{
    return answer(status, "Content-Type: text/plain; charset=utf-8\r\n", body);
}

struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

Fetched fetch(
    QNetworkAccessManager &network, const QUrl &url, const QByteArray &verb = "GET", const QByteArray &body = {})
{
    QNetworkRequest request(url);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
    EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error() };
}

// Reads one answer off a raw socket: its head, then its body, counted and dropped, at most `perTurn`
// bytes per turn of the event loop (0: all there is). `afterRead` sees the count after each read.
class BodyCounter {
public:
    BodyCounter(QTcpSocket &socket, qint64 perTurn, std::function<void(qint64)> afterRead = {})
        : _scratch(std::size_t(perTurn > 0 ? perTurn : 64 * 1024))
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this, &socket, perTurn, afterRead] {
            if (!head.endsWith("\r\n\r\n")) {
                const qsizetype end = socket.peek(4096).indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                head = socket.read(end + 4);
            }
            for (qint64 read; (read = socket.read(_scratch.data(), qint64(_scratch.size()))) > 0;) {
                bodyBytes += read;
                if (perTurn > 0)
                    break;
            }
            if (perTurn > 0 && socket.bytesAvailable() > 0)
                QMetaObject::invokeMethod(&socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
            if (afterRead)
                afterRead(bodyBytes);
        });
    }

    QByteArray head;
    qint64 bodyBytes = 0;

private:
    std::vector<char> _scratch;
};

qint64 residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

TEST(HttpTestServer, RoutesByMethodAndExactPath)
{
    HttpTestServer server;
    server.route(
        "GET", "/items", [](const HttpRequest &request) { return HttpResponse::text(200, "got " + request.target); });
    server.route("POST", "/items", [](const HttpRequest &request) {
        return HttpResponse::json(201, Json { { "size", request.bodySize }, { "body", request.body.toStdString() } });
    });
    QNetworkAccessManager network;
    struct Case {
        QByteArray verb;
        QString pathAndQuery;
        QByteArray body;
        int status;
        QByteArray answer;
    };
    const Case cases[] = {
        { "GET", "/items?b=2&a=x%20y&flag&a=again", {}, 200, "got /items?b=2&a=x%20y&flag&a=again" },
        { "POST", "/items", "hello", 201, R"({"size":5,"body":"hello"})" },
        { "PUT", "/items", "hello", 404, "no route\n" },
        { "GET", "/items/", {}, 404, "no route\n" },
        { "GET", "/Items", {}, 404, "no route\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.verb + ' ' + c.pathAndQuery.toUtf8()).toStdString());
        const Fetched fetched = fetch(network, server.url(c.pathAndQuery), c.verb, c.body);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body, c.answer);
    }

    ASSERT_EQ(server.requests().size(), std::size(cases));
    const HttpRequest &first = server.requests()[0];
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, "/items");
    const QueryItems query { { "b", "2" }, { "a", "x y" }, { "flag", "" }, { "a", "again" } };
    EXPECT_EQ(first.query, query);
    EXPECT_EQ(first.queryValue(u"a"), "x y");
    EXPECT_EQ(first.queryValue(u"missing"), std::nullopt);
    const HttpRequest &post = server.requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.bodySize, 5);
    EXPECT_EQ(post.body, "hello");
    EXPECT_TRUE(post.complete);
    EXPECT_EQ(post.header("content-type"), "application/octet-stream");
    EXPECT_TRUE(post.header("X-Absent").isNull());
    EXPECT_EQ(server.requests()[2].method, "PUT");
}

TEST(HttpTestServer, RecordsHeadersInArrivalOrderAsSpelled)
{
    HttpTestServer server;
    RawClient client(server.port());
    ASSERT_TRUE(client.waitConnected());
    client.send("GET /h?q HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mixed-Case: one\r\naccept:   */*  \r\n"
                "X-Mixed-Case: two\r\n\r\n");
    const QByteArray expected = textAnswer("404 Not Found", "no route\n");
    client.waitForBytes(expected.size());
    EXPECT_EQ(client.received, expected);

    ASSERT_EQ(server.requests().size(), 1u);
    const HttpRequest &request = server.requests()[0];
    const HttpHeaders headers { { "Host", "127.0.0.1" }, { "X-Mixed-Case", "one" }, { "accept", "*/*" },
        { "X-Mixed-Case", "two" } };
    EXPECT_EQ(request.headers, headers);
    EXPECT_EQ(request.header("x-mixed-case"), "one");
    EXPECT_EQ(request.target, "/h?q");
    EXPECT_EQ(request.connection, 1);
    EXPECT_TRUE(request.complete);
    EXPECT_FALSE(client.disconnected);
}

TEST(HttpTestServer, ReadsBodiesAsTheyArrive)
{
    struct Case {
        const char *name;
        HttpTestServer::RequestBody mode;
        QByteArray firstPart; // ends where the first five body bytes end
        QByteArray secondPart;
        QByteArray interim; // what the client has before it sends the second part
        QByteArray keptBody;
    };
    const QByteArray lengthHead = "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n";
    const QByteArray chunkedHead = "POST /upload HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunkedRest = "6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
    using Mode = HttpTestServer::RequestBody;
    const Case cases[] = {
        { "length, kept", Mode::Keep, lengthHead + "hello", " world", {}, "hello world" },
        { "chunked, kept", Mode::Keep, chunkedHead + "5;ext=1\r\nhello\r\n", chunkedRest, {}, "hello world" },
        { "length, counted", Mode::CountOnly, lengthHead + "hello", " world", {}, {} },
        { "chunked, counted", Mode::CountOnly, chunkedHead + "5\r\nhello\r\n", chunkedRest, {}, {} },
        { "expecting 100-continue", Mode::Keep,
            "POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\nhello", " world",
            "HTTP/1.1 100 Continue\r\n\r\n", "hello world" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.route(
            "POST", "/upload",
            [](const HttpRequest &request) {
                return HttpResponse::text(200, QByteArray::number(request.bodySize) + ':' + request.body);
            },
            c.mode);
        RawClient client(server.port());
        ASSERT_TRUE(client.waitConnected());
        client.send(c.firstPart);
        ASSERT_TRUE(spinUntil([&] { return !server.requests().empty() && server.requests()[0].bodySize == 5; }));
        EXPECT_FALSE(server.requests()[0].complete);
        // The interim answer may still be on its way to the client when the server has read the bytes.
        client.waitForBytes(c.interim.size());
        EXPECT_EQ(client.received, c.interim);

        client.send(c.secondPart);
        const QByteArray expected = c.interim + textAnswer("200 OK", "11:" + c.keptBody);
        client.waitForBytes(expected.size());
        EXPECT_EQ(client.received, expected);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests()[0].complete);
        EXPECT_EQ(server.requests()[0].bodySize, 11);
        EXPECT_EQ(server.requests()[0].body, c.keptBody);
    }
}

TEST(HttpTestServer, CountsALargeUploadWithoutKeepingIt)
{
    constexpr qint64 total = 256LL << 20;
    HttpTestServer server;
    server.route(
        "PUT", "/sink",
        [](const HttpRequest &request) { return HttpResponse::text(200, QByteArray::number(request.bodySize)); },
        HttpTestServer::RequestBody::CountOnly);
    RawClient client(server.port());
    ASSERT_TRUE(client.waitConnected());
    client.send("PUT /sink HTTP/1.1\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
    const QByteArray piece(1 << 20, 'u');
    qint64 sent = 0;
    // Refill as the socket drains, so the client holds about one piece too.
    QObject::connect(&client.socket, &QTcpSocket::bytesWritten, &client.socket, [&] {
        while (sent < total && client.socket.bytesToWrite() < piece.size()) {
            client.socket.write(piece);
            sent += piece.size();
        }
    });
    client.socket.write(piece);
    sent += piece.size();
    const qint64 before = residentKiB();
    const QByteArray expected = textAnswer("200 OK", QByteArray::number(total));
    ASSERT_TRUE(spinUntil([&] { return client.received.size() >= expected.size() || client.disconnected; }, 120s));
    EXPECT_EQ(client.received, expected);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].bodySize, total);
    EXPECT_TRUE(server.requests()[0].body.isEmpty());
    const qint64 growth = residentKiB() - before;
    RecordProperty("residentGrowthKiB", int(growth));
    EXPECT_LT(growth, 64 * 1024) << "resident memory grew by " << growth << " KiB";
}

TEST(HttpTestServer, RefusesMalformedRequestsAndCloses)
{
    struct Case {
        const char *name;
        QByteArray request;
        QByteArray status;
    };
    const Case cases[] = {
        { "no version", "GET /x\r\n\r\n", "400 Bad Request" },
        { "unknown version", "GET /x HTTP/2.0\r\n\r\n", "400 Bad Request" },
        { "target without slash", "GET x HTTP/1.1\r\n\r\n", "400 Bad Request" },
        { "space before colon", "GET /x HTTP/1.1\r\nHost : h\r\n\r\n", "400 Bad Request" },
        { "folded header", "GET /x HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", "400 Bad Request" },
        { "bad length", "POST /x HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", "400 Bad Request" },
        { "unknown coding", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400 Bad Request" },
        { "bad chunk size", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400 Bad Request" },
        { "huge head", "GET /x HTTP/1.1\r\nX-Big: " + QByteArray(70'000, 'b') + "\r\n\r\n",
            "431 Request Header Fields Too Large" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.route("POST", "/x", [](const HttpRequest &) { return HttpResponse::text(200, "ok"); });
        RawClient client(server.port());
        ASSERT_TRUE(client.waitConnected());
        client.send(c.request);
        EXPECT_TRUE(client.waitForDisconnect());
        EXPECT_EQ(client.received, "HTTP/1.1 " + c.status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // A malformed head is not logged; a malformed body belongs to a request that was.
        const bool headRead = c.request.startsWith("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked");
        EXPECT_EQ(server.requests().size(), headRead ? 1u : 0u);
    }
}

TEST(HttpTestServer, AnswersRequestsOnOneConnectionInOrder)
{
    HttpTestServer server;
    server.route("GET", "/first", [](const HttpRequest &) {
        HttpResponse response = HttpResponse::text(200, "1");
        response.delayBeforeHead = 50ms; // the second request is answered at once but must wait its turn
        return response;
    });
    server.route("GET", "/second", [](const HttpRequest &) { return HttpResponse::text(200, "2"); });
    RawClient client(server.port());
    ASSERT_TRUE(client.waitConnected());
    client.send("GET /first HTTP/1.1\r\nHost: h\r\n\r\nGET /second HTTP/1.1\r\nHost: h\r\n\r\n");
    const QByteArray both = textAnswer("200 OK", "1") + textAnswer("200 OK", "2");
    client.waitForBytes(both.size());
    EXPECT_EQ(client.received, both);
    EXPECT_FALSE(client.disconnected);

    client.received.clear();
    client.send("GET /second HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.waitForDisconnect());
    EXPECT_EQ(client.received, textAnswer("200 OK", "2").replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n"));

    ASSERT_EQ(server.requests().size(), 3u);
    for (const HttpRequest &request : server.requests())
        EXPECT_EQ(request.connection, 1);
    EXPECT_EQ(server.requests()[1].path, "/second");
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpTestServer, ServesManyConnectionsAtOnce)
{
    constexpr int count = 64;
    HttpTestServer server;
    server.route("GET", "/n", [](const HttpRequest &request) {
        HttpResponse response = HttpResponse::text(200, request.queryValue(u"i").value_or("?").toUtf8());
        response.delayBeforeHead = 100ms; // all are open and waiting at the same time
        return response;
    });
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<RawClient>(server.port()));
    for (auto &client : clients)
        ASSERT_TRUE(client->waitConnected());
    for (int i = 0; i < count; ++i)
        clients[i]->send("GET /n?i=" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n");
    for (int i = 0; i < count; ++i) {
        const QByteArray expected = textAnswer("200 OK", QByteArray::number(i));
        clients[i]->waitForBytes(expected.size());
        EXPECT_EQ(clients[i]->received, expected) << i;
    }
    EXPECT_EQ(server.connectionCount(), count);
    std::set<int> connections;
    for (const HttpRequest &request : server.requests())
        connections.insert(request.connection);
    EXPECT_EQ(connections.size(), std::size_t(count));
}

TEST(HttpTestServer, DelaysTheHeadOrTheBody)
{
    HttpTestServer server;
    server.route("GET", "/late-head", [](const HttpRequest &) {
        HttpResponse response = HttpResponse::text(200, "body");
        response.delayBeforeHead = 150ms;
        return response;
    });
    server.route("GET", "/late-body", [](const HttpRequest &) {
        HttpResponse response = HttpResponse::text(200, "body");
        response.delayBeforeBody = 150ms;
        return response;
    });
    const QByteArray full = textAnswer("200 OK", "body");
    const QByteArray head = full.left(full.size() - 4);

    RawClient lateHead(server.port());
    ASSERT_TRUE(lateHead.waitConnected());
    lateHead.send("GET /late-head HTTP/1.1\r\n\r\n");
    lateHead.waitForBytes(full.size());
    EXPECT_EQ(lateHead.received, full);
    EXPECT_GE(lateHead.firstArrivalMs, 150);

    RawClient lateBody(server.port());
    ASSERT_TRUE(lateBody.waitConnected());
    lateBody.send("GET /late-body HTTP/1.1\r\n\r\n");
    lateBody.waitForBytes(head.size());
    EXPECT_EQ(lateBody.received, head); // the body has not come yet
    lateBody.waitForBytes(full.size());
    EXPECT_EQ(lateBody.received, full);
    EXPECT_GE(lateBody.clock.elapsed(), 150);
}

TEST(HttpTestServer, CutsClosesOrStaysSilentAsTold)
{
    const QByteArray thousand(1000, 'a');
    struct Case {
        const char *name;
        HttpResponse response;
        QByteArray expected;
        bool closes;
    };
    HttpResponse cutPlain = HttpResponse::text(200, thousand);
    cutPlain.cutAfterBodyBytes = 100;
    HttpResponse cutStream = HttpResponse::stream(1000, fillerBody(1000, 64));
    cutStream.cutAfterBodyBytes = 100;
    HttpResponse cutAtStart = HttpResponse::stream(1000, fillerBody(1000));
    cutAtStart.cutAfterBodyBytes = 0;
    HttpResponse lateClose = HttpResponse::closeWithoutAnswer();
    lateClose.delayBeforeHead = 50ms;
    HttpResponse cutChunked = HttpResponse::chunked(fillerBody(1000, 64));
    cutChunked.cutAfterBodyBytes = 100;
    const QByteArray streamHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: 1000\r\n\r\n";
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        { "plain body cut", cutPlain, textAnswer("200 OK", thousand).chopped(900), true },
        { "stream cut", cutStream, streamHead + QByteArray(100, '\0'), true },
        { "cut before the body", cutAtStart, streamHead, true },
        { "chunked stream cut", cutChunked,
            chunkedHead + "40\r\n" + QByteArray(64, '\0') + "\r\n24\r\n" + QByteArray(36, '\0') + "\r\n", true },
        { "stream shorter than its length", HttpResponse::stream(1000, fillerBody(600)),
            streamHead + QByteArray(600, '\0'), true },
        { "stream longer than its length", HttpResponse::stream(1000, fillerBody(5000)),
            streamHead + QByteArray(1000, '\0'), false },
        { "closed without answer", HttpResponse::closeWithoutAnswer(), {}, true },
        { "closed without answer, late", lateClose, {}, true },
        { "never answered", HttpResponse::neverAnswer(), {}, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.route("GET", "/x", [&](const HttpRequest &) { return c.response; });
        RawClient client(server.port());
        ASSERT_TRUE(client.waitConnected());
        client.send("GET /x HTTP/1.1\r\n\r\n");
        if (c.closes)
            EXPECT_TRUE(client.waitForDisconnect());
        else
            client.waitForBytes(c.expected.size());
        spinFor(100ms); // nothing more may follow
        EXPECT_EQ(client.received, c.expected);
        EXPECT_EQ(client.disconnected, c.closes);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests()[0].complete);
    }
}

TEST(HttpTestServer, StreamsGeneratedBodiesToAnHttpClient)
{
    HttpTestServer server;
    QByteArray expected;
    for (int i = 0; i < 50; ++i)
        expected += "piece " + QByteArray::number(i) + '\n';
    const auto pieces = [] {
        return [i = 0]() mutable -> QByteArray {
            return i < 50 ? "piece " + QByteArray::number(i++) + '\n' : QByteArray();
        };
    };
    server.route("GET", "/chunked", [&](const HttpRequest &) { return HttpResponse::chunked(pieces()); });
    server.route("GET", "/sized", [&](const HttpRequest &) { return HttpResponse::stream(expected.size(), pieces()); });
    server.route("GET", "/cut", [&](const HttpRequest &) {
        HttpResponse response = HttpResponse::stream(expected.size(), pieces());
        response.cutAfterBodyBytes = 30;
        return response;
    });
    QNetworkAccessManager network;
    for (const char *path : { "/chunked", "/sized" }) {
        SCOPED_TRACE(path);
        const Fetched fetched = fetch(network, server.url(path));
        EXPECT_EQ(fetched.error, QNetworkReply::NoError);
        EXPECT_EQ(fetched.body, expected);
    }
    const Fetched cut = fetch(network, server.url("/cut"));
    EXPECT_NE(cut.error, QNetworkReply::NoError) << cut.status << " " << cut.body.size();
}

TEST(HttpTestServer, UpgradesToWebSocketsOrRefuses)
{
    HttpTestServer server;
    server.routeWebSocket(
        "/live",
        [](QWebSocket *socket) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket](const QString &text) { socket->sendTextMessage("echo " + text); });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                [socket](const QByteArray &bytes) { socket->sendBinaryMessage(bytes); });
        },
        [](const HttpRequest &request) -> std::optional<HttpResponse> {
            if (request.queryValue(u"token") == "good")
                return std::nullopt;
            return HttpResponse::text(403, "refused");
        });
    server.route("GET", "/plain", [](const HttpRequest &) { return HttpResponse::text(200, "plain"); });

    QWebSocket client;
    QStringList texts;
    QList<QByteArray> binaries;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client, [&](const QString &t) { texts << t; });
    QObject::connect(&client, &QWebSocket::binaryMessageReceived, &client, [&](const QByteArray &b) { binaries << b; });
    client.open(server.webSocketUrl("/live?token=good"));
    ASSERT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage("ping");
    client.sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
    ASSERT_TRUE(spinUntil([&] { return texts.size() == 1 && binaries.size() == 1; }));
    EXPECT_EQ(texts[0], "echo ping");
    EXPECT_EQ(binaries[0], QByteArray("\x00\x01\x02", 3));
    QNetworkAccessManager network;
    EXPECT_EQ(fetch(network, server.url("/plain")).body, "plain"); // HTTP still served on the same port

    for (const char *path : { "/live?token=bad", "/elsewhere" }) {
        SCOPED_TRACE(path);
        QWebSocket refused;
        bool wasConnected = false;
        bool ended = false;
        QObject::connect(&refused, &QWebSocket::stateChanged, &refused, [&](QAbstractSocket::SocketState state) {
            wasConnected = wasConnected || state == QAbstractSocket::ConnectedState;
            ended = ended || state == QAbstractSocket::UnconnectedState;
        });
        refused.open(server.webSocketUrl(path));
        EXPECT_TRUE(spinUntil([&] { return ended; }));
        EXPECT_FALSE(wasConnected);
    }

    ASSERT_EQ(server.requests().size(), 4u);
    const HttpRequest &upgrade = server.requests()[0];
    EXPECT_EQ(upgrade.path, "/live");
    EXPECT_EQ(upgrade.header("upgrade").toLower(), "websocket");
    EXPECT_FALSE(upgrade.header("Sec-WebSocket-Key").isEmpty());
    EXPECT_EQ(server.requests()[2].queryValue(u"token"), "bad");
    EXPECT_EQ(server.requests()[3].path, "/elsewhere");
    client.close();
    EXPECT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(HttpTestServer, StreamsAGibibyteInBoundedMemory)
{
    constexpr qint64 total = 1LL << 30;
    HttpTestServer server;
    server.route("GET", "/big", [](const HttpRequest &) { return HttpResponse::stream(total, fillerBody(total)); });

    QTcpSocket socket;
    socket.setReadBufferSize(16 * 1024);
    qint64 nextSample = 0;
    const qint64 baseline = residentKiB();
    ASSERT_GT(baseline, 0);
    qint64 peak = baseline;
    BodyCounter body(socket, 0, [&](qint64 bodyBytes) {
        if (bodyBytes >= nextSample) {
            peak = qMax(peak, residentKiB());
            nextSample += 16 << 20;
        }
    });
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return body.bodyBytes >= total; }, 180s));
    peak = qMax(peak, residentKiB());

    EXPECT_TRUE(body.head.contains("\r\nContent-Length: 1073741824\r\n"));
    EXPECT_EQ(body.bodyBytes, total);
    RecordProperty("residentGrowthKiB", int(peak - baseline));
    EXPECT_LT(peak - baseline, 64 * 1024) << "resident memory grew from " << baseline << " KiB to " << peak << " KiB";
}

TEST(HttpTestServer, ClosesEverythingWhenDestroyed)
{
    auto server = std::make_unique<HttpTestServer>();
    server->route("GET", "/silent", [](const HttpRequest &) { return HttpResponse::neverAnswer(); });
    server->route("GET", "/endless", [](const HttpRequest &) { return HttpResponse::chunked(fillerBody(1LL << 40)); });
    server->routeWebSocket("/ws", [](QWebSocket *) {});

    RawClient silent(server->port());
    ASSERT_TRUE(silent.waitConnected());
    silent.send("GET /silent HTTP/1.1\r\n\r\n");
    // This client reads nothing, so the stream stalls with its buffers full.
    QTcpSocket streaming;
    streaming.setReadBufferSize(64 * 1024);
    streaming.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(spinUntil([&] { return streaming.state() == QAbstractSocket::ConnectedState; }));
    streaming.write("GET /endless HTTP/1.1\r\n\r\n");
    QWebSocket webSocket;
    webSocket.open(server->webSocketUrl("/ws"));
    ASSERT_TRUE(spinUntil([&] {
        return server->requests().size() == 3 && streaming.bytesAvailable() > 0
            && webSocket.state() == QAbstractSocket::ConnectedState;
    }));

    server.reset();
    EXPECT_TRUE(silent.waitForDisconnect());
    EXPECT_TRUE(spinUntil([&] {
        streaming.readAll(); // what was in flight must be read before the end shows
        return streaming.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(spinUntil([&] { return webSocket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(HttpTestServer, TlsModeServesHttpsThatCertificateChecksAccept)
{
    HttpTestServer server(HttpTestServer::Transport::Tls);
    EXPECT_TRUE(server.baseUrl().startsWith("https://127.0.0.1:"));
    EXPECT_EQ(server.webSocketUrl("/ws").scheme(), "wss");
    QByteArray pieces;
    for (int i = 0; i < 50; ++i)
        pieces += "piece " + QByteArray::number(i) + '\n';
    server.route("GET", "/hello", [](const HttpRequest &request) { return HttpResponse::text(200, request.target); });
    server.route("POST", "/echo", [](const HttpRequest &request) { return HttpResponse::text(200, request.body); });
    server.route("GET", "/chunked", [&](const HttpRequest &) {
        return HttpResponse::chunked(
            [&, sent = false]() mutable { return std::exchange(sent, true) ? QByteArray() : pieces; });
    });

    QNetworkAccessManager network;
    // The certificate names both loopback spellings; the clients check it as they check any server's.
    for (const QString &host : { QStringLiteral("127.0.0.1"), QStringLiteral("localhost") }) {
        SCOPED_TRACE(host.toStdString());
        const QString base = QStringLiteral("https://%1:%2").arg(host).arg(server.port());
        const Fetched hello = fetch(network, QUrl(base + "/hello?x=1"));
        EXPECT_EQ(hello.error, QNetworkReply::NoError);
        EXPECT_EQ(hello.status, 200);
        EXPECT_EQ(hello.body, "/hello?x=1");
        EXPECT_EQ(fetch(network, QUrl(base + "/echo"), "POST", "over tls").body, "over tls");
        EXPECT_EQ(fetch(network, QUrl(base + "/chunked")).body, pieces);
    }

    // Only this process trusts the kit's authority: a client that trusts the system's authorities alone
    // refuses the server, and a plain HTTP client gets no answer.
    QNetworkRequest untrusting(server.url("/hello"));
    QSslConfiguration systemOnly = QSslConfiguration::defaultConfiguration();
    systemOnly.setCaCertificates(QSslConfiguration::systemCaCertificates());
    untrusting.setSslConfiguration(systemOnly);
    QNetworkAccessManager fresh; // no connection of the trusting client to reuse
    std::unique_ptr<QNetworkReply> refused(fresh.get(untrusting));
    ASSERT_TRUE(spinUntil([&] { return refused->isFinished(); }));
    EXPECT_EQ(refused->error(), QNetworkReply::SslHandshakeFailedError);
    const Fetched plain = fetch(fresh, QUrl(QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port())));
    EXPECT_NE(plain.error, QNetworkReply::NoError);
    EXPECT_NE(plain.status, 200);

    // WebSockets ride on the same TLS.
    server.routeWebSocket("/ws", [](QWebSocket *socket) {
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
            [socket](const QString &text) { socket->sendTextMessage("echo " + text); });
    });
    QWebSocket client;
    QStringList texts;
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client, [&](const QString &t) { texts << t; });
    client.open(server.webSocketUrl("/ws"));
    ASSERT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage("ping");
    ASSERT_TRUE(spinUntil([&] { return texts.size() == 1; }));
    EXPECT_EQ(texts[0], "echo ping");
    client.close();
    EXPECT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(HttpTestServer, TlsModeHoldsItsOutputToWhatTheReaderTakes)
{
    // Encrypted output that waits to be sent counts as pending too, or a reader slower than the server's
    // encryption lets it pile up without bound.
    constexpr qint64 total = 128LL << 20;
    for (const HttpTestServer::Transport transport :
        { HttpTestServer::Transport::Plain, HttpTestServer::Transport::Tls }) {
        const bool tls = transport == HttpTestServer::Transport::Tls;
        SCOPED_TRACE(tls ? "TLS" : "plain");
        HttpTestServer server(transport);
        server.route("GET", "/big", [](const HttpRequest &) { return HttpResponse::stream(total, fillerBody(total)); });

        QSslSocket socket;
        socket.setReadBufferSize(16 * 1024);
        // A little per turn of the event loop, as a slow reader takes it.
        BodyCounter body(socket, 16 * 1024);
        if (tls) {
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
            ASSERT_TRUE(spinUntil([&] { return socket.isEncrypted(); }));
        } else {
            socket.connectToHost(QHostAddress::LocalHost, server.port());
            ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        }
        socket.write("GET /big HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(spinUntil([&] { return body.bodyBytes >= total; }, 180s));

        EXPECT_TRUE(body.head.contains("\r\nContent-Length: 134217728\r\n"));
        EXPECT_EQ(body.bodyBytes, total);
        // The pending limit plus two pieces of the generator, and the records' framing: the TLS socket
        // reports a piece written once it is encrypted, a moment before the records reach the buffer that
        // counts them, so a second piece can follow the first (seen once at 2 MiB and 2,816 bytes of
        // framing). Unbounded growth would reach the whole 128 MiB.
        EXPECT_LT(server.peakPendingOutput(), (256 << 10) + (2 << 20) + (64 << 10));
    }
}

} // namespace
} // namespace lagwarden::test
