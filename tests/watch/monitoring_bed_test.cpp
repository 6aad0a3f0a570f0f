#include <chrono>

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "core/json.h"
#include "models/watch/network_change_detection.h"
#include "services/home/connection_test_service.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/network_identity_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/system_tool_path.h"
#include "services/watch/connection_monitor_service.h"
#include "services/watch/incident_recorder.h"
#include "state/app_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/bed_controller_kit.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/recording_telemetry.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::LinkDirection;
using test::NetworkTestBed;

QString text(const Json &arguments, const char *key)
{
    return QString::fromStdString(arguments.at(key).get<std::string>());
}

QCoro::Task<bool> notMetered()
{
    co_return false;
}

// The client's own side of its link to the first router: "east" of node 0.
const QString clientUplink = QStringLiteral("east");

// Runs tc in this routine's namespace; false when it failed.
bool tc(const QStringList &arguments)
{
    return QProcess::execute(systemToolPath(QStringLiteral("tc")), arguments) == 0;
}

// The queue the routine below puts on the client's uplink for one check: a rate any sender fills at once,
// however loaded the machine, and a depth twenty times the 30 ms rise the bufferbloat rule asks for.
constexpr const char *queueRate = "4mbit";
constexpr int queueDepthMs = 600;

// Inside the client: the background monitor with the real light test (its phases shortened) against the
// measurement server on the target. Five checks six hours apart make the baseline; then the slow
// token-bucket queue above goes on the client's uplink for one check, and comes off again for the next.
// Gives each check's figures and the alerts it raised, and the incidents the recorder made of them.
LAGWARDEN_BED_ROUTINE(monitorBehindQueue)
{
    test::FakeClock clock;
    test::TempAppDirectories dirs;
    ConnectionTestService tests(text(arguments, "server"), test::catalogFollowingTheSystem(), {}, {}, clock,
        test::shortConnectionTestTimings());
    FileMonitorStateStore store(dirs.directories(), clock);
    ConnectionMonitorService monitor(
        [&tests] { return tests.run(test::withShortPhases(ConnectionTestConfig::light())); },
        [] { return notMetered(); }, [&tests] { return tests.lastRunBytes(); }, store, clock);
    IncidentRecorder recorder(clock);
    Json alerts = Json::array();
    // The controller's order: the result first, then the alerts it causes.
    QObject::connect(&monitor, &ConnectionMonitorService::checkResults,
        [&](const ConnectionTestResult &result) { recorder.recordSample(result); });
    QObject::connect(&monitor, &ConnectionMonitorService::alerts, [&](const MonitorAlert &alert) {
        recorder.handleAlert(alert, monitor.baseline());
        alerts.push_back(json::string(nameOf(alert.kind) + QLatin1Char(':') + nameOf(alert.state)));
    });

    Json checks = Json::array();
    const auto check = [&](const char *phase) {
        alerts = Json::array();
        const std::optional<ConnectionTestResult> result = test::waitFor(monitor.tick(), 120s);
        Json entry { { "phase", phase }, { "succeeded", result.has_value() } };
        if (!result && !monitor.records().isEmpty() && monitor.records().last().error)
            entry["error"] = json::string(*monitor.records().last().error);
        if (result) {
            entry["idleMs"] = result->idleLatencyMs;
            entry["increaseMs"] = result->latencyIncreaseMs();
            entry["downloadMbps"] = result->downloadMbps;
        }
        entry["alerts"] = alerts;
        entry["openIncident"] = recorder.activeIncident().has_value();
        checks.push_back(std::move(entry));
        clock.advanceSeconds(6 * 3600);
    };
    for (int i = 0; i < 5; ++i)
        check("baseline");
    Json queued = tc({ QStringLiteral("qdisc"), QStringLiteral("replace"), QStringLiteral("dev"), clientUplink,
        QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"), QString::fromLatin1(queueRate),
        QStringLiteral("burst"), QStringLiteral("16000"), QStringLiteral("latency"),
        QStringLiteral("%1ms").arg(queueDepthMs) });
    check("queued");
    Json unqueued = tc({ QStringLiteral("qdisc"), QStringLiteral("del"), QStringLiteral("dev"), clientUplink,
        QStringLiteral("root") });
    check("recovered");

    Json incidents = Json::array();
    for (const Incident &incident : recorder.incidents()) {
        Json kinds = Json::array();
        for (MonitorAlertKind kind : incident.kinds)
            kinds.push_back(json::string(nameOf(kind)));
        incidents.push_back({ { "kinds", kinds }, { "ended", incident.endedAt.has_value() },
            { "resultsBefore", incident.contextBefore.size() }, { "hasBaseline", incident.baseline.has_value() } });
    }
    return { { "checks", checks }, { "queued", queued }, { "unqueued", unqueued }, { "incidents", incidents } };
}

