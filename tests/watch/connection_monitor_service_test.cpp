#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/atomic_file.h"
#include "models/watch/monitor_state.h"
#include "services/watch/connection_monitor_service.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeClock;
using test::TempAppDirectories;

struct Shape {
    double idle = 20.0;
    double rise = 10.0;
    double down = 100.0;
    double loss = 0.0;
    bool byteLimited = false;
    const char *network = "home";
};

ConnectionTestResult resultOf(const Shape &shape, Instant at)
{
    ConnectionTestResult result;
    result.timestamp = at;
    result.idleLatencyMs = shape.idle;
    result.loadedLatencyDownMs = shape.idle + shape.rise;
    result.loadedLatencyUpMs = shape.idle;
    result.downloadMbps = shape.down;
    result.packetLossPercent = shape.loss;
    result.byteLimited = shape.byteLimited;
    result.bytesTransferred = 1000;
    if (shape.network)
        result.context.networkFingerprint = QString::fromLatin1(shape.network);
    return result;
}

// The light test as a script: each run takes the next shape, or fails when the script says so.
struct Script {
    std::deque<std::optional<Shape>> runs; // none: the run fails
    const FakeClock *clock = nullptr;
    int started = 0;
    int meteredAsked = 0;
    bool metered = false;
};

QCoro::Task<ConnectionTestResult> runScripted(std::shared_ptr<Script> script)
{
    ++script->started;
    std::optional<Shape> shape = script->runs.empty() ? Shape {} : script->runs.front();
    if (!script->runs.empty())
        script->runs.pop_front();
    if (!shape)
        throw std::runtime_error(std::string(400, 'x'));
    co_return resultOf(*shape, script->clock->now());
}

QCoro::Task<bool> askMetered(std::shared_ptr<Script> script)
{
    ++script->meteredAsked;
    co_return script->metered;
}

MonitorCheckRecord attempt(Instant startedAt, std::optional<Instant> endedAt, MonitorCheckOutcome outcome,
    std::optional<qint64> bytes = std::nullopt, bool byteLimited = false, std::optional<QString> error = std::nullopt)
{
    return MonitorCheckRecord { startedAt, endedAt, outcome, bytes, byteLimited, std::move(error) };
}

class MemoryStateStore final : public MonitorStateStore {
public:
    QCoro::Task<MonitorState> load() override { co_return stored; }
    QCoro::Task<bool> save(MonitorState state) override
    {
        stored = std::move(state);
        ++saves;
        co_return true;
    }
    MonitorState stored;
    int saves = 0;
};

class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() { script->clock = &clock; }

    std::unique_ptr<ConnectionMonitorService> make(MonitorStateStore &use)
    {
        auto monitor = std::make_unique<ConnectionMonitorService>([s = script] { return runScripted(s); },
            [s = script] { return askMetered(s); }, [] { return qint64(4242); }, use, clock);
        QObject::connect(monitor.get(), &ConnectionMonitorService::alerts,
            [this](const MonitorAlert &alert) { published.push_back(alert); });
        return monitor;
    }

    // Runs checks six hours apart with these shapes.
    void runChecks(ConnectionMonitorService &monitor, std::initializer_list<std::optional<Shape>> shapes)
    {
        for (const std::optional<Shape> &shape : shapes) {
            script->runs.push_back(shape);
            test::waitFor(monitor.tick());
            clock.advanceSeconds(6 * 3600);
        }
    }

    FakeClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    MemoryStateStore store;
    std::vector<MonitorAlert> published;
};

