#include "state/watch/monitoring_controller.h"

#include <QCborMap>
#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "measurement_server.h"
#include "services/watch/live_incident_monitor.h"
#include "services/watch/live_incident_store.h"
#include "state/app_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/scripted_diagnostics.h"
#include "support/scripted_host.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString notifications = QStringLiteral("lagwarden/local_notifications");

// The controllers as the entry point composes them over the kit's services; the ping monitor's samples are
// given by hand through its stream, so its own timer never fires.
class ControllerLiveIncidents : public ::testing::Test {
protected:
    ControllerLiveIncidents()
    {
        kit.messenger = &host.appMessenger();
        kit.pingMonitorInterval = 24h;
        kit.commands->scriptAnyArguments(QStringLiteral("ping"), test::FakeCommandResponse::unavailable());
        host.answer(notifications, QStringLiteral("show"), true);
    }
    std::unique_ptr<AppController> start()
    {
        auto controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::waitFor(monitoring().syncLiveIncidentCapture());
        return controller;
    }
    MonitoringController &monitoring() { return *features.monitoring; }
    // One sample `seconds` after the clock's start.
    void sample(AppController &controller, qint64 seconds, double latency)
    {
        PingDataPoint point;
        point.at = clock.now().addSeconds(seconds);
        point.success = latency >= 0;
        point.latencyMs = point.success ? latency : 0;
        Q_EMIT controller.pingMonitor().sampled(point);
    }
    // 20 healthy samples, then three spikes: a "repeated" incident.
    void repeatedSpikes(AppController &controller)
    {
        for (qint64 second = 1; second <= 20; ++second)
            sample(controller, second, 12);
        for (qint64 second = 21; second <= 23; ++second)
            sample(controller, second, 300);
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ScriptedHost host;
    test::ControllerKit kit { dirs.directories(), clock };
    // The feature controllers of the last composition; the tests' application controllers go before them.
    test::FeatureControllers features;
};

TEST_F(ControllerLiveIncidents, SamplesBecomeIncidentsAndAnAlertBecomesANotification)
{
    auto controller = start();
    EXPECT_TRUE(controller->pingMonitor().owners().contains(QStringLiteral("live-incidents")));
    QSignalSpy changes(&monitoring(), &MonitoringController::changed);
    repeatedSpikes(*controller);
    ASSERT_TRUE(test::spinUntil([&] { return !host.calls(notifications).isEmpty(); }));
    const auto incidents = monitoring().liveIncidents().incidents();
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0]->level, "repeated");
    EXPECT_EQ(incidents[0]->target, "8.8.8.8");
    EXPECT_EQ(incidents[0]->connectionKind, "unknown") << "no network path reported yet";
    EXPECT_EQ(incidents[0]->networkKey, "null:null:null");
    EXPECT_GT(changes.count(), 0);

    const QList<MethodCall> calls = host.calls(notifications);
    ASSERT_EQ(calls.size(), 1);
    const QCborMap arguments = calls[0].arguments.toMap();
    EXPECT_EQ(arguments.value(QStringLiteral("title")).toString(),
        test::catalogFollowingTheSystem().appStringsForSystemLocale().notifDegradedTitle());
    EXPECT_EQ(arguments.value(QStringLiteral("body")).toString(),
        "Repeated latency spikes. Open Lookout for evidence and next checks.");
    test::drainBackgroundWork();
}

// Every probe unanswered: the notification, the incident's timeline and the assistant's evidence name
// failures, not latency spikes.
TEST_F(ControllerLiveIncidents, UnansweredProbesAreNamedAsFailuresWhereverTheIncidentIsTold)
{
    auto controller = start();
    for (qint64 second = 1; second <= 20; ++second)
        sample(*controller, second, 12);
    for (qint64 second = 21; second <= 23; ++second)
        sample(*controller, second, -1);
    ASSERT_TRUE(test::spinUntil([&] { return !host.calls(notifications).isEmpty(); }));
    const QList<MethodCall> calls = host.calls(notifications);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments.toMap().value(QStringLiteral("body")).toString(),
        "Repeated probe failures. Open Lookout for evidence and next checks.");
    const auto incidents = monitoring().liveIncidents().incidents();
    ASSERT_EQ(incidents.size(), 1u);
    QStringList timeline;
    for (const LiveIncidentEvent &event : incidents[0]->events)
        timeline.append(event.message);
    EXPECT_EQ(timeline, QStringList({ "Probe did not respond", "Repeated probe failures", "Local alert requested" }));

    clock.advanceSeconds(30);
    const std::optional<QString> evidence = monitoring().recentIncidentEvidence();
    ASSERT_TRUE(evidence) << "the live incident is the day's evidence";
    EXPECT_TRUE(evidence->startsWith("Repeated probe failures — ")) << evidence->toStdString();
    EXPECT_FALSE(evidence->contains("latency spikes"));
    EXPECT_TRUE(evidence->contains("Samples: 3; abnormal: 3; failed probes: 3"));
    // Past the day, it is evidence no more.
    clock.advanceSeconds(86'400);
    EXPECT_FALSE(monitoring().recentIncidentEvidence());
    test::drainBackgroundWork();
}

