#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"

#include <functional>

#include <gtest/gtest.h>

#include <QCborMap>
#include <QDir>
#include <QFile>

#include "measurement_server.h"
#include "scripted_tos_probe.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/passive_network_provider.h"
#include "services/investigate/path_run_store.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/http_test_server.h"
#include "support/path_run_fixtures.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

// The controller's path tools over the real services: the measurement-server stand-in for the connection
// test, a local server for the ECN reflection check, the scripted runner for the macOS-only network-quality
// tool, and hop probes of the test's own where the native probe would leave the machine.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::ScriptedTosProbe;

constexpr const char *qualityOutput = R"({"responsiveness":850,"base_rtt":18.5,"dl_throughput":250000000,)"
                                      R"("ul_throughput":40000000,"interface_name":"en0"})";

// A hop probe whose every answer is a time-out after `delay`: the tools built on it stay busy that long.
class SlowProbe final : public TosHopProbe {
public:
    explicit SlowProbe(std::chrono::milliseconds delay)
        : _delay(delay)
    {
    }
    QString backendName() const override { return QStringLiteral("slow"); }
    // Marks are not read: the ECN check relies on its reflection server alone.
    bool readsQuotedTos() const override { return false; }
    QCoro::Task<bool> available() override { co_return true; }
    QCoro::Task<HopReply> probe(QString, std::chrono::microseconds, int) override { return _answer(_delay); }
    QCoro::Task<HopReply> probe(QString, std::chrono::microseconds, int, std::optional<int>) override
    {
        return _answer(_delay);
    }

private:
    static QCoro::Task<HopReply> _answer(std::chrono::milliseconds delay)
    {
        co_await sleepFor(delay);
        co_return HopReply::timedOut();
    }
    std::chrono::milliseconds _delay;
};

// A local network whose readings the test gives, each after `delay`; counts the readings.
class ScriptedLocalNetwork final : public NetworkIntelligenceProvider {
public:
    explicit ScriptedLocalNetwork(const Clock &clock)
        : _clock(clock)
    {
    }
    QCoro::Task<NetworkIntelligenceSnapshot> snapshot() const override
    {
        ++*readings;
        NetworkIntelligenceSnapshot reading { { *networkId, std::nullopt }, *devices, _clock.now() };
        co_await sleepFor(*delay);
        co_return reading;
    }
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    std::shared_ptr<QString> networkId = std::make_shared<QString>(QStringLiteral("0123456789abcdef"));
    std::shared_ptr<QList<NetworkDevice>> devices = std::make_shared<QList<NetworkDevice>>();
    std::shared_ptr<std::chrono::milliseconds> delay = std::make_shared<std::chrono::milliseconds>(0ms);

private:
    const Clock &_clock;
};

class ControllerPathTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        reflection.route("GET", "/ecn", [](const test::HttpRequest &) {
            test::HttpResponse answer
                = test::HttpResponse::json(200, Json { { "negotiated", true }, { "ectSeen", true } });
            answer.delayBeforeHead = 600ms;
            return answer;
        });
        commands->script(QStringLiteral("networkQuality"), { QStringLiteral("-c") },
            FakeCommandResponse::exits(0, qualityOutput, {}, 600ms));
    }
    void TearDown() override
    {
        test::drainBackgroundWork();
        const bool monitored = telemetry.eventCount(QLatin1String("path_monitor.started")) > 0;
        controller.reset();
        features = {};
        // A round's end-to-end probes outlive a stopped monitor until their own time limit; their frames
        // hold the run until then, so let them end before the test does.
        if (monitored) {
            EXPECT_TRUE(test::pathMonitorWorkEnded());
        }
        test::drainBackgroundWork();
    }

    test::ControllerKit kit()
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        kit.commands = commands;
        kit.makeHopProbe = [this] { return probe; };
        kit.ecnReflectionUrl = reflection.url(QStringLiteral("/ecn")).toString();
        // The router check waits 600 ms for discovery and DNS; its stall check makes two short rounds.
        kit.routerProbe.requestLimit = 600ms;
        kit.routerProbe.dnsWait = 600ms;
        kit.routerStallCheck.rounds = 2;
        kit.routerStallCheck.interval = 50ms;
        return kit;
    }

    // A path of one router (127.0.0.2) to the loopback target for the path monitor; the end-to-end probes
    // of the target go to loopback ports where nothing listens.
    AppController &startOverALoopbackPath()
    {
        auto hops = std::make_shared<ScriptedTosProbe>();
        hops->answer = [](const ScriptedTosProbe::Call &call) {
            return call.ttl == 1 ? test::exceeded(QStringLiteral("127.0.0.2")) : test::echoed(call.target);
        };
        probe = hops;
        commands->setUnscripted(FakeCommandResponse::unavailable());
        test::ControllerKit settings = kit();
        settings.probeEndpoints.tcpPort = 9;
        settings.probeEndpoints.dnsPort = 9;
        return start(settings);
    }

    AppController &start(const test::ControllerKit &kit)
    {
        const int before = telemetry.eventCount(QLatin1String("app.initialized"));
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > before; }));
        return *controller;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    MeasurementServer server;
    test::HttpTestServer reflection;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    std::shared_ptr<TosHopProbe> probe = std::make_shared<SlowProbe>(250ms);
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