TEST(MonitorSchedule, IsDueByTheGapAndTheIntervalOrWhenTheClockWentBack)
{
    const MonitorSchedule schedule;
    const Instant now = Instant::fromMilliseconds(1'767'225'600'000);
    struct Case {
        std::optional<qint64> lastRunSecondsAgo;
        bool due;
    };
    for (const Case &c : { Case { std::nullopt, true }, Case { -60, true }, Case { 0, false }, Case { 21'599, false },
             Case { 21'600, true }, Case { 100'000, true } }) {
        std::optional<Instant> last;
        if (c.lastRunSecondsAgo)
            last = now.addSeconds(-*c.lastRunSecondsAgo);
        EXPECT_EQ(schedule.isDue(now, last), c.due) << c.lastRunSecondsAgo.value_or(-1);
    }
    // A short interval still waits for the minimum gap.
    const MonitorSchedule shortInterval { std::chrono::seconds(60) };
    EXPECT_FALSE(shortInterval.isDue(now, now.addSeconds(-600)));
    EXPECT_TRUE(shortInterval.isDue(now, now.addSeconds(-900)));
}

TEST_F(MonitorTest, ChecksOnceEverySixHoursAndAFailedCheckIsNotRetried)
{
    auto monitor = make(store);
    EXPECT_TRUE(monitor->isDue());
    script->runs = { Shape {}, std::nullopt };
    ASSERT_TRUE(test::waitFor(monitor->tick()).has_value());
    EXPECT_FALSE(test::waitFor(monitor->tick()).has_value());
    EXPECT_EQ(script->started, 1);
    clock.advanceSeconds(6 * 3600 - 1);
    test::waitFor(monitor->tick());
    EXPECT_EQ(script->started, 1);
    clock.advanceSeconds(1);
    EXPECT_FALSE(test::waitFor(monitor->tick()).has_value()); // the scripted failure
    EXPECT_EQ(script->started, 2);
    clock.advanceSeconds(60);
    test::waitFor(monitor->tick());
    EXPECT_EQ(script->started, 2);

    ASSERT_EQ(monitor->records().size(), 2);
    EXPECT_EQ(monitor->records()[0].outcome, MonitorCheckOutcome::succeeded);
    EXPECT_EQ(monitor->records()[0].bytes, 1000);
    const MonitorCheckRecord &failed = monitor->records()[1];
    EXPECT_EQ(failed.outcome, MonitorCheckOutcome::failed);
    EXPECT_EQ(failed.bytes, 4242); // what the test had moved when it failed
    EXPECT_EQ(failed.error->size(), 300);
    test::drainBackgroundWork();
    EXPECT_EQ(store.stored.attempts, monitor->records());
    EXPECT_EQ(store.stored.lastRunAt, monitor->lastRunAt());
}

TEST_F(MonitorTest, StartRunsTheFirstCheckAtOnce)
{
    auto monitor = make(store);
    QSignalSpy checks(monitor.get(), &ConnectionMonitorService::checkResults);
    monitor->start();
    monitor->start();
    ASSERT_TRUE(test::spinUntil([&] { return checks.size() == 1 && !monitor->isChecking(); }));
    EXPECT_EQ(script->started, 1);
    monitor->stop();
    EXPECT_FALSE(monitor->isStarted());
}

TEST_F(MonitorTest, NoBaselineBeforeFiveChecksOnTheNetworkSoTheSixthIsTheFirstEvaluated)
{
    auto monitor = make(store);
    runChecks(*monitor, { Shape { .idle = 200 }, Shape { .idle = 200, .network = "office" } });
    runChecks(*monitor, { Shape {}, Shape {}, Shape {} });
    EXPECT_FALSE(monitor->baseline().has_value()); // four on "home" so far, one on "office"
    runChecks(*monitor, { Shape { .idle = 200 } });
    EXPECT_TRUE(published.empty()); // its baseline held four results
    runChecks(*monitor, { Shape { .idle = 200 } });
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].kind, MonitorAlertKind::latencyDegraded);
    EXPECT_EQ(published[0].message, QStringLiteral("Ping is 200ms, up from a usual 20ms."));
    ASSERT_TRUE(monitor->baseline());
}

