#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <QDir>
#include <QFile>
#include <QThread>

#include "measurement_server.h"
#include "services/home/connection_test_transfer_pool.h"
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
// report, and one worker thread running the worker's body against the stand-in.
struct WorkerHarness {
    // `baseUrl`: another server to send the streams to instead of the stand-in.
    explicit WorkerHarness(MeasurementServerSwitches switches = {}, std::optional<QString> baseUrl = {})
        : server(std::move(switches))
    {
        server.start();
        QObject::connect(
            &port, &TransferPort::reported, [this](const TransferReport &report) { reports.push_back(report); });
        const TransferWorkerSetup setup { &port, baseUrl.value_or(QString::fromStdString(server.baseUrl())), 30s };
        thread.reset(QThread::create(_transferMain, setup));
        thread->start();
        EXPECT_TRUE(test::spinUntil([this] { return !reports.empty(); }));
        if (reports.empty())
            return;
        const TransferReport first = reports.front();
        reports.clear();
        const auto *listening = std::get_if<WorkerListening>(&first);
        EXPECT_NE(listening, nullptr);
        workerPort = listening ? listening->port : nullptr;
        EXPECT_NE(workerPort, nullptr);
    }

    ~WorkerHarness()
    {
        if (workerPort)
            send(CloseOrder {});
        else
            thread->quit();
        thread->wait();
    }

    void send(TransferOrder order) { TransferPort::post(workerPort, std::move(order)); }

    void startDownload(qint64 id, qint64 deadline, qint64 bytes = 26'214'400)
    {
        send(StreamOrder { id, false, bytes, deadline, bytes, bytes, 1.0 });
    }

    // Runs the event loop until the worker reports the stream done.
    bool waitForDone(qint64 id)
    {
        return test::spinUntil([&] { return doneAt(id) >= 0; }, 20s);
    }

    qsizetype doneAt(qint64 id) const
    {
        for (qsizetype i = 0; i < qsizetype(reports.size()); ++i) {
            const auto *ended = std::get_if<StreamEnded>(&reports[i]);
            if (ended && ended->id == id)
                return i;
        }
        return -1;
    }

    // The reports of one kind, in order, from report `from` to before `to` (-1: the last).
    template <typename Kind> std::vector<Kind> all(qsizetype from = 0, qsizetype to = -1) const
    {
        std::vector<Kind> found;
        const qsizetype end = to < 0 ? qsizetype(reports.size()) : to;
        for (qsizetype i = from; i < end; ++i) {
            if (const auto *report = std::get_if<Kind>(&reports[i]))
                found.push_back(*report);
        }
        return found;
    }

    qint64 bytesReported(qsizetype from = 0, qsizetype to = -1) const
    {
        qint64 total = 0;
        for (const ReceivedBytes &report : all<ReceivedBytes>(from, to)) {
            EXPECT_GT(report.bytes, 0);
            total += report.bytes;
        }
        return total;
    }

    MeasurementServer server;
    TransferPort port;
    std::unique_ptr<QThread> thread;
    TransferPort *workerPort = nullptr;
    std::vector<TransferReport> reports;
};