enum class Measurement { connectionTest, queueLocator, networkQuality, routerCheck, ecnCheck };

const char *nameOf(Measurement measurement)
{
    switch (measurement) {
    case Measurement::connectionTest:
        return "connection test";
    case Measurement::queueLocator:
        return "queue locator";
    case Measurement::networkQuality:
        return "network quality";
    case Measurement::routerCheck:
        return "router check";
    case Measurement::ecnCheck:
        return "ECN check";
    }
    return "";
}

QCoro::Task<void> begin(AppController &app, PathToolsController &tools, Measurement measurement)
{
    switch (measurement) {
    case Measurement::connectionTest:
        return app.connectionTest().runConnectionTest();
    case Measurement::queueLocator:
        return tools.runQueueLocator(QStringLiteral("203.0.113.10"));
    case Measurement::networkQuality:
        return tools.runNetworkQuality();
    case Measurement::routerCheck:
        return tools.runRouterCheck();
    case Measurement::ecnCheck:
        return tools.runEcnPathCheck(QStringLiteral("203.0.113.10"));
    }
    return app.connectionTest().runConnectionTest();
}

LoadedMeasurement loadedOf(Measurement measurement)
{
    switch (measurement) {
    case Measurement::connectionTest:
        return LoadedMeasurement::connectionTest;
    case Measurement::queueLocator:
        return LoadedMeasurement::queueLocator;
    case Measurement::networkQuality:
        return LoadedMeasurement::networkQuality;
    case Measurement::routerCheck:
        return LoadedMeasurement::routerCheck;
    case Measurement::ecnCheck:
        return LoadedMeasurement::ecnCheck;
    }
    return LoadedMeasurement::connectionTest;
}

bool isRunning(const AppController &app, const PathToolsController &tools, Measurement measurement)
{
    switch (measurement) {
    case Measurement::connectionTest:
        return app.connectionTest().isTesting();
    case Measurement::queueLocator:
        return tools.isLocatingQueue();
    case Measurement::networkQuality:
        return tools.isMeasuringNetworkQuality();
    case Measurement::routerCheck:
        return tools.isCheckingRouter();
    case Measurement::ecnCheck:
        return tools.isCheckingEcn();
    }
    return false;
}

// A measurement that ran to its end leaves every guard on the controller sound: once the controller is gone,
// a guard says so, rather than reading a shared record that a measurement released once too often.
TEST_F(ControllerPathTools, EachMeasurementLeavesTheControllersGuardsSound)
{
    using M = Measurement;
    for (const M measurement : { M::connectionTest, M::queueLocator, M::networkQuality, M::routerCheck, M::ecnCheck }) {
        SCOPED_TRACE(nameOf(measurement));
        const test::TempAppDirectories folders;
        test::ControllerKit settings = kit();
        settings.directories = folders.directories();
        AppController &app = start(settings);
        PathToolsController &tools = *features.pathTools;
        const QPointer<AppController> watch(&app);
        const QPointer<PathToolsController> watchTools(&tools);
        test::waitFor(begin(app, tools, measurement), 30s);
        test::drainBackgroundWork();
        controller.reset();
        features = {};
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(watchTools.isNull());
        test::drainBackgroundWork();
    }
}