// Inside the client: `count` light tests one hour apart (from `startMs`), each reading the network's
// identity at its start and end as the program does: the real runner, this platform's commands and
// interface folder. Gives the results and one identity reading of its own.
LAGWARDEN_BED_ROUTINE(measureOnThisNetwork)
{
    test::FakeClock clock(Instant::fromMilliseconds(arguments.at("startMs").get<qint64>()));
    const LinuxNetworkPlatformAdapter adapter;
    const auto identity = std::make_shared<const NetworkIdentityService>(
        std::make_shared<const ProcessDesktopCommandRunner>(), adapter);
    ConnectionTestService tests(
        text(arguments, "server"), test::catalogFollowingTheSystem(), {}, [identity] { return identity->identify(); },
        clock, test::shortConnectionTestTimings());
    Json results = Json::array();
    for (int i = 0; i < arguments.at("count").get<int>(); ++i) {
        results.push_back(
            test::waitFor(tests.run(test::withShortPhases(ConnectionTestConfig::light())), 120s).toJson());
        clock.advanceSeconds(3600);
    }
    return { { "results", results }, { "identity", test::waitFor(identity->identify()).toJson() } };
}

// The queue between the routers in the test of a user's test during a check: 16 Mbit/s, letting a
// packet wait up to 200 ms, so that it holds 400 kB.
constexpr const char *checkQueueRate = "16mbit";
constexpr int checkQueueMs = 200;
constexpr qint64 checkQueueBytes = 16'000'000 / 8 * checkQueueMs / 1000;

// What the client has received on its link to the first router so far.
qint64 receivedBytes()
{
    QFile file(QStringLiteral("/sys/class/net/%1/statistics/rx_bytes").arg(clientUplink));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no receive counter");
    return file.readAll().trimmed().toLongLong();
}

// Inside the client: the program's controller with the background monitor, whose check falls due as the
// program starts, and the user's connection test asked for while that check runs. Gives what the test waited
// for, whether the check was still running when the test's own measuring began, and both results.
LAGWARDEN_BED_ROUTINE(userTestDuringACheck)
{
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    kit.measurementServerUrl = text(arguments, "server");
    kit.connectionTestTimings = test::shortConnectionTestTimings();
    kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
    kit.monitorSchedule = MonitorSchedule {};
    kit.makeTheFirstCheckDue();
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> controller = test::composeControllers(kit.services(), features);
        AppController &app = *controller;
        MonitoringController &monitoring = *features.monitoring;
        const qint64 receivedBefore = receivedBytes();
        const bool checking = test::spinUntil([&] { return monitoring.monitorService().isChecking(); }, 30s);
        result["checkStarted"] = checking;
        // Into the check's download, which fills the queue: more has come in than the queue holds.
        result["intoTheDownload"]
            = test::spinUntil([&] { return receivedBytes() - receivedBefore > checkQueueBytes; }, 60s);
        std::optional<bool> checkRunningAtTestStart;
        std::optional<Instant> testMeasuringFrom;
        QObject::connect(&app, &AppController::changed, &app, [&] {
            if (!checkRunningAtTestStart && app.connectionTest().isTesting()
                && app.connectionTest().testProgress().phase != ConnectionTestPhase::idle) {
                checkRunningAtTestStart = monitoring.monitorService().isChecking();
                testMeasuringFrom = bed.clock.now();
            }
        });
        QCoro::Task<void> test = app.connectionTest().runConnectionTest();
        const std::optional<LoadedMeasurement> waited = app.measurementWaitingFor(LoadedMeasurement::connectionTest);
        result["waitedForTheCheck"] = waited == LoadedMeasurement::backgroundCheck;
        result["monitorSuspended"] = monitoring.backgroundMonitorSuspended();
        test::waitFor(std::move(test), 180s);
        result["checkRunningAtTestStart"] = checkRunningAtTestStart ? Json(*checkRunningAtTestStart) : Json();
        result["test"] = app.connectionTest().lastResult() ? app.connectionTest().lastResult()->toJson() : Json();
        result["check"] = monitoring.monitorService().results().isEmpty()
            ? Json()
            : monitoring.monitorService().results().last().toJson();
        result["monitorSuspendedAfter"] = monitoring.backgroundMonitorSuspended();
        const QList<MonitorCheckRecord> &records = monitoring.monitorService().records();
        result["checkEndedBeforeTheTest"] = !records.isEmpty() && records.first().endedAt && testMeasuringFrom
            && *records.first().endedAt <= *testMeasuringFrom;
        test::spinUntil([&] { return !monitoring.monitorService().isChecking(); }, 60s);
    }
    test::drainBackgroundWork();
    return result;
}

