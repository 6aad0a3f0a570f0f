#include <cmath>
#include <memory>
#include <vector>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "services/platform/desktop_command_runner.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/ping_monitor_service.h"
#include "services/watch/live_latency.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;

FakeCommandResponse reply(double ms, std::chrono::milliseconds delay = 0ms)
{
    return FakeCommandResponse::exits(0,
        QStringLiteral("PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.\n64 bytes from 8.8.8.8: icmp_seq=1 ttl=116 "
                       "time=%1 ms\n")
            .arg(ms),
        {}, delay);
}

FakeCommandResponse noReply()
{
    return FakeCommandResponse::exits(1, test::recordedOutput(QStringLiteral("linux/ping-one-no-reply.txt")));
}

FakeCommandResponse unreadable()
{
    return FakeCommandResponse::exits(0, QStringLiteral("PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.\n"));
}

// A monitor on the scripted runner with a short interval, and everything it published.
struct Monitored {
    explicit Monitored(std::chrono::milliseconds interval = 5ms, PingPlatform platform = PingPlatform::linux)
        : monitor(commands, clock, interval, platform)
    {
        QObject::connect(
            &monitor, &PingMonitorService::sampled, [this](const PingDataPoint &point) { samples.push_back(point); });
        QObject::connect(
            &monitor, &PingMonitorService::stoppedItself, [this](PingMonitorStop reason) { stops.push_back(reason); });
    }

    // A ping still in flight ends before the monitor goes, so that nothing of it outlives the test.
    ~Monitored()
    {
        monitor.release(QStringLiteral("live-ping-strip"));
        test::spinUntil([&] { return !monitor.isPinging(); });
    }

    bool waitForSamples(std::size_t count)
    {
        return test::spinUntil([&] { return samples.size() >= count; });
    }

    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor;
    std::vector<PingDataPoint> samples;
    std::vector<PingMonitorStop> stops;
};