TEST_F(MonitorTest, EachRuleRaisesAtItsThresholdOnceAndRecoversWithTheLabel)
{
    struct Case {
        const char *what;
        Shape usual;
        Shape bad;
        Shape nearlyBad;
        MonitorAlertKind kind;
        QString message;
    };
    const Case cases[] = {
        { "latency", Shape { .idle = 5 }, Shape { .idle = 26 }, Shape { .idle = 24 }, MonitorAlertKind::latencyDegraded,
            QStringLiteral("Ping is 26ms, up from a usual 5ms.") },
        { "bufferbloat", Shape { .rise = 25 }, Shape { .rise = 56 }, Shape { .rise = 54 },
            MonitorAlertKind::bufferbloatRegressed, QStringLiteral("Lag under load worsened to grade B from A.") },
        { "throughput", Shape { .down = 100 }, Shape { .down = 49.94 }, Shape { .down = 50 },
            MonitorAlertKind::throughputDropped,
            QStringLiteral("Download is 49.9 Mbps, down from a usual 100.0 Mbps.") },
        { "loss", Shape { .loss = 0 }, Shape { .loss = 2.0 }, Shape { .loss = 1.99 }, MonitorAlertKind::packetLoss,
            QStringLiteral("2.0% of packets are being lost. Calls and games will stutter.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        published.clear();
        MemoryStateStore own;
        auto monitor = make(own);
        runChecks(*monitor, { c.usual, c.usual, c.usual, c.usual, c.usual, c.nearlyBad });
        EXPECT_TRUE(published.empty());
        runChecks(*monitor, { c.bad, c.bad });
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].kind, c.kind);
        EXPECT_EQ(published[0].state, MonitorAlertState::degraded);
        EXPECT_EQ(published[0].message, c.message);
        runChecks(*monitor, { c.usual });
        ASSERT_EQ(published.size(), 2u);
        EXPECT_EQ(published[1].state, MonitorAlertState::recovered);
        EXPECT_EQ(published[1].message, label(c.kind) + QStringLiteral(" is back to normal."));
    }
}

TEST_F(MonitorTest, AByteLimitedResultNeitherRaisesNorClearsTheSpeedDrop)
{
    auto monitor = make(store);
    const Shape usual;
    runChecks(*monitor, { usual, usual, usual, usual, usual, Shape { .down = 10, .byteLimited = true } });
    EXPECT_TRUE(published.empty());
    runChecks(*monitor, { Shape { .down = 10 }, Shape { .down = 10, .byteLimited = true } });
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].kind, MonitorAlertKind::throughputDropped);
    EXPECT_EQ(published[0].baselineValue, 100.0); // the byte-limited result is not in the median
    // A byte-limited result that is not slow is no drop: it clears.
    runChecks(*monitor, { Shape { .down = 100, .byteLimited = true } });
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].state, MonitorAlertState::recovered);
}

TEST_F(MonitorTest, AFailedCheckRaisesUnreachableAndTheNextGoodOneClearsIt)
{
    auto monitor = make(store);
    QList<QString> order;
    QObject::connect(monitor.get(), &ConnectionMonitorService::checkResults,
        [&](const ConnectionTestResult &) { order.append(QStringLiteral("result")); });
    QObject::connect(monitor.get(), &ConnectionMonitorService::alerts,
        [&](const MonitorAlert &) { order.append(QStringLiteral("alert")); });
    runChecks(*monitor, { std::nullopt, std::nullopt, Shape {} });
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].kind, MonitorAlertKind::connectionUnreachable);
    EXPECT_EQ(published[0].message, QStringLiteral("Could not reach the test server. The connection may be down."));
    EXPECT_EQ(published[1].state, MonitorAlertState::recovered);
    EXPECT_EQ(published[1].message, QStringLiteral("Connection unreachable is back to normal."));
    EXPECT_EQ(order, (QList<QString> { "alert", "result", "alert" }));
    EXPECT_FALSE(monitor->isChecking());
}

TEST_F(MonitorTest, AMeteredConnectionHoldsChecksBackWithOneRecordAndAsksEveryHalfHour)
{
    auto monitor = make(store);
    script->metered = true;
    for (int minute = 0; minute < 180; ++minute) {
        test::waitFor(monitor->tick());
        clock.advanceSeconds(60);
    }
    EXPECT_EQ(script->started, 0);
    EXPECT_EQ(script->meteredAsked, 6);
    ASSERT_EQ(monitor->records().size(), 1);
    EXPECT_EQ(monitor->records()[0].outcome, MonitorCheckOutcome::skippedMetered);
    EXPECT_TRUE(monitor->pausedForMeteredConnection());
    EXPECT_EQ(monitor->usageThisMonth().checks, 0);

    script->metered = false;
    clock.advanceSeconds(30 * 60);
    ASSERT_TRUE(test::waitFor(monitor->tick()).has_value());
    EXPECT_FALSE(monitor->pausedForMeteredConnection());
}

