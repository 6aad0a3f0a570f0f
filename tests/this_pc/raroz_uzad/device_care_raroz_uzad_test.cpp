#include "state/investigate/path_tools_controller.h"
#include "state/this_pc/device_care_controller.h"

#include <QCborMap>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "measurement_server.h"
#include "services/app_data/local_data.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/scripted_diagnostics.h"
#include "support/scripted_host.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeListing;

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

QStringList idsOf(const QList<SuspendableTarget> &targets)
{
    QStringList ids;
    for (const SuspendableTarget &target : targets)
        ids.append(target.id);
    return ids;
}

// The check-up from the device-care controller, beside the application controller that keeps its state
// file and results, over the real diagnostics service with scripted tools.
class ControllerRarozUzad : public ::testing::Test {
protected:
    void TearDown() override
    {
        test::drainBackgroundWork();
        stop();
    }

    void stop()
    {
        controller.reset();
        features = {};
    }
    DeviceCareController &care() const { return *features.deviceCare; }

    // A result `secondsAgo` before the clock's time, told apart by its download rate.
    ConnectionTestResult resultAgo(qint64 secondsAgo, double downloadMbps = 100.0) const
    {
        ConnectionTestResult result;
        result.timestamp = clock.now().addSeconds(-secondsAgo);
        result.platform = QStringLiteral("macos");
        result.downloadMbps = downloadMbps;
        result.uploadMbps = 20.0;
        result.idleLatencyMs = 10.0;
        result.loadedLatencyDownMs = 30.0;
        result.loadedLatencyUpMs = 25.0;
        result.latencySamples = 12;
        return result;
    }

    void storeHistory(QList<ConnectionTestResult> results) const
    {
        ConnectionHistoryStore store(dirs->directories(), clock);
        test::waitFor(store.save(std::move(results)));
    }

    // A state file holding a check-up that used `test`.
    void storeScanWith(const ConnectionTestResult &test) const
    {
        RarozUzadScanResult scan;
        scan.timestamp = test.timestamp;
        scan.connectionTest = test;
        Json state { { "lastRarozUzadScan", scan.toJson() } };
        dirs->writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json::dump(state));
    }

    AppController &start()
    {
        test::ControllerKit kit(dirs->directories(), clock);
        kit.telemetry = &telemetry;
        kit.commands = commands;
        kit.processes = processes;
        // Game detection lists the processes too; here it waits, so that every listing is the test's.
        kit.gameDetectionInterval = std::chrono::hours(1);
        if (host)
            kit.messenger = &host->appMessenger();
        if (!measurementServerUrl.isEmpty()) {
            kit.measurementServerUrl = measurementServerUrl;
            kit.connectionTestTimings = test::shortConnectionTestTimings();
            kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        }
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; }));
        return *controller;
    }

    JsonFileRead stateFile() const
    {
        return readJsonFile(dirs->directories().lagwardenFile(QStringLiteral("app-state.json")));
    }

    std::optional<test::TempAppDirectories> dirs { std::in_place };
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    std::shared_ptr<test::FakeProcessLister> processes = std::make_shared<test::FakeProcessLister>();
    std::unique_ptr<test::ScriptedHost> host;
    QString measurementServerUrl;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ControllerRarozUzad, RunsTheCheckUpOverTheNewestResultAndKeepsIt)
{
    test::scriptHealthyDiagnostics(*commands);
    storeHistory({ resultAgo(900) });
    AppController &app = start();
    DeviceCareController &care = this->care();
    EXPECT_FALSE(app.connectionTest().verdict().scannedAt);
    clock.advanceSeconds(5);
    bool sawRunning = false;
    QObject::connect(
        &care, &DeviceCareController::changed, &care, [&] { sawRunning = sawRunning || care.isRunningRarozUzad(); });

    test::waitFor(care.runRarozUzad());
    EXPECT_TRUE(sawRunning);
    EXPECT_FALSE(care.isRunningRarozUzad());
    EXPECT_FALSE(app.lastError());
    ASSERT_TRUE(care.lastRarozUzadScan());
    const RarozUzadScanResult &scan = *care.lastRarozUzadScan();
    EXPECT_EQ(scan.timestamp, clock.now());
    EXPECT_EQ(scan.connectionTest, app.connectionTest().lastResult());
    ASSERT_EQ(scan.checks.size(), 5);
    for (const RarozUzadCheck &check : scan.checks)
        EXPECT_EQ(check.status, RarozUzadCheckStatus::completed) << check.id.toStdString();
    EXPECT_EQ(scan.overallConfidence, 100);
    ASSERT_TRUE(scan.diagnostics);
    EXPECT_EQ(scan.diagnostics->mtuBytes, 1500);

    // Kept in the state file, and the verdict's last full check follows at once.
    const JsonFileRead state = stateFile();
    ASSERT_EQ(state.status, FileReadStatus::ok);
    EXPECT_EQ(state.value["lastRarozUzadScan"], scan.toJson());
    EXPECT_EQ(app.connectionTest().verdict().scannedAt, scan.timestamp);

    EXPECT_EQ(telemetry.eventCount(QLatin1String("smart_care.started")), 1);
    const auto *completed = telemetry.lastEvent(QLatin1String("smart_care.completed"));
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(keysOf(completed->properties),
        (std::vector<std::string> { "durationMs", "overallConfidence", "checkCount", "findingCount", "hasFailedChecks",
            "hasUnavailableChecks" }));
    EXPECT_EQ(completed->properties["overallConfidence"], 100);
    EXPECT_EQ(completed->properties["checkCount"], 5);
    EXPECT_EQ(completed->properties["findingCount"], 0);
    EXPECT_EQ(completed->properties["hasFailedChecks"], false);

    // A second scan replaces the first, and the verdict moves on with it.
    clock.advanceSeconds(60);
    test::waitFor(care.runRarozUzad());
    EXPECT_EQ(care.lastRarozUzadScan()->timestamp, clock.now());
    EXPECT_EQ(app.connectionTest().verdict().scannedAt, clock.now());
}

