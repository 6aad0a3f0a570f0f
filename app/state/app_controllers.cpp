#include "state/app_controllers.h"

#include <QPointer>

#include "state/account_controller.h"
#include "core/async.h"
#include "state/app_controller.h"
#include "state/gaming_controller.h"
#include "state/optimization_controller.h"
#include "state/device_care_controller.h"
#include "state/path_tools_controller.h"
#include "state/connection_test_controller.h"
#include "state/preferences_controller.h"
#include "state/support_controller.h"
#include "state/updates_controller.h"

namespace lagwarden {

namespace {

QCoro::Task<void> endSessionOf(QPointer<GamingController> gaming)
{
    if (gaming)
        co_await gaming->endManualSession();
}

} // namespace

void connectAppControllers(const AppControllers &controllers)
{
    AppController *app = controllers.app;
    PathToolsController *pathTools = controllers.pathTools;
    app->setPathTools(pathTools);
    QObject::connect(app, &AppController::launched, pathTools, [pathTools] {
        pathTools->startNetworkPathWatch();
        pathTools->restorePathRuns();
    });
    QObject::connect(
        controllers.connectionTest, &ConnectionTestController::changed, controllers.app, &AppController::changed);
    QObject::connect(
        controllers.app, &AppController::initialized, controllers.updates, &UpdatesController::startChecks);
    QObject::connect(
        controllers.app, &AppController::initialized, controllers.gaming, &GamingController::startGameDetection);
    QObject::connect(controllers.app, &AppController::initializing, controllers.deviceCare,
        &DeviceCareController::settleInterruptedStorageMove);
    QObject::connect(controllers.app, &AppController::localRecordsCleared, controllers.support,
        &SupportController::forgetSupportBundle);
    QObject::connect(
        controllers.app, &AppController::localRecordsCleared, controllers.gaming, &GamingController::forgetSessions);
    QObject::connect(
        controllers.account, &AccountController::accountChanged, controllers.app, &AppController::followAccountChange);
    controllers.app->setOptimization(controllers.optimization);
    if (controllers.optimization) {
        QObject::connect(controllers.gaming, &GamingController::gameStarted, controllers.optimization,
            &OptimizationController::onGamingSessionStarted);
        QObject::connect(controllers.gaming, &GamingController::gameEnded, controllers.optimization,
            &OptimizationController::onGamingSessionEnding);
    }
    controllers.app->setEndSessionHandler(
        [gaming = QPointer<GamingController>(controllers.gaming)] { return endSessionOf(gaming); });
    QObject::connect(controllers.app, &AppController::localRecordsCleared, controllers.deviceCare,
        &DeviceCareController::forgetStorageExplanationErrors);
    QObject::connect(app, &AppController::initialized, pathTools,
        [pathTools] { detach(pathTools->refreshNetworkDevices(), QStringLiteral("network devices")); });
    controllers.app->setPreferences(controllers.preferences);
    QObject::connect(
        controllers.preferences, &PreferencesController::changed, controllers.app, &AppController::changed);
}

} // namespace lagwarden