class MonitoringOnTheBed : public test::BedTest {
protected:
    // The measurement server on the bed's target; answers its base address.
    static QString startServer(NetworkTestBed &bed, std::unique_ptr<test::BedProcess> &server)
    {
        server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        const int port = server->readLine().toInt();
        return QStringLiteral("http://%1:%2").arg(bed.targetAddress()).arg(port);
    }
};

TEST_F(MonitoringOnTheBed, AQueueRaisesADegradationOnceTheBaselineExistsAndItsEndClosesTheIncident)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    std::unique_ptr<test::BedProcess> server;
    const QString base = startServer(bed, server);
    // Downloads through a steady queue that holds next to nothing, so that every check moves about as much
    // and the uplink queue of the routine leaves the download (and its acknowledgements) alone.
    bed.shapeLink(0, LinkDirection::towardClient, { "50mbit", 16000, 5 });
    const Json result = bed.runInside(bed.client(), "monitorBehindQueue", { { "server", base.toStdString() } }, 600s);
    SCOPED_TRACE(result.dump(2));
    ASSERT_TRUE(result.at("queued").get<bool>());
    ASSERT_TRUE(result.at("unqueued").get<bool>());
    const Json &checks = result.at("checks");
    ASSERT_EQ(checks.size(), 7u);
    for (const Json &check : checks)
        ASSERT_TRUE(check.at("succeeded").get<bool>());

    // No baseline before the sixth check: nothing is raised, however the figures move.
    double largestBaselineRise = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(checks[i].at("alerts").empty()) << i;
        largestBaselineRise = std::max(largestBaselineRise, checks[i].at("increaseMs").get<double>());
    }
    // Behind the queue the latency under load rises above every rise of the same run's quiet checks by
    // more than the rule's 30 ms (the queue holds twenty times that), and the grade worsens.
    const Json &queued = checks[5];
    EXPECT_GT(queued.at("increaseMs").get<double>() - largestBaselineRise, 30.0);
    EXPECT_TRUE(std::count(queued.at("alerts").begin(), queued.at("alerts").end(), "bufferbloatRegressed:degraded"));
    EXPECT_TRUE(queued.at("openIncident").get<bool>());
    // Without it, every kind raised recovers and the incident closes.
    const Json &recovered = checks[6];
    for (const Json &alert : recovered.at("alerts"))
        EXPECT_TRUE(alert.get<std::string>().ends_with(":recovered")) << alert;
    EXPECT_FALSE(recovered.at("openIncident").get<bool>());

    const Json &incidents = result.at("incidents");
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_TRUE(incidents[0].at("ended").get<bool>());
    EXPECT_TRUE(incidents[0].at("hasBaseline").get<bool>());
    EXPECT_EQ(incidents[0].at("resultsBefore"), 5);
    EXPECT_TRUE(std::count(incidents[0].at("kinds").begin(), incidents[0].at("kinds").end(), "bufferbloatRegressed"));
}