TEST_F(ControllerLiveIncidents, WithoutTheDegradedSwitchNothingIsAlerted)
{
    auto controller = start();
    features.preferences->setNotifyConnectionDegraded(false);
    repeatedSpikes(*controller);
    for (qint64 second = 24; second <= 40; ++second)
        sample(*controller, second, 300);
    const auto incidents = monitoring().liveIncidents().incidents();
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0]->level, "sustained");
    EXPECT_FALSE(incidents[0]->notifiedAt);
    test::drainBackgroundWork();
    EXPECT_TRUE(host.calls(notifications).isEmpty());
}

TEST_F(ControllerLiveIncidents, ChoosingAnotherLiveTargetEndsTheOpenIncident)
{
    auto controller = start();
    for (qint64 second = 1; second <= 3; ++second)
        sample(*controller, second, -1);
    test::waitFor(controller->setLivePingTarget(QStringLiteral("8.8.8.8")));
    EXPECT_TRUE(monitoring().liveIncidents().hasOpenIncident()) << "the current target changes nothing";
    test::waitFor(controller->setLivePingTarget(QStringLiteral("1.1.1.1")));
    EXPECT_FALSE(monitoring().liveIncidents().hasOpenIncident());
    const auto incident = monitoring().liveIncidents().incidents().front();
    EXPECT_EQ(incident->interruption, "Live ping target changed");
    EXPECT_EQ(incident->endedAt, clock.now().addSeconds(3));
    test::drainBackgroundWork();
}

TEST_F(ControllerLiveIncidents, AnIncidentOpenAtTheEndIsClosedAtTheNextStart)
{
    {
        auto controller = start();
        for (qint64 second = 1; second <= 3; ++second)
            sample(*controller, second, -1);
        test::waitFor(monitoring().liveIncidents().saved());
        test::drainBackgroundWork();
    }
    auto controller = start();
    const auto incidents = monitoring().liveIncidents().incidents();
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0]->interruption, "Monitoring was interrupted");
    EXPECT_EQ(incidents[0]->endedAt, clock.now().addSeconds(3)) << "at its last abnormal sample";
    EXPECT_EQ(incidents[0]->failedProbes, 3);
    test::drainBackgroundWork();
}

