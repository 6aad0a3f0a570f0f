#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "services/support/app_telemetry_service.h"
#include "services/optimization/windows_helper_client.h"
#include "services/optimization/windows_traffic_policy_service.h"

namespace lagwarden {

AppController::AppController(AppServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
    // The ledger's notifications reach the screens through the controller's own.
    std::unique_ptr<FileJsonRecordStore> changesStore = std::move(_services.changesStore);
    if (!changesStore)
        changesStore = std::make_unique<FileJsonRecordStore>(
            _services.directories, QStringLiteral("changes.json"), *_services.clock);
    _changes = std::make_unique<ChangesController>(_changesHost(), std::move(changesStore), *_services.clock);
    connect(_changes.get(), &ChangesController::changed, this, [this] { _safeNotify(); });

    // The adaptive-traffic record, over the traffic policies of the one companion-service client.
    if (!_services.helper)
        _services.helper = std::make_shared<const WindowsHelperClient>();
    _adaptiveTraffic = std::make_unique<AdaptiveTrafficController>(_services.directories, *_services.clock,
        std::make_unique<WindowsTrafficPolicyService>(*_services.helper, _services.directories));
    connect(_adaptiveTraffic.get(), &AdaptiveTrafficController::changed, this, [this] { _safeNotify(); });

    // The user's test shows its progress; the background monitor's light checks run on a service of
    // their own and show none.
    connect(_services.connectionTest.get(), &ConnectionTestService::progress, this,
        [this](const ConnectionTestProgress &event) {
            _testProgress = event;
            _safeNotify();
        });

    _ensureDeviceCareMonitors();
    _watchPingMonitor();
    _watchLiveIncidents();
    _watchPathRuns();
    // Each diagnostic check as it ends, for the progress of the diagnostics and of the check-up.
    if (_services.networkDiagnostics) {
        QPointer<AppController> self(this);
        _services.networkDiagnostics->setCheckObserver([self](const DiagnosticCheckResult &check) {
            if (!self)
                return;
            self->_diagnosticChecksDone.append(check.id);
            self->_safeNotify();
        });
    }

    // The background monitor and the incidents it records.
    _constructMonitoring();
    connect(_measurements.get(), &MeasurementCoordinator::changed, this, [this] { _onMeasurementsChanged(); });

    // On the next turn of the event loop, so that whoever made the controller is listening when the
    // first notification (isLoading) goes out.
    QMetaObject::invokeMethod(
        this, [this] { detach(initialize(), QStringLiteral("initialize")); }, Qt::QueuedConnection);
}

AppController::~AppController() = default;

void AppController::_safeNotify()
{
    Q_EMIT changed();
}

void AppController::setPreviousCrash(std::optional<UncleanShutdown> crash)
{
    _previousCrash = std::move(crash);
    _safeNotify();
}

void AppController::requestOpenHome()
{
    _openHomeRequested = true;
    _safeNotify();
}

void AppController::requestOpenBoost()
{
    _openBoostRequested = true;
    _safeNotify();
}

void AppController::requestClose()
{
    if (_closeRequested)
        return;
    _closeRequested = true;
    _safeNotify();
}

QCoro::Task<void> AppController::resolveCloseRequest(bool keepRunning, bool remember)
{
    QPointer<AppController> self(this);
    _closeRequested = false;
    if (remember) {
        _persisted.closeToTray = keepRunning;
        _persisted.closeToTrayDecided = true;
        co_await _saveState();
        if (!self)
            co_return;
    }
    _safeNotify();
    if (keepRunning || !_exitApp)
        co_return;
    try {
        co_await _exitApp();
    } catch (...) {
        // Leaving the app reports nothing the user could act on.
    }
}

void AppController::toggleOverlay()
{
    _overlayVisible = !_overlayVisible;
    _safeNotify();
}

void AppController::recordSectionVisit(const QString &section)
{
    Json properties { { "section", section.toStdString() } };
    detach(_sendEvent(_services.telemetry, QStringLiteral("section.first_viewed"), std::move(properties)),
        QStringLiteral("telemetry"));
}

QCoro::Task<void> AppController::_sendEvent(AppTelemetryService *telemetry, QString name, Json properties)
{
    if (telemetry)
        co_await telemetry->event(std::move(name), std::move(properties));
}

QCoro::Task<void> AppController::_sendError(AppTelemetryService *telemetry, std::exception_ptr error, QString operation)
{
    if (!telemetry)
        co_return;
    Json context { { "operation", operation.toStdString() } };
    co_await telemetry->error(ReportedError::from(error), std::nullopt, false, std::move(context));
}

QCoro::Task<void> AppController::initialize()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        co_await _runInitialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _lastError = ReportedError::from(failure).message;
        if (_services.telemetry) {
            Json none = Json::object();
            co_await _services.telemetry->event(
                QStringLiteral("app.initialization_failed"), std::move(none), TelemetrySeverity::error);
            if (!self)
                co_return;
            co_await _sendError(_services.telemetry, failure, QStringLiteral("initialize"));
            if (!self)
                co_return;
        }
    }
    _isLoading = false;
    _safeNotify();
}