// Every pair of loaded measurements, each on a controller of its own: while the first runs, a second of
// the same kind is refused at once, and one of another kind waits for the first to end (it holds its busy
// flag meanwhile, so the screens say it waits) and then runs on its own. None starts beside another.
TEST_F(ControllerPathTools, NoTwoLoadedMeasurementsOverlap)
{
    using M = Measurement;
    const M order[] = { M::connectionTest, M::queueLocator, M::networkQuality, M::routerCheck, M::ecnCheck };
    for (const M running : order) {
        for (const M asked : order) {
            SCOPED_TRACE(std::string(nameOf(asked)) + " while the " + nameOf(running) + " runs");
            const test::TempAppDirectories folders;
            test::ControllerKit settings = kit();
            settings.directories = folders.directories();
            AppController &app = start(settings);
            PathToolsController &tools = *features.pathTools;
            QCoro::Task<void> first = begin(app, tools, running);
            ASSERT_TRUE(isRunning(app, tools, running));
            EXPECT_EQ(app.measurements().holder(), loadedOf(running));
            EXPECT_TRUE(features.monitoring->backgroundMonitorSuspended());
            const int started = telemetry.eventCount(QLatin1String("connection_test.started"));
            QCoro::Task<void> second = begin(app, tools, asked);
            if (asked == running) {
                EXPECT_TRUE(second.isReady()) << "the same measurement twice is refused at once";
            } else {
                EXPECT_FALSE(second.isReady());
                EXPECT_TRUE(isRunning(app, tools, asked)) << "a waiting measurement shows itself busy";
                EXPECT_EQ(app.measurementWaitingFor(loadedOf(asked)), loadedOf(running));
                EXPECT_EQ(app.measurements().holder(), loadedOf(running));
            }
            if (asked == M::connectionTest) {
                EXPECT_EQ(telemetry.eventCount(QLatin1String("connection_test.started")), started)
                    << "no test starts beside another measurement";
            }
            test::waitFor(std::move(first));
            if (asked != running) {
                // The first has ended: the second holds the line now, alone.
                ASSERT_TRUE(test::spinUntil([&] { return app.measurements().holder() == loadedOf(asked); }));
                EXPECT_FALSE(isRunning(app, tools, running));
                EXPECT_EQ(app.measurementWaitingFor(loadedOf(asked)), std::nullopt);
            }
            test::waitFor(std::move(second));
            EXPECT_FALSE(isRunning(app, tools, running));
            EXPECT_FALSE(isRunning(app, tools, asked));
            EXPECT_EQ(app.measurements().holder(), std::nullopt);
            EXPECT_FALSE(features.monitoring->backgroundMonitorSuspended());
            test::drainBackgroundWork();
            controller.reset();
            features = {};
        }
    }
}

// The network-quality tool's reading is kept, the background monitor paused while it runs; a tool that
// cannot run leaves a failed result at the clock's time. No telemetry either way.
TEST_F(ControllerPathTools, NetworkQualityKeepsEachResultAndPausesTheMonitor)
{
    start(kit());
    PathToolsController &tools = *features.pathTools;
    QCoro::Task<void> run = tools.runNetworkQuality();
    EXPECT_TRUE(tools.isMeasuringNetworkQuality());
    EXPECT_TRUE(features.monitoring->backgroundMonitorSuspended());
    EXPECT_FALSE(tools.canRunNetworkQuality());
    EXPECT_TRUE(tools.canLocateQueue()) << "the queue locator would wait for its turn";
    test::waitFor(std::move(run));
    EXPECT_FALSE(features.monitoring->backgroundMonitorSuspended());
    ASSERT_TRUE(tools.networkQualityResult());
    EXPECT_EQ(tools.networkQualityResult()->failure, NetworkQualityFailure::none);
    EXPECT_EQ(tools.networkQualityResult()->responsivenessRpm, 850.0);

    commands->script(QStringLiteral("networkQuality"), { QStringLiteral("-c") }, FakeCommandResponse::unavailable());
    clock.advanceSeconds(60);
    test::waitFor(tools.runNetworkQuality());
    ASSERT_TRUE(tools.networkQualityResult());
    EXPECT_NE(tools.networkQualityResult()->failure, NetworkQualityFailure::none);
    EXPECT_EQ(tools.networkQualityResult()->at, clock.now());
    EXPECT_TRUE(tools.canRunNetworkQuality());
    for (const auto &event : telemetry.events)
        EXPECT_FALSE(event.name.startsWith(QLatin1String("network_quality"))) << event.name.toStdString();
}

