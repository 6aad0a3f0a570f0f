#include "services/support/native_crash_watchdog.h"

#include <csignal>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

class CrashWatchdogTest : public ::testing::Test {
protected:
    void placeMarker(const QByteArray &bytes) { dirs.writeSupportFile(QStringLiteral("session-liveness.json"), bytes); }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    NativeCrashWatchdog watchdog { dirs.directories(), clock, [this](int code) { exitCodes.push_back(code); } };
    std::vector<int> exitCodes;
};

TEST_F(CrashWatchdogTest, ReadsThePreviousRunsMarkerOnceAndDeletesIt)
{
    placeMarker(R"({"pid":1,"startedAt":"2026-03-01T10:00:00.000","heartbeatAt":"2026-03-01T10:01:59.900",)"
                R"("appVersion":"0.2.14","buildNumber":"33","activity":"running"})");
    const auto shutdown = test::waitFor(watchdog.takePreviousCrash());
    ASSERT_TRUE(shutdown);
    EXPECT_EQ(shutdown->previousVersion, QStringLiteral("0.2.14"));
    EXPECT_EQ(shutdown->lastActivity, QStringLiteral("running"));
    EXPECT_TRUE(shutdown->acrossUpgrade());
    EXPECT_TRUE(shutdown->worthReporting());
    EXPECT_EQ(shutdown->toContext(),
        (Json { { "reason", "unclean_shutdown" }, { "previousVersion", "0.2.14" }, { "previousBuild", "33" },
            { "acrossUpgrade", true }, { "survivedSeconds", 119 }, { "lastActivity", "running" } }));
    EXPECT_FALSE(QFileInfo::exists(watchdog.markerPath()));
    EXPECT_EQ(test::waitFor(watchdog.takePreviousCrash()), std::nullopt);
}

TEST_F(CrashWatchdogTest, MarkerEdgeCases)
{
    struct Case {
        const char *marker;
        bool reported;
        const char *version;
        bool acrossUpgrade;
        qint64 survivedMicros;
    };
    const Case cases[] = {
        { R"({"startedAt":"2026-03-01T10:00:00.000","buildNumber":"34"})", true, "unknown", false, 0 },
        { R"({"startedAt":"2026-03-01T10:00:00.000","buildNumber":"unknown"})", true, "unknown", false, 0 },
        { R"({"startedAt":"2026-03-01T10:00:00.000","buildNumber":"0","appVersion":"0.2.1"})", true, "0.2.1", false,
            0 },
        { R"({"startedAt":"2026-03-01T10:00:00.000","buildNumber":""})", true, "unknown", false, 0 },
        { R"({"startedAt":"2026-03-01T10:00:00.000","heartbeatAt":"garbage","buildNumber":"33"})", true, "unknown",
            true, 0 },
        { R"({"heartbeatAt":"2026-03-01T10:00:00.000"})", false, "", false, 0 },
        { "[]", false, "", false, 0 },
        { "{broken", false, "", false, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker);
        placeMarker(c.marker);
        const auto shutdown = test::waitFor(watchdog.takePreviousCrash());
        EXPECT_FALSE(QFileInfo::exists(watchdog.markerPath())); // deleted whether reported or not
        ASSERT_EQ(shutdown.has_value(), c.reported);
        if (!shutdown)
            continue;
        EXPECT_EQ(shutdown->previousVersion, QString::fromLatin1(c.version));
        EXPECT_EQ(shutdown->acrossUpgrade(), c.acrossUpgrade);
        EXPECT_EQ(shutdown->survivedForMicroseconds(), c.survivedMicros);
    }
}

TEST_F(CrashWatchdogTest, BeginHeartbeatAndEndMoveTheMarkerThroughItsStates)
{
    test::waitFor(watchdog.begin());
    JsonFileRead marker = readJsonFile(watchdog.markerPath());
    ASSERT_EQ(marker.status, FileReadStatus::ok);
    EXPECT_EQ(marker.value["activity"], "starting");
    EXPECT_EQ(marker.value["appVersion"], "0.2.15");
    EXPECT_EQ(marker.value["buildNumber"], "34");
    const Json firstStart = marker.value["startedAt"];

    clock.advanceSeconds(300);
    test::waitFor(watchdog.heartbeat());
    marker = readJsonFile(watchdog.markerPath());
    EXPECT_EQ(marker.value["activity"], "running");
    EXPECT_EQ(marker.value["startedAt"], firstStart);
    EXPECT_NE(marker.value["heartbeatAt"], firstStart);

    test::waitFor(watchdog.end());
    EXPECT_FALSE(QFileInfo::exists(watchdog.markerPath()));
    test::waitFor(watchdog.heartbeat()); // a late heartbeat writes nothing
    EXPECT_FALSE(QFileInfo::exists(watchdog.markerPath()));

    clock.advanceSeconds(60);
    test::waitFor(watchdog.begin());
    marker = readJsonFile(watchdog.markerPath());
    EXPECT_EQ(marker.value["activity"], "starting");
    EXPECT_EQ(marker.value["startedAt"], firstStart); // the run's first start time
}

TEST_F(CrashWatchdogTest, ATerminationSignalDeletesTheMarkerAndExitsWithZero)
{
    test::waitFor(watchdog.begin());
    watchdog.watchForTermination();
    ::raise(SIGTERM);
    ASSERT_TRUE(test::spinUntil([&] { return !exitCodes.empty(); }));
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_FALSE(QFileInfo::exists(watchdog.markerPath()));
}

} // namespace
} // namespace lagwarden