TEST(PingMonitor, PublishesTheJitterAndLossOfItsWindow)
{
    struct Case {
        const char *what;
        QList<FakeCommandResponse> responses;
        double latencyMs;
        bool success;
        double jitterMs;
        double lossPercent;
    };
    QList<FakeCommandResponse> twentyThenLost;
    std::vector<double> first19;
    for (int i = 0; i < 21; ++i) {
        const double ms = 10.0 + (i % 5);
        twentyThenLost.append(reply(ms));
        if (i >= 2)
            first19.push_back(ms);
    }
    twentyThenLost.append(noReply());
    // Of the 22 results the window keeps the newest 20: 19 successes and the loss.
    double mean = 0.0;
    for (const double ms : first19)
        mean += ms / double(first19.size());
    double squares = 0.0;
    for (const double ms : first19)
        squares += (ms - mean) * (ms - mean);
    const Case cases[] = {
        { "10, 12, 14 ms", { reply(10), reply(12), reply(14) }, 14.0, true, std::sqrt(8.0 / 3.0), 0.0 },
        { "one success", { reply(9.5) }, 9.5, true, 0.0, 0.0 },
        { "one loss", { noReply() }, 0.0, false, 0.0, 100.0 },
        { "a full window, then a loss", twentyThenLost, 0.0, false, std::sqrt(squares / 19.0), 5.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Monitored m;
        m.commands->scriptAnyArguments(QStringLiteral("ping"), c.responses);
        m.monitor.acquire(QStringLiteral("live-ping-strip"));
        ASSERT_TRUE(m.waitForSamples(c.responses.size()));
        m.monitor.release(QStringLiteral("live-ping-strip"));
        const PingDataPoint &last = m.samples.at(c.responses.size() - 1);
        EXPECT_EQ(last.success, c.success);
        EXPECT_DOUBLE_EQ(last.latencyMs, c.latencyMs);
        EXPECT_NEAR(last.jitterMs, c.jitterMs, 1e-9);
        EXPECT_DOUBLE_EQ(last.packetLossPercent, c.lossPercent);
        EXPECT_EQ(last.at, m.clock.now());
    }
}

TEST(PingMonitor, RunsEachPlatformsPingAndReadsItsRecordedOutput)
{
    struct Case {
        PingPlatform platform;
        QString executable;
        QStringList arguments;
        QString recorded;
        double latencyMs;
    };
    const Case cases[] = {
        { PingPlatform::macos, "/sbin/ping", { "-c", "1", "-W", "2000", "8.8.8.8" }, "macos/ping-one.txt", 14.052 },
        { PingPlatform::linux, "ping", { "-n", "-c", "1", "-W", "2", "8.8.8.8" }, "linux/ping-one.txt", 14.1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recorded.toStdString());
        Monitored m(5ms, c.platform);
        m.commands->script(c.executable, c.arguments, FakeCommandResponse::exits(0, test::recordedOutput(c.recorded)));
        m.monitor.setTarget(QStringLiteral("8.8.8.8"));
        m.monitor.acquire(QStringLiteral("network-overlay"));
        ASSERT_TRUE(m.waitForSamples(2));
        m.monitor.release(QStringLiteral("network-overlay"));
        EXPECT_TRUE(m.samples.front().success);
        EXPECT_DOUBLE_EQ(m.samples.front().latencyMs, c.latencyMs);
        ASSERT_FALSE(m.commands->calls().isEmpty());
        EXPECT_EQ(m.commands->calls().front().timeout, PingMonitorService::pingLimit);
    }
}

TEST(PingMonitor, SamplesWhileAnyOwnerHoldsIt)
{
    Monitored m;
    m.commands->scriptAnyArguments(QStringLiteral("ping"), reply(20));
    EXPECT_FALSE(m.monitor.isSampling());
    m.monitor.release(QStringLiteral("never-acquired"));
    EXPECT_FALSE(m.monitor.isSampling());

    m.monitor.acquire(QStringLiteral("a"));
    m.monitor.acquire(QStringLiteral("b"));
    EXPECT_TRUE(m.monitor.isSampling());
    m.monitor.release(QStringLiteral("a"));
    EXPECT_TRUE(m.monitor.isSampling());
    m.monitor.release(QStringLiteral("never-acquired"));
    EXPECT_TRUE(m.monitor.isSampling());
    ASSERT_TRUE(m.waitForSamples(2));
    m.monitor.release(QStringLiteral("b"));
    EXPECT_FALSE(m.monitor.isSampling());
    // The last sample stays for the next view to start from.
    EXPECT_TRUE(m.monitor.lastSample());
    EXPECT_EQ(m.monitor.target(), QStringLiteral("1.1.1.1"));
    EXPECT_EQ(m.commands->calls().front().arguments.last(), QStringLiteral("1.1.1.1"));
}

TEST(PingMonitor, ANewTargetStartsAFreshWindowAndRestartsOnlyWhatRan)
{
    Monitored m;
    m.commands->scriptAnyArguments(QStringLiteral("ping"), QList { noReply(), reply(20) });
    m.monitor.acquire(QStringLiteral("live-ping-strip"));
    ASSERT_TRUE(m.waitForSamples(2));

    // The current target again keeps the window: the loss of the first ping still counts.
    m.monitor.setTarget(QStringLiteral("1.1.1.1"));
    ASSERT_TRUE(m.waitForSamples(3));
    EXPECT_GT(m.samples.back().packetLossPercent, 0.0);

    m.monitor.setTarget(QStringLiteral("8.8.8.8"));
    EXPECT_TRUE(m.monitor.isSampling());
    EXPECT_FALSE(m.monitor.lastSample());
    const std::size_t before = m.samples.size();
    ASSERT_TRUE(m.waitForSamples(before + 1));
    EXPECT_DOUBLE_EQ(m.samples.at(before).packetLossPercent, 0.0);
    EXPECT_EQ(m.commands->calls().last().arguments.last(), QStringLiteral("8.8.8.8"));

    // Not sampling: the target changes, nothing starts.
    m.monitor.release(QStringLiteral("live-ping-strip"));
    m.monitor.setTarget(QStringLiteral("1.1.1.1"));
    EXPECT_FALSE(m.monitor.isSampling());
    EXPECT_FALSE(m.monitor.lastSample());
}

TEST(PingMonitor, APingOfTheOldTargetPublishesNothing)
{
    Monitored m;
    m.commands->script(QStringLiteral("ping"), { "-n", "-c", "1", "-W", "2", "1.1.1.1" }, reply(30, 100ms));
    m.commands->script(QStringLiteral("ping"), { "-n", "-c", "1", "-W", "2", "8.8.8.8" }, reply(12));
    m.monitor.acquire(QStringLiteral("live-ping-strip"));
    ASSERT_TRUE(test::spinUntil([&] { return !m.commands->calls().isEmpty(); }));
    m.monitor.setTarget(QStringLiteral("8.8.8.8"));
    // The old ping ends meanwhile; what comes is only the new target's.
    ASSERT_TRUE(test::spinUntil(
        [&] { return m.commands->calls().size() > 1 && m.commands->answered() == m.commands->calls().size(); }));
    ASSERT_FALSE(m.samples.empty());
    for (const PingDataPoint &sample : m.samples)
        EXPECT_DOUBLE_EQ(sample.latencyMs, 12.0);
    m.monitor.release(QStringLiteral("live-ping-strip"));
}

TEST(PingMonitor, TicksThatComeWhileAPingRunsPassWithoutOne)
{
    Monitored m(2ms);
    m.commands->scriptAnyArguments(QStringLiteral("ping"), reply(15, 40ms));
    m.monitor.acquire(QStringLiteral("gaming-session"));
    ASSERT_TRUE(m.waitForSamples(3));
    m.monitor.release(QStringLiteral("gaming-session"));
    // One ping at a time: every run but the one still in flight has published its sample.
    const auto calls = std::size_t(m.commands->calls().size());
    EXPECT_GE(calls, m.samples.size());
    EXPECT_LE(calls, m.samples.size() + 1);
}

TEST(PingMonitor, StopsItselfAndTellsItsOwnersWhenThePingCannotServe)
{
    struct Case {
        const char *what;
        QList<FakeCommandResponse> responses;
        std::size_t samples;
        PingMonitorStop reason;
    };
    const Case cases[] = {
        { "ping missing", { reply(20), FakeCommandResponse::unavailable() }, 1, PingMonitorStop::pingUnavailable },
        { "three unreadable outputs", { reply(20), unreadable(), unreadable(), unreadable() }, 1,
            PingMonitorStop::unreadableOutput },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Monitored m;
        m.commands->scriptAnyArguments(QStringLiteral("ping"), c.responses);
        m.monitor.acquire(QStringLiteral("live-incidents"));
        ASSERT_TRUE(test::spinUntil([&] { return !m.stops.empty(); }));
        EXPECT_EQ(m.stops, std::vector<PingMonitorStop> { c.reason });
        EXPECT_EQ(m.samples.size(), c.samples);
        EXPECT_FALSE(m.monitor.isSampling());
        // The last value is not live any more: a view opened now starts empty.
        EXPECT_FALSE(m.monitor.lastSample());

        // Another owner does not restart it while owners remain ...
        m.monitor.acquire(QStringLiteral("live-ping-strip"));
        EXPECT_FALSE(m.monitor.isSampling());
        // ... a fresh start after every owner left does.
        m.monitor.release(QStringLiteral("live-incidents"));
        m.monitor.release(QStringLiteral("live-ping-strip"));
        m.monitor.acquire(QStringLiteral("live-ping-strip"));
        EXPECT_TRUE(m.monitor.isSampling());
        m.monitor.release(QStringLiteral("live-ping-strip"));
    }
}

TEST(PingMonitor, AReadableOutputResetsTheCountOfUnreadableOnes)
{
    Monitored m;
    m.commands->scriptAnyArguments(QStringLiteral("ping"),
        { unreadable(), unreadable(), reply(20), unreadable(), unreadable(), reply(21), reply(22) });
    m.monitor.acquire(QStringLiteral("live-incidents"));
    ASSERT_TRUE(m.waitForSamples(3));
    m.monitor.release(QStringLiteral("live-incidents"));
    EXPECT_TRUE(m.stops.empty());
    EXPECT_DOUBLE_EQ(m.samples.at(1).latencyMs, 21.0);
}

TEST(PingMonitor, ATimedOutOrFailingPingIsALostSample)
{
    Monitored m;
    m.commands->scriptAnyArguments(
        QStringLiteral("ping"), { FakeCommandResponse::timesOut(), FakeCommandResponse::undecodable(), reply(5) });
    m.monitor.acquire(QStringLiteral("live-incidents"));
    ASSERT_TRUE(m.waitForSamples(3));
    m.monitor.release(QStringLiteral("live-incidents"));
    EXPECT_FALSE(m.samples.at(0).success);
    EXPECT_FALSE(m.samples.at(1).success);
    EXPECT_DOUBLE_EQ(m.samples.at(1).packetLossPercent, 100.0);
    EXPECT_NEAR(m.samples.at(2).packetLossPercent, 200.0 / 3.0, 1e-9);
    EXPECT_TRUE(m.stops.empty());
}

PingDataPoint sample(double ms)
{
    return PingDataPoint { Instant(), ms, ms > 0, 0.0, 0.0 };
}

TEST(LiveLatency, RidesOutFailedSamplesForTwentySeconds)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    test::FakeClock clock;
    LiveLatency latency(commands, clock, std::chrono::hours(1));
    latency.start();
    int changes = 0;
    QObject::connect(&latency, &LiveLatency::changed, [&] { ++changes; });
    EXPECT_FALSE(latency.value());
    // Before any success a failed sample leaves it absent.
    emit latency.monitor().sampled(sample(0));
    EXPECT_FALSE(latency.value());
    EXPECT_EQ(changes, 0);

    emit latency.monitor().sampled(sample(25));
    EXPECT_EQ(latency.value(), 25.0);
    for (int second : { 5, 10, 15 }) {
        SCOPED_TRACE(second);
        clock.advanceSeconds(5);
        emit latency.monitor().sampled(sample(0));
        EXPECT_EQ(latency.value(), 25.0);
    }
    clock.advanceSeconds(5);
    emit latency.monitor().sampled(sample(0));
    EXPECT_FALSE(latency.value());
    EXPECT_EQ(changes, 2);
    // Equal values tell nobody.
    emit latency.monitor().sampled(sample(30));
    emit latency.monitor().sampled(sample(30));
    EXPECT_EQ(changes, 3);
}

