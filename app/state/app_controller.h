#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "models/app/persisted_app_state.h"
#include "services/fix/power_plan_service.h"
#include "services/platform/platform_capabilities.h"
#include "services/support/native_crash_watchdog.h"
#include "state/app_state_file.h"
#include "state/fix/adaptive_traffic_controller.h"
#include "state/fix/changes_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/measurement_coordinator.h"

namespace lagwarden {

class AppCatalog;
struct AppControllerServices;
class Clock;
struct LocalDataClearing;
class PerformanceMonitor;
class PingMonitorService;
struct SupportBundleInputs;
class MonitoringController;
class OptimizationController;
class PathToolsController;
class PreferencesController;

// The application controller: made once by the entry point beside the feature controllers, it runs each
// start-up and loads the state file ("app-state.json"), whose owner (AppStateFile) each feature controller
// that keeps records there holds too. It holds what no feature owns: the last error, the change ledger,
// the line the loaded measurements take turns on and "Delete all app data".
// Screens read its fields and rebuild on changed(). Operations never throw into the screens: a failure
// becomes lastError plus a telemetry error naming the operation. Everything runs on the one event loop.
class AppController : public QObject {
    Q_OBJECT
public:
    // Takes over its slice of the composed services and starts initialize() without waiting for it.
    explicit AppController(AppControllerServices services, QObject *parent = nullptr);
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

    bool isWindowsPlatform() const { return false; }
    bool isMacosPlatform() const { return true; }

    // Persisted preferences and records (the fields of "app-state.json").
    const PersistedAppState &persisted() const { return _stateFile->value(); }
    // Samples of the old quick-stats history, waiting to be migrated into the connection history.
    const std::vector<QuickStatsSample> &legacySpeedHistory() const { return _stateFile->value().speedHistory; }

    // The feature controllers beside this one, each set once by whoever composed them (the entry point and
    // connectAppControllers). The start-up runs their loads (the preferences', the monitor's, the path
    // runs') and the optimizer's start, a test marks the path monitor's run and "Delete all app data"
    // clears their records. Without one, nothing of its area runs. The connection-test controller is handed over
    // before the first start-up and outlives this controller.
    void useConnectionTest(ConnectionTestController &connectionTest);
    ConnectionTestController &connectionTest() const { return *_connectionTest; }
    void setOptimization(OptimizationController *optimization);
    void setPathTools(PathToolsController *pathTools);
    void setMonitoring(MonitoringController *monitoring);
    void setPreferences(PreferencesController *preferences);
    // A light check of the background monitor: it joins the adaptive-traffic record and the connection
    // history, and the health score follows.
    void recordMonitorCheck(const ConnectionTestResult &result);

    // "Delete all app data": every record of measurements and of what was observed on this device, in
    // memory and on disk (the files are listed in localDataFiles), and what Home shows from them. The
    // change ledger, the preferences, the consents and the installation identity stay, and so does the
    // background monitor's schedule, so that no check starts at once. Gives the kinds of record that could
    // not be cleared (their failures are in lastError too); never throws.
    QCoro::Task<LocalDataClearing> clearLocalHistory();

    // Home
    // The clock the controller reads "now" from; Home takes the time it was first opened from it too.
    const Clock &clock() const;
    // The texts of code without a screen, in the user's language (notifications, the menu-bar status,
    // the platform's capability labels).
    const AppCatalog &catalog() const;
    // The system the screens name; where it lacks the macOS tools, the features built on them are shown
    // as unavailable rather than offered.
    const HostPlatform &hostPlatform() const;

    // Change ledger and undo
    // The one changes controller; its notifications reach the controller's listeners.
    ChangesController &changes() { return *_changes; }
    const ChangesController &changes() const { return *_changes; }

    // Desktop shell
    // What the header's changes chip shows; hidden until the ledger has been reconciled once.
    ChangesChipState changesChipState() const;
    // The address the live ping samples ("8.8.8.8" or "1.1.1.1"), kept in the state file.
    const QString &livePingTarget() const { return _stateFile->value().livePingTarget; }
    // Takes only the two public resolvers and ignores anything else; a new one retargets the ping
    // monitor, is announced and saved. Completes when saved; never throws.
    QCoro::Task<void> setLivePingTarget(QString address);
    // The one ping monitor of the live views; each view holds it by its owner tag while it is shown.
    PingMonitorService &pingMonitor() const;

    // After each connection test: the system's network-stack status, which cannot be read on macOS.
    void readNetworkStackStatus(Instant resultTime);
    // The path tools' diagnostic checks that have ended since the check-up started, for its progress.
    const QStringList &diagnosticChecksDone() const;

    // The program's one performance monitor: the performance view claims it.
    PerformanceMonitor &performanceMonitor() const;

    // The optimizer's record in the state file, which the optimization controller adds to: newest first, at
    // most 100.
    const std::vector<OperationEvent> &operationTimeline() const { return _stateFile->value().operationTimeline; }

