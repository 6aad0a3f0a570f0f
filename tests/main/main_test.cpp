#include "main/main.h"

#include <cmath>
#include <set>

#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/json.h"
#include "l10n/generated/app_localizations.h"
#include "main/root_view.h"
#include "measurement_server.h"
#include "models/watch/monitor_alert.h"
#include "services/account/result_upload_service.h"
#include "services/app_data/local_data.h"
#include "services/investigate/gateway_stall_check.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/desktop_status_bridge.h"
#include "services/probes/native/icmp_hop_probe.h"
#include "services/this_pc/memory_monitor.h"
#include "services/this_pc/performance_monitor.h"
#include "services/watch/connection_monitor_service.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/fix/upload_shaper.h"
#include "state/gaming/gaming_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/redirected_user_folders.h"
#include "support/scoped_environment.h"
#include "support/screen_test_kit.h"
#include "support/scripted_host.h"
#include "support/service_stand_in.h"
#include "support/stored_change_ledger.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/account/result_sync_status_line.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// App's entry point finds the user's folders itself, and what a start leaves running may write after its
// test: the folders are redirected for the whole run, before the first test.
[[maybe_unused]] const auto *const userFolders = ::testing::AddGlobalTestEnvironment(new test::UserFoldersForTheRun);

// Each test starts App from an empty application-support folder inside the redirected ones.
class AppMain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::userFoldersForTheRun().clearApplicationSupport()); }
    // The background monitor runs a light check from the start on, and game detection a process list
    // every few seconds; the view, and the controller with it, is gone by now, which cuts the check short.
    // A test ends once the check's end is recorded and no program it started still runs.
    void TearDown() override
    {
        EXPECT_TRUE(test::spinUntil([] { return ConnectionMonitorService::checksInFlight() == 0; }));
        EXPECT_TRUE(test::spinUntil([] { return ProcessDesktopCommandRunner::runsInFlight() == 0; }));
        // A game seen among the machine's processes starts a session, and its stall check ends once its
        // controller has gone, within the probes' time-outs.
        EXPECT_TRUE(test::spinUntil(
            [] { return GatewayStallCheck::runsInFlight() == 0 && IcmpHopProbe::probesInFlight() == 0; }));
    }
};

TEST_F(AppMain, ShowsTheRootViewInTheHostsView)
{
    test::ScriptedHost host;
    QWidget view;
    view.resize(800, 600);
    view.show();
    test::waitFor(main(&host.appMessenger(), &view));

    const auto roots = view.findChildren<RootView *>();
    ASSERT_EQ(roots.size(), 1);
    RootView *root = roots.constFirst();
    EXPECT_EQ(root->objectName(), QStringLiteral("root-view"));
    EXPECT_TRUE(test::spinUntil([&] { return root->isVisible(); })); // shown with the view's next turn
    // It fills the view, edge to edge, and follows its size.
    ASSERT_NE(view.layout(), nullptr);
    EXPECT_EQ(view.layout()->contentsMargins(), QMargins());
    view.resize(900, 700);
    ASSERT_TRUE(test::spinUntil([&] { return root->size() == QSize(900, 700); }));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

TEST_F(AppMain, SendsTheFirstMenuBarStatusWhileTheControllerIsStillLoading)
{
    const QString tray = QStringLiteral("lagwarden/tray");
    test::ScriptedHost host;
    host.answer(tray, QStringLiteral("updateStatus"));
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    EXPECT_TRUE(bridge->isStarted());
    EXPECT_TRUE(controller->isLoading());
    EXPECT_TRUE(bridge->lastSent().has_value());

    ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    const QList<MethodCall> calls = host.calls(tray);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("updateStatus"));
    EXPECT_EQ(calls[0].arguments, QCborValue(bridge->lastSent()->toPlatformMessage()));
    EXPECT_EQ(calls[0].arguments.toMap().value(QStringLiteral("menuBarText")), QCborValue(QString()));

    // The host's menu actions reach the shell state; a change that shows nothing new sends nothing.
    auto *shell = view.findChild<ShellState *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(test::waitFor(host.invoke(tray, QStringLiteral("tray.toggleOverlay"))), QCborValue(nullptr));
    EXPECT_TRUE(shell->overlayVisible());
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    EXPECT_EQ(host.calls(tray).size(), 1);
}

