#include "services/this_pc/performance_monitor.h"

#include <cmath>

#include <QCborArray>

#include <gtest/gtest.h>

#include "services/platform/desktop_system_counters.h"
#include "services/settings/telemetry_preference_store.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

QCborMap counters(qint64 uptimeMicros, std::optional<std::array<qint64, 4>> ticks, std::optional<qint64> selfMicros,
    std::optional<qint64> cores = 4)
{
    QCborMap map;
    map.insert(QStringLiteral("uptimeMicros"), uptimeMicros);
    if (ticks)
        map.insert(QStringLiteral("cpuTicks"), QCborArray { (*ticks)[0], (*ticks)[1], (*ticks)[2], (*ticks)[3] });
    if (selfMicros)
        map.insert(QStringLiteral("selfCpuMicros"), *selfMicros);
    if (cores)
        map.insert(QStringLiteral("cores"), *cores);
    return map;
}

TEST(PerformanceCpuDelta, SharesOfTheIntervalBetweenTwoReadings)
{
    const std::array<qint64, 4> before { 100, 50, 800, 0 };
    const std::array<qint64, 4> after { 130, 70, 900, 0 };
    struct Case {
        const char *name;
        std::optional<QCborMap> previous;
        QCborMap current;
        std::optional<double> system;
        std::optional<double> self;
    };
    const Case cases[] = {
        { "ticks and own time", counters(1'000'000, before, 1'000'000), counters(6'000'000, after, 3'000'000),
            100.0 * 50.0 / 150.0, 10.0 },
        { "no previous reading", std::nullopt, counters(6'000'000, after, 3'000'000), std::nullopt, std::nullopt },
        { "25 s apart", counters(1'000'000, before, 0), counters(26'000'000, after, 1'000'000), std::nullopt,
            std::nullopt },
        { "20 s apart", counters(1'000'000, before, 0), counters(21'000'000, after, 8'000'000), 100.0 * 50.0 / 150.0,
            10.0 },
        { "uptime went back", counters(6'000'000, before, 0), counters(1'000'000, after, 0), std::nullopt,
            std::nullopt },
        { "no uptime in the previous reading", QCborMap { { QStringLiteral("cpuTicks"), QCborArray { 1, 2, 3, 4 } } },
            counters(5'000'000, std::array<qint64, 4> { 11, 12, 23, 4 }, 0), 50.0, std::nullopt },
        { "a tick counter went backwards", counters(1'000'000, std::array<qint64, 4> { 100, 50, 800, 10 }, 0),
            counters(6'000'000, after, 0), std::nullopt, 0.0 },
        { "no ticks at all", counters(1'000'000, before, 0),
            counters(6'000'000, std::array<qint64, 4> { 100, 50, 800, 0 }, 0), std::nullopt, 0.0 },
        { "own time went back", counters(1'000'000, before, 5'000'000), counters(6'000'000, after, 1'000'000),
            100.0 * 50.0 / 150.0, std::nullopt },
        { "no cores", counters(1'000'000, before, 0), counters(6'000'000, after, 2'000'000, std::nullopt),
            100.0 * 50.0 / 150.0, std::nullopt },
        { "capped at 100", counters(1'000'000, before, 0, 1), counters(2'000'000, after, 3'000'000, 1),
            100.0 * 50.0 / 150.0, 100.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json share = PerformanceMonitor::cpuDelta(c.previous, c.current);
        EXPECT_EQ(json::readReal(share, "systemCpuPercent"), c.system);
        const std::optional<double> self = json::readReal(share, "selfCpuPercent");
        ASSERT_EQ(self.has_value(), c.self.has_value());
        if (self) {
            EXPECT_NEAR(*self, *c.self, 1e-9);
        }
    }
}

TEST(PerformanceFrames, NinetyFifthPercentile)
{
    QList<double> twenty;
    for (int ms = 20; ms >= 1; --ms)
        twenty.append(ms);
    EXPECT_EQ(PerformanceMonitor::frameWorkP95(twenty), 19.0); // rank 19 of 20
    EXPECT_EQ(PerformanceMonitor::frameWorkP95({ 7.25 }), 7.25);
    EXPECT_EQ(PerformanceMonitor::frameWorkP95({}), std::nullopt);
    QList<double> hundred;
    for (int ms = 1; ms <= 100; ++ms)
        hundred.append(ms);
    EXPECT_EQ(PerformanceMonitor::frameWorkP95(hundred), 95.0);
}

// Frames as the window would report them, delivered when the test says.
class FakeFrames final : public FrameTimingSource {
public:
    void startFrameTimings(std::function<void(const QList<FrameTiming> &)> onFrames) override
    {
        receiver = std::move(onFrames);
        ++starts;
    }
    void stopFrameTimings() override
    {
        receiver = nullptr;
        ++stops;
    }
    std::function<void(const QList<FrameTiming> &)> receiver;
    int starts = 0;
    int stops = 0;
};

class PerformanceMonitorTest : public ::testing::Test {
protected:
    // Owned by the test, which lets a refresh still under way end before the monitor goes.
    PerformanceMonitor *make(PerformanceTimings timings = { 1h, 1h, 1h })
    {
        auto monitor = std::make_unique<PerformanceMonitor>(
            &telemetry, PerformanceMonitor::defaultSharingStore(folders.directories(), clock),
            [this]() -> QCoro::Task<QCborMap> { return readPerformanceCounters(systemCounters); }, clock, timings);
        monitor->setFrameTimingSource(&frames);
        monitors.push_back(std::move(monitor));
        return monitors.back().get();
    }
    void TearDown() override
    {
        EXPECT_TRUE(test::spinUntil([&] {
            return std::none_of(monitors.begin(), monitors.end(), [](const auto &m) { return m->isRefreshing(); });
        }));
        monitors.clear();
    }
    void answer(const QCborMap &map)
    {
        host.answer(QStringLiteral("lagwarden/performance"), QStringLiteral("sample"), map);
    }
    static Json values(const PerformanceMonitor &monitor)
    {
        return monitor.latest() ? monitor.latest()->values : Json();
    }

    test::TempAppDirectories folders;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ScriptedHost host;
    DesktopSystemCounters systemCounters { host.appMessenger(), 200ms };
    FakeFrames frames;
    std::vector<std::unique_ptr<PerformanceMonitor>> monitors;
};

TEST_F(PerformanceMonitorTest, BuildsASampleFromTheCountersAndTheFrames)
{
    answer(QCborMap { { QStringLiteral("uptimeMicros"), 1'000'000 }, { QStringLiteral("cores"), 4 },
        { QStringLiteral("physicalBytes"), qint64(17'179'869'184) }, { QStringLiteral("pressure"), 2 },
        { QStringLiteral("cpuTicks"), QCborArray { 100, 50, 800, 0 } },
        { QStringLiteral("selfCpuMicros"), 1'000'000 } });
    PerformanceMonitor *monitor = make();
    monitor->acquire();
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() == 1; }));
    EXPECT_EQ(frames.starts, 1);
    Json first = values(*monitor);
    // The process's own resident size is read here, by the monitor's side.
    ASSERT_TRUE(json::readInt(first, "selfRssBytes"));
    EXPECT_GT(*json::readInt(first, "selfRssBytes"), 0);
    first.erase("selfRssBytes");
    EXPECT_EQ(first, Json::parse(R"({"schemaVersion":1,"buildMode":"release","frameCount":0,
        "physicalBytes":17179869184,"cores":4,"memoryPressure":"elevated"})"));

    QList<FrameTiming> twenty;
    for (int ms = 1; ms <= 20; ++ms)
        twenty.append(FrameTiming { ms % 2 ? double(ms) : 0.0, ms % 2 ? 0.0 : double(ms) });
    frames.receiver(twenty);
    answer(QCborMap { { QStringLiteral("uptimeMicros"), 6'000'000 }, { QStringLiteral("cores"), 4 },
        { QStringLiteral("pressure"), 3 }, { QStringLiteral("cpuTicks"), QCborArray { 130, 70, 900, 0 } },
        { QStringLiteral("selfCpuMicros"), 3'000'000 }, { QStringLiteral("physicalBytes"), 1.5e10 } });
    clock.advanceSeconds(5);
    test::waitFor(monitor->refresh());
    ASSERT_EQ(monitor->history().size(), 2);
    EXPECT_EQ(monitor->latest()->time, clock.now());
    Json second = values(*monitor);
    second.erase("selfRssBytes");
    const double systemShare = 100.0 * 50.0 / 150.0;
    Json expected = Json::parse(R"({"schemaVersion":1,"buildMode":"release","frameCount":20,"frameWorkP95Ms":19.0,
        "cores":4})");
    expected["systemCpuPercent"] = systemShare;
    expected["selfCpuPercent"] = 10.0;
    EXPECT_EQ(second, expected);
    std::vector<std::string> keys;
    const Json latest = values(*monitor);
    for (auto it = latest.begin(); it != latest.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> order { "schemaVersion", "buildMode", "frameCount", "frameWorkP95Ms", "selfRssBytes",
        "cores", "systemCpuPercent", "selfCpuPercent" };
    EXPECT_EQ(keys, order);

    // The channel fails: only the frames and the own size; and the sample after it has no share either.
    host.close(QStringLiteral("lagwarden/performance"));
    clock.advanceSeconds(5);
    test::waitFor(monitor->refresh());
    EXPECT_FALSE(values(*monitor).contains("cores"));
    EXPECT_FALSE(values(*monitor).contains("systemCpuPercent"));
    EXPECT_EQ(json::readInt(values(*monitor), "frameCount"), 0);
    answer(QCborMap { { QStringLiteral("uptimeMicros"), 11'000'000 }, { QStringLiteral("cores"), 4 } });
    test::waitFor(monitor->refresh());
    EXPECT_FALSE(values(*monitor).contains("selfCpuPercent"));
    monitor->release();
    EXPECT_EQ(frames.stops, 1);
}