// The queue locator over a path where no router answers: a result without a placed queue, the event with
// the locator's telemetry, the monitor resumed; the assistant hears of it for 30 minutes only.
TEST_F(ControllerPathTools, LocatesTheQueueAndOffersRecentResultsAsEvidence)
{
    start(kit());
    PathToolsController &tools = *features.pathTools;
    EXPECT_TRUE(tools.queueLocatorSupported());
    // A target whose text lives on the heap, as a typed one does: copies of it must be counted right.
    test::waitFor(tools.runQueueLocator(QStringLiteral(" 203.0.113.%1 ").arg(10)), 60s);
    ASSERT_TRUE(tools.queueLocatorResult());
    EXPECT_EQ(tools.queueLocatorResult()->target, QStringLiteral("203.0.113.10"));
    ASSERT_EQ(telemetry.eventCount(QLatin1String("queue_locator.ran")), 1);
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("queue_locator.ran"))->properties,
        queueLocatorTelemetry(*tools.queueLocatorResult()));
    EXPECT_FALSE(features.monitoring->backgroundMonitorSuspended());
    EXPECT_EQ(tools.queueNeedsIpv4(), !test::waitFor(EcnPathCheck::deviceHasIpv4()));
    const QStringList queueLines = queueAiEvidenceLines(tools.queueLocatorResult());

    clock.advanceSeconds(26 * 60);
    test::waitFor(tools.runNetworkQuality());
    const QStringList qualityLines = networkQualityAiEvidenceLines(tools.networkQualityResult());
    ASSERT_EQ(qualityLines.size(), 1);
    EXPECT_EQ(tools.pathEvidenceForAi(), queueLines + qualityLines);

    // The queue result is now 31 minutes old, the network-quality one 5.
    clock.advanceSeconds(5 * 60);
    EXPECT_EQ(tools.pathEvidenceForAi(), qualityLines);
}

// The ECN check with both walks over a probe that reads marks, and the reflection server: the three
// results are stored together, reported, and the exported evidence report carries the ECN section.
TEST_F(ControllerPathTools, TheEcnCheckReachesTheEvidenceReport)
{
    auto marks = std::make_shared<ScriptedTosProbe>();
    // The router quotes the mark as it was sent; the target answers the second TTL.
    marks->answer = [](const ScriptedTosProbe::Call &call) {
        return call.ttl == 1 ? test::exceeded(QStringLiteral("198.51.100.1"), 1.0, call.tos.value_or(0))
                             : test::echoed(call.target);
    };
    probe = marks;
    AppController &app = start(kit());
    PathToolsController &tools = *features.pathTools;
    EXPECT_TRUE(tools.ecnPathSupported());
    EXPECT_TRUE(tools.ecnServerConfigured());
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);
    test::waitFor(tools.runEcnPathCheck(QStringLiteral("203.0.113.%1").arg(10)), 60s);
    EXPECT_FALSE(tools.isCheckingEcn());
    ASSERT_TRUE(tools.ecnL4sResult());
    ASSERT_TRUE(tools.ecnClassicResult());
    ASSERT_TRUE(tools.ecnServerResult());
    EXPECT_EQ(tools.ecnServerResult()->verdict, EcnServerVerdict::working);
    const auto *event = telemetry.lastEvent(QLatin1String("ecn_path.checked"));
    ASSERT_NE(event, nullptr);
    Json expected = ecnPathTelemetry(*tools.ecnL4sResult(), tools.ecnClassicResult());
    expected["server_verdict"] = "working";
    EXPECT_EQ(event->properties, expected);

    const std::optional<QString> folder = test::waitFor(app.connectionTest().exportEvidenceReport());
    ASSERT_TRUE(folder);
    const QStringList reports = QDir(*folder).entryList({ QStringLiteral("*.md") }, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    QFile report(QDir(*folder).filePath(reports.first()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(report.readAll()).contains(QStringLiteral("## ECN marking")));
}

// A connection test while the path monitor watches leaves a "load" mark over the test's span on the run;
// stopping reports the run.
TEST_F(ControllerPathTools, AConnectionTestMarksThePathMonitorsRun)
{
    AppController &app = startOverALoopbackPath();
    PathToolsController &tools = *features.pathTools;
    EXPECT_EQ(tools.pathMonitorTargets(), (QStringList { QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8") }));

    test::waitFor(tools.startPathMonitor(QStringLiteral("   ")));
    EXPECT_EQ(tools.activePathRun(), nullptr);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("path_monitor.started")), 0);

    test::waitFor(tools.startPathMonitor(QStringLiteral(" 127.0.0.1 ")));
    ASSERT_NE(tools.activePathRun(), nullptr);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("path_monitor.started")), 1);
    const Instant before = clock.now();
    QCoro::Task<void> test = app.connectionTest().runConnectionTest();
    clock.advanceSeconds(12);
    test::waitFor(std::move(test), 60s);
    const std::vector<PathAnnotation> &marks = tools.activePathRun()->annotations;
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0], (PathAnnotation { before, QStringLiteral("load"), before.addSeconds(12) }));

    clock.advanceSeconds(30);
    test::waitFor(tools.stopPathMonitor());
    EXPECT_EQ(tools.activePathRun(), nullptr);
    ASSERT_EQ(tools.pathRunHistory().size(), 1u);
    const auto *stopped = telemetry.lastEvent(QLatin1String("path_monitor.stopped"));
    ASSERT_NE(stopped, nullptr);
    const PathRun &run = *tools.pathRunHistory().back();
    EXPECT_EQ(stopped->properties.at("hops"), run.hops.size());
    EXPECT_EQ(stopped->properties.at("durationSeconds"), 42);
    EXPECT_EQ(stopped->properties.at("routeChanges"), 0);

    // Without a run, nothing is reported, but the screens hear of it.
    int notified = 0;
    QObject::connect(&tools, &PathToolsController::changed, [&] { ++notified; });
    test::waitFor(tools.stopPathMonitor());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("path_monitor.stopped")), 1);
    EXPECT_EQ(notified, 1);
}

