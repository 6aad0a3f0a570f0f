#pragma once

namespace lagwarden {

class AccountController;
class AppController;
class OptimizationController;
class SupportController;
class UpdatesController;

// The program's controllers, as the entry point composed them: the application controller and the
// feature controllers beside it. The hosts of the screens (the root view, the shell, the section pages)
// carry them and hand each screen the ones it shows. Holds none of them; each outlives the screens.
struct AppControllers {
    AppController *app = nullptr;
    UpdatesController *updates = nullptr;
    SupportController *support = nullptr;
    AccountController *account = nullptr;
    OptimizationController *optimization = nullptr;
};

// The rules between the controllers, connected once by whoever composed them: each run of the application
// controller's start-up starts the update checks anew, "Delete all app data" forgets the support bundle
// it deleted, and the application controller follows each change of the account. Its start-up awaits the
// optimizer's, its ledger undoes the optimizer's entries through it, and its gaming sessions start and end
// the automatic boost.
void connectAppControllers(const AppControllers &controllers);

} // namespace lagwarden