TEST(LiveLatency, SamplesOneDotOneDotOneDotOneOnItsOwnMonitorOnce)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    commands->scriptAnyArguments(QStringLiteral("ping"), reply(18));
    test::FakeClock clock;
    LiveLatency latency(commands, clock, 5ms);
    latency.start();
    latency.start();
    ASSERT_TRUE(test::spinUntil([&] { return latency.value().has_value(); }));
    EXPECT_EQ(latency.value(), 18.0);
    EXPECT_EQ(latency.monitor().target(), QStringLiteral("1.1.1.1"));
    EXPECT_EQ(latency.monitor().interval(), 5ms);
    EXPECT_TRUE(latency.monitor().owners().isEmpty());
    const int calls = int(commands->calls().size());
    QElapsedTimer watched;
    watched.start();
    test::spinFor(30ms);
    // One monitor, one ping at a time: a second start added no second sampling. At most one ping an
    // interval over the time the loop actually ran, however late a loaded machine let it end.
    const qint64 ran = watched.elapsed();
    EXPECT_LE(int(commands->calls().size()) - calls, int(ran / 5 + 1)) << ran << " ms";
    // The last owner to leave stops any sampling; the ping in flight ends before the test does.
    latency.monitor().acquire(QStringLiteral("test"));
    latency.monitor().release(QStringLiteral("test"));
    EXPECT_FALSE(latency.monitor().isSampling());
    test::spinUntil([&] { return !latency.monitor().isPinging(); });
}