// "Mark lag" while the path monitor watches puts a "symptom" mark at the marker's moment on the run, which
// the stopped run keeps; without a running monitor the marker is still made, and there is no run to mark.
TEST_F(ControllerPathTools, MarkingLagMarksThePathMonitorsRun)
{
    startOverALoopbackPath();
    PathToolsController &tools = *features.pathTools;

    test::waitFor(features.monitoring->markSymptom());
    ASSERT_TRUE(features.monitoring->symptomMarker());
    EXPECT_EQ(tools.activePathRun(), nullptr);

    test::waitFor(tools.startPathMonitor(QStringLiteral("127.0.0.1")));
    ASSERT_NE(tools.activePathRun(), nullptr);
    clock.advanceSeconds(20);
    const Instant marked = clock.now();
    test::waitFor(features.monitoring->markSymptom());
    ASSERT_TRUE(features.monitoring->symptomMarker());
    EXPECT_EQ(features.monitoring->symptomMarker()->at, marked);
    const std::vector<PathAnnotation> expected { PathAnnotation { marked, QStringLiteral("symptom"), std::nullopt } };
    EXPECT_EQ(tools.activePathRun()->annotations, expected);

    clock.advanceSeconds(10);
    test::waitFor(tools.stopPathMonitor());
    ASSERT_EQ(tools.pathRunHistory().size(), 1u);
    EXPECT_EQ(tools.pathRunHistory().back()->annotations, expected);
}

// The devices are read at start-up and merged reading after reading. A burst of network-path changes gives
// one refresh after the last of them; a change during a refresh gives one more after it, never two at once.
TEST_F(ControllerPathTools, NetworkPathChangesRefreshTheDevicesOnce)
{
    test::ScriptedHost host;
    auto network = std::make_shared<ScriptedLocalNetwork>(clock);
    NetworkDevice printer;
    printer.id = QStringLiteral("00aa11bb22cc33dd");
    network->devices->append(printer);
    test::ControllerKit settings = kit();
    settings.messenger = &host.appMessenger();
    settings.localNetwork = network;
    start(settings);
    PathToolsController &tools = *features.pathTools;
    ASSERT_TRUE(test::spinUntil([&] { return *network->readings == 1 && !tools.isRefreshingDevices(); }));
    EXPECT_TRUE(tools.deviceInventorySupported());
    EXPECT_EQ(tools.lastNetworkId(), QStringLiteral("0123456789abcdef"));
    ASSERT_EQ(tools.networkDevices().size(), 1);
    EXPECT_EQ(tools.networkDevices().first().device.id, QStringLiteral("00aa11bb22cc33dd"));

    const auto report = [&host](qint64 revision) {
        const QCborMap message { { QStringLiteral("kind"), QStringLiteral("wifi") },
            { QStringLiteral("expensive"), false }, { QStringLiteral("constrained"), false },
            { QStringLiteral("revision"), revision } };
        test::waitFor(
            host.invoke(QStringLiteral("lagwarden/network_path"), QStringLiteral("network.pathChanged"), message));
    };
    report(1);
    report(2);
    report(3);
    EXPECT_TRUE(tools.networkPathSeen());
    EXPECT_EQ(*network->readings, 1); // not before 350 ms
    ASSERT_TRUE(test::spinUntil([&] { return *network->readings == 2 && !tools.isRefreshingDevices(); }));
    test::waitFor(sleepFor(700ms));
    EXPECT_EQ(*network->readings, 2);

    *network->delay = 800ms;
    report(4);
    ASSERT_TRUE(test::spinUntil([&] { return tools.isRefreshingDevices(); }));
    report(5);
    ASSERT_TRUE(test::spinUntil([&] { return *network->readings == 4 && !tools.isRefreshingDevices(); }));
    test::waitFor(sleepFor(700ms));
    EXPECT_EQ(*network->readings, 4);
}