// A history file the program could not use, unreadable or too large, is kept aside as it was by the first
// save over it: a switch of the activity snapshots, then a new incident.
TEST_F(ControllerLiveIncidents, AHistoryItCouldNotUseIsKeptAsideByTheFirstSave)
{
    const std::vector<std::pair<const char *, QByteArray>> damaged {
        { "not JSON", "{\"incidents\":[{\"id\":" },
        { "too large", "{\"incidents\":[],\"includeActivity\":true,\"pad\":\"" + QByteArray(512'001, 'x') + "\"}" },
    };
    for (const auto &[name, bytes] : damaged) {
        SCOPED_TRACE(name);
        test::TempAppDirectories folder;
        kit.directories = folder.directories();
        folder.writeSupportFile(FileLiveIncidentStore::fileName, bytes);
        auto controller = start();
        monitoring().liveIncidents().setActivityEnabled(true);
        test::waitFor(monitoring().liveIncidents().saved());
        const QDir support(folder.directories().applicationSupport());
        const QStringList aside
            = support.entryList({ FileLiveIncidentStore::fileName + QStringLiteral(".unreadable-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(folder.readSupportFile(aside[0]), bytes);

        repeatedSpikes(*controller);
        test::waitFor(monitoring().liveIncidents().saved());
        const StoredLiveIncidents saved
            = FileLiveIncidentStore::decode(folder.readSupportFile(FileLiveIncidentStore::fileName));
        EXPECT_TRUE(saved.includeActivity);
        EXPECT_EQ(saved.incidents.size(), 1u);
        EXPECT_EQ(support.entryList({ FileLiveIncidentStore::fileName + QStringLiteral(".unreadable-*") }, QDir::Files),
            aside);
        controller.reset();
        features = test::FeatureControllers();
        test::drainBackgroundWork();
    }
}

TEST_F(ControllerLiveIncidents, WithMonitoringOffNoSampleIsTaken)
{
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"monitoringEnabled": false})");
    auto controller = start();
    EXPECT_FALSE(controller->pingMonitor().owners().contains(QStringLiteral("live-incidents")));
    sample(*controller, 1, -1);
    EXPECT_TRUE(monitoring().liveIncidents().incidents().empty());
    test::drainBackgroundWork();
}

// Without a measurement server the scheduled checks cannot run, but the live incidents need only pings:
// with the switch on, the capture runs from start-up and the same failures become an incident.
TEST_F(ControllerLiveIncidents, WithoutAMeasurementServerTheLiveIncidentsRunOnPings)
{
    kit.measurementServerUrl.clear();
    kit.monitorSchedule = MonitorSchedule {};
    auto controller = test::composeControllers(kit.services(), features);
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    ASSERT_TRUE(test::spinUntil([&] { return monitoring().liveIncidentCaptureRunning(); }));
    EXPECT_TRUE(monitoring().monitoringEnabled());
    EXPECT_FALSE(monitoring().backgroundChecksAvailable());
    EXPECT_TRUE(controller->pingMonitor().owners().contains(QStringLiteral("live-incidents")));
    EXPECT_FALSE(monitoring().monitorService().isStarted()) << "no check may run without its server";
    repeatedSpikes(*controller);
    EXPECT_EQ(monitoring().liveIncidents().incidents().size(), 1u);

    // Switched off, both agree again: no capture, no owner.
    test::waitFor(monitoring().setMonitoringEnabled(false));
    EXPECT_FALSE(monitoring().liveIncidentCaptureRunning());
    EXPECT_FALSE(controller->pingMonitor().owners().contains(QStringLiteral("live-incidents")));
    test::drainBackgroundWork();
}

TEST_F(ControllerLiveIncidents, WhileTheBackgroundMonitorChecksTheSamplesAreNoEvidence)
{
    // A light check falls due at the start; slow answers keep it running while the samples come.
    MeasurementServer server;
    server.start();
    server.setReplyDelayMs(150);
    kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
    kit.connectionTestTimings = test::shortConnectionTestTimings();
    kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
    kit.monitorSchedule = MonitorSchedule {};
    kit.makeTheFirstCheckDue();
    auto controller = start();
    ASSERT_TRUE(test::spinUntil([&] { return monitoring().monitorService().isChecking(); }, 30s));
    for (qint64 second = 1; second <= 3; ++second)
        sample(*controller, second, -1);
    EXPECT_TRUE(monitoring().liveIncidents().incidents().empty());

    ASSERT_TRUE(test::spinUntil([&] { return !monitoring().monitorService().isChecking(); }, 60s));
    sample(*controller, 4, -1);
    const auto incidents = monitoring().liveIncidents().incidents();
    ASSERT_EQ(incidents.size(), 1u) << "the same failure after the check counts";
    EXPECT_EQ(incidents[0]->startedAt, clock.now().addSeconds(4));
    test::drainBackgroundWork();
}

TEST_F(ControllerLiveIncidents, WhileACheckUpRunsTheSamplesAreNoEvidence)
{
    // The check-up's own pings and route trace load the line; slow answers keep it running meanwhile.
    test::scriptHealthyDiagnostics(*kit.commands, 300ms);
    auto controller = start();
    DeviceCareController &care = *features.deviceCare;
    QCoro::Task<void> checkUp = care.runRarozUzad();
    ASSERT_TRUE(care.isRunningRarozUzad());
    for (qint64 second = 1; second <= 3; ++second)
        sample(*controller, second, -1);
    EXPECT_TRUE(monitoring().liveIncidents().incidents().empty());

    test::waitFor(std::move(checkUp), 60s);
    ASSERT_FALSE(care.isRunningRarozUzad());
    sample(*controller, 4, -1);
    EXPECT_EQ(monitoring().liveIncidents().incidents().size(), 1u) << "the same failure after the check-up counts";
    test::drainBackgroundWork();
}

} // namespace
} // namespace lagwarden
