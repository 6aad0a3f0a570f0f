#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "investigate/path_tools/scripted_tos_probe.h"
#include "measurement_server.h"
#include "services/app_data/local_data.h"
#include "services/investigate/path_monitor_service.h"
#include "services/watch/live_incident_monitor.h"
#include "services/watch/watch_probe.h"
#include "state/settings/support_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scripted_diagnostics.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// The controller as the entry point composes it, over a data folder of the test's, after a session that
// leaves a record in every store: a light check of the background monitor, a connection test against the
// measurement-server stand-in, an incident, a live incident, a path run, a marked moment, a check-up, a
// support bundle and a line of the watch probe's log.
class ControllerLocalData : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    void TearDown() override
    {
        if (controller) {
            EXPECT_TRUE(test::spinUntil([&] { return !features.monitoring->monitorService().isChecking(); }, 60s));
            test::waitFor(features.pathTools->stopPathMonitor());
        }
        test::drainBackgroundWork();
        controller.reset();
    }

    AppController &start()
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        kit.monitorSchedule = MonitorSchedule {};
        // The live samples are given by hand; the ping monitor's own timer never fires. The check-up's
        // diagnostics read a healthy connection; no other program is on this machine.
        kit.pingMonitorInterval = 24h;
        test::scriptHealthyDiagnostics(*kit.commands);
        kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
        // The path monitor's hops answer from the test; its end-to-end probes go to a loopback port where
        // nothing listens.
        auto hops = std::make_shared<test::ScriptedTosProbe>();
        hops->answer = [](const test::ScriptedTosProbe::Call &call) {
            return call.ttl == 1 ? test::exceeded(QStringLiteral("127.0.0.2")) : test::echoed(call.target);
        };
        kit.makeHopProbe = [hops] { return hops; };
        kit.probeEndpoints.tcpPort = 9;
        kit.probeEndpoints.dnsPort = 9;
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; }));
        return *controller;
    }

    void liveSample(qint64 seconds, double latency)
    {
        PingDataPoint point;
        point.at = clock.now().addSeconds(seconds);
        point.success = true;
        point.latencyMs = latency;
        Q_EMIT controller->pingMonitor().sampled(point);
    }

    // Every file under the data folder, relative to it.
    QStringList dataFiles() const
    {
        const QString root = dirs.directories().applicationSupport();
        QStringList files;
        QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files.append(QDir(root).relativeFilePath(walk.next()));
        files.sort();
        return files;
    }

    Json supportJson(const QString &name) const
    {
        const JsonFileRead read = readJsonFile(dirs.directories().applicationSupport() + QLatin1Char('/') + name);
        EXPECT_EQ(read.status, FileReadStatus::ok) << name.toStdString();
        return read.value;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    MeasurementServer server;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ControllerLocalData, DeletingAllAppDataLeavesNoRecordInTheDataFolder)
{
    // A damaged incident file, which the first save keeps aside: a copy that holds records too.
    dirs.writeSupportFile(QStringLiteral("incidents.json"), R"({"not": "a list")");
    {
        WatchProbeLog log(dirs.directories(), clock);
        Json properties { { "idleMs", 12.0 }, { "loadedMs", 80.0 } };
        test::waitFor(log.add(QStringLiteral("watch.check"), std::move(properties)));
    }
    // A light check due as the program starts.
    test::ControllerKit(dirs.directories(), clock).makeTheFirstCheckDue();
    AppController &app = start();
    ASSERT_TRUE(test::spinUntil([&] { return app.connectionTest().history().size() == 1; }, 60s));
    ASSERT_TRUE(test::spinUntil([&] { return !features.monitoring->monitorService().isChecking(); }, 60s));
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);
    ASSERT_EQ(app.connectionTest().testError(), std::nullopt);
    ASSERT_EQ(app.connectionTest().history().size(), 2);

    auto &monitor = const_cast<ConnectionMonitorService &>(features.monitoring->monitorService());
    emit monitor.alerts(MonitorAlert { MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, clock.now(),
        QStringLiteral("Ping is 90ms, up from a usual 20ms."), 90.0, 20.0 });
    ASSERT_TRUE(features.monitoring->activeIncident());

    for (qint64 second = 1; second <= 20; ++second)
        liveSample(second, 12);
    for (qint64 second = 21; second <= 23; ++second)
        liveSample(second, 300);
    ASSERT_EQ(features.monitoring->liveIncidents().incidents().size(), 1u);

    test::waitFor(features.pathTools->startPathMonitor(QStringLiteral("127.0.0.1")), 60s);
    test::waitFor(features.pathTools->stopPathMonitor());
    test::waitFor(features.pathTools->startPathMonitor(QStringLiteral("127.0.0.1")), 60s);
    ASSERT_EQ(features.pathTools->pathRunHistory().size(), 1u);
    const std::shared_ptr<const PathRun> runningBefore = features.pathTools->activePathRun();
    ASSERT_NE(runningBefore, nullptr);

    test::waitFor(features.monitoring->markSymptom());
    ASSERT_TRUE(features.monitoring->symptomMarkerSaved());
    test::waitFor(features.deviceCare->runRarozUzad(), 60s);
    ASSERT_TRUE(features.deviceCare->lastRarozUzadScan());
    const std::optional<QString> bundle = test::waitFor(features.support->exportSupportBundle());
    ASSERT_TRUE(bundle);
    // Written beside the exported reports: the user's file to attach. One of an earlier version lies in the
    // data folder.
    EXPECT_EQ(QFileInfo(*bundle).absolutePath(), QFileInfo(dirs.directories().downloads()).absoluteFilePath());
    dirs.writeSupportFile(QStringLiteral("lagwarden-support-2025-12-31T00-00-00-000000Z.json"), "{}");
    test::waitFor(app.adaptiveTraffic().flushPreferences());
    test::drainBackgroundWork();
    test::waitFor(features.monitoring->liveIncidents().saved());

    // Every store has its file.
    const QStringList before = dataFiles();
    for (const char *name : { "connection_history.json", "incidents.json", "live-incidents.json", "path-runs.json",
             "symptom-marker.json", "monitor_state.json", "watch-probe.jsonl", "lagwarden/app-state.json",
             "lagwarden/adaptive-last-session.json" })
        EXPECT_TRUE(before.contains(QLatin1String(name))) << name << " in " << before.join(' ').toStdString();
    EXPECT_FALSE(before.filter(QStringLiteral("incidents.json.unreadable-")).isEmpty());
    EXPECT_FALSE(before.filter(QStringLiteral("lagwarden-support-")).isEmpty());
    const std::optional<Instant> lastCheck = features.monitoring->monitorService().lastRunAt();
    ASSERT_TRUE(lastCheck);

    const LocalDataClearing clearing = test::waitFor(app.clearLocalHistory());
    EXPECT_TRUE(clearing.complete());
    EXPECT_FALSE(app.lastError()) << app.lastError().value_or(QString()).toStdString();

    // On disk: only files the list knows, none of them a deleted one, and no copy of a file that held
    // records. The files that keep a choice beside their records keep no record.
    for (const QString &file : dataFiles()) {
        SCOPED_TRACE(file.toStdString());
        LocalFileCopy copy = LocalFileCopy::none;
        const std::optional<LocalDataFile> entry = localDataFileOf(file, &copy);
        ASSERT_TRUE(entry) << "a file no entry of localDataFiles() stands for";
        EXPECT_NE(entry->fate, LocalFileFate::deleted);
        if (entry->fate == LocalFileFate::emptied) {
            EXPECT_EQ(copy, LocalFileCopy::none);
        }
    }
    const Json state = supportJson(QStringLiteral("lagwarden/app-state.json"));
    for (const char *list : { "speedHistory", "operationTimeline", "sessionHistory" })
        EXPECT_EQ(state[list], Json::array()) << list;
    for (const char *record : { "lastBenchmark", "lastRarozUzadScan", "lastStorageInsight" })
        EXPECT_FALSE(state.contains(record)) << record;
    const Json monitorState = supportJson(QStringLiteral("monitor_state.json"));
    EXPECT_EQ(monitorState["attempts"], Json::array());
    EXPECT_TRUE(monitorState["lastRunAt"].is_string()) << "the schedule stays";
    EXPECT_EQ(supportJson(QStringLiteral("live-incidents.json"))["incidents"], Json::array());

    // In memory, and what Home shows from it.
    EXPECT_TRUE(app.connectionTest().history().isEmpty());
    EXPECT_FALSE(app.connectionTest().lastResult());
    // The exported bundle is the user's file, like the reports: it stays, and is still the one to send.
    EXPECT_TRUE(QFileInfo::exists(*bundle));
    EXPECT_EQ(features.support->supportBundlePath(), bundle);
    EXPECT_EQ(app.connectionTest().quickStats(), QuickStats {});
    EXPECT_FALSE(app.connectionTest().healthScore());
    EXPECT_TRUE(app.connectionTest().networkChanges().isEmpty());
    EXPECT_EQ(app.connectionTest().verdict().status, VerdictStatus::notMeasured);
    EXPECT_FALSE(app.connectionTest().weeklyReport());
    EXPECT_TRUE(features.monitoring->incidents().isEmpty());
    EXPECT_FALSE(features.monitoring->activeIncident());
    EXPECT_FALSE(features.monitoring->recentIncidentEvidence());
    EXPECT_TRUE(features.monitoring->liveIncidents().incidents().empty());
    EXPECT_TRUE(features.pathTools->pathRunHistory().empty());
    EXPECT_NE(features.pathTools->activePathRun(), runningBefore) << "the run under way went with what it recorded";
    EXPECT_FALSE(features.monitoring->symptomMarker());
    EXPECT_FALSE(features.deviceCare->lastRarozUzadScan());
    EXPECT_TRUE(app.persisted().sessionHistory.empty());
    EXPECT_TRUE(app.adaptiveTraffic().baseline().isEmpty());
    EXPECT_EQ(features.monitoring->monitorUsageThisMonth(), MonitorUsage {});
    EXPECT_TRUE(features.monitoring->monitorService().records().isEmpty());
    EXPECT_FALSE(features.monitoring->monitorService().baseline());
    // The monitor's schedule stays: no check falls due at once.
    EXPECT_EQ(features.monitoring->monitorService().lastRunAt(), lastCheck);
    EXPECT_FALSE(features.monitoring->monitorService().isDue());
}

