#include "state/app_controllers.h"

#include "state/account_controller.h"
#include "state/app_controller.h"
#include "state/support_controller.h"
#include "state/updates_controller.h"

namespace lagwarden {

void connectAppControllers(const AppControllers &controllers)
{
    QObject::connect(
        controllers.app, &AppController::initialized, controllers.updates, &UpdatesController::startChecks);
    QObject::connect(controllers.app, &AppController::localRecordsCleared, controllers.support,
        &SupportController::forgetSupportBundle);
    QObject::connect(
        controllers.account, &AccountController::accountChanged, controllers.app, &AppController::followAccountChange);
}

} // namespace lagwarden