TEST(LiveLatency, ExpiresWhenItsMonitorStopsItself)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    commands->scriptAnyArguments(QStringLiteral("ping"), { reply(18), FakeCommandResponse::unavailable() });
    test::FakeClock clock;
    LiveLatency latency(commands, clock, 5ms);
    std::vector<PingMonitorStop> stops;
    QObject::connect(&latency, &LiveLatency::stopped, [&](PingMonitorStop reason) { stops.push_back(reason); });
    std::vector<std::optional<double>> values;
    QObject::connect(&latency, &LiveLatency::changed, [&] { values.push_back(latency.value()); });
    latency.start();
    ASSERT_TRUE(test::spinUntil([&] { return !stops.empty(); }));
    // The value was good a moment ago, but nothing will renew it: it must not stay on as if live.
    EXPECT_EQ(values, (std::vector<std::optional<double>> { 18.0, std::nullopt }));
    EXPECT_EQ(stops, std::vector<PingMonitorStop> { PingMonitorStop::pingUnavailable });
    EXPECT_FALSE(latency.monitor().isSampling());
}

TEST(PingMonitorReal, SamplesTheLoopbackWithTheSystemPing)
{
    const auto runner = std::make_shared<const ProcessDesktopCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor(runner, clock, 20ms);
    std::vector<PingDataPoint> samples;
    std::vector<PingMonitorStop> stops;
    QObject::connect(
        &monitor, &PingMonitorService::sampled, [&](const PingDataPoint &point) { samples.push_back(point); });
    QObject::connect(
        &monitor, &PingMonitorService::stoppedItself, [&](PingMonitorStop reason) { stops.push_back(reason); });
    monitor.setTarget(QStringLiteral("127.0.0.1"));
    monitor.acquire(QStringLiteral("live-ping-strip"));
    ASSERT_TRUE(test::spinUntil([&] { return samples.size() >= 3 || !stops.empty(); }, 30s));
    monitor.release(QStringLiteral("live-ping-strip"));
    test::spinUntil([&] { return !monitor.isPinging(); }, 10s);
    if (!stops.empty())
        GTEST_SKIP() << "the system ping cannot run here: " << std::string(asciiNameOf(stops.front()));
    for (const PingDataPoint &point : samples) {
        EXPECT_TRUE(point.success);
        EXPECT_GE(point.latencyMs, 0.0);
        EXPECT_LT(point.latencyMs, 2000.0);
        EXPECT_DOUBLE_EQ(point.packetLossPercent, 0.0);
    }
}

} // namespace
} // namespace lagwarden