TEST_F(PerformanceMonitorTest, KeepsAtMostTheNewestFramesAndSixtySamples)
{
    PerformanceMonitor *monitor = make();
    monitor->acquire();
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() == 1; }));
    QList<FrameTiming> many;
    for (int index = 0; index < 1500; ++index)
        many.append(FrameTiming { 0.0, index < 300 ? 1000.0 : 1.0 });
    frames.receiver(many);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(json::readInt(values(*monitor), "frameCount"), 1200);
    EXPECT_EQ(json::readReal(values(*monitor), "frameWorkP95Ms"), 1.0); // the 300 slow ones were dropped
    for (int index = 0; index < 70; ++index)
        test::waitFor(monitor->refresh());
    EXPECT_EQ(monitor->history().size(), 60);
    monitor->release();
}

TEST_F(PerformanceMonitorTest, SamplesWhileObservedOrSharingWithTelemetryOn)
{
    PerformanceMonitor *monitor = make();
    test::waitFor(monitor->initialize());
    EXPECT_FALSE(monitor->isSharing());
    EXPECT_TRUE(monitor->isTelemetryEnabled());
    EXPECT_FALSE(monitor->isSampling());
    monitor->acquire();
    EXPECT_TRUE(monitor->isSampling());
    monitor->release();
    monitor->release();
    EXPECT_EQ(monitor->claimCount(), 0);
    EXPECT_FALSE(monitor->isSampling());
    EXPECT_EQ(frames.stops, 1);

    test::waitFor(monitor->setSharing(true));
    EXPECT_TRUE(monitor->isSampling());
    monitor->acquire();
    monitor->release();
    EXPECT_TRUE(monitor->isSampling()); // sharing keeps it going in the background
    monitor->setDiagnostics(false);
    EXPECT_FALSE(monitor->isSampling());
    monitor->setDiagnostics(true);
    EXPECT_TRUE(monitor->isSampling());
    test::waitFor(monitor->setSharing(false));
    EXPECT_FALSE(monitor->isSampling());

    // The switch is kept in its file for the next run.
    test::waitFor(monitor->setSharing(true));
    PerformanceMonitor *next = make();
    test::waitFor(next->initialize());
    EXPECT_TRUE(next->isSharing());
    EXPECT_TRUE(next->isSampling());
    EXPECT_NE(folders.readSupportFile(QStringLiteral("performance-sharing.json")).indexOf("\"enabled\":true"), -1);
}

