#include "state/app_controller.h"

#include <gtest/gtest.h>

#include "services/probes/native/native_hop_probe.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;

FakeCommandResponse reply(double ms)
{
    return FakeCommandResponse::exits(
        0, QStringLiteral("64 bytes from 8.8.8.8: icmp_seq=1 ttl=116 time=%1 ms\n").arg(ms));
}

class ControllerLivePing : public ::testing::Test {
protected:
    ControllerLivePing()
    {
        kit.telemetry = &telemetry;
        kit.pingMonitorInterval = 5ms;
    }
    std::unique_ptr<AppController> start()
    {
        auto controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        return controller;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit { dirs.directories(), clock };
    // The feature controllers of the last composition; the tests' application controllers go before them.
    test::FeatureControllers features;
};

TEST_F(ControllerLivePing, TheMonitorStartsOnTheStoredTargetAndFollowsTheUsersChoice)
{
    {
        auto controller = start();
        EXPECT_EQ(controller->pingMonitor().target(), QStringLiteral("8.8.8.8"));
        EXPECT_EQ(controller->pingMonitor().interval(), 5ms);
        EXPECT_FALSE(controller->pingMonitor().isSampling());
    }
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"livePingTarget": "1.1.1.1"})");
    kit.commands->scriptAnyArguments(QStringLiteral("ping"), reply(11));
    auto controller = start();
    PingMonitorService &monitor = controller->pingMonitor();
    EXPECT_EQ(monitor.target(), QStringLiteral("1.1.1.1"));

    monitor.acquire(QStringLiteral("live-ping-strip"));
    ASSERT_TRUE(test::spinUntil([&] { return monitor.lastSample().has_value(); }));
    // Retargeted at once, before the state is saved: the samples of the old target are gone.
    QCoro::Task<void> choosing = controller->setLivePingTarget(QStringLiteral("8.8.8.8"));
    EXPECT_EQ(monitor.target(), QStringLiteral("8.8.8.8"));
    EXPECT_TRUE(monitor.isSampling());
    EXPECT_FALSE(monitor.lastSample());
    test::waitFor(std::move(choosing));
    ASSERT_TRUE(test::spinUntil([&] { return monitor.lastSample().has_value(); }));
    EXPECT_EQ(kit.commands->calls().last().arguments.last(), QStringLiteral("8.8.8.8"));
    // A refused address leaves the monitor alone.
    test::waitFor(controller->setLivePingTarget(QStringLiteral("9.9.9.9")));
    EXPECT_EQ(monitor.target(), QStringLiteral("8.8.8.8"));
    monitor.release(QStringLiteral("live-ping-strip"));
    test::drainBackgroundWork();
}

TEST_F(ControllerLivePing, SamplesOnTheProgramsOwnSocketWithoutStartingAProcess)
{
    // Composed as the program is, with its own ICMP probe: a live sample of the loopback comes from that
    // socket, and no ping is started for it.
    kit.makeHopProbe = nativeHopProbeForPlatform;
    kit.pingAddressOverride = QStringLiteral("127.0.0.1");
    if (!test::waitFor(nativeHopProbeForPlatform()->available()))
        GTEST_SKIP() << "no ICMP socket opens here (root or net.ipv4.ping_group_range needed)";
    auto controller = start();
    PingMonitorService &monitor = controller->pingMonitor();
    monitor.acquire(QStringLiteral("live-ping-strip"));
    ASSERT_TRUE(test::spinUntil([&] { return monitor.lastSample().has_value(); }));
    EXPECT_TRUE(monitor.lastSample()->success);
    EXPECT_GT(monitor.lastSample()->latencyMs, 0.0);
    EXPECT_TRUE(kit.commands->callsOf(QStringLiteral("ping")).isEmpty());
    monitor.release(QStringLiteral("live-ping-strip"));
    test::drainBackgroundWork();
}

TEST_F(ControllerLivePing, AMonitorThatStopsItselfIsReportedOncePerCause)
{
    kit.commands->scriptAnyArguments(QStringLiteral("ping"), FakeCommandResponse::unavailable());
    auto controller = start();
    PingMonitorService &monitor = controller->pingMonitor();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int stops = 0;
        QObject::connect(&monitor, &PingMonitorService::stoppedItself, controller.get(), [&] { ++stops; });
        // The views come and go: each start meets the missing ping again.
        monitor.acquire(QStringLiteral("network-overlay"));
        ASSERT_TRUE(test::spinUntil([&] { return stops == 1; }));
        monitor.release(QStringLiteral("network-overlay"));
        QObject::disconnect(&monitor, &PingMonitorService::stoppedItself, controller.get(), nullptr);
    }
    test::drainBackgroundWork();
    ASSERT_EQ(telemetry.eventCount(QLatin1String("ping_monitor.stopped")), 1);
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("ping_monitor.stopped"))->properties,
        (Json { { "monitor", "live_views" }, { "reason", "ping_unavailable" } }));
}

} // namespace
} // namespace lagwarden
