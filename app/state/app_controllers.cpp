#include "state/app_controllers.h"

#include <QPointer>

#include "core/async.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

namespace {

QCoro::Task<void> endSessionOf(QPointer<GamingController> gaming)
{
    if (gaming)
        co_await gaming->endManualSession();
}

QCoro::Task<void> weeklyReportOf(QPointer<ConnectionTestController> connectionTest)
{
    if (connectionTest)
        co_await connectionTest->maybeDeliverWeeklyReport();
}

AccountFollowUps accountFollowUps(const AppControllers &controllers)
{
    AccountFollowUps followUps;
    followUps.syncMonitoring = [monitoring = QPointer<MonitoringController>(controllers.monitoring)] {
        if (monitoring)
            detach(monitoring->syncMonitoring(), QStringLiteral("monitoring"));
    };
    followUps.deliverWeeklyReport = [connectionTest = QPointer<ConnectionTestController>(controllers.connectionTest)] {
        return weeklyReportOf(connectionTest);
    };
    followUps.exchangePreferences = [preferences = QPointer<PreferencesController>(controllers.preferences)] {
        if (preferences && preferences->canSyncPreferences() && !preferences->preferencesSyncedAt())
            detach(preferences->syncProfilePreferences(), QStringLiteral("preference sync"));
    };
    return followUps;
}

} // namespace