TEST_F(PerformanceMonitorTest, SendsASampleAtMostOnceAMinuteWhileSharing)
{
    answer(QCborMap { { QStringLiteral("cores"), 8 } });
    PerformanceMonitor *monitor = make();
    test::waitFor(monitor->initialize());
    test::waitFor(monitor->setSharing(true));
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() == 1; }));
    const auto sent = [&] { return telemetry.eventCount(QLatin1String("performance.sample")); };
    EXPECT_EQ(sent(), 0);
    clock.advanceSeconds(59);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(sent(), 0);
    clock.advanceMilliseconds(999);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(sent(), 0); // 59.999 s are 59 whole seconds
    clock.advanceMilliseconds(1);
    test::waitFor(monitor->refresh());
    ASSERT_EQ(sent(), 1);
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("performance.sample"))->properties, monitor->latest()->values);
    clock.advanceSeconds(30);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(sent(), 1);
    clock.advanceSeconds(30);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(sent(), 2);

    // The sink's own switch off: nothing goes out, though the monitor still samples.
    telemetry.enabled = false;
    clock.advanceSeconds(61);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(sent(), 2);
    // Observed only, without sharing: never.
    telemetry.enabled = true;
    test::waitFor(monitor->setSharing(false));
    monitor->acquire();
    clock.advanceSeconds(120);
    test::waitFor(monitor->refresh());
    EXPECT_EQ(sent(), 2);
    monitor->release();
}

