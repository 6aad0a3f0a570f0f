#include <algorithm>
#include <functional>
#include <map>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/async.h"
#include "measurement_server.h"
#include "services/home/measurement_http_client.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

QUrl urlOf(const MeasurementServer &server, const char *pathAndQuery)
{
    return QUrl(QString::fromStdString(server.baseUrl()) + QLatin1String(pathAndQuery));
}

QCoro::Task<qint64> fetchCounting(MeasurementHttpClient *client, QUrl url)
{
    HttpRequest request;
    request.url = url;
    std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
    qint64 total = 0;
    while (!response->atEnd())
        total += co_await response->skipChunk();
    co_return total;
}

QCoro::Task<int> statusOf(MeasurementHttpClient *client, HttpRequest request)
{
    std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
    co_await response->discard();
    co_return response->status();
}

TEST(MeasurementHttpClient, KeepsOneConnectionForSequentialRequests)
{
    MeasurementServer server;
    server.start();
    MeasurementHttpClient client({ 36, 15s });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(test::waitFor(fetchCounting(&client, urlOf(server, "/__down?bytes=3000000"))), 3'000'000);
    HttpRequest upload;
    upload.method = "POST";
    upload.url = urlOf(server, "/__up?t=1");
    upload.body = QByteArray(1'000'000, 'x');
    EXPECT_EQ(test::waitFor(statusOf(&client, upload)), 200);
    HttpRequest head;
    head.method = "HEAD";
    head.url = urlOf(server, "/__down?bytes=0");
    EXPECT_EQ(test::waitFor(statusOf(&client, head)), 200);
    const MeasurementServerCounters counters = server.counters();
    EXPECT_EQ(counters.connectionsAccepted, 1);
    EXPECT_EQ(counters.uploadBytesReceived, 1'000'000);
    EXPECT_EQ(client.openConnections(), 1);
}