// The updates controller stands beside the application controller, and each run of the controller's
// start-up starts its checks anew: without a service address the first one publishes that the service is
// not trusted.
TEST_F(AppMain, StartsTheUpdateChecksWithTheControllersStartUp)
{
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *updates = view.findChild<UpdatesController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(updates, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return updates->updateResult().has_value(); }));
    EXPECT_EQ(updates->updateResult()->state, DesktopUpdateState::unavailable);
    QPointer<const QTimer> first(updates->updateCheckTimer());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isActive());

    // The shell's "Refresh app data" runs the start-up again, and with it a check in place of the timer.
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_FALSE(controller->isLoading());
    test::waitFor(controller->initialize());
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(updates->updateCheckTimer(), nullptr);
    EXPECT_TRUE(updates->updateCheckTimer()->isActive());
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The gaming controller stands beside the application controller: the tray's "end session" runs its end
// steps, and the menu-bar status follows it.
TEST_F(AppMain, EndsTheGamingSessionFromTheTray)
{
    const QString tray = QStringLiteral("lagwarden/tray");
    test::ScriptedHost host;
    host.answer(tray, QStringLiteral("updateStatus"));
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *gaming = view.findChild<GamingController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(gaming, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    auto *shell = view.findChild<ShellState *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(shell, nullptr);
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    ASSERT_TRUE(bridge->lastSent());
    EXPECT_FALSE(bridge->lastSent()->isSessionActive);

    QSignalSpy ended(gaming, &GamingController::gameEnded);
    QSignalSpy changed(gaming, &GamingController::changed);
    EXPECT_EQ(test::waitFor(host.invoke(tray, QStringLiteral("tray.endSession"))), QCborValue(nullptr));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_GE(changed.count(), 1);
    EXPECT_FALSE(gaming->isSessionActive());
    EXPECT_FALSE(shell->overlayVisible());
    // No session ran, so there is no report.
    EXPECT_FALSE(gaming->lastSessionReport());
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The connection-test controller stands beside the application controller, which reads it: every change
// of a test or its results reaches the connection test's listeners (the screens that show it, the menu-bar
// status).
TEST_F(AppMain, TellsTheConnectionTestsListenersOfTheResultsChanges)
{
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *connectionTest = view.findChild<ConnectionTestController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(connectionTest, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    EXPECT_EQ(&controller->connectionTest(), connectionTest);
    const QString heroFile = test::userFoldersForTheRun().directories().supportFile(SpeedTestHeroStore::fileName);
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading() && QFile::exists(heroFile); }));

    int changes = 0;
    QObject::connect(connectionTest, &ConnectionTestController::changed, [&] { ++changes; });
    const SpeedTestHeroArm other = connectionTest->speedTestHeroArm() == SpeedTestHeroArm::gauge
        ? SpeedTestHeroArm::phaseList
        : SpeedTestHeroArm::gauge;
    test::waitFor(connectionTest->setSpeedTestHeroArm(other));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(controller->connectionTest().speedTestHeroArm(), other);
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The preferences controller stands beside the application controller: each start-up reads its switches
// (telemetry is off in its own file), and a preference it changes is a value of the application
// controller's state file, which the preferences' listeners hear of and which is saved.
TEST_F(AppMain, KeepsThePreferencesInTheControllersStateFile)
{
    test::userFoldersForTheRun().writeSupportFile(
        QStringLiteral("telemetry-preference.json"), R"({"enabled":false,"updatedAt":"2026-01-01T00:00:00.000Z"})");
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *preferences = view.findChild<PreferencesController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(preferences, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    EXPECT_FALSE(preferences->telemetryEnabled());

    QSignalSpy changes(preferences, &PreferencesController::changed);
    preferences->setCompactLayout(true);
    EXPECT_TRUE(controller->persisted().compactLayout);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(test::spinUntil([] {
        const std::optional<Json> state
            = json::parse(test::userFoldersForTheRun().readSupportFile(QStringLiteral("lagwarden/app-state.json")));
        return state && state->value("compactLayout", false);
    }));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The shell state stands beside the application controller: its listeners hear of its changes, and the
// remembered answer to the close question is kept in that controller's
// state file.
TEST_F(AppMain, KeepsTheRememberedCloseAnswerInTheControllersStateFile)
{
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *shell = view.findChild<ShellState *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(shell, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));

    QSignalSpy changes(shell, &ShellState::changed);
    shell->requestClose();
    EXPECT_TRUE(shell->closeRequested());
    EXPECT_EQ(changes.count(), 1);
    test::waitFor(shell->resolveCloseRequest(true, true));
    EXPECT_FALSE(shell->closeRequested());
    EXPECT_TRUE(controller->persisted().closeToTray);
    EXPECT_TRUE(controller->persisted().closeToTrayDecided);
    const std::optional<Json> state
        = json::parse(test::userFoldersForTheRun().readSupportFile(QStringLiteral("lagwarden/app-state.json")));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("closeToTray", false), true);
    EXPECT_EQ(state->value("closeToTrayDecided", false), true);
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The support controller stands beside the application controller and reports that controller's last
// error: a bundle written through it carries the error, which leaves the screens.
TEST_F(AppMain, WritesSupportBundlesWithTheControllersLastError)
{
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *support = view.findChild<SupportController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(support, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    controller->setLastError(QStringLiteral("Storage could not be inspected"));

    const std::optional<QString> path = test::waitFor(support->exportSupportBundle());
    ASSERT_TRUE(path);
    EXPECT_EQ(support->supportBundlePath(), path);
    // Where the entry point's folders put the exported reports, not among the program's records.
    EXPECT_EQ(QFileInfo(*path).absolutePath(),
        QFileInfo(test::userFoldersForTheRun().directories().downloads()).absoluteFilePath());
    EXPECT_EQ(controller->lastError(), std::nullopt);
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<Json> bundle = json::parse(file.readAll());
    ASSERT_TRUE(bundle);
    EXPECT_EQ((*bundle)["lastError"], "Storage could not be inspected");
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The account controller stands beside the application controller: the start-up reads the account through
// it, it follows its own changes (the notification permission is asked on the first), and the features that
// follow the account read the same link.
TEST_F(AppMain, FollowsTheAccountThroughTheAccountController)
{
    test::ServiceStandIn service;
    service.completeSignIn();
    test::ScopedEnvironment environment;
    environment.set("LAGWARDEN_SERVICE_URL", service.baseUrl().toUtf8());
    environment.set("LAGWARDEN_APP_KEY", test::ServiceStandIn::appKey().toUtf8());
    const QString notifications = QStringLiteral("lagwarden/local_notifications");
    test::ScriptedHost host;
    host.answer(notifications, QStringLiteral("requestPermission"), QCborValue(true));
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *account = view.findChild<AccountController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(account, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading() && account->accountLoadedOnce(); }));
    ASSERT_TRUE(account->accountLinked());
    auto *preferences = view.findChild<PreferencesController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->canSyncPreferences());
    // The ask travels to the host through its channel: it is counted once the host has it.
    const auto asked = [&] {
        int count = 0;
        for (const MethodCall &call : host.calls(notifications))
            count += call.method == QLatin1String("requestPermission") ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(test::spinUntil([&] { return account->notificationPermissionAsked() && asked() > 0; }));
    EXPECT_EQ(asked(), 1);
    // The account's first change started the remote-command poller.
    EXPECT_TRUE(test::spinUntil([&] { return !service.requestsTo(test::ServiceStandIn::commandsPath).empty(); }));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The optimization controller stands beside the application controller: each run of the controller's
// start-up awaits the optimizer's (without a service address, the four built-in profiles), and the change
// ledger undoes the optimizer's entries through it (the boost's upload caps go off).
TEST_F(AppMain, RunsTheOptimizerWithTheControllersStartUpAndLedger)
{
    const AppDirectories directories = test::userFoldersForTheRun().directories();
    ASSERT_TRUE(QDir().mkpath(directories.lagwardenFolder()));
    QFile ledger(directories.lagwardenFile(QStringLiteral("changes.json")));
    ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
    ledger.write(test::storedChangeLedger(
        std::vector<test::StoredChangeEntry> { { "uploadHogs", "active", "session", R"(["boost"])" } }));
    ledger.close();
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *optimization = view.findChild<OptimizationController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(optimization, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return optimization->settingsProfiles().size() == 4; }));
    ASSERT_TRUE(test::spinUntil([&] { return controller->changes().reconciled(); }));
    ASSERT_TRUE(optimization->uploadShaper().settings().alwaysLimitEnabled);

    const UndoResult result = test::waitFor(controller->changes().undo(QStringLiteral("uploadHogs")));
    EXPECT_EQ(result, (UndoResult { { QStringLiteral("uploadHogs") }, {}, {} }));
    EXPECT_FALSE(optimization->uploadShaper().settings().alwaysLimitEnabled);
    EXPECT_EQ(controller->changes().ledger()[QStringLiteral("uploadHogs")]->status, ChangeStatus::undone);
    test::waitFor(controller->changes().settled());
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The device-care controller stands beside the application controller, whose every start-up settles the
// storage move an earlier run left under way: a record that names no move is kept aside, at the first
// start and again when the shell refreshes the app's data.
TEST_F(AppMain, SettlesAnInterruptedStorageMoveWithEachStartUp)
{
    const QString record = QStringLiteral("lagwarden/storage-move.json");
    const QString recordFile = test::userFoldersForTheRun().directories().supportFile(record);
    test::userFoldersForTheRun().writeSupportFile(record, R"({"volume": 7})");
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    ASSERT_NE(view.findChild<DeviceCareController *>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    EXPECT_TRUE(test::spinUntil([&] { return !QFile::exists(recordFile); }));

    test::userFoldersForTheRun().writeSupportFile(record, R"({"volume": 7})");
    test::waitFor(controller->initialize());
    EXPECT_TRUE(test::spinUntil([&] { return !QFile::exists(recordFile); }));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The monitoring controller stands beside the application controller: the start-up syncs it with the
// monitoring switch (on), so the live incidents hear the ping monitor, and "Delete all app data" takes its
// records too: a marked moment is gone from the screen and from the disk.
TEST_F(AppMain, ComposesMonitoringBesideTheControllerAndClearsItsRecordsWithAllAppData)
{
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *monitoring = view.findChild<MonitoringController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(monitoring, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    ASSERT_TRUE(test::spinUntil([&] { return monitoring->liveIncidentCaptureRunning(); }));
    EXPECT_TRUE(monitoring->monitoringEnabled());
    EXPECT_TRUE(controller->pingMonitor().owners().contains(QStringLiteral("live-incidents")));

    test::waitFor(monitoring->markSymptom());
    ASSERT_TRUE(monitoring->symptomMarkerSaved());
    const QString marker
        = test::userFoldersForTheRun().directories().supportFile(QStringLiteral("symptom-marker.json"));
    EXPECT_TRUE(QFile::exists(marker));

    const LocalDataClearing clearing = test::waitFor(controller->clearLocalHistory());
    EXPECT_TRUE(clearing.complete());
    EXPECT_FALSE(monitoring->symptomMarker());
    EXPECT_FALSE(QFile::exists(marker));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The monitoring controller's incidents reach the account's remote window: one opened by the monitor's
// alert is sent as it opens, and again, ended, when it closes.
TEST_F(AppMain, SendsTheMonitorsIncidentsToTheRemoteWindow)
{
    test::ServiceStandIn service;
    test::ScopedEnvironment environment;
    environment.set("LAGWARDEN_SERVICE_URL", service.baseUrl().toUtf8());
    environment.set("LAGWARDEN_APP_KEY", test::ServiceStandIn::appKey().toUtf8());
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *monitoring = view.findChild<MonitoringController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(monitoring, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    const auto sentIncidents = [&] {
        std::vector<Json> incidents;
        for (const test::HttpRequest &request : service.requestsTo(test::ServiceStandIn::incidentPath))
            incidents.push_back(Json::parse(request.body.cbegin(), request.body.cend(), nullptr, false).at("incident"));
        return incidents;
    };

    // The monitor's own stream delivers the alerts, as its checks would.
    auto &monitor = const_cast<ConnectionMonitorService &>(monitoring->monitorService());
    const Instant opened = controller->clock().now();
    emit monitor.alerts(MonitorAlert { MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, opened,
        QStringLiteral("Ping is 90ms, up from a usual 20ms."), 90.0, 20.0 });
    ASSERT_TRUE(monitoring->activeIncident());
    const std::string id = monitoring->activeIncident()->id.toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return sentIncidents().size() == 1; }));
    EXPECT_EQ(sentIncidents().at(0).at("id"), id);
    EXPECT_TRUE(sentIncidents().at(0).at("endedAt").is_null());

    emit monitor.alerts(MonitorAlert { MonitorAlertKind::latencyDegraded, MonitorAlertState::recovered,
        opened.addSeconds(120), QStringLiteral("Ping is back to 21ms."), 21.0, 20.0 });
    ASSERT_TRUE(test::spinUntil([&] { return sentIncidents().size() == 2; }));
    EXPECT_FALSE(monitoring->activeIncident());
    EXPECT_EQ(sentIncidents().at(1).at("id"), id);
    EXPECT_FALSE(sentIncidents().at(1).at("endedAt").is_null());
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The path tools controller stands beside the application controller: each run of the controller's start-up
// restores the stored path runs into it, and "Delete all app data" clears the runs it keeps, on disk too.
TEST_F(AppMain, RestoresAndClearsThePathRunsWithTheControllersStartUp)
{
    PathRun stored;
    stored.id = QStringLiteral("path-1");
    stored.target = QStringLiteral("192.0.2.9");
    stored.startedAt = Instant::fromMilliseconds(1'767'000'000'000);
    stored.endedAt = stored.startedAt.addSeconds(60);
    test::userFoldersForTheRun().writeSupportFile(
        QStringLiteral("path-runs.json"), json::dump(Json::array({ stored.toJson() })));
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *pathTools = view.findChild<PathToolsController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(pathTools, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return pathTools->pathRunHistory().size() == 1; }));
    EXPECT_EQ(*pathTools->pathRunHistory().front(), stored);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));

    const LocalDataClearing clearing = test::waitFor(controller->clearLocalHistory());
    EXPECT_FALSE(clearing.notCleared.contains(LocalRecordKind::pathRuns));
    EXPECT_TRUE(pathTools->pathRunHistory().empty());
    const std::optional<Json> file
        = json::parse(test::userFoldersForTheRun().readSupportFile(QStringLiteral("path-runs.json")));
    EXPECT_TRUE(!file || file->empty()) << "the stored run is gone from the file";
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The assistant stands beside the application controller: it answers from the history the connection test
// keeps, and "Delete all app data" forgets its analysis and its incident explanation with the records they
// were about.
TEST_F(AppMain, ForgetsTheAssistantsAnswersWithAllAppData)
{
    test::ServiceStandIn service;
    test::ScopedEnvironment environment;
    environment.set("LAGWARDEN_SERVICE_URL", service.baseUrl().toUtf8());
    environment.set("LAGWARDEN_APP_KEY", test::ServiceStandIn::appKey().toUtf8());
    test::ScriptedHost host;
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *assistant = view.findChild<AssistantController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(assistant, nullptr);
    auto *connectionTest = view.findChild<ConnectionTestController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(connectionTest, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));

    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'767'000'000'000);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 90.0;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 20.0;
    result.loadedLatencyDownMs = 250.0;
    result.loadedLatencyUpMs = 20.0;
    test::waitFor(connectionTest->appendConnectionResults({ result }));
    test::waitFor(assistant->requestCopilotAnalysis());
    ASSERT_TRUE(assistant->copilotAnalysis());
    EXPECT_EQ(assistant->copilotResultAt(), result.timestamp);
    Incident incident;
    incident.id = QStringLiteral("incident-1");
    incident.startedAt = result.timestamp;
    incident.endedAt = result.timestamp.addSeconds(60);
    incident.kinds = { MonitorAlertKind::latencyDegraded };
    incident.samplesDuring = { result };
    test::waitFor(assistant->explainIncident(incident));
    ASSERT_TRUE(assistant->lastIncidentExplanation());

    int notified = 0;
    QObject::connect(assistant, &AssistantController::changed, &view, [&notified] { ++notified; });
    test::waitFor(controller->clearLocalHistory());
    EXPECT_FALSE(assistant->copilotAnalysis());
    EXPECT_FALSE(assistant->copilotResultAt());
    EXPECT_FALSE(assistant->lastIncidentExplanation());
    EXPECT_GE(notified, 1);
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

// The controller holds the entry point's monitors: memory read from this machine, and the app's footprint
// from the host's counters and the window's paint passes, sampled while sharing and telemetry are on.
TEST_F(AppMain, HandsTheControllerTheMemoryAndPerformanceMonitors)
{
    test::ScriptedHost host;
    host.answer(QStringLiteral("lagwarden/performance"), QStringLiteral("sample"),
        QCborMap { { QStringLiteral("cores"), 8 }, { QStringLiteral("physicalBytes"), qint64(16) << 30 } });
    QWidget view;
    view.resize(900, 700);
    view.show();
    test::waitFor(main(&host.appMessenger(), &view));
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));

    auto *deviceCare = view.findChild<DeviceCareController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(deviceCare, nullptr);
    MemoryMonitor &memory = deviceCare->memoryMonitor();
    EXPECT_TRUE(memory.isSupported());
    test::waitFor(memory.refresh());
    ASSERT_TRUE(memory.latest());
    EXPECT_TRUE(memory.latest()->physicalBytes);

    PerformanceMonitor &performance = controller->performanceMonitor();
    EXPECT_FALSE(performance.isSharing()); // off until the user shares
    EXPECT_TRUE(performance.isTelemetryEnabled());
    auto *preferences = view.findChild<PreferencesController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(preferences, nullptr);
    test::waitFor(preferences->setPerformanceSharingEnabled(true));
    EXPECT_TRUE(test::userFoldersForTheRun()
                    .readSupportFile(QStringLiteral("performance-sharing.json"))
                    .contains("\"enabled\":true"));
    ASSERT_TRUE(test::spinUntil([&] { return performance.latest().has_value(); }));
    EXPECT_EQ(performance.latest()->values.value("cores", 0), 8);
    EXPECT_TRUE(performance.latest()->values.contains("selfRssBytes"));
    // The window paints: its passes are the next sample's frames.
    view.update();
    test::settle();
    test::waitFor(performance.refresh());
    EXPECT_GT(performance.latest()->values.value("frameCount", 0), 0);
    test::waitFor(preferences->setPerformanceSharingEnabled(false));
}