void connectAppControllers(const AppControllers &controllers)
{
    AppController *app = controllers.app;
    PathToolsController *pathTools = controllers.pathTools;
    app->setPathTools(pathTools);
    pathTools->useConnectionTest(*controllers.connectionTest);
    QObject::connect(pathTools, &PathToolsController::lastErrorSet, app, &AppController::showLastError);
    if (MonitoringController *monitoring = controllers.monitoring) {
        QObject::connect(pathTools, &PathToolsController::backgroundMonitorPauseWanted, monitoring,
            &MonitoringController::suspendBackgroundMonitor);
        QObject::connect(pathTools, &PathToolsController::backgroundMonitorResumeWanted, monitoring,
            &MonitoringController::resumeBackgroundMonitor);
    }
    // Each update of the path monitor's run goes to the remote window, at most once a minute while the run
    // is active.
    AccountController *account = controllers.account;
    QObject::connect(&pathTools->pathMonitor(), &PathMonitorService::runs, account,
        [account](const std::shared_ptr<const PathRun> &run) {
            if (run)
                account->reportPathRun(*run, run->endedAt.has_value());
        });
    QObject::connect(app, &AppController::launched, pathTools, [pathTools] {
        pathTools->startNetworkPathWatch();
        pathTools->restorePathRuns();
    });
    ConnectionTestController *connectionTest = controllers.connectionTest;
    connectionTest->useAdaptiveTraffic(app->adaptiveTraffic());
    QObject::connect(connectionTest, &ConnectionTestController::lastErrorSet, app, &AppController::showLastError);
    QObject::connect(connectionTest, &ConnectionTestController::pathAnnotated, pathTools,
        [pathTools](const PathAnnotation &annotation) { pathTools->pathMonitor().annotate(annotation); });
    QObject::connect(
        connectionTest, &ConnectionTestController::resultKept, app, &AppController::readNetworkStackStatus);
    controllers.shell->useConnectionTest(*controllers.connectionTest);
    QObject::connect(
        controllers.shell, &ShellState::undoAllRequested, &app->changes(), &ChangesController::requestUndoAll);
    QObject::connect(
        controllers.app, &AppController::initialized, controllers.updates, &UpdatesController::startChecks);
    QObject::connect(
        controllers.app, &AppController::initialized, controllers.gaming, &GamingController::startGameDetection);
    QObject::connect(controllers.app, &AppController::initializing, controllers.deviceCare,
        &DeviceCareController::settleInterruptedStorageMove);
    QObject::connect(controllers.app, &AppController::localRecordsCleared, controllers.support,
        &SupportController::forgetSupportBundle);
    controllers.support->reportOn(*app);
    QObject::connect(controllers.support, &SupportController::lastErrorSet, app, &AppController::showLastError);
    QObject::connect(
        controllers.app, &AppController::localRecordsCleared, controllers.gaming, &GamingController::forgetSessions);
    account->actOn(*app, *controllers.connectionTest, *pathTools);
    QObject::connect(account, &AccountController::linkPromptDismissed, app, &AppController::changed);
    account->setFollowUps(accountFollowUps(controllers));
    if (MonitoringController *monitoring = controllers.monitoring) {
        QObject::connect(
            monitoring, &MonitoringController::incidentToReport, account, &AccountController::uploadIncident);
        QObject::connect(controllers.connectionTest, &ConnectionTestController::testSucceeded, monitoring,
            &MonitoringController::onUserTestSucceeded);
        monitoring->readFrom(*controllers.connectionTest, *pathTools);
        controllers.connectionTest->readFrom(*pathTools, *monitoring);
        QObject::connect(monitoring, &MonitoringController::checkToRecord, app, &AppController::recordMonitorCheck);
        QObject::connect(monitoring, &MonitoringController::pathAnnotated, pathTools,
            [pathTools](const PathAnnotation &annotation) { pathTools->pathMonitor().annotate(annotation); });
        QObject::connect(monitoring, &MonitoringController::backgroundMonitorStarted, controllers.preferences,
            [preferences = controllers.preferences] {
                detach(preferences->syncLaunchAtLogin(), QStringLiteral("launch at login"));
            });
    }
    controllers.app->setOptimization(controllers.optimization);
    if (OptimizationController *optimization = controllers.optimization) {
        optimization->useConnectionTest(*controllers.connectionTest);
        QObject::connect(optimization, &OptimizationController::lastErrorSet, app, &AppController::showLastError);
        QObject::connect(optimization, &OptimizationController::adaptiveTrafficRefused, &app->adaptiveTraffic(),
            &AdaptiveTrafficController::setError);
        if (MonitoringController *monitoring = controllers.monitoring) {
            QObject::connect(optimization, &OptimizationController::backgroundMonitorPauseWanted, monitoring,
                &MonitoringController::suspendBackgroundMonitor);
            QObject::connect(optimization, &OptimizationController::backgroundMonitorResumeWanted, monitoring,
                &MonitoringController::resumeBackgroundMonitor);
        }
        QObject::connect(controllers.gaming, &GamingController::gameStarted, controllers.optimization,
            &OptimizationController::onGamingSessionStarted);
        QObject::connect(controllers.gaming, &GamingController::gameEnded, controllers.optimization,
            &OptimizationController::onGamingSessionEnding);
    }
    QObject::connect(controllers.gaming, &GamingController::lastErrorSet, app, &AppController::showLastError);
    QObject::connect(
        controllers.gaming, &GamingController::overlayWanted, controllers.shell, &ShellState::setOverlayVisible);
    controllers.shell->setEndSessionHandler(
        [gaming = QPointer<GamingController>(controllers.gaming)] { return endSessionOf(gaming); });
    QObject::connect(controllers.app, &AppController::localRecordsCleared, controllers.deviceCare,
        &DeviceCareController::forgetStorageExplanationErrors);
    controllers.deviceCare->readFrom(*controllers.connectionTest, *pathTools);
    QObject::connect(controllers.deviceCare, &DeviceCareController::lastErrorSet, app, &AppController::showLastError);
    QObject::connect(controllers.deviceCare, &DeviceCareController::checkUpStarted, pathTools,
        &PathToolsController::clearDiagnosticChecksDone);
    QObject::connect(controllers.deviceCare, &DeviceCareController::checkUpRecorded, controllers.connectionTest,
        &ConnectionTestController::rederiveVerdict);
    if (AssistantController *assistant = controllers.assistant) {
        QObject::connect(app, &AppController::localRecordsCleared, assistant, &AssistantController::forgetAnswers);
        assistant->answerFrom(*controllers.connectionTest, *pathTools, controllers.optimization);
        QObject::connect(assistant, &AssistantController::lastErrorSet, app, &AppController::showLastError);
    }
    QObject::connect(app, &AppController::initialized, pathTools,
        [pathTools] { detach(pathTools->refreshNetworkDevices(), QStringLiteral("network devices")); });
    controllers.app->setPreferences(controllers.preferences);
    controllers.preferences->usePerformanceMonitor(app->performanceMonitor());
    QObject::connect(controllers.preferences, &PreferencesController::lastErrorSet, app, &AppController::showLastError);
}

} // namespace lagwarden