TEST(MeasurementHttpClient, SendsALargeBodyWholeAndInOrderWhateverItsPieceSize)
{
    // Larger than the system takes at once, and no two stretches alike, so a piece sent twice, left out
    // or out of order shows in the bytes received.
    QByteArray body(6'000'003, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : body) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    // The client's default, a whole payload a turn, and an odd size that splits every other piece.
    for (const qint64 piece : { HttpClientLimits {}.writePieceBytes, qint64(4 * 1024 * 1024), qint64(100'003) }) {
        test::HttpTestServer server;
        server.route("POST", QStringLiteral("/__up"),
            [](const test::HttpRequest &) { return test::HttpResponse::text(200, "ok"); });
        MeasurementHttpClient client({ 6, 15s, piece });
        for (int round = 0; round < 2; ++round) { // the second on the kept connection
            HttpRequest upload;
            upload.method = "POST";
            upload.url = server.url(QStringLiteral("/__up"));
            upload.body = body;
            EXPECT_EQ(test::waitFor(statusOf(&client, upload)), 200) << piece << " bytes a piece";
        }
        ASSERT_EQ(server.requests().size(), 2u) << piece << " bytes a piece";
        for (const test::HttpRequest &received : server.requests()) {
            EXPECT_TRUE(received.complete);
            EXPECT_EQ(received.body.size(), body.size()) << piece << " bytes a piece";
            EXPECT_TRUE(received.body == body) << piece << " bytes a piece";
        }
        EXPECT_EQ(server.connectionCount(), 1);
    }
}

// How a test skips a body: piece by piece, in one go, or in one go that stops after the first piece.
enum class Skip { byPiece, whole, firstPieceOnly };

QCoro::Task<qint64> skipCounting(MeasurementHttpClient *client, QUrl url, Skip skip)
{
    if (skip == Skip::byPiece)
        co_return co_await fetchCounting(client, url);
    HttpRequest request;
    request.url = url;
    std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
    qint64 total = 0;
    const auto countPiece = [&total, skip](qint64 piece) {
        EXPECT_GT(piece, 0);
        total += piece;
        return skip == Skip::whole;
    };
    co_await response->skipBody(countPiece);
    co_return total;
}

// The bytes of a skipped body, or the kind of its failure.
QCoro::Task<QString> skippedBody(MeasurementHttpClient *client, QUrl url, Skip skip)
{
    try {
        co_return QString::number(co_await skipCounting(client, url, skip));
    } catch (...) {
        co_return failureKindName(std::current_exception());
    }
}

QCoro::Task<QByteArray> bodyOf(MeasurementHttpClient *client, QUrl url)
{
    HttpRequest request;
    request.url = url;
    std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
    co_return co_await response->readAll(1024);
}

TEST(MeasurementHttpClient, SkipsEveryByteOfALargeBodyAndNotOneMore)
{
    // Hundreds of times what the socket takes at once, so most of it is skipped past the socket's buffer.
    constexpr qint64 size = 5'000'000;
    test::HttpTestServer server;
    server.route("GET", "/length",
        [](const test::HttpRequest &) { return test::HttpResponse::stream(size, test::fillerBody(size)); });
    // Chunks of odd sizes, so that chunk ends fall anywhere in what arrives together.
    server.route("GET", "/chunked",
        [](const test::HttpRequest &) { return test::HttpResponse::chunked(test::fillerBody(size, 300'007)); });
    server.route("GET", "/until-close", [](const test::HttpRequest &) {
        test::HttpResponse answer = test::HttpResponse::chunked(test::fillerBody(size));
        answer.headers = { { "Transfer-Encoding", "identity" }, { "Connection", "close" } };
        return answer;
    });
    server.route("GET", "/cut", [](const test::HttpRequest &) {
        test::HttpResponse answer = test::HttpResponse::stream(size, test::fillerBody(size));
        answer.cutAfterBodyBytes = 2'000'000;
        return answer;
    });
    server.route("GET", "/next", [](const test::HttpRequest &) { return test::HttpResponse::text(200, "next"); });
    struct Case {
        const char *path;
        QString outcome;
        bool sameConnection; // the next request goes on the connection that carried the body
    };
    const Case cases[] = {
        { "/length", QString::number(size), true },
        { "/chunked", QString::number(size), true },
        { "/until-close", QString::number(size), false },
        { "/cut", QStringLiteral("HttpException"), false },
    };
    for (const Case &c : cases)
        for (const Skip skip : { Skip::byPiece, Skip::whole }) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.path)).arg(int(skip)).toStdString());
            MeasurementHttpClient client({ 6, 15s });
            EXPECT_EQ(test::waitFor(skippedBody(&client, server.url(QString::fromLatin1(c.path)), skip)), c.outcome);
            // Whatever followed the body on its connection is the next answer's, whole.
            EXPECT_EQ(test::waitFor(bodyOf(&client, server.url(QStringLiteral("/next")))), QByteArray("next"));
            const auto &requests = server.requests();
            ASSERT_GE(requests.size(), 2u);
            EXPECT_EQ(
                requests[requests.size() - 1].connection == requests[requests.size() - 2].connection, c.sameConnection);
        }
    // A body left after its first piece closes its connection: the next answer comes on another one, whole.
    for (const char *path : { "/length", "/chunked" }) {
        SCOPED_TRACE(path);
        MeasurementHttpClient client({ 6, 15s });
        const qint64 first
            = test::waitFor(skippedBody(&client, server.url(QString::fromLatin1(path)), Skip::firstPieceOnly))
                  .toLongLong();
        EXPECT_GT(first, 0);
        EXPECT_LT(first, size);
        EXPECT_EQ(test::waitFor(bodyOf(&client, server.url(QStringLiteral("/next")))), QByteArray("next"));
        const auto &requests = server.requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_NE(requests[requests.size() - 1].connection, requests[requests.size() - 2].connection);
    }
}

// A server that sends a body slowly: the head and most of the body in pieces a few milliseconds apart, a
// pause, then the last few bytes; the next request on the connection gets a short answer.
class TricklingServer {
public:
    static constexpr qint64 pieceBytes = 20'000;
    static constexpr int pieces = 30;
    static constexpr qint64 tailBytes = 100;
    static constexpr qint64 bodyBytes = pieceBytes * pieces + tailBytes;

    TricklingServer()
    {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { _read(socket); });
            }
        });
    }

    QUrl url(const char *path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(QLatin1String(path)));
    }

    int connections = 0;

