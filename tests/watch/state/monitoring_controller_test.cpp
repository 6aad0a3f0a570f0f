#include "state/watch/monitoring_controller.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "measurement_server.h"
#include "services/app_data/local_data.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// The controllers as the entry point composes them, whose background monitor runs its light checks against
// the measurement-server stand-in on 127.0.0.1.
class ControllerMonitoringTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    void TearDown() override
    {
        if (features.monitoring) {
            EXPECT_TRUE(test::spinUntil([&] { return !features.monitoring->monitorService().isChecking(); }, 60s));
        }
        test::drainBackgroundWork();
        controller.reset();
    }

    AppController &start(bool withSchedule = true)
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        if (withSchedule)
            kit.monitorSchedule = schedule;
        if (firstCheckDue)
            kit.makeTheFirstCheckDue(schedule);
        kit.previousRunLastSeen = previousRunLastSeen;
        kit.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        const int startedBefore = eventNamed("app.initialized");
        controller.reset();
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > startedBefore; }));
        return *controller;
    }

    MonitoringController &monitoring() { return *features.monitoring; }

    int eventNamed(const char *name) const
    {
        return int(std::count_if(telemetry.events.begin(), telemetry.events.end(),
            [&](const auto &event) { return event.name == QLatin1String(name); }));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    MeasurementServer server;
    QList<QUrl> opened;
    // The last heartbeat of a previous run that was killed; none: it ended in order.
    std::optional<Instant> previousRunLastSeen;
    // The background monitor's schedule when it has one, and whether its first check is due at the next
    // start (the first start of all waits an interval).
    MonitorSchedule schedule;
    bool firstCheckDue = false;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

// Whether the live incident capture holds the controller's ping monitor.
bool capturesLiveIncidents(const AppController &app)
{
    return app.pingMonitor().owners().contains(QStringLiteral("live-incidents"));
}

// Nothing runs by itself at the first start ("Test on first launch" is off): the schedule begins then, a
// restart keeps it, and the first light check comes one interval after the first start, into the history.
TEST_F(ControllerMonitoringTest, TheFirstCheckWaitsAnIntervalFromTheFirstStart)
{
    schedule.tickInterval = 20ms;
    const Instant firstStart = clock.now();
    AppController &first = start();
    ASSERT_TRUE(test::spinUntil([&] { return monitoring().monitorService().isStarted(); }));
    EXPECT_EQ(monitoring().monitorService().scheduledFrom(), firstStart);
    EXPECT_FALSE(monitoring().monitorService().isDue());
    EXPECT_TRUE(monitoring().monitorService().records().isEmpty());
    test::drainBackgroundWork();
    const JsonFileRead state = readJsonFile(dirs.directories().supportFile(QStringLiteral("monitor_state.json")));
    ASSERT_EQ(state.status, FileReadStatus::ok);
    EXPECT_EQ(state.value["scheduledFrom"], formatIsoLocal(firstStart).toStdString());
    EXPECT_TRUE(state.value["lastRunAt"].is_null());
    EXPECT_TRUE(first.connectionTest().history().isEmpty());

    // Started again five hours on, the wait goes on from the first start, not from this one.
    clock.advanceSeconds(5 * 3600);
    AppController &again = start();
    ASSERT_TRUE(test::spinUntil([&] { return monitoring().monitorService().isStarted(); }));
    EXPECT_FALSE(monitoring().monitorService().isDue());
    EXPECT_EQ(monitoring().monitorService().scheduledFrom(), firstStart);
    clock.advanceSeconds(3600);
    ASSERT_TRUE(test::spinUntil([&] { return again.connectionTest().history().size() == 1; }, 60s));
    ASSERT_TRUE(test::spinUntil([&] { return !monitoring().monitorService().isChecking(); }, 60s));
    EXPECT_EQ(monitoring().monitorService().lastRunAt(), firstStart.addSeconds(6 * 3600));
    EXPECT_TRUE(again.connectionTest().history()[0].scheduledCheck);
}

TEST_F(ControllerMonitoringTest, ADueLightCheckGoesIntoTheHistoryAndTheSwitchStopsIt)
{
    firstCheckDue = true;
    AppController &app = start();
    ASSERT_TRUE(test::spinUntil([&] { return app.connectionTest().history().size() == 1; }, 60s));
    EXPECT_EQ(eventNamed("monitoring.started"), 1);
    EXPECT_TRUE(capturesLiveIncidents(app));
    ASSERT_TRUE(test::spinUntil([&] { return !monitoring().monitorService().isChecking(); }, 60s));
    EXPECT_EQ(monitoring().monitorUsageThisMonth().checks, 1);
    EXPECT_EQ(monitoring().monitorService().records().last().outcome, MonitorCheckOutcome::succeeded);
    test::drainBackgroundWork();
    const JsonFileRead state = readJsonFile(dirs.directories().supportFile(QStringLiteral("monitor_state.json")));
    ASSERT_EQ(state.status, FileReadStatus::ok);
    EXPECT_EQ(state.value["attempts"][0]["outcome"], "succeeded");

    monitoring().suspendBackgroundMonitor();
    monitoring().suspendBackgroundMonitor();
    monitoring().resumeBackgroundMonitor();
    EXPECT_EQ(monitoring().monitorService().suspendCount(), 1);
    monitoring().resumeBackgroundMonitor();
    monitoring().resumeBackgroundMonitor();
    EXPECT_EQ(monitoring().monitorService().suspendCount(), 0);

    test::waitFor(monitoring().setMonitoringEnabled(false));
    EXPECT_FALSE(monitoring().monitorService().isStarted());
    EXPECT_FALSE(capturesLiveIncidents(app));
    EXPECT_FALSE(app.pingMonitor().isSampling());
    EXPECT_EQ(eventNamed("monitoring.stopped"), 1);
    test::waitFor(monitoring().setMonitoringEnabled(false));
    EXPECT_EQ(eventNamed("monitoring.stopped"), 1);

    // Kept off across a restart: the next start runs no check and takes no live sample.
    firstCheckDue = false;
    AppController &again = start();
    EXPECT_FALSE(monitoring().monitoringEnabled());
    test::drainBackgroundWork();
    EXPECT_FALSE(monitoring().monitorService().isStarted());
    EXPECT_FALSE(capturesLiveIncidents(again));
    // Switched on again, both halves follow.
    test::waitFor(monitoring().setMonitoringEnabled(true));
    EXPECT_TRUE(monitoring().monitorService().isStarted());
    EXPECT_TRUE(capturesLiveIncidents(again));
}

// Without a schedule (the kit's default) the switch is on but nothing of monitoring runs: no light check
// and no live capture pinging through the scripted runner.
TEST_F(ControllerMonitoringTest, WithoutAScheduleNothingOfMonitoringRuns)
{
    AppController &app = start(false);
    test::drainBackgroundWork();
    EXPECT_TRUE(monitoring().monitoringEnabled());
    EXPECT_FALSE(monitoring().monitorService().isStarted());
    EXPECT_FALSE(capturesLiveIncidents(app));
    EXPECT_FALSE(app.pingMonitor().isSampling());
}

// The end of the program ends the check in flight: recorded as interrupted, no incident, no alert, and
// the switch cannot start the monitor again.
TEST_F(ControllerMonitoringTest, EndingTheMonitorEndsTheCheckInFlight)
{
    server.setReplyDelayMs(300);
    firstCheckDue = true;
    AppController &app = start();
    ASSERT_TRUE(test::spinUntil([&] { return monitoring().monitorService().isChecking(); }, 30s));
    monitoring().endBackgroundMonitor();
    ASSERT_TRUE(test::spinUntil([] { return ConnectionMonitorService::checksInFlight() == 0; }, 30s));
    EXPECT_FALSE(monitoring().monitorService().isChecking());
    ASSERT_EQ(monitoring().monitorService().records().size(), 1);
    EXPECT_EQ(monitoring().monitorService().records()[0].outcome, MonitorCheckOutcome::interrupted);
    EXPECT_TRUE(monitoring().incidents().isEmpty());
    EXPECT_EQ(eventNamed("monitor.alert"), 0);
    EXPECT_TRUE(app.connectionTest().history().isEmpty());

    test::waitFor(monitoring().setMonitoringEnabled(false));
    test::waitFor(monitoring().setMonitoringEnabled(true));
    EXPECT_FALSE(monitoring().monitorService().isStarted());
}

// A light check waiting for the line while its controller goes ends with an error once the line is free,
// touching nothing of the controller.
TEST_F(ControllerMonitoringTest, AControllerDestroyedWhileItsCheckWaitsForTheLineEndsTheCheck)
{
    AppController &app = start(false);
    MeasurementCoordinator::Lease lease = test::waitFor(app.measurements().acquire(LoadedMeasurement::connectionTest));
    const Completion<ConnectionTestResult> check = started(monitoring().runLightCheck());
    ASSERT_EQ(app.measurements().waitingFor(LoadedMeasurement::backgroundCheck), LoadedMeasurement::connectionTest);
    features.monitoring.reset();
    lease.release();
    EXPECT_THROW(test::waitFor(check.wait(), 30s), ConnectionTestException);
    EXPECT_EQ(app.measurements().holder(), std::nullopt);
}

TEST_F(ControllerMonitoringTest, AMarkerIsKeptUntilClearedAndClearingRemovesItsFile)
{
    start(false);
    test::waitFor(monitoring().markSymptom());
    ASSERT_TRUE(monitoring().symptomMarker());
    EXPECT_TRUE(monitoring().symptomMarkerSaved());
    const QString file = dirs.directories().supportFile(QStringLiteral("symptom-marker.json"));
    EXPECT_TRUE(QFile::exists(file));
    monitoring().openSymptomRetest();
    EXPECT_FALSE(monitoring().symptomRetestOk()); // the kit's build names no site

    clock.advanceSeconds(60);
    start(false);
    ASSERT_TRUE(test::spinUntil([&] { return monitoring().symptomMarker().has_value(); }));
    test::waitFor(monitoring().clearSymptomMarker());
    EXPECT_FALSE(monitoring().symptomMarker());
    EXPECT_FALSE(QFile::exists(file));

    start(false);
    test::drainBackgroundWork();
    EXPECT_FALSE(monitoring().symptomMarker());
}

// A marker file the program could not read is kept aside, as it was, by the next mark; the deletion of all
// app data, asked for while that mark is still being saved, leaves neither behind.
TEST_F(ControllerMonitoringTest, AMarkKeepsAMarkerFileItCouldNotReadAsideAndTheDeletionTakesBoth)
{
    const QByteArray damaged = "{\"version\":1,\"at\":";
    dirs.writeSupportFile(QStringLiteral("symptom-marker.json"), damaged);
    AppController &app = start(false);
    test::drainBackgroundWork();
    EXPECT_FALSE(monitoring().symptomMarker());
    test::waitFor(monitoring().markSymptom());
    EXPECT_TRUE(monitoring().symptomMarkerSaved());
    const QDir support(dirs.directories().applicationSupport());
    const QStringList aside = support.entryList({ QStringLiteral("symptom-marker.json.unreadable-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(dirs.readSupportFile(aside[0]), damaged);
    EXPECT_EQ(
        SymptomMarker::fromJson(*json::parse(dirs.readSupportFile(QStringLiteral("symptom-marker.json"))), clock.now()),
        monitoring().symptomMarker());

    QCoro::Task<void> marking = monitoring().markSymptom();
    const LocalDataClearing clearing = test::waitFor(app.clearLocalHistory());
    test::waitFor(std::move(marking));
    test::drainBackgroundWork();
    EXPECT_TRUE(clearing.complete());
    EXPECT_TRUE(support.entryList({ QStringLiteral("symptom-marker.json*") }, QDir::Files).isEmpty());
    EXPECT_FALSE(monitoring().symptomMarker());
}

// An incident stored as the last run left it: opened three hours ago by a failed check, with one result
// while it lasted.
Json incidentLeftOpen(Instant openedAt, Instant resultAt)
{
    Incident incident;
    incident.id = QStringLiteral("incident-7");
    incident.startedAt = openedAt;
    incident.kinds = { MonitorAlertKind::connectionUnreachable };
    ConnectionTestResult result;
    result.timestamp = resultAt;
    incident.samplesDuring = { result };
    return Json::array({ incident.toJson() });
}

// An incident the last run left open ends where that run last saw it (its newest result, or the killed
// run's last heartbeat when that is later), never at the next start; it is saved so at once, with its own
// reason and not as cut at the capture limit, and a later start, even after another killed run, moves
// nothing.
TEST_F(ControllerMonitoringTest, AnIncidentLeftOpenEndsWhereTheLastRunSawItAndStaysSoAcrossStarts)
{
    const QString file = dirs.directories().supportFile(QStringLiteral("incidents.json"));
    struct Case {
        const char *name;
        std::optional<qint64> beatAfterOpening; // seconds; none: the run ended in order
        qint64 expectedEndAfterOpening;
    };
    const Case cases[] = {
        { "ended in order: its last result", std::nullopt, 600 },
        { "killed after its last result: the last heartbeat", 5400, 5400 },
        { "killed, heartbeat before its last result: the result", 300, 600 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Instant opened = clock.now().addSeconds(-3 * 3600);
        const Instant expectedEnd = opened.addSeconds(c.expectedEndAfterOpening);
        dirs.writeSupportFile(QStringLiteral("incidents.json"),
            QByteArray::fromStdString(incidentLeftOpen(opened, opened.addSeconds(600)).dump()));
        previousRunLastSeen.reset();
        if (c.beatAfterOpening)
            previousRunLastSeen = opened.addSeconds(*c.beatAfterOpening);

        start(false);
        ASSERT_EQ(monitoring().incidents().size(), 1);
        const Incident &restored = monitoring().incidents()[0];
        EXPECT_EQ(restored.endedAt, expectedEnd);
        EXPECT_TRUE(restored.endedWithProgram);
        EXPECT_FALSE(restored.truncated) << "nothing was dropped at the capture limit";
        EXPECT_FALSE(monitoring().activeIncident());
        ASSERT_TRUE(test::spinUntil([&] {
            const JsonFileRead stored = readJsonFile(file);
            return stored.status == FileReadStatus::ok && stored.value.size() == 1
                && stored.value[0]["endedAt"] == formatIsoUtc(expectedEnd).toStdString()
                && stored.value[0]["endedWithProgram"] == true && stored.value[0]["truncated"] == false;
        }));
        test::drainBackgroundWork();
        const QByteArray saved = dirs.readSupportFile(QStringLiteral("incidents.json"));
        const std::optional<QString> evidence = monitoring().incidentDescription(QStringLiteral("incident-7"));
        ASSERT_TRUE(evidence);
        EXPECT_TRUE(evidence->contains("Note: Lagwarden was closed while this was open;"));
        EXPECT_FALSE(evidence->contains("capture limit"));

        // An hour later, after another run that was killed a minute ago: the end stays where it was.
        clock.advanceSeconds(3600);
        previousRunLastSeen = clock.now().addSeconds(-60);
        start(false);
        test::drainBackgroundWork();
        ASSERT_EQ(monitoring().incidents().size(), 1);
        EXPECT_EQ(monitoring().incidents()[0].endedAt, expectedEnd);
        EXPECT_EQ(dirs.readSupportFile(QStringLiteral("incidents.json")), saved);
    }
}

TEST_F(ControllerMonitoringTest, StoredIncidentsGiveTheRecentEvidenceOfADay)
{
    const QString started = formatIsoUtc(clock.now().addSeconds(-3600));
    dirs.writeSupportFile(QStringLiteral("incidents.json"),
        QStringLiteral(R"([{"id":"incident-7","startedAt":"%1","endedAt":null,"kinds":["packetLoss"]}])")
            .arg(started)
            .toUtf8());
    start(false);
    ASSERT_EQ(monitoring().incidents().size(), 1);
    EXPECT_FALSE(monitoring().activeIncident());
    const std::optional<QString> evidence = monitoring().recentIncidentEvidence();
    ASSERT_TRUE(evidence);
    EXPECT_TRUE(evidence->startsWith(QStringLiteral("Network incident report\nKinds: Packet loss detected")));
    EXPECT_TRUE(monitoring().incidentDescription(QStringLiteral("incident-7")));
    EXPECT_FALSE(monitoring().incidentDescription(QStringLiteral("incident-8")));

    clock.advanceSeconds(86'401);
    EXPECT_FALSE(monitoring().recentIncidentEvidence());
}

// Left open by a run killed a minute ago, it ended at that run's last heartbeat; trouble again now opens it
// again, saved at once, and it ends then as any incident does.
TEST_F(ControllerMonitoringTest, AnIncidentOpenedAgainIsSavedAtOnce)
{
    const QString file = dirs.directories().supportFile(QStringLiteral("incidents.json"));
    dirs.writeSupportFile(QStringLiteral("incidents.json"),
        QStringLiteral(R"([{"id":"incident-7","startedAt":"%1","endedAt":null,"kinds":["packetLoss"]}])")
            .arg(formatIsoUtc(clock.now().addSeconds(-3600)))
            .toUtf8());
    previousRunLastSeen = clock.now().addSeconds(-60);
    start(false);
    ASSERT_EQ(monitoring().incidents().size(), 1);
    EXPECT_TRUE(monitoring().incidents()[0].endedWithProgram);
    // The monitor's own stream delivers the alert.
    auto &monitor = const_cast<ConnectionMonitorService &>(monitoring().monitorService());
    emit monitor.alerts(MonitorAlert { MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, clock.now(),
        QStringLiteral("Ping is 90ms, up from a usual 20ms."), 90.0, 20.0 });
    ASSERT_TRUE(monitoring().activeIncident());
    EXPECT_EQ(monitoring().activeIncident()->id, QStringLiteral("incident-7"));
    EXPECT_FALSE(monitoring().activeIncident()->endedWithProgram);
    ASSERT_TRUE(test::spinUntil([&] {
        const JsonFileRead stored = readJsonFile(file);
        return stored.status == FileReadStatus::ok && stored.value.size() == 1 && stored.value[0]["endedAt"].is_null()
            && stored.value[0]["kinds"].size() == 2 && stored.value[0]["endedWithProgram"] == false;
    }));
}

// A failed check opens an incident of an unreachable server; the user's own test that reaches the server
// a minute later ends it, as the next successful check would.
TEST_F(ControllerMonitoringTest, AUserTestThatReachesTheServerEndsAnUnreachableIncident)
{
    AppController &app = start(false);
    auto &monitor = const_cast<ConnectionMonitorService &>(monitoring().monitorService());
    server.setRefusal("/__down", 503);
    EXPECT_FALSE(test::waitFor(monitor.runCheck(), 60s));
    ASSERT_TRUE(monitoring().activeIncident());
    EXPECT_EQ(monitoring().activeIncident()->kinds, QList { MonitorAlertKind::connectionUnreachable });

    server.setRefusal("/__down", 0);
    clock.advanceSeconds(60);
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);
    ASSERT_TRUE(app.connectionTest().lastResult());
    EXPECT_FALSE(monitoring().activeIncident());
    ASSERT_EQ(monitoring().incidents().size(), 1);
    EXPECT_TRUE(monitoring().incidents()[0].endedAt);
    EXPECT_FALSE(monitoring().incidents()[0].endedWithProgram);
    const QString file = dirs.directories().supportFile(QStringLiteral("incidents.json"));
    ASSERT_TRUE(test::spinUntil([&] {
        const JsonFileRead stored = readJsonFile(file);
        return stored.status == FileReadStatus::ok && stored.value.size() == 1
            && stored.value[0]["endedAt"].is_string();
    }));
    // The report goes once the save is done, on a later turn of the loop than the file's write.
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("incident.recorded") > 0; }));
    EXPECT_EQ(eventNamed("incident.recorded"), 1);
}

} // namespace
} // namespace lagwarden