TEST_F(MonitorTest, SuspensionsNestAndAnExtraResumeDoesNotGoNegative)
{
    auto monitor = make(store);
    monitor->resumeAfterMeasurement();
    EXPECT_EQ(monitor->suspendCount(), 0);
    monitor->suspendForMeasurement();
    monitor->suspendForMeasurement();
    monitor->resumeAfterMeasurement();
    EXPECT_FALSE(test::waitFor(monitor->tick()).has_value());
    EXPECT_FALSE(test::waitFor(monitor->runCheck()).has_value());
    EXPECT_EQ(script->meteredAsked, 0);
    monitor->resumeAfterMeasurement();
    EXPECT_TRUE(test::waitFor(monitor->tick()).has_value());
    EXPECT_EQ(script->started, 1);
}

QCoro::Task<ConnectionTestResult> awaitRelease(Completion<std::optional<ConnectionTestResult>> release)
{
    std::optional<ConnectionTestResult> result = co_await release.wait();
    if (!result)
        throw std::runtime_error("connection test service closed");
    co_return *result;
}

// The program ends while a check runs: whether the check then fails (cut short) or still succeeds, it
// raises nothing and hands on no result, its record is saved before it counts as ended, and the monitor
// never checks again.
TEST_F(MonitorTest, EndingWhileACheckRunsRecordsItAndAnnouncesNothing)
{
    struct Case {
        const char *name;
        bool succeeds;
        MonitorCheckOutcome outcome;
    };
    for (const Case &c : { Case { "cut short", false, MonitorCheckOutcome::interrupted },
             Case { "done just after", true, MonitorCheckOutcome::succeeded } }) {
        SCOPED_TRACE(c.name);
        MemoryStateStore used;
        Completion<std::optional<ConnectionTestResult>> release;
        int started = 0;
        ConnectionMonitorService monitor(
            [release, &started] {
                ++started;
                return awaitRelease(release);
            },
            [] { return askMetered(std::make_shared<Script>()); }, [] { return qint64(0); }, used, clock);
        QSignalSpy alerts(&monitor, &ConnectionMonitorService::alerts);
        QSignalSpy checks(&monitor, &ConnectionMonitorService::checkResults);
        // The count is the process's: an earlier test's check may still be ending.
        ASSERT_TRUE(test::spinUntil([] { return ConnectionMonitorService::checksInFlight() == 0; }));
        monitor.start();
        ASSERT_TRUE(test::spinUntil([&] { return monitor.isChecking(); }));
        EXPECT_EQ(ConnectionMonitorService::checksInFlight(), 1);

        monitor.end();
        EXPECT_FALSE(monitor.isStarted());
        if (c.succeeds)
            release.set(resultOf(Shape {}, clock.now()));
        else
            release.set(std::nullopt);
        ASSERT_TRUE(test::spinUntil([] { return ConnectionMonitorService::checksInFlight() == 0; }));
        EXPECT_FALSE(monitor.isChecking());
        EXPECT_EQ(alerts.size(), 0);
        EXPECT_EQ(checks.size(), 0);
        ASSERT_EQ(used.stored.attempts.size(), 1);
        EXPECT_EQ(used.stored.attempts[0].outcome, c.outcome);
        EXPECT_EQ(used.stored.attempts, monitor.records());

        clock.advanceSeconds(7 * 3600);
        monitor.start();
        EXPECT_FALSE(monitor.isStarted());
        EXPECT_FALSE(test::waitFor(monitor.tick()).has_value());
        EXPECT_FALSE(test::waitFor(monitor.runCheck()).has_value());
        EXPECT_EQ(started, 1);
    }
}

TEST(MonitorUsage, CountsOnlyTheCurrentMonthWithoutMeteredSkips)
{
    const Instant firstOfMonth = Instant::fromDateTime(QDateTime(QDate(2026, 3, 1), QTime(8, 0)));
    const Instant lateFebruary = Instant::fromDateTime(QDateTime(QDate(2026, 2, 28), QTime(23, 59)));
    const QList<MonitorCheckRecord> records {
        attempt(lateFebruary, lateFebruary, MonitorCheckOutcome::succeeded, 500),
        attempt(firstOfMonth.addSeconds(-8 * 3600), std::nullopt, MonitorCheckOutcome::failed, 7),
        attempt(firstOfMonth, firstOfMonth, MonitorCheckOutcome::skippedMetered, 99),
        attempt(firstOfMonth, std::nullopt, MonitorCheckOutcome::interrupted),
        attempt(firstOfMonth.addSeconds(60), std::nullopt, MonitorCheckOutcome::running, 3),
    };
    EXPECT_EQ(MonitorUsage::forMonth(records, firstOfMonth.addSeconds(120)), (MonitorUsage { 3, 2, 10 }));
}