private:
    void _read(QTcpSocket *socket)
    {
        QByteArray &pending = _pending[socket];
        pending += socket->readAll();
        for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
            const bool slow = pending.startsWith("GET /slow");
            pending.remove(0, end + 4);
            if (!slow) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
                continue;
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n");
            _trickle(socket, 0);
        }
    }

    void _trickle(QTcpSocket *socket, int sent)
    {
        if (sent == pieces) {
            QTimer::singleShot(std::chrono::milliseconds(150), socket,
                [socket] { socket->write(QByteArray(qsizetype(tailBytes), 't')); });
            return;
        }
        socket->write(QByteArray(qsizetype(pieceBytes), 'b'));
        QTimer::singleShot(std::chrono::milliseconds(10), socket, [this, socket, sent] { _trickle(socket, sent + 1); });
    }

    QTcpServer _server;
    std::map<QTcpSocket *, QByteArray> _pending;
};

// The bytes of a skipped body, or the kind of its failure when it did not end within the read limit.
QCoro::Task<QString> skippedWithin(MeasurementHttpClient *client, QUrl url, std::chrono::milliseconds limit)
{
    try {
        HttpRequest request;
        request.url = url;
        std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
        response->setReadTimeout(limit);
        qint64 total = 0;
        co_await response->skipBody([&total](qint64 piece) {
            total += piece;
            return true;
        });
        co_return QString::number(total);
    } catch (...) {
        co_return failureKindName(std::current_exception());
    }
}

TEST(MeasurementHttpClient, ASlowBodyEndsAtItsLastFewBytesAndTheNextAnswerFollowsOnItsConnection)
{
    // The client waits for more of a slow body at once than its last bytes, but never past the body's end,
    // and the answer after it is read however short.
    TricklingServer server;
    MeasurementHttpClient client({ 6, 15s });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(test::waitFor(skippedWithin(&client, server.url("/slow"), 20s)),
            QString::number(TricklingServer::bodyBytes));
        EXPECT_EQ(test::waitFor(bodyOf(&client, server.url("/next"))), QByteArray("next"));
    }
    EXPECT_EQ(server.connections, 1);
}

QCoro::Task<QString> failureOf(MeasurementHttpClient *client, QUrl url)
{
    try {
        co_await fetchCounting(client, url);
    } catch (...) {
        co_return failureKindName(std::current_exception());
    }
    co_return QStringLiteral("none");
}

TEST(MeasurementHttpClient, NamesTheKindOfEachFailure)
{
    MeasurementServerSwitches switches;
    switches.cutAfterBytes = 100'000;
    MeasurementServer server(switches);
    server.start();
    MeasurementHttpClient client({ 36, 15s });
    // A body cut short by the server.
    EXPECT_EQ(
        test::waitFor(failureOf(&client, urlOf(server, "/__down?bytes=1000000"))), QStringLiteral("HttpException"));
    // Nobody listening.
    const QUrl closed = urlOf(server, "/__geo");
    server.stop();
    EXPECT_EQ(test::waitFor(failureOf(&client, closed)), QStringLiteral("SocketException"));
    EXPECT_EQ(client.openConnections(), 0);
}

// The body's size, or the kind and text of the failure.
QCoro::Task<QString> readWhole(MeasurementHttpClient *client, QUrl url, qint64 maximumBytes)
{
    HttpRequest request;
    request.url = url;
    try {
        std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
        co_return QString::number((co_await response->readAll(maximumBytes)).size());
    } catch (const HttpFailure &failure) {
        co_return QString::fromUtf8(failure.what());
    } catch (...) {
        co_return failureKindName(std::current_exception());
    }
}

QCoro::Task<qint64> discarded(MeasurementHttpClient *client, QUrl url)
{
    HttpRequest request;
    request.url = url;
    std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
    co_return co_await response->discard();
}