TEST_F(ControllerRarozUzad, PassesTheNewerOfTheNewestResultAndTheLastScans)
{
    struct Case {
        const char *what;
        qint64 historyAgo;
        qint64 scannedAgo;
        double expectedDownload; // the history's result is 100, the scan's 200; 0: none passed
    };
    const Case cases[] = {
        { "the scan's is newer", 600, 300, 200.0 },
        { "the history's is newer", 300, 600, 100.0 },
        { "equal times: the history's", 300, 300, 100.0 },
        { "40 minutes old: declined", 2400, 2500, 0.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dirs.emplace();
        test::scriptMissingDiagnostics(*commands);
        storeHistory({ resultAgo(c.historyAgo, 100.0) });
        storeScanWith(resultAgo(c.scannedAgo, 200.0));
        start();
        DeviceCareController &care = this->care();
        test::waitFor(care.runRarozUzad());
        const RarozUzadScanResult &scan = *care.lastRarozUzadScan();
        if (c.expectedDownload == 0.0) {
            EXPECT_FALSE(scan.connectionTest);
            EXPECT_EQ(scan.checks.first().status, RarozUzadCheckStatus::unavailable);
        } else {
            ASSERT_TRUE(scan.connectionTest);
            EXPECT_EQ(scan.connectionTest->downloadMbps, c.expectedDownload);
            EXPECT_EQ(scan.checks.first().status, RarozUzadCheckStatus::completed);
        }
        test::drainBackgroundWork();
        stop();
        telemetry.events.clear();
    }
}

TEST_F(ControllerRarozUzad, PassesNoResultFromBeforeANetworkChange)
{
    host = std::make_unique<test::ScriptedHost>();
    const auto report = [this](const char *kind, qint64 revision) {
        const QCborMap message { { QStringLiteral("kind"), QString::fromLatin1(kind) },
            { QStringLiteral("expensive"), false }, { QStringLiteral("constrained"), false },
            { QStringLiteral("revision"), revision } };
        return host->invoke(QStringLiteral("lagwarden/network_path"), QStringLiteral("network.pathChanged"), message);
    };
    test::scriptMissingDiagnostics(*commands);
    storeHistory({ resultAgo(300) });
    start();
    DeviceCareController &care = this->care();
    test::waitFor(report("wifi", 1));
    clock.advanceSeconds(10);
    test::waitFor(report("ethernet", 2));
    ASSERT_EQ(features.pathTools->lastNetworkChangeAt(), clock.now());

    test::waitFor(care.runRarozUzad());
    ASSERT_TRUE(care.lastRarozUzadScan());
    EXPECT_FALSE(care.lastRarozUzadScan()->connectionTest);
    EXPECT_EQ(care.lastRarozUzadScan()->checks.first().status, RarozUzadCheckStatus::unavailable);
    // Every check unavailable: nothing to be confident about.
    EXPECT_EQ(care.lastRarozUzadScan()->overallConfidence, 0);
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("smart_care.completed"))->properties["hasUnavailableChecks"], true);
}

TEST_F(ControllerRarozUzad, RunsOneCheckUpAtATimeAndWaitsForARunningTest)
{
    test::scriptHealthyDiagnostics(*commands, 300ms);
    MeasurementServer server;
    server.start();
    measurementServerUrl = QString::fromStdString(server.baseUrl());
    AppController &app = start();
    DeviceCareController &care = this->care();

    QCoro::Task<void> first = care.runRarozUzad();
    ASSERT_TRUE(care.isRunningRarozUzad());
    test::waitFor(care.runRarozUzad()); // returns at once
    test::waitFor(std::move(first));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("smart_care.started")), 1);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("smart_care.completed")), 1);

    // Asked for during a connection test, the check-up waits for the test and then reuses its result.
    QCoro::Task<void> testRun = app.connectionTest().runConnectionTest();
    ASSERT_TRUE(app.connectionTest().isTesting());
    QCoro::Task<void> waiting = care.runRarozUzad();
    EXPECT_TRUE(care.isRunningRarozUzad());
    EXPECT_EQ(app.measurementWaitingFor(LoadedMeasurement::checkUp), LoadedMeasurement::connectionTest);
    test::waitFor(std::move(testRun), 60s);
    test::waitFor(std::move(waiting), 60s);
    EXPECT_FALSE(care.isRunningRarozUzad());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("smart_care.completed")), 2);
    ASSERT_TRUE(care.lastRarozUzadScan());
    ASSERT_TRUE(app.connectionTest().lastResult())
        << app.connectionTest().testError().value_or(QString()).toStdString();
    ASSERT_TRUE(care.lastRarozUzadScan()->connectionTest);
    EXPECT_EQ(care.lastRarozUzadScan()->connectionTest->timestamp, app.connectionTest().lastResult()->timestamp);
}