TEST(TransferWorker, ReportsTheBytesOfADownloadUntilItsStop)
{
    WorkerHarness worker;
    const qint64 deadline = micros(SteadyClock::now() + 60s);
    worker.startDownload(1, deadline, 3'000'000);
    ASSERT_TRUE(test::spinUntil([&] { return worker.bytesReported() > 10'000'000; }));
    worker.send(StopOrder { deadline });
    ASSERT_TRUE(worker.waitForDone(1));
    const qsizetype done = worker.doneAt(1);
    // Every byte counted reached the pool before "done", and nothing after it.
    test::spinFor(120ms);
    EXPECT_EQ(worker.bytesReported(done), 0);
    EXPECT_LE(worker.bytesReported(), worker.server.counters().downloadBytesSent);
    EXPECT_TRUE(worker.all<StreamDied>().empty());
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
    worker.send(StreamOrder { 2, true, 262'144, deadline, 262'144, 262'144, 1.0 });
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
    const std::vector<StreamDied> deaths = worker.all<StreamDied>();
    ASSERT_EQ(deaths.size(), 1u);
    EXPECT_EQ(deaths[0].cause, QStringLiteral("HttpException"));
    // The bytes before the cut were counted, and reported before the end.
    EXPECT_EQ(worker.bytesReported(0, worker.doneAt(1)), 200'000);

    // The worker keeps serving: a refused request ends its own stream with the status.
    worker.server.setRefusal("/__down", 404);
    worker.startDownload(2, deadline);
    ASSERT_TRUE(worker.waitForDone(2));
    const std::vector<StreamDied> later = worker.all<StreamDied>();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].cause, QStringLiteral("HTTP 404"));
}

TEST(TransferWorker, IgnoresStopsThatMatchNoStream)
{
    WorkerHarness worker;
    const qint64 deadline = micros(SteadyClock::now() + 300ms);
    worker.send(StopOrder { 0 });
    worker.send(StopOrder { deadline - 1 });
    worker.send(StopOrder { deadline + 1 });
    // A stream after them still runs to its deadline; the stops never report.
    worker.startDownload(3, deadline, 100'000);
    ASSERT_TRUE(worker.waitForDone(3));
    test::spinFor(100ms);
    EXPECT_EQ(worker.all<StreamEnded>().size(), 1u);
    EXPECT_TRUE(worker.all<StreamDied>().empty());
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
    worker.send(StopOrder { first });
    ASSERT_TRUE(worker.waitForDone(1));
    const qsizetype firstDone = worker.doneAt(1);
    // The other stream goes on moving bytes.
    ASSERT_TRUE(test::spinUntil([&] { return worker.bytesReported(firstDone) > 5'000'000; }));
    EXPECT_LT(worker.doneAt(2), 0);
    worker.send(StopOrder { second });
    ASSERT_TRUE(worker.waitForDone(2));
    EXPECT_TRUE(worker.all<StreamDied>().empty());
}

TEST(TransferWorker, SizesUploadChunksAndEndsBeforeTheDeadline)
{
    WorkerHarness worker;
    const SteadyClock::time_point deadline = SteadyClock::now() + 1200ms;
    worker.send(StreamOrder { 5, true, 4'194'304, micros(deadline), 524'288, 262'144, 1.0 });
    ASSERT_TRUE(worker.waitForDone(5));
    const std::vector<UploadChunk> chunks = worker.all<UploadChunk>();
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes, 524'288);
    qint64 sent = 0;
    for (const UploadChunk &chunk : chunks) {
        const qint64 bytes = chunk.bytes;
        EXPECT_GE(bytes, 262'144);
        EXPECT_LE(bytes, 4'194'304);
        EXPECT_GT(chunk.span.count(), 0); // elapsed microseconds
        sent += bytes;
    }
    // Every reported chunk was taken by the server; uploads report chunks, not byte deltas.
    EXPECT_EQ(sent, worker.server.counters().uploadBytesReceived);
    EXPECT_EQ(worker.bytesReported(), 0);
    EXPECT_TRUE(worker.all<StreamDied>().empty());
}

TEST(TransferWorker, AStopEndsAnUploadChunkInFlight)
{
    // At 100 kB/s per connection the first chunk alone would take five seconds.
    MeasurementServerSwitches switches;
    switches.rateLimitBytesPerSecond = 100'000;
    WorkerHarness worker(switches);
    const qint64 deadline = micros(SteadyClock::now() + 60s);
    for (qint64 id = 1; id <= 3; ++id)
        worker.send(StreamOrder { id, true, 4'194'304, deadline, 524'288, 262'144, 1.0 });
    ASSERT_TRUE(test::spinUntil([&] { return worker.server.counters().uploadBytesReceived > 0; }));
    worker.send(StopOrder { deadline });
    for (qint64 id = 1; id <= 3; ++id)
        ASSERT_TRUE(worker.waitForDone(id));
    EXPECT_TRUE(worker.all<UploadChunk>().empty());
    EXPECT_TRUE(worker.all<StreamDied>().empty()); // a stopped stream did not die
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

// The voluntary context switches so far of this process's threads named `name` (as the kernel keeps it).
qint64 wakeUpsOf(const QByteArray &name)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

TEST(TransferPool, AWorkerSleepsWhileItHasNothingToReport)
{
    // After a phase, and while an upload's chunk waits on the network, the workers are not woken to find
    // nothing to report (a timer every 50 ms did that, for as long as the program ran).
    MeasurementServer server;
    server.start();
    std::unique_ptr<TransferPool> pool = spawnPool(2, server);
    const SteadyClock::time_point deadline = SteadyClock::now() + 300ms;
    std::vector<Completion<void>> streams { pool->startStream(26'214'400, deadline, false),
        pool->startStream(4'194'304, deadline, true, 524'288, 262'144, 1.0) };
    ASSERT_TRUE(test::spinUntil([&] { return allDone(streams); }, 15s));
    test::spinFor(100ms);
    const qint64 before = wakeUpsOf("lagwarden-trans");
    ASSERT_GT(before, 0) << "no transfer worker threads found";
    test::spinFor(1s);
    // Twenty a second for each worker before; none now, but for what the system does to a thread now
    // and then.
    EXPECT_LE(wakeUpsOf("lagwarden-trans") - before, 4);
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