TEST(MeasurementHttpClient, ReadsABodyWholeOnlyUpToItsCap)
{
    constexpr qint64 cap = 256 * 1024;
    // A server that answers "/__geo" with a body without end (1 TiB).
    MeasurementServerSwitches switches;
    switches.geoFillerBytes = qint64(1) << 40;
    MeasurementServer server(switches);
    server.start();
    MeasurementHttpClient client({ 36, 15s });
    // It fails at the cap, not at the read's time limit, having held at most the cap.
    EXPECT_EQ(test::waitFor(readWhole(&client, urlOf(server, "/__geo"), cap)),
        QStringLiteral("HttpException: answer longer than 262144 bytes"));
    EXPECT_EQ(client.openConnections(), 0) << "the rest is never read: the connection is closed";
    EXPECT_LT(server.counters().downloadBytesSent, qint64(64) << 20);

    // A body of exactly the cap is read whole.
    switches.geoFillerBytes = cap;
    server.setSwitches(switches);
    EXPECT_EQ(test::waitFor(readWhole(&client, urlOf(server, "/__geo"), cap)), QString::number(cap));
    // A transfer body is counted and dropped, and its connection serves the next request.
    EXPECT_EQ(test::waitFor(discarded(&client, urlOf(server, "/__down?bytes=30000000"))), 30'000'000);
    EXPECT_EQ(server.counters().connectionsAccepted, 2);
}

// The failure's kind of a request whose head never comes. With `owner`, the caller that hears of the
// failure drops the client at once, and with it the connection whose deadline timer is still in its signal.
QCoro::Task<QString> stalledRequest(
    MeasurementHttpClient *client, QUrl url, std::unique_ptr<MeasurementHttpClient> *owner = nullptr)
{
    HttpRequest request;
    request.url = url;
    request.headTimeout = 300ms;
    try {
        co_await client->send(std::move(request));
    } catch (...) {
        if (owner)
            owner->reset();
        co_return failureKindName(std::current_exception());
    }
    co_return QStringLiteral("answered");
}

TEST(MeasurementHttpClient, BoundsTheConnectionsPerHostAndTheWaitForAHead)
{
    MeasurementServerSwitches switches;
    switches.stalls = { "/__geo" };
    MeasurementServer server(switches);
    server.start();
    MeasurementHttpClient client({ 36, 15s });
    std::vector<Completion<QString>> requests(40);
    for (auto &request : requests)
        detail::settle<QString>(stalledRequest(&client, urlOf(server, "/__geo")), request);
    EXPECT_TRUE(test::spinUntil([&] { return server.counters().connectionsAccepted == 36; }));
    EXPECT_EQ(client.openConnections(), 36);
    for (auto &request : requests)
        EXPECT_EQ(test::waitFor(request.wait()), QStringLiteral("TimeoutException"));
    EXPECT_EQ(client.openConnections(), 0);
}

TEST(MeasurementHttpClient, ACallerMayDropTheClientWhenItsDeadlinePasses)
{
    MeasurementServerSwitches switches;
    switches.stalls = { "/__geo" };
    MeasurementServer server(switches);
    server.start();
    for (int round = 0; round < 3; ++round) {
        auto client = std::make_unique<MeasurementHttpClient>(HttpClientLimits { 4, 15s });
        EXPECT_EQ(test::waitFor(stalledRequest(client.get(), urlOf(server, "/__geo"), &client), 10s),
            QStringLiteral("TimeoutException"));
        EXPECT_EQ(client, nullptr);
        test::spinFor(50ms); // whatever the dropped connection had posted runs, or is dropped with it
    }
}

QCoro::Task<QString> abortedAfterFirstPiece(
    MeasurementHttpClient *client, QUrl url, std::shared_ptr<HttpAbortSignal> abort)
{
    HttpRequest request;
    request.url = url;
    request.abortSignal = abort;
    try {
        std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
        co_await response->skipChunk();
        abort->abort();
        while (!response->atEnd())
            co_await response->skipChunk();
    } catch (...) {
        co_return failureKindName(std::current_exception());
    }
    co_return QStringLiteral("read to the end");
}