class MonitorStateFileTest : public ::testing::Test {
protected:
    FakeClock clock;
    TempAppDirectories folders;
};

TEST_F(MonitorStateFileTest, RoundTripsInTheDocumentedForm)
{
    FileMonitorStateStore store(folders.directories(), clock);
    const Instant at = Instant::fromDateTime(QDateTime(QDate(2026, 3, 1), QTime(8, 0)));
    MonitorState state { at,
        { attempt(at, at.addSeconds(16), MonitorCheckOutcome::succeeded, 12345, true),
            attempt(at, std::nullopt, MonitorCheckOutcome::skippedMetered),
            attempt(at, at, MonitorCheckOutcome::failed, std::nullopt, false, QStringLiteral("refused")) } };
    test::waitFor(store.save(state));
    EXPECT_EQ(folders.readSupportFile("monitor_state.json"),
        QByteArray(R"({"lastRunAt":"2026-03-01T08:00:00.000","attempts":[)"
                   R"({"startedAt":"2026-03-01T08:00:00.000","endedAt":"2026-03-01T08:00:16.000",)"
                   R"("outcome":"succeeded","bytes":12345,"byteLimited":true},)"
                   R"({"startedAt":"2026-03-01T08:00:00.000","outcome":"skippedMetered"},)"
                   R"({"startedAt":"2026-03-01T08:00:00.000","endedAt":"2026-03-01T08:00:00.000",)"
                   R"("outcome":"failed","error":"refused"}]})"));
    FileMonitorStateStore again(folders.directories(), clock);
    EXPECT_EQ(test::waitFor(again.load()), state);
}

// The first start of all begins the schedule and saves it: the first check waits one interval from it,
// across restarts, and is due when that has passed (or the clock went back before it).
TEST_F(MonitorStateFileTest, TheFirstStartBeginsTheScheduleAndItsFirstCheckWaitsAnInterval)
{
    FileMonitorStateStore store(folders.directories(), clock);
    auto script = std::make_shared<Script>();
    script->clock = &clock;
    const auto monitorOver = [&](FileMonitorStateStore &use) {
        return std::make_unique<ConnectionMonitorService>([s = script] { return runScripted(s); },
            [s = script] { return askMetered(s); }, [] { return qint64(0); }, use, clock);
    };
    const Instant firstStart = clock.now();
    auto first = monitorOver(store);
    test::waitFor(first->loadHistory());
    EXPECT_EQ(first->scheduledFrom(), firstStart);
    EXPECT_FALSE(first->isDue());
    EXPECT_FALSE(test::waitFor(first->tick()).has_value());
    EXPECT_EQ(script->started, 0);
    test::drainBackgroundWork();
    EXPECT_EQ(folders.readSupportFile("monitor_state.json"),
        QByteArray(R"({"lastRunAt":null,"scheduledFrom":")") + formatIsoLocal(firstStart).toUtf8()
            + R"(","attempts":[]})");

    clock.advanceSeconds(6 * 3600 - 1);
    FileMonitorStateStore again(folders.directories(), clock);
    auto second = monitorOver(again);
    test::waitFor(second->loadHistory());
    EXPECT_EQ(second->scheduledFrom(), firstStart);
    EXPECT_FALSE(second->isDue());
    clock.advanceSeconds(1);
    EXPECT_TRUE(second->isDue());
    ASSERT_TRUE(test::waitFor(second->tick()).has_value());
    EXPECT_EQ(second->lastRunAt(), clock.now());
    clock.advanceSeconds(-7 * 3600); // the clock went back
    EXPECT_TRUE(second->isDue());
    test::drainBackgroundWork();
}