// Whether a program this process started has not been reaped yet: a zombie still names its parent.
bool startedProgramsRemain()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its closing parenthesis.
        const QString line = QString::fromUtf8(stat.readAll());
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields.at(1) == self)
            return true;
    }
    return false;
}

// The live latency beside the menu-bar icon comes from the entry point's own ping monitor (pinging the
// loopback in tests) and reaches the host through the status bridge.
TEST_F(AppMain, ShowsTheLiveLatencyBesideTheMenuBarIcon)
{
    const QString tray = QStringLiteral("lagwarden/tray");
    test::ScriptedHost host;
    host.answer(tray, QStringLiteral("updateStatus"));
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    // The first sample comes one interval (5 s) after the start.
    ASSERT_TRUE(test::spinUntil([&] { return bridge->lastSent() && !bridge->lastSent()->menuBarText.isEmpty(); }, 30s));
    const QString shown = bridge->lastSent()->menuBarText;
    // A loopback round trip is well under a millisecond, give or take a loaded machine.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{1,2} ms$)")).match(shown).hasMatch()) << shown.toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    EXPECT_EQ(host.calls(tray).last().arguments.toMap().value(QStringLiteral("menuBarText")), QCborValue(shown));
    // The pings and the game detection's process list run every few seconds: the test ends between
    // two runs, so that none is cut off with the test.
    EXPECT_TRUE(test::spinUntil([] { return !startedProgramsRemain(); }));
    test::drainBackgroundWork();
}