TEST(MeasurementHttpClient, AnAbortEndsOnlyTheExchangesOfItsSignal)
{
    // Slow bodies: neither request can end on its own while the test runs.
    MeasurementServerSwitches switches;
    switches.rateLimitBytesPerSecond = 200'000;
    MeasurementServer server(switches);
    server.start();
    MeasurementHttpClient client({ 36, 15s });
    auto abort = std::make_shared<HttpAbortSignal>();
    Completion<qint64> other;
    detail::settle<qint64>(fetchCounting(&client, urlOf(server, "/__down?bytes=300000")), other);
    EXPECT_EQ(test::waitFor(abortedAfterFirstPiece(&client, urlOf(server, "/__down?bytes=100000000"), abort)),
        QStringLiteral("SocketException"));
    EXPECT_FALSE(other.isDone());
    EXPECT_EQ(test::waitFor(other.wait()), 300'000);
    // A request whose signal was already given fails before it is sent.
    EXPECT_EQ(test::waitFor(abortedAfterFirstPiece(&client, urlOf(server, "/__down?bytes=1"), abort)),
        QStringLiteral("SocketException"));
    EXPECT_EQ(server.counters().requests["GET /__down"], 2);
    // The aborted connection was closed; the other one stays for the next request.
    EXPECT_EQ(client.openConnections(), 1);
}

// How far a request got: its answer's head, then the bytes of its body.
struct Reached {
    bool head = false;
    qint64 bytes = 0;
};

QCoro::Task<QString> readToTheEnd(MeasurementHttpClient *client, QUrl url, std::shared_ptr<Reached> reached)
{
    HttpRequest request;
    request.url = url;
    try {
        std::unique_ptr<HttpResponse> response = co_await client->send(std::move(request));
        reached->head = true;
        while (!response->atEnd())
            reached->bytes += co_await response->skipChunk();
    } catch (...) {
        co_return failureKindName(std::current_exception());
    }
    co_return QStringLiteral("read to the end");
}

TEST(MeasurementHttpClient, ClosingTheClientFailsEveryExchangeStillWaiting)
{
    struct Case {
        const char *waitingFor;
        MeasurementServerSwitches switches;
        const char *pathAndQuery;
        // True once every request waits where the case says; none: at once, while they still connect.
        std::function<bool(const MeasurementServer &, const std::vector<std::shared_ptr<Reached>> &)> waiting;
    };
    MeasurementServerSwitches stalled;
    stalled.stalls = { "/__geo" };
    MeasurementServerSwitches slow;
    slow.rateLimitBytesPerSecond = 100'000;
    const Case cases[] = {
        { "the connection", {}, "/__geo", {} },
        { "the head", stalled, "/__geo",
            [](const MeasurementServer &server, const auto &) {
                return server.counters().requests["GET /__geo"] == 3;
            } },
        { "a piece of the body", slow, "/__down?bytes=100000000",
            [](const MeasurementServer &, const auto &requests) {
                return std::all_of(requests.begin(), requests.end(), [](const auto &one) { return one->bytes > 0; });
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.waitingFor);
        MeasurementServer server(c.switches);
        server.start();
        auto client = std::make_unique<MeasurementHttpClient>(HttpClientLimits { 36, 15s });
        std::vector<std::shared_ptr<Reached>> reached;
        std::vector<Completion<QString>> outcomes(3);
        for (Completion<QString> &outcome : outcomes) {
            reached.push_back(std::make_shared<Reached>());
            detail::settle<QString>(readToTheEnd(client.get(), urlOf(server, c.pathAndQuery), reached.back()), outcome);
        }
        if (c.waiting) {
            ASSERT_TRUE(test::spinUntil([&] { return c.waiting(server, reached); }));
        }
        client.reset();
        // Each exchange fails at once; before, none of them ever ended.
        for (Completion<QString> &outcome : outcomes)
            EXPECT_EQ(test::waitFor(outcome.wait(), 10s), QStringLiteral("SocketException"));
    }
}

} // namespace
} // namespace lagwarden
