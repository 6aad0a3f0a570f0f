#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/clock.h"
#include "models/persisted_app_state.h"
#include "services/app_state_service.h"
#include "services/native_crash_watchdog.h"

namespace lagwarden {

class AppTelemetryService;

// What the entry point builds and hands to the controller; everything here lives for the whole process.
struct AppControllerInputs {
    AppTelemetryService *telemetry = nullptr;
    QString serviceBaseUrl;
    AppDirectories directories = AppDirectories::system();
    const Clock *clock = &SystemClock::shared();
    // The crash watchdog's end (deletes the liveness marker) and begin; kept for the update installer.
    std::function<QCoro::Task<void>()> endWatchdog;
    std::function<QCoro::Task<void>()> beginWatchdog;
};

// The hub of App: made once by the entry point, it owns every long-lived service, holds all the state the
// screens show and runs every user-facing operation. Screens read its fields and rebuild on changed();
// services report into it. Operations never throw into the screens: a failure becomes lastError plus a
// telemetry error naming the operation. Everything runs on the one event loop; busy flags, not locks,
// keep operations from overlapping.
class AppController : public QObject {
    Q_OBJECT
public:
    // Builds the services and starts initialize() without waiting for it.
    explicit AppController(AppControllerInputs inputs, QObject *parent = nullptr);
    ~AppController() override;

    // Loads what the screens need, then starts the background work. Never throws. Run by the
    // constructor and again by the shell's "Refresh app data" while isLoading is false.
    QCoro::Task<void> initialize();

    // Start-up flags.
    bool isLoading() const { return _isLoading; }
    bool stateLoaded() const { return _stateLoaded; }

    const std::optional<QString> &lastError() const { return _lastError; }
    const std::optional<UncleanShutdown> &previousCrash() const { return _previousCrash; }
    void setPreviousCrash(std::optional<UncleanShutdown> crash);

    // One-shot requests the shell consumes after the next frame.
    bool openHomeRequested() const { return _openHomeRequested; }
    bool openBoostRequested() const { return _openBoostRequested; }
    bool closeRequested() const { return _closeRequested; }
    bool overlayVisible() const { return _overlayVisible; }
    void requestOpenHome();
    void requestOpenBoost();
    void requestClose();
    // The shell clears a request once it has acted on it (no notification).
    void clearOpenHomeRequest() { _openHomeRequested = false; }
    void clearOpenBoostRequest() { _openBoostRequested = false; }
    void clearCloseRequest() { _closeRequested = false; }
    // The user's answer to the close question: keep running in the menu bar or quit, and whether to
    // remember it.
    QCoro::Task<void> resolveCloseRequest(bool keepRunning, bool remember);
    void toggleOverlay();
    void recordSectionVisit(const QString &section);
    bool isWindowsPlatform() const { return false; }
    bool isMacosPlatform() const { return true; }

    // Persisted preferences and records (the fields of "app-state.json").
    const PersistedAppState &persisted() const { return _persisted; }
    // Samples of the old quick-stats history, waiting to be migrated into the connection history.
    const std::vector<QuickStatsSample> &legacySpeedHistory() const { return _persisted.speedHistory; }
    bool telemetryEnabled() const { return _telemetryEnabled; }

    // How the controller ends the app when the user chooses to quit; set by the entry point.
    void setExitHandler(std::function<QCoro::Task<void>()> exitApp) { _exitApp = std::move(exitApp); }

    // -- end of areas --

Q_SIGNALS:
    // Every change of controller state; screens rebuild from the controller's fields.
    void changed();

protected:
    // The only way the controller tells its listeners.
    void _safeNotify();
    QCoro::Task<void> _loadState();
    // Writes the persisted values of this moment; throws StoreError.
    QCoro::Task<void> _saveStateOrThrow();
    // The same, with a failure reported to telemetry ("save_state"); never throws.
    QCoro::Task<void> _saveState();
    PersistedAppState _gatherPersistedState() const;

private:
    static QCoro::Task<void> _sendEvent(AppTelemetryService *telemetry, QString name, Json properties);
    static QCoro::Task<void> _sendError(AppTelemetryService *telemetry, std::exception_ptr error, QString operation);
    QCoro::Task<void> _runInitialize();

    AppControllerInputs _inputs;
    AppStateService _appStateService;

    bool _isLoading = true;
    bool _stateLoaded = false;
    std::optional<QString> _lastError;
    std::optional<UncleanShutdown> _previousCrash;
    bool _openHomeRequested = false;
    bool _openBoostRequested = false;
    bool _closeRequested = false;
    bool _overlayVisible = false;

    PersistedAppState _persisted;
    bool _telemetryEnabled = true;
    std::function<QCoro::Task<void>()> _exitApp;

    // -- end of areas --
};

} // namespace lagwarden