QCoro::Task<void> AppController::_runInitialize()
{
    QPointer<AppController> self(this);
    _isLoading = true;
    _lastError.reset();
    _safeNotify();

    co_await _sendEvent(_services.telemetry, QStringLiteral("app.launched"), Json::object());
    if (!self)
        co_return;

    // The host's reports of the network path are heard from here on.
    _startNetworkPathWatch();

    // Read beside the state file: the telemetry switch, the game-endpoint and machine consents and the
    // start-at-login choice (which applies itself when it arrives).
    SettingsLoads settingsLoads = _startSettingsLoads();
    // The account's state, read beside them and awaited once the screens show the loaded state.
    QCoro::Task<void> accountLoad = _loadAccountState();

    // The speed-test hero experiment applies itself whenever it is read.
    detach(_loadSpeedTestHeroExperiment(), QStringLiteral("speed-test hero experiment"));
    // So do the stored path runs.
    detach(_restorePathRuns(), QStringLiteral("path runs"));
    // A storage move that a crash left under way is finished or rolled back.
    detach(_settleInterruptedStorageMove(), QStringLiteral("storage move"));

    std::exception_ptr failure;
    try {
        if (!_stateLoaded)
            co_await _loadStateAndHistory();
    } catch (...) {
        failure = std::current_exception();
    }
    // The loads are awaited to their end even when the controller went or the state failed meanwhile: a
    // task left running unawaited would lose its failure.
    const LoadedSettings loaded = co_await _finishSettingsLoads(std::move(settingsLoads));
    if (failure) {
        co_await std::move(accountLoad);
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;

    // The change ledger, read once per run; later runs share that read.
    co_await _changes->load();
    if (!self)
        co_return;

    // The telemetry switch (forced on while beta features are on), the game-endpoint and machine consents.
    co_await _storeSettingsLoads(loaded);
    if (!self)
        co_return;

    // The recorded incidents, and the symptom marker unless one is set or cleared first.
    co_await _loadIncidents();
    if (!self)
        co_return;
    detach(_loadSymptomMarker(), QStringLiteral("symptom marker"));

    _isLoading = false;
    _safeNotify();

    co_await std::move(accountLoad);
    if (!self)
        co_return;
    // With a linked account, the account's preferences are taken over, or ours sent, unless the account's
    // first change did so already.
    if (canSyncPreferences() && !_preferencesSyncedAt)
        detach(syncProfilePreferences(), QStringLiteral("preference sync"));

    // The optimizer's start-up: the setting recommendations, then the current macOS settings reconciled
    // against the ledger, and the optimization status.
    if (_optimization.start) {
        co_await _optimization.start();
        if (!self)
            co_return;
    }

    // Without a reading of the current settings the chip would stay hidden: reconcile with none.
    if (!_changes->reconciled())
        _changes->reconcile({});

    co_await _sendEvent(_services.telemetry, QStringLiteral("app.initialized"), Json::object());
    if (!self)
        co_return;

    // Whoever composed the feature controllers starts their work here: the update checks, now and every
    // 12 hours.
    Q_EMIT initialized();

    // Known games are looked for from now on, every few seconds.
    _startGameDetection();

    // The local network's devices, read once now and again after each change of the network path.
    detach(refreshNetworkDevices(), QStringLiteral("network devices"));

    // The background monitor, when the monitoring switch is on.
    detach(_syncMonitoring(), QStringLiteral("monitoring"));

    // The weekly report, when one is due: at most once in seven days.
    co_await _maybeDeliverWeeklyReport();
    if (!self)
        co_return;

    // The start-up test, only while nothing has been measured yet.
    if (_persisted.runTestOnLaunch && _history.isEmpty())
        detach(runConnectionTest(), QStringLiteral("start-up connection test"));
}

QCoro::Task<void> AppController::_loadStateAndHistory()
{
    QPointer<AppController> self(this);
    std::exception_ptr stateFailure;
    try {
        co_await _loadState();
    } catch (...) {
        stateFailure = std::current_exception();
    }
    if (!self)
        co_return;
    // The history does not hang on the state file: left unread, the first result of the run would be
    // saved as the whole history in place of the stored one.
    std::exception_ptr historyFailure;
    try {
        co_await _loadConnectionHistory();
    } catch (...) {
        historyFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (stateFailure)
        co_await _sendError(_services.telemetry, stateFailure, QStringLiteral("load_state"));
    if (self && historyFailure)
        co_await _sendError(_services.telemetry, historyFailure, QStringLiteral("load_state"));
}

QCoro::Task<void> AppController::_loadState()
{
    QPointer<AppController> self(this);
    const std::optional<PersistedAppState> state = co_await _services.appState->load();
    if (!self)
        co_return;
    if (state) {
        _persisted = *state;
        // The power snapshot lives in its service from here on; the save writes the service's back.
        _powerPlan.adoptCpuSnapshot(_persisted.cpuPowerSnapshot);
        // The stored choice; a change of target restarts sampling when it runs.
        _services.pingMonitor->setTarget(_persisted.livePingTarget);
    }
    _stateLoaded = true;
}

PersistedAppState AppController::_gatherPersistedState() const
{
    PersistedAppState state = _persisted;
    state.cpuPowerSnapshot = _powerPlan.cpuSnapshot();
    return state;
}

QCoro::Task<void> AppController::_saveStateOrThrow()
{
    co_await _services.appState->save(_gatherPersistedState());
}

QCoro::Task<void> AppController::_saveState()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        co_await _saveStateOrThrow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        co_await _sendError(_services.telemetry, failure, QStringLiteral("save_state"));
}

} // namespace lagwarden
