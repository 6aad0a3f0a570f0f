#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/investigate/network_identity_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/ping_monitor_service.h"
#include "support/bed_controller_kit.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::NetworkTestBed;

// Inside a node: the ping monitor with the real runner and the system ping samples the target until it
// has `count` samples or stops itself.
LAGWARDEN_BED_ROUTINE(sampleWithPingMonitor)
{
    const auto runner = std::make_shared<const ProcessDesktopCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor(runner, clock, 50ms);
    Json samples = Json::array();
    Json stops = Json::array();
    QObject::connect(&monitor, &PingMonitorService::sampled, [&](const PingDataPoint &point) {
        samples.push_back(Json { { "success", point.success }, { "latencyMs", point.latencyMs },
            { "packetLossPercent", point.packetLossPercent } });
    });
    QObject::connect(&monitor, &PingMonitorService::stoppedItself,
        [&](PingMonitorStop reason) { stops.push_back(std::string(asciiNameOf(reason))); });
    monitor.setTarget(QString::fromStdString(arguments.at("target").get<std::string>()));
    monitor.acquire(QStringLiteral("live-ping-strip"));
    const std::size_t count = arguments.at("count").get<std::size_t>();
    test::spinUntil([&] { return samples.size() >= count || !stops.empty(); }, 60s);
    monitor.release(QStringLiteral("live-ping-strip"));
    test::spinUntil([&] { return !monitor.isPinging(); }, 10s);
    return Json { { "samples", samples }, { "stops", stops } };
}

// Inside a node: the network identity through the running platform's commands.
LAGWARDEN_BED_ROUTINE(identifyNetwork)
{
    const NetworkIdentityService service(
        std::make_shared<const ProcessDesktopCommandRunner>(), NetworkPlatformAdapters::forTarget());
    return test::waitFor(service.identify()).toJson();
}

class LatencyOnTheBed : public test::BedTest { };

TEST_F(LatencyOnTheBed, ThePingMonitorSamplesARouterWithTheSystemPing)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const Json result = bed.runInside(
        bed.client(), "sampleWithPingMonitor", { { "target", bed.routerAddress(2).toStdString() }, { "count", 3 } });
    EXPECT_EQ(result.at("stops"), Json::array());
    ASSERT_EQ(result.at("samples").size(), 3u);
    for (const Json &sample : result.at("samples")) {
        EXPECT_TRUE(sample.at("success").get<bool>());
        EXPECT_GT(sample.at("latencyMs").get<double>(), 0.0);
        EXPECT_EQ(sample.at("packetLossPercent").get<double>(), 0.0);
    }
}

TEST_F(LatencyOnTheBed, AnUnreachableTargetIsPublishedAsLoss)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    bed.setTargetAnswersEcho(false);
    const Json result = bed.runInside(
        bed.client(), "sampleWithPingMonitor", { { "target", bed.targetAddress().toStdString() }, { "count", 2 } });
    EXPECT_EQ(result.at("stops"), Json::array());
    ASSERT_EQ(result.at("samples").size(), 2u);
    for (const Json &sample : result.at("samples")) {
        EXPECT_FALSE(sample.at("success").get<bool>());
        EXPECT_EQ(sample.at("latencyMs").get<double>(), 0.0);
        EXPECT_EQ(sample.at("packetLossPercent").get<double>(), 100.0);
    }
}

TEST_F(LatencyOnTheBed, AnotherNetworkHasAnotherFingerprint)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    // Traffic through each gateway puts it in the neighbour table, as on a network in use.
    bed.run(bed.client(), QStringLiteral("ping"), { "-n", "-c", "1", "-W", "2", bed.targetAddress() });
    bed.run(bed.target(), QStringLiteral("ping"), { "-n", "-c", "1", "-W", "2", bed.clientAddress() });

    const Json client = bed.runInside(bed.client(), "identifyNetwork");
    const Json again = bed.runInside(bed.client(), "identifyNetwork");
    const Json target = bed.runInside(bed.target(), "identifyNetwork");
    SCOPED_TRACE(client.dump() + " " + target.dump());
    EXPECT_EQ(client.at("gateway"), bed.farAddress(0).toStdString());
    EXPECT_EQ(client.at("localAddress"), bed.clientAddress().toStdString());
    EXPECT_EQ(client.at("fingerprint").get<std::string>().size(), 16u);
    EXPECT_EQ(again, client);
    EXPECT_EQ(target.at("gateway"), bed.nearAddress(2).toStdString());
    EXPECT_EQ(target.at("localAddress"), bed.targetAddress().toStdString());
    EXPECT_EQ(target.at("fingerprint").get<std::string>().size(), 16u);
    EXPECT_NE(target.at("fingerprint"), client.at("fingerprint"));
}

} // namespace
} // namespace lagwarden