// Two networks of the same shape: the same addresses, the same gateway address, only another router.
// Results measured on each carry their network's fingerprint, and the history that moves from one to the
// other and back holds a change at each move and nowhere else.
TEST_F(MonitoringOnTheBed, ResultsOfTwoNetworksShowAChangeAtEachMove)
{
    NetworkTestBed home(test::NetworkTestBedLayout::chain(1));
    NetworkTestBed office(test::NetworkTestBedLayout::chain(1));
    std::unique_ptr<test::BedProcess> homeServer;
    std::unique_ptr<test::BedProcess> officeServer;
    const QString homeBase = startServer(home, homeServer);
    const QString officeBase = startServer(office, officeServer);
    // Networks in use: each client has talked to its router, so it knows the router's hardware address
    // before a test starts, as it would on any network it has been on for a while.
    for (NetworkTestBed *bed : { &home, &office })
        bed->run(bed->client(), systemToolPath(QStringLiteral("ping")),
            { "-n", "-c", "1", "-W", "5", bed->routerAddress(1) });

    const qint64 start = 1'767'225'600'000;
    const auto measure = [](NetworkTestBed &bed, const QString &base, int count, qint64 startMs) {
        return bed.runInside(bed.client(), "measureOnThisNetwork",
            { { "server", base.toStdString() }, { "count", count }, { "startMs", startMs } }, 300s);
    };
    const Json atHome = measure(home, homeBase, 2, start);
    const Json atOffice = measure(office, officeBase, 1, start + 2 * 3'600'000);
    const Json backHome = measure(home, homeBase, 1, start + 3 * 3'600'000);
    SCOPED_TRACE(atHome.dump(2) + atOffice.dump(2) + backHome.dump(2));

    // The same addresses on both; the gateways' hardware addresses tell them apart.
    EXPECT_EQ(atHome.at("identity").at("gateway"), atOffice.at("identity").at("gateway"));
    EXPECT_EQ(atHome.at("identity").at("localAddress"), atOffice.at("identity").at("localAddress"));
    EXPECT_EQ(atHome.at("identity").at("type"), "ethernet");

    QList<ConnectionTestResult> history;
    for (const Json *run : { &atHome, &atOffice, &backHome })
        for (const Json &result : run->at("results"))
            history.append(ConnectionTestResult::fromJson(result));
    ASSERT_EQ(history.size(), 4);
    for (const ConnectionTestResult &result : history) {
        ASSERT_TRUE(result.context.networkFingerprint.has_value());
        EXPECT_FALSE(result.context.networkFingerprint->isEmpty());
        EXPECT_EQ(result.context.interfaceType, "ethernet");
    }
    const QString homePrint = *history[0].context.networkFingerprint;
    EXPECT_EQ(homePrint.toStdString(), atHome.at("identity").at("fingerprint").get<std::string>());
    EXPECT_EQ(history[1].context.networkFingerprint, homePrint);
    EXPECT_NE(history[2].context.networkFingerprint, homePrint);
    // Another process on the same network later reads the same network.
    EXPECT_EQ(history[3].context.networkFingerprint, homePrint);

    const QList<NetworkChangeNotice> notices = detectNetworkChanges(history);
    const QList<NetworkChangeNotice> expected {
        { history[2].timestamp, QStringLiteral("ethernet"), QStringLiteral("ethernet") },
        { history[3].timestamp, QStringLiteral("ethernet"), QStringLiteral("ethernet") },
    };
    EXPECT_EQ(notices, expected);
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(summary(notices.last()), "Lagwarden detected a different Ethernet network.");
}

// A slow queue between the routers that a download fills at once: a test measured beside the background
// check would see the check's load in its own idle latency. The user's test waits for the check the
// program started with, then measures a quiet line.
TEST_F(MonitoringOnTheBed, TheUsersTestWaitsForARunningCheckAndSeesNoLoadOfIt)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    std::unique_ptr<test::BedProcess> server;
    const QString base = startServer(bed, server);
    bed.shapeLink(1, LinkDirection::towardClient, { checkQueueRate, 16000, checkQueueMs });
    bed.shapeLink(1, LinkDirection::towardTarget, { checkQueueRate, 16000, checkQueueMs });
    const Json result = bed.runInside(bed.client(), "userTestDuringACheck", { { "server", base.toStdString() } }, 300s);
    SCOPED_TRACE(result.dump(1));
    ASSERT_TRUE(result.at("checkStarted").get<bool>());
    ASSERT_TRUE(result.at("intoTheDownload").get<bool>());
    EXPECT_TRUE(result.at("waitedForTheCheck").get<bool>());
    EXPECT_TRUE(result.at("monitorSuspended").get<bool>());
    EXPECT_EQ(result.at("checkRunningAtTestStart"), false);
    EXPECT_TRUE(result.at("checkEndedBeforeTheTest").get<bool>());
    ASSERT_TRUE(result.at("test").is_object());
    ASSERT_TRUE(result.at("check").is_object());
    // The check's download would have filled the queue, and a test measured beside it would read a good
    // part of its depth as idle latency; on the quiet line the idle round trip is a small part of it,
    // however loaded the machine.
    EXPECT_LT(result.at("test").at("idleLatencyMs").get<double>(), checkQueueMs / 4.0);
    EXPECT_FALSE(result.at("monitorSuspendedAfter").get<bool>());
}

} // namespace
} // namespace lagwarden