// The texts of the cloud-save line that are on screen under `root`.
std::vector<std::string> cloudSaveTextsShown(const QWidget *root)
{
    const QStringList lineTexts { QStringLiteral("Saved on this device. Cloud save has not been confirmed."),
        QStringLiteral("Retry cloud save"), QStringLiteral("Saved to cloud history."),
        QStringLiteral("Saving to cloud history\u2026") };
    std::vector<std::string> shown;
    for (const TextView *text : root->findChildren<TextView *>()) {
        if (text->isVisible() && lineTexts.contains(text->text()))
            shown.push_back(text->text().toStdString());
    }
    return shown;
}

// The header names of a request that could tell the service which installation sent it.
std::vector<std::string> identifyingHeaders(const test::HttpRequest &request)
{
    std::vector<std::string> found;
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower == "cookie" || lower == "x-lagwarden-installation-id"
            || lower == "x-lagwarden-machine")
            found.push_back(lower.toStdString());
    }
    return found;
}

// The telemetry of a finished test has reached the service.
bool testReportArrived(const test::ServiceStandIn &service)
{
    for (const Json &body : service.bodiesTo(test::ServiceStandIn::telemetryIngestPath)) {
        for (const Json &event : body.value("events", Json::array()))
            if (event.value("name", "") == "connection_test.completed")
                return true;
    }
    return false;
}