TEST_F(MonitorStateFileTest, ReadsTolerantlyPerRecordButAWrongTypeEmptiesTheWholeFile)
{
    struct Case {
        const char *content;
        int attempts;
        bool lastRun;
    };
    const Case cases[] = {
        { R"({"lastRunAt":"2026-03-01T08:00:00","attempts":[{"startedAt":"2026-03-01T08:00:00","outcome":"exploded"},)"
          R"({"outcome":"succeeded"},{"startedAt":"not a time"},7]})",
            1, true },
        { R"({"lastRunAt":"2026-03-01T08:00:00","attempts":[{"startedAt":"2026-03-01T08:00:00","bytes":"12"}]})", 0,
            false },
        { R"({"lastRunAt":5,"attempts":{}})", 0, false },
        { R"([1,2])", 0, false },
        { "not json", 0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        TempAppDirectories own;
        own.writeSupportFile("monitor_state.json", c.content);
        FileMonitorStateStore store(own.directories(), clock);
        const MonitorState state = test::waitFor(store.load());
        EXPECT_EQ(state.attempts.size(), c.attempts);
        EXPECT_EQ(state.lastRunAt.has_value(), c.lastRun);
        if (c.attempts == 1) {
            EXPECT_EQ(state.attempts[0].outcome, MonitorCheckOutcome::interrupted);
        }
    }
}

TEST(MonitorStateJson, ReadsByteCountsOutsideTheWholeNumbersAsUnknown)
{
    struct Case {
        const char *bytes;
        std::optional<qint64> read;
    };
    const Case cases[] = {
        { "12", 12 },
        { "12.7", 12 },
        { "-3.5", -3 },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "9223372036854775808", std::nullopt },
        { "18446744073709551615", std::nullopt },
        { "9.3e18", std::nullopt },
        { "1e300", std::nullopt },
        { "-1e300", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text
            = std::string(R"({"attempts":[{"startedAt":"2026-03-01T08:00:00","bytes":)") + c.bytes + "}]}";
        const std::optional<MonitorState> state = MonitorState::fromJson(Json::parse(text));
        ASSERT_TRUE(state);
        ASSERT_EQ(state->attempts.size(), 1);
        EXPECT_EQ(state->attempts[0].bytes, c.read);
    }
}

TEST_F(MonitorStateFileTest, AnUnreadableFileIsKeptAsideBeforeTheNextSave)
{
    folders.writeSupportFile(
        "monitor_state.json", R"({"attempts":[{"startedAt":"2026-03-01T08:00:00","bytes":"12"}]})");
    FileMonitorStateStore store(folders.directories(), clock);
    EXPECT_TRUE(test::waitFor(store.load()).attempts.isEmpty());
    test::waitFor(store.save(MonitorState {}));
    const QStringList kept = QDir(folders.directories().applicationSupport())
                                 .entryList({ QStringLiteral("monitor_state.json.unreadable-*") });
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(test::readFileOrEmpty(folders.directories().supportFile(kept[0])).contains("\"bytes\":\"12\""));
}

TEST_F(MonitorStateFileTest, ARunningRecordBecomesInterruptedAtLoadAndIsWrittenBack)
{
    folders.writeSupportFile("monitor_state.json",
        R"({"lastRunAt":"2099-03-01T08:00:00","attempts":[{"startedAt":"2026-03-01T08:00:00","endedAt":"2026-03-01T08:00:10","outcome":"running","bytes":5,"error":"x"}]})");
    FileMonitorStateStore store(folders.directories(), clock);
    auto script = std::make_shared<Script>();
    script->clock = &clock;
    ConnectionMonitorService monitor([s = script] { return runScripted(s); }, [s = script] { return askMetered(s); },
        [] { return qint64(0); }, store, clock);
    test::waitFor(monitor.loadHistory());
    ASSERT_EQ(monitor.records().size(), 1);
    EXPECT_EQ(
        monitor.records()[0], attempt(monitor.records()[0].startedAt, std::nullopt, MonitorCheckOutcome::interrupted));
    EXPECT_TRUE(monitor.isDue()); // the stored last run lies in the future
    test::drainBackgroundWork();
    EXPECT_TRUE(folders.readSupportFile("monitor_state.json").contains("\"outcome\":\"interrupted\"}"));
}

} // namespace
} // namespace lagwarden
