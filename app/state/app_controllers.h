#pragma once

#include <QString>

namespace lagwarden {

class AccountController;
class AppController;
class AssistantController;
class DeviceCareController;
class GamingController;
class OptimizationController;
class MonitoringController;
class PathToolsController;
class ConnectionTestController;
class PreferencesController;
class ShellState;
class SupportController;
class UpdatesController;

// The program's controllers, as the entry point composed them: the application controller and the
// feature controllers beside it. The hosts of the screens (the root view, the shell, the section pages)
// carry them and hand each screen the ones it shows. Holds none of them; each outlives the screens.
struct AppControllers {
    AppController *app = nullptr;
    ConnectionTestController *connectionTest = nullptr;
    UpdatesController *updates = nullptr;
    SupportController *support = nullptr;
    AccountController *account = nullptr;
    OptimizationController *optimization = nullptr;
    GamingController *gaming = nullptr;
    DeviceCareController *deviceCare = nullptr;
    MonitoringController *monitoring = nullptr;
    PathToolsController *pathTools = nullptr;
    PreferencesController *preferences = nullptr;
    AssistantController *assistant = nullptr;
    ShellState *shell = nullptr;
    // The web site's base address the screens' guides open on (one trailing "/" stripped); empty: this
    // build has no site, and the guides say they are not set up.
    QString siteUrl {};
};

// The rules between the controllers, connected once by whoever composed them: each run of the application
// controller's start-up starts the update checks anew and game detection
// and settles the storage move an earlier run left under way, "Delete all app data" forgets the support
// bundle and the session reports it deleted and the failures of the storage explanations, and each change of
// the account starts its follow-ups (the monitoring switch, the weekly report, the preference exchange); the
// incidents and the path monitor's runs go to the
// account's remote window. Its start-up awaits the optimizer's and its
// ledger undoes the optimizer's entries through it; a game's start and end start and end the automatic
// boost, and the tray's "end session" ends the gaming session. Each run of the start-up starts hearing the
// network path, restores the stored path runs (the first run only) and reads the local network's devices;
// the application controller reaches the path tools for the rest. The start-up runs the preferences' loads.
// "Delete all app data" forgets the assistant's answers about what it deleted. No feature's change is passed
// on as the application controller's: each screen follows the controllers it shows.
//
// It also hands each feature controller the others it reads or acts on (the connection test, the path
// tools, the monitor, the adaptive-traffic record, the performance monitor), and hears what they ask of
// the rest: a feature's last error reaches the application controller's screens, the tools and the host
// fixes pause the background monitor around their runs, a test and a marked symptom annotate the path
// monitor's run, a kept result reads the network-stack status, a monitor check joins the history, its
// start reads start-at-login again, a check-up clears the diagnostic checks done before it and derives the
// verdict again once kept, a session shows the network overlay, and the tray's "undo all" asks the ledger.
void connectAppControllers(const AppControllers &controllers);

} // namespace lagwarden
