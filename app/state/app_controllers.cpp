#include "state/app_controllers.h"

#include <QPointer>

#include "state/account_controller.h"
#include "state/app_controller.h"
#include "state/optimization_controller.h"
#include "state/support_controller.h"
#include "state/updates_controller.h"

namespace lagwarden {

namespace {

QCoro::Task<void> nothingToStart()
{
    co_return;
}

QCoro::Task<std::optional<QString>> undoneByNobody()
{
    throw std::runtime_error("The app is closing.");
    co_return std::nullopt;
}

AppController::OptimizationLink optimizationLink(QPointer<OptimizationController> optimization)
{
    AppController::OptimizationLink link;
    link.start = [optimization] { return optimization ? optimization->start() : nothingToStart(); };
    link.undoChange = [optimization](ChangeEntry entry) {
        return optimization ? optimization->undoChange(std::move(entry)) : undoneByNobody();
    };
    link.macosSettings
        = [optimization] { return optimization ? optimization->detectedMacosSettings() : QHash<QString, QString> {}; };
    link.gamingSessionStarted = [optimization] {
        if (optimization)
            optimization->onGamingSessionStarted();
    };
    link.gamingSessionEnding = [optimization] {
        if (optimization)
            optimization->onGamingSessionEnding();
    };
    return link;
}

} // namespace

void connectAppControllers(const AppControllers &controllers)
{
    QObject::connect(
        controllers.app, &AppController::initialized, controllers.updates, &UpdatesController::startChecks);
    QObject::connect(controllers.app, &AppController::localRecordsCleared, controllers.support,
        &SupportController::forgetSupportBundle);
    QObject::connect(
        controllers.account, &AccountController::accountChanged, controllers.app, &AppController::followAccountChange);
    if (controllers.optimization)
        controllers.app->setOptimizationLink(optimizationLink(controllers.optimization));
}

} // namespace lagwarden
