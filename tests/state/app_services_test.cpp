#include "state/app_services.h"

#include <gtest/gtest.h>

#include "services/probes/native/darwin_icmp_probe.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(AppServicesComposition, MakesTheGameServersProbeAndTheSharedProbeApart)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    EXPECT_EQ(kit.services().hopProbe, nullptr);
    EXPECT_EQ(kit.services().gameServerHopProbe, nullptr);

    std::vector<std::shared_ptr<TosHopProbe>> made;
    kit.makeHopProbe = [&made] {
        made.push_back(std::make_shared<DarwinIcmpProbe>());
        return made.back();
    };
    const AppServices services = kit.services();
    ASSERT_EQ(made.size(), 2u);
    // In the controller's order: the game-server probes' own first, then the one the path tools share.
    EXPECT_EQ(services.gameServerHopProbe, made[0]);
    EXPECT_EQ(services.hopProbe, made[1]);
}

// Without a measurement server the scheduled checks are off; the schedule stays, so that the live
// incidents, which need only pings, still follow the monitoring switch.
TEST(AppServicesComposition, TurnsTheChecksOffWithoutAMeasurementServer)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.monitorSchedule = MonitorSchedule {};
    for (const QString &address : { QString(), QStringLiteral("  ") }) {
        kit.measurementServerUrl = address;
        const AppServices services = kit.services();
        EXPECT_FALSE(services.monitoring.backgroundChecks);
        EXPECT_TRUE(services.monitoring.monitorSchedule.has_value());
    }
    kit.measurementServerUrl = QStringLiteral("http://127.0.0.1:9");
    EXPECT_TRUE(kit.services().monitoring.backgroundChecks);
}

TEST(AppServicesComposition, KeepsThePathRunsInTheSupportFolder)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    PathRun run;
    run.id = QStringLiteral("path-1");
    run.target = QStringLiteral("192.0.2.9");
    run.startedAt = clock.now();
    run.endedAt = clock.now();
    dirs.writeSupportFile(QStringLiteral("path-runs.json"), json::dump(Json::array({ run.toJson() })));
    test::ControllerKit kit(dirs.directories(), clock);
    const AppServices services = kit.services();
    ASSERT_NE(services.pathTools.pathMonitor, nullptr);
    EXPECT_TRUE(services.pathTools.pathMonitor->isSupported());
    test::waitFor(services.pathTools.pathMonitor->restore());
    ASSERT_EQ(services.pathTools.pathMonitor->history().size(), 1u);
    EXPECT_EQ(*services.pathTools.pathMonitor->history()[0], run);
}

TEST(AppServicesComposition, BuildsThePathToolsOnTheSharedProbe)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    {
        // No probe: every tool exists and says it cannot measure; the server check has no address.
        const AppServices services = kit.services();
        ASSERT_NE(services.pathTools.queueLocator, nullptr);
        ASSERT_NE(services.pathTools.ecnPathCheck, nullptr);
        ASSERT_NE(services.pathTools.ecnServerCheck, nullptr);
        ASSERT_NE(services.pathTools.routerStallCheck, nullptr);
        EXPECT_FALSE(test::waitFor(services.pathTools.queueLocator->run("203.0.113.10")).supported);
        EXPECT_EQ(
            test::waitFor(services.pathTools.ecnPathCheck->runTo("203.0.113.10")).verdict, EcnPathVerdict::unsupported);
        EXPECT_EQ(test::waitFor(services.pathTools.routerStallCheck->run()), GatewayStallResult::unsupported());
        EXPECT_FALSE(services.pathTools.ecnServerCheck->address());
        EXPECT_EQ(services.pathTools.routerStallCheck->settings().rounds, 60);
        EXPECT_EQ(services.pathTools.routerStallCheck->settings().interval, std::chrono::milliseconds(500));
    }
    kit.makeHopProbe = [] { return std::make_shared<DarwinIcmpProbe>(); };
    const AppServices services = kit.services();
    EXPECT_TRUE(services.pathTools.ecnPathCheck->canReadMarks());
}

TEST(AppServicesComposition, RunsTheNetworkQualityToolThroughTheSharedRunner)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.commands->script(QStringLiteral("/usr/bin/networkQuality"), { QStringLiteral("-c") },
        test::FakeCommandResponse::exits(0, QStringLiteral(R"({"responsiveness": 900})")));
    const AppServices services = kit.services();
    ASSERT_NE(services.pathTools.networkQuality, nullptr);
    const NetworkQualityResult result = test::waitFor(services.pathTools.networkQuality->run());
    EXPECT_EQ(result.failure, NetworkQualityFailure::none);
    EXPECT_EQ(result.responsivenessRpm, 900);
    EXPECT_EQ(result.at, clock.now());
    EXPECT_EQ(kit.commands->calls().size(), 1);
}

TEST(AppServicesComposition, AimsTheSocketProbesWhereTheSettingsSay)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    EXPECT_EQ(kit.services().probeEndpoints.udpPingResolver, "1.1.1.1");
    EXPECT_EQ(kit.services().probeEndpoints.dnsPort, 53);
    EXPECT_EQ(kit.services().probeEndpoints.tcpPort, 443);

    kit.probeEndpoints = { QStringLiteral("127.0.0.1"), 5353, 8443 };
    const AppServices services = kit.services();
    EXPECT_EQ(services.probeEndpoints.udpPingResolver, "127.0.0.1");
    EXPECT_EQ(services.probeEndpoints.dnsPort, 5353);
    EXPECT_EQ(services.probeEndpoints.tcpPort, 8443);
    // Made on first use, each call its own check.
    ASSERT_TRUE(services.pathTools.makeUploadLagCheck);
    const auto first = services.pathTools.makeUploadLagCheck();
    const auto second = services.pathTools.makeUploadLagCheck();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
}

// The composition hands the process's telemetry to every slice that reports, and none where there is none.
TEST(AppServicesComposition, HandsEverySliceTheOneTelemetry)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    test::RecordingTelemetry telemetry;
    for (AppTelemetryService *given :
        { static_cast<AppTelemetryService *>(&telemetry), static_cast<AppTelemetryService *>(nullptr) }) {
        kit.telemetry = given;
        const AppServices services = kit.services();
        const std::vector<std::pair<const char *, AppTelemetryService *>> slices {
            { "application", services.app.telemetry },
            { "connection tests", services.connectionTests.telemetry },
            { "assistant", services.assistant.telemetry },
            { "account", services.account.telemetry },
            { "monitoring", services.monitoring.telemetry },
            { "updates", services.updates.telemetry },
            { "support", services.support.telemetry },
            { "optimization", services.optimization.telemetry },
            { "gaming", services.gaming.telemetry },
            { "device care", services.deviceCare.telemetry },
            { "path tools", services.pathTools.telemetry },
            { "preferences", services.preferences.telemetry },
        };
        for (const auto &[slice, held] : slices)
            EXPECT_EQ(held, given) << slice;
    }
}

} // namespace
} // namespace lagwarden
