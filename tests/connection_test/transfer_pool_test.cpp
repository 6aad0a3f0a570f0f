#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <QThread>

#include "measurement_server.h"
#include "services/connection_test_transfer_pool.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

qint64 micros(SteadyClock::time_point instant)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count();
}

TEST(TransferWorkerCount, FollowsTheLogicalProcessors)
{
    const std::pair<int, int> cases[]
        = { { 0, 0 }, { 1, 0 }, { 3, 0 }, { 4, 2 }, { 7, 2 }, { 8, 4 }, { 15, 4 }, { 128, 4 } };
    for (const auto &[processors, workers] : cases)
        EXPECT_EQ(transferWorkerCount(processors), workers) << processors << " processors";
}

// The pool's side of the port protocol, played by the test: a port on the main thread that keeps every
// message, and one worker thread running the worker's body against the stand-in.
struct WorkerHarness {
    // `baseUrl`: another server to send the streams to instead of the stand-in.
    explicit WorkerHarness(MeasurementServerSwitches switches = {}, std::optional<QString> baseUrl = {})
        : server(std::move(switches))
    {
        server.start();
        QObject::connect(
            &port, &TransferPort::received, [this](const QVariantList &message) { messages.push_back(message); });
        const QVariantList arguments { QVariant::fromValue<QObject *>(&port),
            baseUrl.value_or(QString::fromStdString(server.baseUrl())), qint64(30'000) };
        thread.reset(QThread::create(_transferMain, arguments));
        thread->start();
        EXPECT_TRUE(test::spinUntil([this] { return !messages.empty(); }));
        if (messages.empty())
            return;
        const QVariantList first = messages.front();
        messages.clear();
        EXPECT_EQ(first.value(0).toString(), QStringLiteral("port"));
        workerPort = qobject_cast<TransferPort *>(first.value(1).value<QObject *>());
        EXPECT_NE(workerPort, nullptr);
    }

    ~WorkerHarness()
    {
        thread->requestInterruption();
        thread->wait();
    }

    void send(const QVariantList &message) { TransferPort::post(workerPort, message); }

    void startDownload(qint64 id, qint64 deadline, qint64 bytes = 26'214'400)
    {
        send({ QStringLiteral("stream"), id, false, bytes, deadline, bytes, bytes, 1.0 });
    }

    // Runs the event loop until the worker reports the stream done.
    bool waitForDone(qint64 id)
    {
        return test::spinUntil([&] { return doneAt(id) >= 0; }, 20s);
    }

    qsizetype doneAt(qint64 id) const
    {
        for (qsizetype i = 0; i < qsizetype(messages.size()); ++i) {
            if (messages[i].value(0).toString() == QLatin1String("done") && messages[i].value(1).toLongLong() == id)
                return i;
        }
        return -1;
    }

    std::vector<QVariantList> tagged(const char *tag, qsizetype from = 0, qsizetype to = -1) const
    {
        std::vector<QVariantList> found;
        const qsizetype end = to < 0 ? qsizetype(messages.size()) : to;
        for (qsizetype i = from; i < end; ++i) {
            if (messages[i].value(0).toString() == QLatin1String(tag))
                found.push_back(messages[i]);
        }
        return found;
    }

    qint64 bytesReported(qsizetype from = 0, qsizetype to = -1) const
    {
        qint64 total = 0;
        for (const QVariantList &message : tagged("bytes", from, to)) {
            EXPECT_GT(message.value(1).toLongLong(), 0);
            total += message.value(1).toLongLong();
        }
        return total;
    }

    MeasurementServer server;
    TransferPort port;
    std::unique_ptr<QThread> thread;
    TransferPort *workerPort = nullptr;
    std::vector<QVariantList> messages;
};

TEST(TransferWorker, ReportsTheBytesOfADownloadUntilItsStop)
{
    WorkerHarness worker;
    const qint64 deadline = micros(SteadyClock::now() + 60s);
    worker.startDownload(1, deadline, 3'000'000);
    ASSERT_TRUE(test::spinUntil([&] { return worker.bytesReported() > 10'000'000; }));
    worker.send({ QStringLiteral("stop"), deadline });
    ASSERT_TRUE(worker.waitForDone(1));
    const qsizetype done = worker.doneAt(1);
    // Every byte counted reached the pool before "done", and nothing after it.
    test::spinFor(120ms);
    EXPECT_EQ(worker.bytesReported(done), 0);
    EXPECT_LE(worker.bytesReported(), worker.server.counters().downloadBytesSent);
    EXPECT_TRUE(worker.tagged("death").empty());
    // Repeated requests of the asked size, each with its own cache buster.
    EXPECT_GE(worker.server.counters().requests["GET /__down"], 4);
}

TEST(TransferWorker, AsksForTheBodiesAsTheyAre)
{
    // Counted bytes are the bytes on the wire only while the server sends bodies unencoded.
    test::HttpTestServer recorder;
    recorder.route("GET", QStringLiteral("/__down"),
        [](const test::HttpRequest &) { return test::HttpResponse::stream(200'000, test::fillerBody(200'000)); });
    recorder.route(
        "POST", QStringLiteral("/__up"), [](const test::HttpRequest &) { return test::HttpResponse::text(200, "ok"); },
        test::HttpTestServer::RequestBody::CountOnly);
    WorkerHarness worker({}, recorder.baseUrl());
    const qint64 deadline = micros(SteadyClock::now() + 400ms);
    worker.startDownload(1, deadline, 200'000);
    worker.send(
        { QStringLiteral("stream"), 2, true, qint64(262'144), deadline, qint64(262'144), qint64(262'144), 1.0 });
    ASSERT_TRUE(worker.waitForDone(1));
    ASSERT_TRUE(worker.waitForDone(2));
    ASSERT_FALSE(recorder.requests().empty());
    std::set<QByteArray> methods;
    for (const test::HttpRequest &request : recorder.requests()) {
        EXPECT_EQ(request.header("Accept-Encoding"), "identity")
            << request.method.constData() << " " << request.target.constData();
        methods.insert(request.method);
    }
    EXPECT_EQ(methods, (std::set<QByteArray> { "GET", "POST" }));
}

TEST(TransferWorker, ReportsADeadStreamAndGoesOnWithTheOthers)
{
    MeasurementServerSwitches switches;
    switches.cutAfterBytes = 200'000;
    WorkerHarness worker(switches);
    const qint64 deadline = micros(SteadyClock::now() + 60s);
    worker.startDownload(1, deadline);
    ASSERT_TRUE(worker.waitForDone(1));
    const std::vector<QVariantList> deaths = worker.tagged("death");
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_EQ(deaths[0].value(1).toString(), QStringLiteral("HttpException"));
    // The bytes before the cut were counted, and reported before the end.
    EXPECT_EQ(worker.bytesReported(0, worker.doneAt(1)), 200'000);

    // The worker keeps serving: a refused request ends its own stream with the status.
    worker.server.setRefusal("/__down", 404);
    worker.startDownload(2, deadline);
    ASSERT_TRUE(worker.waitForDone(2));
    const std::vector<QVariantList> later = worker.tagged("death");
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].value(1).toString(), QStringLiteral("HTTP 404"));
}

TEST(TransferWorker, IgnoresMessagesItDoesNotKnow)
{
    WorkerHarness worker;
    const qint64 deadline = micros(SteadyClock::now() + 60s);
    worker.send({});
    worker.send({ QStringLiteral("launch"), 1 });
    worker.send({ 42, QStringLiteral("stream") });
    worker.send({ QStringLiteral("stream"), QStringLiteral("nine"), false, 1000, deadline, 1000, 1000, 1.0 });
    worker.send({ QStringLiteral("stream"), 9, false, 1000 }); // too short
    worker.send({ QStringLiteral("stop") });
    // A well-formed stream after them still runs; the ignored ones never report.
    worker.startDownload(3, micros(SteadyClock::now() + 300ms), 100'000);
    ASSERT_TRUE(worker.waitForDone(3));
    test::spinFor(100ms);
    EXPECT_EQ(worker.tagged("done").size(), 1u);
    EXPECT_TRUE(worker.tagged("death").empty());
    EXPECT_GT(worker.bytesReported(), 0);
}

TEST(TransferWorker, AStopEndsOnlyTheStreamsOfItsDeadline)
{
    WorkerHarness worker;
    const qint64 first = micros(SteadyClock::now() + 60s);
    const qint64 second = first + 1; // another phase, one microsecond apart
    worker.startDownload(1, first);
    worker.startDownload(2, second);
    ASSERT_TRUE(test::spinUntil([&] { return worker.server.counters().peakDownloads == 2; }));
    worker.send({ QStringLiteral("stop"), first });
    ASSERT_TRUE(worker.waitForDone(1));
    const qsizetype firstDone = worker.doneAt(1);
    // The other stream goes on moving bytes.
    ASSERT_TRUE(test::spinUntil([&] { return worker.bytesReported(firstDone) > 5'000'000; }));
    EXPECT_LT(worker.doneAt(2), 0);
    worker.send({ QStringLiteral("stop"), second });
    ASSERT_TRUE(worker.waitForDone(2));
    EXPECT_TRUE(worker.tagged("death").empty());
}

TEST(TransferWorker, SizesUploadChunksAndEndsBeforeTheDeadline)
{
    WorkerHarness worker;
    const SteadyClock::time_point deadline = SteadyClock::now() + 1200ms;
    worker.send({ QStringLiteral("stream"), 5, true, qint64(4'194'304), micros(deadline), qint64(524'288),
        qint64(262'144), 1.0 });
    ASSERT_TRUE(worker.waitForDone(5));
    const std::vector<QVariantList> chunks = worker.tagged("upload");
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].value(1).toLongLong(), 524'288);
    qint64 sent = 0;
    for (const QVariantList &chunk : chunks) {
        const qint64 bytes = chunk.value(1).toLongLong();
        EXPECT_GE(bytes, 262'144);
        EXPECT_LE(bytes, 4'194'304);
        EXPECT_GT(chunk.value(2).toLongLong(), 0); // elapsed microseconds
        sent += bytes;
    }
    // Every reported chunk was taken by the server; uploads report chunks, not byte deltas.
    EXPECT_EQ(sent, worker.server.counters().uploadBytesReceived);
    EXPECT_EQ(worker.bytesReported(), 0);
    EXPECT_TRUE(worker.tagged("death").empty());
}

TEST(TransferWorker, AStopEndsAnUploadChunkInFlight)
{
    // At 100 kB/s per connection the first chunk alone would take five seconds.
    MeasurementServerSwitches switches;
    switches.rateLimitBytesPerSecond = 100'000;
    WorkerHarness worker(switches);
    const qint64 deadline = micros(SteadyClock::now() + 60s);
    for (qint64 id = 1; id <= 3; ++id)
        worker.send(
            { QStringLiteral("stream"), id, true, qint64(4'194'304), deadline, qint64(524'288), qint64(262'144), 1.0 });
    ASSERT_TRUE(test::spinUntil([&] { return worker.server.counters().uploadBytesReceived > 0; }));
    worker.send({ QStringLiteral("stop"), deadline });
    for (qint64 id = 1; id <= 3; ++id)
        ASSERT_TRUE(worker.waitForDone(id));
    EXPECT_TRUE(worker.tagged("upload").empty());
    EXPECT_TRUE(worker.tagged("death").empty()); // a stopped stream did not die
    EXPECT_LT(worker.server.counters().uploadBytesReceived, 3 * 524'288);
}

// ---- the pool

std::unique_ptr<TransferPool> spawnPool(int workers, const MeasurementServer &server)
{
    return test::waitFor(TransferPool::spawn(workers, QString::fromStdString(server.baseUrl())), 10s);
}

struct PoolEvents {
    explicit PoolEvents(TransferPool &pool)
    {
        QObject::connect(&pool, &TransferStreams::byteDeltas, [this](qint64 bytes) { this->bytes += bytes; });
        QObject::connect(
            &pool, &TransferStreams::uploadChunks, [this](const UploadChunk &chunk) { chunks.push_back(chunk); });
        QObject::connect(
            &pool, &TransferStreams::streamDeaths, [this](const QString &cause) { deaths.push_back(cause); });
    }
    qint64 bytes = 0;
    std::vector<UploadChunk> chunks;
    std::vector<QString> deaths;
};

bool allDone(const std::vector<Completion<void>> &streams)
{
    return std::all_of(streams.begin(), streams.end(), [](const auto &stream) { return stream.isDone(); });
}

TEST(TransferPool, RunsStreamsOnItsWorkersUntilTheirDeadline)
{
    MeasurementServer server;
    server.start();
    std::unique_ptr<TransferPool> pool = spawnPool(2, server);
    EXPECT_EQ(pool->workerCount(), 2);
    PoolEvents events(*pool);
    const SteadyClock::time_point deadline = SteadyClock::now() + 700ms;
    std::vector<Completion<void>> streams;
    for (int i = 0; i < 4; ++i)
        streams.push_back(pool->startStream(26'214'400, deadline, false));
    for (int i = 0; i < 2; ++i)
        streams.push_back(pool->startStream(4'194'304, deadline, true, 524'288, 262'144, 1.0));
    ASSERT_TRUE(test::spinUntil([&] { return allDone(streams); }, 15s));
    EXPECT_GE(SteadyClock::now(), deadline);
    const MeasurementServerCounters counters = server.counters();
    EXPECT_GE(counters.requests.at("GET /__down"), 4);
    EXPECT_GE(counters.requests.at("POST /__up"), 2);
    EXPECT_GT(events.bytes, 0);
    EXPECT_LE(events.bytes, counters.downloadBytesSent);
    ASSERT_FALSE(events.chunks.empty());
    qint64 uploaded = 0;
    for (const UploadChunk &chunk : events.chunks)
        uploaded += chunk.bytes;
    EXPECT_EQ(uploaded, counters.uploadBytesReceived);
    EXPECT_TRUE(events.deaths.empty());
}

TEST(TransferPool, ReportsDeathsAndStillCompletesEveryStream)
{
    MeasurementServerSwitches switches;
    switches.cutAfterBytes = 100'000;
    switches.refusals["/__up"] = 503;
    MeasurementServer server(switches);
    server.start();
    std::unique_ptr<TransferPool> pool = spawnPool(2, server);
    PoolEvents events(*pool);
    const SteadyClock::time_point deadline = SteadyClock::now() + 30s;
    std::vector<Completion<void>> streams;
    for (int i = 0; i < 3; ++i)
        streams.push_back(pool->startStream(26'214'400, deadline, false));
    streams.push_back(pool->startStream(4'194'304, deadline, true, 524'288, 262'144, 1.0));
    ASSERT_TRUE(test::spinUntil([&] { return allDone(streams); }, 15s));
    std::sort(events.deaths.begin(), events.deaths.end());
    EXPECT_EQ(events.deaths, (std::vector<QString> { "HTTP 503", "HttpException", "HttpException", "HttpException" }));
    EXPECT_EQ(events.bytes, 3 * 100'000);
    EXPECT_TRUE(events.chunks.empty());
}

TEST(TransferPool, StopsAPhaseAtOnceAndLeavesTheNextOneAlone)
{
    MeasurementServer server;
    server.start();
    std::unique_ptr<TransferPool> pool = spawnPool(4, server);
    PoolEvents events(*pool);
    const SteadyClock::time_point stopped = SteadyClock::now() + 60s;
    const SteadyClock::time_point other = stopped + 1ms;
    std::vector<Completion<void>> phase;
    for (int i = 0; i < 8; ++i)
        phase.push_back(pool->startStream(26'214'400, stopped, false));
    phase.push_back(pool->startStream(4'194'304, stopped, true, 524'288, 262'144, 1.0));
    const Completion<void> survivor = pool->startStream(26'214'400, other, false);
    ASSERT_TRUE(test::spinUntil([&] { return events.bytes > 20'000'000; }));
    pool->stopStreams(stopped);
    ASSERT_TRUE(test::spinUntil([&] { return allDone(phase); }, 15s));
    EXPECT_FALSE(survivor.isDone());
    EXPECT_TRUE(events.deaths.empty());
    // The streams of the next phase go on until their own stop.
    const qint64 atStop = events.bytes;
    ASSERT_TRUE(test::spinUntil([&] { return events.bytes > atStop + 5'000'000; }));
    pool->stopStreams(other);
    ASSERT_TRUE(test::spinUntil([&] { return survivor.isDone(); }, 15s));
    const qint64 atEnd = events.bytes;
    test::spinFor(150ms);
    EXPECT_EQ(events.bytes, atEnd);
}

TEST(TransferPool, EndsItsStreamsWhenItGoesAway)
{
    MeasurementServer server;
    server.start();
    std::unique_ptr<TransferPool> pool = spawnPool(2, server);
    std::vector<Completion<void>> streams;
    const SteadyClock::time_point deadline = SteadyClock::now() + 60s;
    for (int i = 0; i < 2; ++i) {
        streams.push_back(pool->startStream(26'214'400, deadline, false));
        streams.push_back(pool->startStream(4'194'304, deadline, true, 524'288, 262'144, 1.0));
    }
    ASSERT_TRUE(test::spinUntil([&] {
        const MeasurementServerCounters counters = server.counters();
        return counters.peakDownloads == 2 && counters.uploadBytesReceived > 0;
    }));
    pool.reset(); // joins the workers
    EXPECT_TRUE(allDone(streams));
}

} // namespace
} // namespace lagwarden