// A file is known by its own name, or as a temporary or kept-aside copy of a known one; nothing else is.
TEST(LocalDataFiles, AreKnownByNameAndByTheirCopies)
{
    struct Case {
        const char *file;
        const char *entry; // "": none
        LocalFileCopy copy;
    };
    const Case cases[] = {
        { "connection_history.json", "connection_history.json", LocalFileCopy::none },
        { "connection_history.json.tmp", "connection_history.json", LocalFileCopy::temporary },
        { "connection_history.json.tmp-Ab3dE9", "connection_history.json", LocalFileCopy::temporary },
        { "lagwarden/changes.json.tmp-Ab3dE9", "lagwarden/changes.json", LocalFileCopy::temporary },
        { "connection_history.json.tmp-Ab3dE", "", LocalFileCopy::none },
        { "connection_history.json.unreadable-20260101T000000.000Z-1", "connection_history.json",
            LocalFileCopy::keptAside },
        { "lagwarden/changes.json.unreadable-20260101T000000.000Z", "lagwarden/changes.json",
            LocalFileCopy::keptAside },
        { "lagwarden-support-2026-01-01T00-00-00-000000Z.json", "lagwarden-support-*.json", LocalFileCopy::none },
        { "lagwarden-support-2026-01-01T00-00-00-000000Z.json.tmp", "lagwarden-support-*.json",
            LocalFileCopy::temporary },
        { "changes.json", "", LocalFileCopy::none }, // the ledger lies in the folder
        { "lagwarden-support-.jsonx", "", LocalFileCopy::none },
        { "unknown.json.tmp", "", LocalFileCopy::none },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LocalFileCopy copy = LocalFileCopy::keptAside;
        const std::optional<LocalDataFile> entry = localDataFileOf(QString::fromLatin1(c.file), &copy);
        EXPECT_EQ(entry ? entry->name : QString(), QString::fromLatin1(c.entry));
        EXPECT_EQ(copy, c.copy);
    }
    // Each file's fate says what it holds: a deleted or emptied file names its records, a kept one none.
    for (const LocalDataFile &file : localDataFiles()) {
        SCOPED_TRACE(file.name.toStdString());
        EXPECT_EQ(file.records.has_value(), file.fate != LocalFileFate::kept);
        EXPECT_TRUE(!file.sweptWhole || file.fate == LocalFileFate::deleted);
    }
}

} // namespace
} // namespace lagwarden