    // The loaded measurements take turns through it: which one holds the line, and which waits for what.
    // The monitoring controller takes its light checks' turns on it too.
    const MeasurementCoordinator &measurements() const { return *_measurements; }
    MeasurementCoordinator &measurements() { return *_measurements; }
    // What a measurement of `kind` the user started waits for before it can start; none when it runs or
    // was not asked for. The screens say so while it waits.
    std::optional<LoadedMeasurement> measurementWaitingFor(LoadedMeasurement kind) const
    {
        return _measurements->waitingFor(kind);
    }

    // The adaptive-traffic record: every test and background check joins its baseline.
    AdaptiveTrafficController &adaptiveTraffic() { return *_adaptiveTraffic; }
    const AdaptiveTrafficController &adaptiveTraffic() const { return *_adaptiveTraffic; }
    // Keeps the stored processor power snapshot from load to save.
    const PowerPlanService &powerPlan() const { return _powerPlan; }

    // Opens a web address, or a file given as a file address, with the system's default handler; false when
    // the system did not take it or nothing can open here.
    bool openUrl(const QUrl &url) const;

    // The last error, which the support controller reports and replaces, and the crash notice
    // The text the next bundle reports as its last error (the crash offer describes the unclean exit).
    void setLastError(QString text);
    // A feature's error for the screens; none clears it. Tells this controller's listeners.
    void showLastError(std::optional<QString> text);
    // The crash notice was offered: it does not come back in this run.
    void acknowledgePreviousCrash();
    // The app at this moment as a support bundle reports it, with `lastError` as its error.
    SupportBundleInputs supportBundleInputs(QString lastError) const;

    // -- end of areas --

Q_SIGNALS:
    // Every change of controller state; screens rebuild from the controller's fields.
    void changed();
    // A run of initialize has loaded what the screens need and sent "app.initialized", and its background
    // work starts: at start-up and again after each refresh. The update checks start on it.
    void initialized();
    // "Delete all app data" has swept the data folder's records, the support bundles among them.
    void localRecordsCleared();
    // A run of initialize starts, before the state file is read: at start-up and again with each refresh.
    // The storage move an earlier run left under way is settled on it.
    void initializing();
    // A run of initialize has begun ("app.launched" is sent): the host's reports of the network path are
    // heard from here on, and the stored path runs are restored.
    void launched();

protected:
    // The only way the controller tells its listeners.
    void _safeNotify();
    QCoro::Task<void> _loadState();
    // Writes the persisted values of this moment; throws StoreError.
    QCoro::Task<void> _saveStateOrThrow();
    // The same, with a failure reported to telemetry ("save_state"); never throws.
    QCoro::Task<void> _saveState();

private:
    QCoro::Task<void> _runInitialize();
    // The state file, until it has loaded once, and the connection history, whatever became of the state
    // file. Reports each failure ("load_state").
    QCoro::Task<void> _loadStateAndHistory();

    bool _isLoading = true;
    bool _stateLoaded = false;
    std::optional<QString> _lastError;
    std::optional<UncleanShutdown> _previousCrash;

    // "app-state.json", shared with the feature controllers that keep records there.
    std::shared_ptr<AppStateFile> _stateFile;

    // Preferences and consents: the preferences controller, whose loads run beside the state file.
    QPointer<PreferencesController> _preferences;

    // Connection test and results
    // The newest result; none before the connection-test controller was handed over, or after it went.
    std::optional<ConnectionTestResult> _newestResult() const
    {
        return _connectionTest ? _connectionTest->lastResult() : std::nullopt;
    }
    // "Delete all app data" after the history's clear, in its turn; `historyFailure` is why the history
    // file could not be cleared.
    QCoro::Task<void> _clearRecordsInTurn(
        std::shared_ptr<LocalDataClearing> clearing, std::optional<QString> historyFailure);
    static QCoro::Task<void> _clearRecordsOf(QPointer<AppController> self, std::shared_ptr<LocalDataClearing> clearing,
        std::optional<QString> historyFailure);
    // Made by the entry point; outlives this controller.
    QPointer<ConnectionTestController> _connectionTest;

    // Change ledger and undo
    std::unique_ptr<ChangesController> _changes;
    QPointer<OptimizationController> _optimization;

    PowerPlanService _powerPlan;
    std::unique_ptr<AdaptiveTrafficController> _adaptiveTraffic;

    // Desktop shell
    // Reports each way the ping monitor stopped by itself once per run.
    void _watchPingMonitor();
    QSet<QString> _reportedPingStops;

    // Device care: performance
    // Makes the stand-in performance monitor when none was given.
    void _ensurePerformanceMonitor();

    // Monitoring: the controller beside this one, and the line every loaded measurement takes turns on.
    // A light check of the monitor joins the history, and the health score follows.
    QCoro::Task<void> _recordMonitorCheck(ConnectionTestResult result);
    QPointer<MonitoringController> _monitoring;
    std::unique_ptr<MeasurementCoordinator> _measurements = std::make_unique<MeasurementCoordinator>();

    // Path tools and the network picture
    QPointer<PathToolsController> _pathTools;

    // -- end of areas --

    // The controller's slice of the composed services. Last, so that it goes first: a service that ends its
    // work as it goes finds the state it reports into still whole.
    std::unique_ptr<AppControllerServices> _services;
};

} // namespace lagwarden