// The values of an anonymous result that would join it to a request that names the installation: every
// figure it measured (a real), its time, and the names of its provider and place. Its grade, counts and
// kinds are shared by too many results to join on.
void joinableValues(const Json &body, std::vector<double> &figures, std::vector<std::string> &texts)
{
    if (body.is_object() || body.is_array()) {
        for (const Json &item : body)
            joinableValues(item, figures, texts);
        return;
    }
    if (body.is_number_float() && body.get<double>() != std::floor(body.get<double>()))
        figures.push_back(body.get<double>());
}

// Where `request` carries one of them: a figure among its numbers, a text within its texts or its target.
std::vector<std::string> joinsIn(
    const test::HttpRequest &request, const std::vector<double> &figures, const std::vector<std::string> &texts)
{
    std::vector<std::string> found;
    const auto walk = [&](const auto &self, const Json &json) -> void {
        if (json.is_object() || json.is_array()) {
            for (const Json &item : json)
                self(self, item);
        } else if (json.is_number() && std::count(figures.begin(), figures.end(), json.get<double>()) > 0) {
            found.push_back(json.dump());
        } else if (json.is_string()) {
            for (const std::string &text : texts)
                if (json.get<std::string>().find(text) != std::string::npos)
                    found.push_back(text);
        }
    };
    walk(walk, json::parse(request.body).value_or(Json()));
    for (const std::string &text : texts)
        if (request.target.contains(QByteArray::fromStdString(text))
            || request.target.contains(QUrl::toPercentEncoding(QString::fromStdString(text))))
            found.push_back(text);
    return found;
}

