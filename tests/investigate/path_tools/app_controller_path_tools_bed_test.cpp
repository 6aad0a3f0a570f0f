#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/path_monitor_service.h"
#include "services/probes/native/icmp_hop_probe.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/bed_controller_kit.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/network_test_bed.h"
#include "support/recording_telemetry.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

// The controller's path tools on the network test bed, over the program's composition with the native
// hop probe: the queue located, the path monitor started and stopped, a connection test marked on the run.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::LinkDirection;
using test::NetworkTestBed;

QString textOf(const Json &arguments, const char *key)
{
    return QString::fromStdString(arguments.at(key).get<std::string>());
}

// Inside the client: the queue locator, then the path monitor with a connection test in the middle of
// its run, all through one controller.
LAGWARDEN_BED_ROUTINE(controllerPathTools)
{
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    test::RecordingTelemetry &telemetry = bed.telemetry;
    kit.measurementServerUrl = textOf(arguments, "baseUrl");
    kit.connectionTestTimings = test::shortConnectionTestTimings();
    kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
    // The monitor's end-to-end probes by the system ping are not run: the native probe times the hops.
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    const QString target = textOf(arguments, "target");
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> controller = test::composeControllers(kit.services(), features);
        AppController &app = *controller;
        MonitoringController &monitoring = *features.monitoring;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        test::waitFor(tools.runQueueLocator(target), 240s);
        result["queue"] = tools.queueLocatorResult() ? tools.queueLocatorResult()->toJson() : Json();
        result["queueEvent"] = telemetry.eventCount(QLatin1String("queue_locator.ran"));
        result["monitorPausedAfter"] = monitoring.backgroundMonitorSuspended();

        test::waitFor(tools.startPathMonitor(target), 60s);
        // The route is found and watched for a few rounds before the test's load comes.
        test::spinUntil(
            [&] {
                const std::shared_ptr<const PathRun> watched = tools.activePathRun();
                return watched && !tools.pathMonitor().isDiscovering() && !watched->hops.empty()
                    && watched->hops.back().hop.address == target && watched->hops.back().samples.size() >= 3;
            },
            60s);
        test::waitFor(app.connectionTest().runConnectionTest(), 60s);
        const std::shared_ptr<const PathRun> run = tools.activePathRun();
        Json hops = Json::array();
        Json marks = Json::array();
        if (run) {
            for (const HopSeries &series : run->hops)
                hops.push_back(series.hop.address ? Json(series.hop.address->toStdString()) : Json());
            for (const PathAnnotation &mark : run->annotations)
                marks.push_back(mark.toJson());
        }
        result["hops"] = hops;
        result["marks"] = marks;
        // Whether the one mark spans the test's result.
        result["markSpansTest"] = run && run->annotations.size() == 1 && app.connectionTest().lastResult()
            && run->annotations[0].at <= app.connectionTest().lastResult()->timestamp && run->annotations[0].until
            && app.connectionTest().lastResult()->timestamp <= *run->annotations[0].until;
        test::waitFor(tools.stopPathMonitor(), 60s);
        // The round in flight at the stop ends within the probes' limits.
        EXPECT_TRUE(test::spinUntil(
            [] { return IcmpHopProbe::probesInFlight() == 0 && PathMonitorService::workInFlight() == 0; }, 30s));
        result["historyAfterStop"] = tools.pathRunHistory().size();
        if (const auto *stopped = telemetry.lastEvent(QLatin1String("path_monitor.stopped")))
            result["stopped"] = stopped->properties;
    }
    test::drainBackgroundWork();
    return result;
}

class ControllerPathToolsOnTheBed : public test::BedTest {
protected:
    std::unique_ptr<test::BedProcess> _server;
};

TEST_F(ControllerPathToolsOnTheBed, LocatesTheQueueAndWatchesThePath)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    _server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const QString baseUrl = QString("http://%1:%2").arg(bed.targetAddress()).arg(_server->readLine().toInt());
    // A queue on the way back between routers 1 and 2: what a download fills.
    bed.shapeLink(1, LinkDirection::towardClient, { "8mbit", 3000, 200 });
    const Json result = bed.runInside(bed.client(), "controllerPathTools",
        { { "baseUrl", baseUrl.toStdString() }, { "target", bed.targetAddress().toStdString() } }, 300s);
    SCOPED_TRACE(result.dump(2));

    const Json &queue = result.at("queue");
    ASSERT_TRUE(queue.is_object());
    EXPECT_EQ(queue.at("target"), bed.targetAddress().toStdString());
    EXPECT_EQ(queue.at("supported"), true);
    ASSERT_FALSE(queue.at("findings").empty());
    EXPECT_EQ(queue.at("findings")[0].at("direction"), "download");
    EXPECT_EQ(queue.at("findings")[0].at("locus"), "provider");
    EXPECT_EQ(result.at("queueEvent"), 1);
    EXPECT_EQ(result.at("monitorPausedAfter"), false);

    EXPECT_EQ(result.at("hops"),
        Json::array({ bed.routerAddress(1).toStdString(), bed.routerAddress(2).toStdString(),
            bed.routerAddress(3).toStdString(), bed.targetAddress().toStdString() }));
    // One mark, over the test: from before its result until after it.
    ASSERT_EQ(result.at("marks").size(), 1u);
    EXPECT_EQ(result.at("marks")[0].at("kind"), "load");
    EXPECT_EQ(result.at("markSpansTest"), true);

    EXPECT_EQ(result.at("historyAfterStop"), 1);
    const Json &stopped = result.at("stopped");
    ASSERT_TRUE(stopped.is_object());
    EXPECT_EQ(stopped.at("hops"), 4);
    EXPECT_GE(stopped.at("durationSeconds").get<int>(), 2);
    EXPECT_EQ(stopped.at("routeChanges"), 0);
    // The test's load may have cost a probe or two in the queue.
    EXPECT_TRUE(stopped.at("worstLossPercent").is_number_integer());
}

} // namespace
} // namespace lagwarden