TEST_F(PerformanceMonitorTest, RecordsTwentyFiveSamplesThenStops)
{
    PerformanceMonitor *monitor = make({ 2ms, 1500ms, 1h });
    int notices = 0;
    // A refresh still under way when the test ends notifies during the tear-down: the count must be gone
    // from the connection by then.
    QObject receiver;
    QObject::connect(monitor, &PerformanceMonitor::changed, &receiver, [&] { ++notices; });
    monitor->startRecording();
    EXPECT_TRUE(monitor->isRecording());
    EXPECT_TRUE(monitor->isSampling());
    EXPECT_FALSE(monitor->startExtendedRecording()); // refused while the standard one runs
    EXPECT_FALSE(monitor->isExtendedRecording());
    ASSERT_TRUE(test::spinUntil([&] { return monitor->recording().size() == 25; }));
    ASSERT_TRUE(test::spinUntil([&] { return !monitor->isRecording(); }));
    EXPECT_EQ(monitor->recording().size(), 25);
    EXPECT_GT(monitor->history().size(), 25);
    EXPECT_FALSE(monitor->isSampling()); // nothing else wants it
    EXPECT_GT(notices, 25);
}

TEST_F(PerformanceMonitorTest, RecordsAnExtendedSeriesOfAHundredAndTwentyOne)
{
    PerformanceMonitor *monitor = make({ 1ms, 1h, 1h });
    monitor->acquire();
    ASSERT_TRUE(monitor->startExtendedRecording());
    EXPECT_TRUE(monitor->isExtendedRecording());
    monitor->startRecording(); // does nothing while one runs
    EXPECT_TRUE(monitor->isExtendedRecording());
    ASSERT_TRUE(test::spinUntil([&] { return monitor->recording().size() == 121; }));
    test::spinFor(20ms);
    EXPECT_EQ(monitor->recording().size(), 121);
    monitor->stopRecording();
    EXPECT_FALSE(monitor->isRecording());
    EXPECT_TRUE(monitor->isSampling()); // still observed
    EXPECT_EQ(monitor->recording().size(), 121);

    // A new recording starts empty.
    monitor->startRecording();
    EXPECT_LE(monitor->recording().size(), 1);
    monitor->stopRecording();
    monitor->release();
}

TEST_F(PerformanceMonitorTest, StoppedEarlyKeepsWhatItHas)
{
    PerformanceMonitor *monitor = make();
    monitor->startRecording();
    ASSERT_TRUE(test::spinUntil([&] { return monitor->recording().size() == 1; }));
    clock.advanceSeconds(5);
    test::waitFor(monitor->refresh());
    clock.advanceSeconds(5);
    test::waitFor(monitor->refresh());
    monitor->stopRecording();
    EXPECT_EQ(monitor->recording().size(), 3);
    EXPECT_FALSE(monitor->isSampling());
    test::waitFor(monitor->refresh()); // a sample taken later is not recorded
    EXPECT_EQ(monitor->recording().size(), 3);
}

// -- The copy's JSON --

PerformanceSample sampleAt(qint64 micros, Json values)
{
    return PerformanceSample { Instant::fromMicroseconds(micros), std::move(values) };
}

TEST(PerformanceRecordingJson, WritesTheCopyByteForByte)
{
    EXPECT_EQ(performanceRecordingJson({}), QStringLiteral("[]"));

    // 2026-12-17T13:05:09.123456Z and 2026-12-17T13:05:14.123Z.
    const qint64 at = 1'797'512'709'123'456;
    Json first = Json::object();
    first["schemaVersion"] = 1;
    first["buildMode"] = "release";
    first["frameCount"] = 3;
    first["frameWorkP95Ms"] = 4.0;
    first["selfRssBytes"] = 91'512'832;
    first["systemCpuPercent"] = 100.0 / 3.0;
    // One object, as the list's element (without the list's own lines).
    const QString firstObject = QStringLiteral("  {\n"
                                               "    \"time\": \"2026-12-17T13:05:09.123456Z\",\n"
                                               "    \"schemaVersion\": 1,\n"
                                               "    \"buildMode\": \"release\",\n"
                                               "    \"frameCount\": 3,\n"
                                               "    \"frameWorkP95Ms\": 4.0,\n"
                                               "    \"selfRssBytes\": 91512832,\n"
                                               "    \"systemCpuPercent\": 33.333333333333336\n"
                                               "  }");
    EXPECT_EQ(
        performanceRecordingJson({ sampleAt(at, first) }), QStringLiteral("[\n") + firstObject + QStringLiteral("\n]"));

    Json second = Json::object();
    second["schemaVersion"] = 1;
    second["buildMode"] = "release";
    second["frameCount"] = 0;
    second["selfCpuPercent"] = 12.5;
    EXPECT_EQ(performanceRecordingJson({ sampleAt(at, first), sampleAt(at + 4'999'544, second) }),
        QStringLiteral("[\n") + firstObject
            + QStringLiteral(",\n"
                             "  {\n"
                             "    \"time\": \"2026-12-17T13:05:14.123Z\",\n"
                             "    \"schemaVersion\": 1,\n"
                             "    \"buildMode\": \"release\",\n"
                             "    \"frameCount\": 0,\n"
                             "    \"selfCpuPercent\": 12.5\n"
                             "  }\n"
                             "]"));
}

} // namespace
} // namespace lagwarden