// Where a user's result may go: with a service configured, to the linked account's cloud history, else
// anonymously to the public averages while "Share anonymous results" is on, else nowhere.
struct ResultSharingCase {
    const char *name;
    bool serviceConfigured;
    bool accountLinked;
    bool sharing; // "Share anonymous results"
    enum class Upload { none, anonymous, identified } upload;
    std::vector<std::string> cloudTexts; // the cloud-save line under the result
    QString (AppLocalizations::*note)() const; // what Home's first run says of where results go
};

void PrintTo(const ResultSharingCase &c, std::ostream *out)
{
    *out << c.name;
}

class ResultSharing : public AppMain, public ::testing::WithParamInterface<ResultSharingCase> { };

// A user's connection test started from the window of the program as it starts, against the
// measurement-server stand-in and the service stand-in, which records every request. The cloud-save line
// speaks only of a save to the account's cloud history.
TEST_P(ResultSharing, SendsTheResultOnlyWhereTheSwitchAndTheAccountSay)
{
    const ResultSharingCase &c = GetParam();
    const AppDirectories directories = test::userFoldersForTheRun().directories();
    // The shortest test the settings offer, so that a whole run takes seconds.
    ASSERT_TRUE(QDir().mkpath(directories.lagwardenFolder()));
    QFile state(directories.lagwardenFile(QStringLiteral("app-state.json")));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    // The monitor stays off: its light check would add a result of its own beside the user's.
    state.write(QByteArray(R"({"speedTestDurationSeconds":5,"speedTestMaxConnections":4,"monitoringEnabled":false,)")
        + R"("contributeAnonymousResults":)" + (c.sharing ? "true" : "false") + "}");
    state.close();

    // A modest rate per connection: the phases last as long whatever the rate, and the machine stays free.
    MeasurementServerSwitches switches;
    switches.rateLimitBytesPerSecond = 4 << 20;
    MeasurementServer server(switches);
    server.start();
    test::ServiceStandIn service;
    if (c.accountLinked)
        service.completeSignIn();
    // The account read leaves a cookie in the client the identified requests share.
    service.answer(
        "GET", test::ServiceStandIn::accountStatusPath, [linked = c.accountLinked](const test::HttpRequest &) {
            test::HttpResponse answer = test::HttpResponse::json(200,
                Json { { "isAccountLinked", linked },
                    { "accountEmail", linked ? Json("ada@example.test") : Json(nullptr) },
                    { "workspaces", Json::array() } });
            answer.headers.append({ QByteArray("Set-Cookie"), QByteArray("session=installation-7; Path=/") });
            return answer;
        });
    test::ScopedEnvironment environment;
    environment.set("LAGWARDEN_MEASUREMENT_SERVER_URL", QByteArray::fromStdString(server.baseUrl()));
    environment.set("LAGWARDEN_SERVICE_URL", c.serviceConfigured ? service.baseUrl().toUtf8() : QByteArray());
    environment.set("LAGWARDEN_APP_KEY", c.serviceConfigured ? test::ServiceStandIn::appKey().toUtf8() : QByteArray());

    test::ScriptedHost host;
    host.answer(QStringLiteral("lagwarden/tray"), QStringLiteral("updateStatus"));
    QWidget view;
    test::showAt(&view, QSize(1440, 1100));
    test::waitFor(main(&host.appMessenger(), &view));
    AppController *controller = view.findChild<RootView *>()->controller();
    ASSERT_TRUE(test::spinUntil([&] {
        const QWidget *first = test::findByKey(&view, QStringLiteral("overview-run-first-test"));
        return !controller->isLoading() && first && first->isVisible();
    }));
    auto *account = view.findChild<AccountController *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return account->accountLinked() == c.accountLinked; }));
    // Before the first test Home says where its result will go, and only what is so.
    const AppLocalizationsEn english;
    ASSERT_TRUE(test::spinUntil([&] {
        test::settle();
        const auto *note = test::findByKey<TextView>(&view, QStringLiteral("overview-first-run-note"));
        return note && note->isVisible() && note->text() == (english.*c.note)();
    })) << test::findByKey<TextView>(&view, QStringLiteral("overview-first-run-note"))->text().toStdString();

    test::click(test::findByKey(&view, QStringLiteral("overview-run-first-test"))->findChild<ActionButton *>());
    ASSERT_TRUE(controller->connectionTest().isTesting());
    ASSERT_TRUE(test::spinUntil([&] { return !controller->connectionTest().isTesting(); }, 60s));
    ASSERT_EQ(controller->connectionTest().testError(), std::nullopt);
    ASSERT_EQ(controller->connectionTest().history().size(), 1);
    const ConnectionTestResult result = controller->connectionTest().history().constFirst();
    if (c.upload == ResultSharingCase::Upload::none) {
        // Any upload was handed to the network before the test's end was reported.
        if (c.serviceConfigured) {
            ASSERT_TRUE(test::spinUntil([&] { return testReportArrived(service); }));
        }
        test::spinFor(500ms);
    } else {
        ASSERT_TRUE(
            test::spinUntil([&] { return !service.requestsTo(test::ServiceStandIn::submitResultPath).empty(); }));
    }
    ResultUploadService *upload = view.findChild<ResultUploadService *>();
    ASSERT_TRUE(test::spinUntil([&] { return !upload || upload->status() != ResultSyncStatus::saving; }));
    test::settle();
    EXPECT_TRUE(test::findByKey(&view, QStringLiteral("speed-download"))->isVisible());

    EXPECT_EQ(cloudSaveTextsShown(&view), c.cloudTexts);
    const auto *line = test::findByKey<ResultSyncStatusLine>(&view, QStringLiteral("speed-result-sync"));
    EXPECT_EQ(line && line->isVisible() && line->isSpeaking(), !c.cloudTexts.empty());

    const std::vector<test::HttpRequest> submitted = service.requestsTo(test::ServiceStandIn::submitResultPath);
    ASSERT_EQ(submitted.size(), c.upload == ResultSharingCase::Upload::none ? 0u : 1u);
    if (submitted.empty())
        return;
    const test::HttpRequest &sent = submitted.front();
    EXPECT_EQ(sent.header("x-lagwarden-app-key"), test::ServiceStandIn::appKey().toUtf8());
    const Json body = json::parse(sent.body).value_or(Json());
    EXPECT_EQ(body.value("result", Json()), ResultUploadService::buildPayload(result));
    // The requests that named this installation: the account reads, the telemetry.
    std::set<int> identifiedConnections;
    bool cookieWentOut = false;
    for (const test::HttpRequest &request : service.server().requests()) {
        const std::vector<std::string> identifying = identifyingHeaders(request);
        if (request.path == test::ServiceStandIn::submitResultPath || identifying.empty())
            continue;
        identifiedConnections.insert(request.connection);
        cookieWentOut = cookieWentOut || std::count(identifying.begin(), identifying.end(), "cookie") > 0;
    }
    EXPECT_TRUE(cookieWentOut); // the shared client held the cookie for the identified requests
    if (c.upload == ResultSharingCase::Upload::anonymous) {
        EXPECT_EQ(identifyingHeaders(sent), std::vector<std::string>());
        EXPECT_EQ(json::dump(body),
            json::dump(Json { { "source", "desktop" }, { "anonymous", true },
                { "result", ResultUploadService::buildPayload(result) } }));
        EXPECT_EQ(identifiedConnections.count(sent.connection), 0u);
        // Nothing that names the installation carries a value of the anonymous result, once the test's
        // own report has gone out too: no one holding both can join them.
        ASSERT_TRUE(test::spinUntil([&] { return testReportArrived(service); }));
        std::vector<double> figures;
        std::vector<std::string> texts { body["result"].value("timestamp", std::string()) };
        for (const char *place : { "isp", "clientCity", "clientRegion", "clientCountry" })
            if (body["result"].contains(place) && body["result"][place].is_string())
                texts.push_back(body["result"][place].get<std::string>());
        joinableValues(body["result"], figures, texts);
        ASSERT_GT(figures.size(), 5u);
        for (const test::HttpRequest &request : service.server().requests()) {
            if (request.path == test::ServiceStandIn::submitResultPath || identifyingHeaders(request).empty())
                continue;
            EXPECT_EQ(joinsIn(request, figures, texts), std::vector<std::string>()) << request.target.toStdString();
        }
    } else {
        const std::vector<std::string> identifying = identifyingHeaders(sent);
        ASSERT_GE(identifying.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(identifying.begin(), identifying.begin() + 2),
            (std::vector<std::string> { "authorization", "x-lagwarden-installation-id" }));
        EXPECT_FALSE(body.contains("anonymous"));
    }
}

INSTANTIATE_TEST_SUITE_P(AppMain, ResultSharing,
    ::testing::Values(ResultSharingCase { "NoService", false, false, true, ResultSharingCase::Upload::none, {},
                          &AppLocalizations::overviewFirstRunNoteNoService },
        ResultSharingCase { "SharingOffNoAccount", true, false, false, ResultSharingCase::Upload::none, {},
            &AppLocalizations::overviewFirstRunNoteSharingOff },
        ResultSharingCase { "SharingOnNoAccount", true, false, true, ResultSharingCase::Upload::anonymous, {},
            &AppLocalizations::overviewFirstRunContributeNote },
        ResultSharingCase { "AccountLinkedSharingOff", true, true, false, ResultSharingCase::Upload::identified,
            { "Saved to cloud history." }, &AppLocalizations::overviewFirstRunNoteAccount }),
    [](const ::testing::TestParamInfo<ResultSharingCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace lagwarden