TEST_F(ControllerRarozUzad, AFailedSaveIsReportedAndTheFlagClears)
{
    test::scriptMissingDiagnostics(*commands);
    AppController &app = start();
    DeviceCareController &care = this->care();
    const test::ReadOnlyFolder locked(dirs->directories().lagwardenFolder());
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";

    test::waitFor(care.runRarozUzad());
    EXPECT_FALSE(care.isRunningRarozUzad());
    ASSERT_TRUE(app.lastError());
    EXPECT_TRUE(app.lastError()->startsWith(QStringLiteral("Raroz Uzad scan failed: ")))
        << app.lastError()->toStdString();
    EXPECT_GT(app.lastError()->size(), QStringLiteral("Raroz Uzad scan failed: ").size());
    const auto *failed = telemetry.lastEvent(QLatin1String("smart_care.failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->severity, TelemetrySeverity::error);
    EXPECT_EQ(keysOf(failed->properties), std::vector<std::string> { "durationMs" });
    EXPECT_EQ(telemetry.eventCount(QLatin1String("smart_care.completed")), 0);
    ASSERT_TRUE(test::spinUntil([&] { return !telemetry.errors.empty(); }));
    EXPECT_EQ(telemetry.errors.back().context, (Json { { "operation", "smart_care" } }));
}

TEST_F(ControllerRarozUzad, ClearingTheLocalHistoryForgetsTheCheckUp)
{
    test::scriptMissingDiagnostics(*commands);
    storeHistory({ resultAgo(600) });
    AppController &app = start();
    DeviceCareController &care = this->care();
    test::waitFor(care.runRarozUzad());
    ASSERT_TRUE(care.lastRarozUzadScan());
    ASSERT_TRUE(app.connectionTest().verdict().scannedAt);

    test::waitFor(app.clearLocalHistory());
    EXPECT_FALSE(care.lastRarozUzadScan());
    EXPECT_FALSE(app.connectionTest().verdict().scannedAt);
    EXPECT_FALSE(stateFile().value.contains("lastRarozUzadScan"));
}

TEST_F(ControllerRarozUzad, ListsTheRunningBandwidthAppsOncePerRun)
{
    processes->answer(FakeListing::of({ { QStringLiteral("launchd"), 1 }, { QStringLiteral("slack"), 20 },
        { QStringLiteral("dropbox"), 30 }, { QStringLiteral("steamwebhelper"), 40 } }));
    start();
    DeviceCareController &care = this->care();
    const int listedAtStart = processes->listings();
    int notified = 0;
    QObject::connect(&care, &DeviceCareController::changed, &care, [&] { ++notified; });

    test::waitFor(care.loadRunningBandwidthApps());
    EXPECT_EQ(idsOf(care.runningBandwidthApps()),
        (QStringList { QStringLiteral("dropbox"), QStringLiteral("slack"), QStringLiteral("steam-web") }));
    EXPECT_GE(notified, 1);
    EXPECT_EQ(processes->listings(), listedAtStart + 1);

    processes->answer(FakeListing::of({ { QStringLiteral("OneDrive"), 50 } }));
    test::waitFor(care.loadRunningBandwidthApps());
    EXPECT_EQ(processes->listings(), listedAtStart + 1);
    EXPECT_EQ(care.runningBandwidthApps().size(), 3);
}

TEST_F(ControllerRarozUzad, AFailedListingShowsNothingAndIsNotRetried)
{
    processes->answer(FakeListing::failed());
    AppController &app = start();
    DeviceCareController &care = this->care();
    const int listedAtStart = processes->listings();
    test::waitFor(care.loadRunningBandwidthApps());
    EXPECT_TRUE(care.runningBandwidthApps().isEmpty());
    EXPECT_FALSE(app.lastError());

    processes->answer(FakeListing::of({ { QStringLiteral("Dropbox"), 30 } }));
    test::waitFor(care.loadRunningBandwidthApps());
    EXPECT_TRUE(care.runningBandwidthApps().isEmpty());
    EXPECT_EQ(processes->listings(), listedAtStart + 1);
}

} // namespace
} // namespace lagwarden