// Diagnostics: no refusal, lastError cleared at the start; a run's result is kept and reported with its
// duration. A run that fails sets the error text and reports it, and keeps what was there.
TEST_F(ControllerPathTools, DiagnosticsKeepTheirResultAndReportAFailure)
{
    // None of the tools is on this machine: every check ends unavailable, and the run still completes.
    commands->setUnscripted(FakeCommandResponse::unavailable());
    {
        AppController &app = start(kit());
        PathToolsController &tools = *features.pathTools;
        app.setLastError(QStringLiteral("earlier"));
        int notified = 0;
        QObject::connect(&tools, &PathToolsController::changed, [&] { ++notified; });
        QCoro::Task<void> first = tools.runDiagnostics();
        EXPECT_TRUE(tools.isRunningDiagnostics());
        EXPECT_EQ(app.lastError(), std::nullopt);
        // A second run while one goes on is not refused; the flag stays up until both have ended.
        QCoro::Task<void> second = tools.runDiagnostics();
        EXPECT_FALSE(second.isReady());
        test::waitFor(std::move(first), 60s);
        test::waitFor(std::move(second), 60s);
        EXPECT_FALSE(tools.isRunningDiagnostics());
        EXPECT_GE(notified, 4);
        ASSERT_TRUE(tools.diagnostics());
        EXPECT_EQ(telemetry.eventCount(QLatin1String("diagnostics.started")), 2);
        ASSERT_EQ(telemetry.eventCount(QLatin1String("diagnostics.completed")), 2);
        EXPECT_TRUE(telemetry.lastEvent(QLatin1String("diagnostics.completed"))
                        ->properties.at("durationMs")
                        .is_number_integer());
        EXPECT_EQ(app.lastError(), std::nullopt);
        test::drainBackgroundWork();
        controller.reset();
        features = {};
    }

    // A target that could be read as an option: the service refuses before anything runs.
    test::ControllerKit unsafe = kit();
    unsafe.networkDiagnostics.target = QStringLiteral("-f");
    AppController &app = start(unsafe);
    PathToolsController &tools = *features.pathTools;
    test::waitFor(tools.runDiagnostics(), 60s);
    EXPECT_FALSE(tools.isRunningDiagnostics());
    EXPECT_FALSE(tools.diagnostics().has_value());
    ASSERT_TRUE(app.lastError());
    EXPECT_TRUE(app.lastError()->startsWith(QStringLiteral("Diagnostics failed: "))) << app.lastError()->toStdString();
    const auto *failed = telemetry.lastEvent(QLatin1String("diagnostics.failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->severity, TelemetrySeverity::error);
    EXPECT_TRUE(failed->properties.at("durationMs").is_number_integer());
    ASSERT_FALSE(telemetry.errors.empty());
    EXPECT_EQ(telemetry.errors.back().context, (Json { { "operation", "diagnostics" } }));
}

// A quit (main saves the runs as the event loop ends) keeps every sample of the run being watched, without
// an end; the next start ends it with its last round, says monitoring of its target was on, and resumes it
// on the same target with one call. Two starts in a row, with the file read after each.
TEST_F(ControllerPathTools, AQuitKeepsTheWatchedRunWholeAndTheNextStartOffersToResumeIt)
{
    startOverALoopbackPath();
    PathToolsController &tools = *features.pathTools;
    const QString file = dirs.directories().supportFile(QStringLiteral("path-runs.json"));
    test::waitFor(tools.startPathMonitor(QStringLiteral("127.0.0.1")), 30s);
    // More rounds than the 30-second save has seen: none of it was saved yet.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            const auto run = tools.activePathRun();
            return run && !run->hops.empty() && run->hops.front().samples.size() >= 4;
        },
        30s));
    const size_t rounds = tools.activePathRun()->hops.front().samples.size();
    const Instant lastRound = tools.activePathRun()->hops.front().samples.back().at;
    EXPECT_FALSE(QFile::exists(file));

    ASSERT_TRUE(tools.savePathRunsBeforeExit());
    EXPECT_FALSE(tools.pathMonitor().isMonitoring());
    const auto saved = FilePathRunStore::decode(test::readFileOrEmpty(file));
    ASSERT_EQ(saved.runs.size(), 1u);
    EXPECT_EQ(saved.runs[0].endedAt, std::nullopt);
    EXPECT_EQ(saved.runs[0].target, QStringLiteral("127.0.0.1"));
    ASSERT_FALSE(saved.runs[0].hops.empty());
    EXPECT_EQ(saved.runs[0].hops.front().samples.size(), rounds);

    // The program ends; a later start over the same folders.
    controller.reset();
    features = {};
    ASSERT_TRUE(test::pathMonitorWorkEnded());
    clock.advanceSeconds(3 * 3600);
    startOverALoopbackPath();
    PathToolsController &again = *features.pathTools;
    ASSERT_TRUE(test::spinUntil([&] { return again.interruptedPathRun() != nullptr; }, 10s));
    const std::shared_ptr<const PathRun> interrupted = again.interruptedPathRun();
    EXPECT_EQ(interrupted->target, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(interrupted->endedAt, lastRound);
    ASSERT_EQ(again.pathRunHistory().size(), 1u);
    EXPECT_EQ(again.pathRunHistory().back(), interrupted);
    EXPECT_EQ(again.activePathRun(), nullptr);
    // Nothing was written by the start: the file still says monitoring was on.
    EXPECT_EQ(FilePathRunStore::decode(test::readFileOrEmpty(file)).runs.at(0).endedAt, std::nullopt);

    test::waitFor(again.resumeInterruptedPathRun(), 30s);
    ASSERT_NE(again.activePathRun(), nullptr);
    EXPECT_EQ(again.activePathRun()->target, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(again.interruptedPathRun(), nullptr);
    test::waitFor(again.stopPathMonitor());
    // The file now holds the old run ended at its last round, and the resumed one.
    const auto after = FilePathRunStore::decode(test::readFileOrEmpty(file));
    ASSERT_EQ(after.runs.size(), 2u);
    EXPECT_EQ(after.runs[0].endedAt, lastRound);
    EXPECT_TRUE(after.runs[1].endedAt.has_value());
    // A user's stop is no close: nothing to resume after the next start.
    controller.reset();
    features = {};
    ASSERT_TRUE(test::pathMonitorWorkEnded());
    startOverALoopbackPath();
    ASSERT_TRUE(test::spinUntil([&] { return features.pathTools->pathRunHistory().size() == 2; }, 10s));
    EXPECT_EQ(features.pathTools->interruptedPathRun(), nullptr);
}

// A target that is neither an IPv4 address nor a host name starts nothing and is refused with its reason;
// the run being watched goes on.
TEST_F(ControllerPathTools, ARefusedTargetSaysWhyAndLeavesTheRunAlone)
{
    startOverALoopbackPath();
    PathToolsController &tools = *features.pathTools;
    test::waitFor(tools.startPathMonitor(QStringLiteral("127.0.0.1")), 30s);
    const std::shared_ptr<const PathRun> running = tools.activePathRun();
    ASSERT_NE(running, nullptr);
    test::waitFor(tools.startPathMonitor(QStringLiteral(" 999.1.1.1 ")));
    EXPECT_EQ(tools.activePathRun(), running);
    ASSERT_TRUE(tools.refusedPathTarget());
    EXPECT_EQ(tools.refusedPathTarget()->target, QStringLiteral("999.1.1.1"));
    EXPECT_EQ(tools.refusedPathTarget()->problem, PathTargetProblem::address);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("path_monitor.started")), 1);
    test::waitFor(tools.stopPathMonitor());
}

} // namespace
} // namespace lagwarden
