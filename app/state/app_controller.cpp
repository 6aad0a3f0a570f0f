#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "services/fix/windows_helper_client.h"
#include "services/fix/windows_traffic_policy_service.h"
#include "services/support/app_telemetry_service.h"
#include "state/app_controller_services.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

namespace {

// The start-up's read of the account, when the composition lent one.
QCoro::Task<void> loadAccountWith(std::function<QCoro::Task<void>()> load)
{
    if (load)
        co_await load();
}

} // namespace

AppController::AppController(AppControllerServices services, QObject *parent)
    : QObject(parent)
    , _stateFile(services.stateFile)
    , _services(std::make_unique<AppControllerServices>(std::move(services)))
{
    // A failed save of the state file is reported where the rest is.
    _stateFile->reportTo(_services->telemetry);

    // The ledger's notifications reach the screens through the controller's own.
    std::unique_ptr<FileJsonRecordStore> changesStore = std::move(_services->changesStore);
    if (!changesStore)
        changesStore = std::make_unique<FileJsonRecordStore>(
            _services->directories, QStringLiteral("changes.json"), *_services->clock);
    _changes = std::make_unique<ChangesController>(std::move(changesStore), *_services->clock, _services->telemetry);
    connect(_changes.get(), &ChangesController::changed, this, [this] { _safeNotify(); });

    // The adaptive-traffic record, over the traffic policies of the one companion-service client.
    if (!_services->helper)
        _services->helper = std::make_shared<const WindowsHelperClient>();
    _adaptiveTraffic = std::make_unique<AdaptiveTrafficController>(_services->directories, *_services->clock,
        std::make_unique<WindowsTrafficPolicyService>(*_services->helper, _services->directories));
    connect(_adaptiveTraffic.get(), &AdaptiveTrafficController::changed, this, [this] { _safeNotify(); });

    _ensurePerformanceMonitor();
    _watchPingMonitor();

    // The screens say what a measurement waits for; the monitoring controller holds the monitor meanwhile.
    connect(_measurements.get(), &MeasurementCoordinator::changed, this, [this] { _safeNotify(); });

    // On the next turn of the event loop, so that whoever made the controller is listening when the
    // first notification (isLoading) goes out.
    QMetaObject::invokeMethod(
        this, [this] { detach(initialize(), QStringLiteral("initialize")); }, Qt::QueuedConnection);
}

AppController::~AppController() = default;

const Clock &AppController::clock() const
{
    return *_services->clock;
}

const AppCatalog &AppController::catalog() const
{
    return _services->catalog;
}

const HostPlatform &AppController::hostPlatform() const
{
    return _services->host;
}

PingMonitorService &AppController::pingMonitor() const
{
    return *_services->pingMonitor;
}

PerformanceMonitor &AppController::performanceMonitor() const
{
    return *_services->performanceMonitor;
}

bool AppController::openUrl(const QUrl &url) const
{
    return _services->openUrl && _services->openUrl(url);
}

void AppController::setOptimization(OptimizationController *optimization)
{
    _optimization = optimization;
}

void AppController::setPathTools(PathToolsController *pathTools)
{
    _pathTools = pathTools;
    // The check-up's progress counts the diagnostic checks.
    connect(pathTools, &PathToolsController::diagnosticCheckEnded, this, [this] { _safeNotify(); });
}

const QStringList &AppController::diagnosticChecksDone() const
{
    static const QStringList none;
    return _pathTools ? _pathTools->diagnosticChecksDone() : none;
}

void AppController::showLastError(std::optional<QString> text)
{
    _lastError = std::move(text);
    _safeNotify();
}

void AppController::readNetworkStackStatus(Instant resultTime)
{
    // The system keeps no network-stack status a program can read on macOS.
    Q_UNUSED(resultTime);
}

void AppController::_safeNotify()
{
    Q_EMIT changed();
}

void AppController::setPreviousCrash(std::optional<UncleanShutdown> crash)
{
    _previousCrash = std::move(crash);
    _safeNotify();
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
        if (_services->telemetry) {
            Json none = Json::object();
            co_await _services->telemetry->event(
                QStringLiteral("app.initialization_failed"), std::move(none), TelemetrySeverity::error);
            if (!self)
                co_return;
            co_await sendOperationError(_services->telemetry, failure, QStringLiteral("initialize"));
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

    // Not awaited, nor is "app.initialized": a report waits for the installation identity, and so for the
    // platform's secure store, which may sit on an unlock prompt nobody sees.
    detach(sendTelemetryEvent(_services->telemetry, QStringLiteral("app.launched"), Json::object()),
        QStringLiteral("telemetry"));

    // The host's reports of the network path are heard from here on, and the stored path runs apply
    // themselves whenever they are read.
    Q_EMIT launched();

    // Read beside the state file: the telemetry switch, the machine consents and the start-at-login choice
    // (which applies itself when it arrives).
    std::optional<PreferencesController::SettingsLoads> preferenceLoads;
    if (_preferences)
        preferenceLoads = _preferences->startSettingsLoads();
    // The account's state, read beside them and awaited once the screens show the loaded state.
    QCoro::Task<void> accountLoad = loadAccountWith(_services->loadAccountState);

    // The speed-test hero experiment applies itself whenever it is read.
    detach(_connectionTest->loadSpeedTestHeroExperiment(), QStringLiteral("speed-test hero experiment"));
    // A storage move that a crash left under way is finished or rolled back.
    Q_EMIT initializing();

    std::exception_ptr failure;
    try {
        if (!_stateLoaded)
            co_await _loadStateAndHistory();
    } catch (...) {
        failure = std::current_exception();
    }
    // The loads are awaited to their end even when the controller went or the state failed meanwhile: a
    // task left running unawaited would lose its failure.
    std::optional<PreferencesController::LoadedSettings> preferencesLoaded;
    std::exception_ptr loadFailure;
    try {
        if (preferenceLoads)
            preferencesLoaded = co_await PreferencesController::finishSettingsLoads(std::move(*preferenceLoads));
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure)
        std::rethrow_exception(loadFailure);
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

    // The telemetry switch (forced on while beta features are on) and the machine consents.
    if (QPointer<PreferencesController> preferences = _preferences; preferences && preferencesLoaded) {
        co_await preferences->storeSettingsLoads(*preferencesLoaded);
        if (!self)
            co_return;
    }

    // The recorded incidents, and the symptom marker unless one is set or cleared first.
    if (_monitoring) {
        QPointer<MonitoringController> monitoring = _monitoring;
        co_await monitoring->loadIncidents();
        if (!self)
            co_return;
        if (monitoring)
            detach(monitoring->loadSymptomMarker(), QStringLiteral("symptom marker"));
    }

    _isLoading = false;
    _safeNotify();

    // The background monitor, when the monitoring switch is on. Not behind the account's read, which
    // waits for the installation identity: a switch that shows "on" has its monitor running.
    if (_monitoring)
        detach(_monitoring->syncMonitoring(), QStringLiteral("monitoring"));

    co_await std::move(accountLoad);
    if (!self)
        co_return;
    // With a linked account, the account's preferences are taken over, or ours sent, unless the account's
    // first change did so already.
    if (_preferences && _preferences->canSyncPreferences() && !_preferences->preferencesSyncedAt())
        detach(_preferences->syncProfilePreferences(), QStringLiteral("preference sync"));

    // The optimizer's start-up: the setting recommendations, then the current macOS settings reconciled
    // against the ledger, and the optimization status.
    if (QPointer<OptimizationController> optimization = _optimization) {
        co_await optimization->start();
        if (!self)
            co_return;
    }

    // Without a reading of the current settings the chip would stay hidden: reconcile with none.
    if (!_changes->reconciled())
        _changes->reconcile({});

    detach(sendTelemetryEvent(_services->telemetry, QStringLiteral("app.initialized"), Json::object()),
        QStringLiteral("telemetry"));

    // Whoever composed the feature controllers starts their work here: the update checks, now and every
    // 12 hours, game detection, every few seconds, and the local network's devices, read once now and again
    // after each change of the network path.
    Q_EMIT initialized();

    // The weekly report, when one is due: at most once in seven days, now and while the program runs.
    _connectionTest->startWeeklyReportChecks();
    co_await _connectionTest->maybeDeliverWeeklyReport();
    if (!self)
        co_return;

    // The start-up test, only while nothing has been measured yet.
    if (_stateFile->value().runTestOnLaunch && _connectionTest->history().isEmpty())
        detach(_connectionTest->runConnectionTest(), QStringLiteral("start-up connection test"));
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
        co_await _connectionTest->loadConnectionHistory();
    } catch (...) {
        historyFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (stateFailure)
        co_await sendOperationError(_services->telemetry, stateFailure, QStringLiteral("load_state"));
    if (self && historyFailure)
        co_await sendOperationError(_services->telemetry, historyFailure, QStringLiteral("load_state"));
}

QCoro::Task<void> AppController::_loadState()
{
    QPointer<AppController> self(this);
    std::shared_ptr<AppStateFile> file = _stateFile;
    const bool found = co_await file->load();
    if (!self)
        co_return;
    if (found) {
        // The power snapshot lives in its service from here on: the file keeps the one it adopted.
        _powerPlan.adoptCpuSnapshot(file->value().cpuPowerSnapshot);
        file->update([this](PersistedAppState &state) { state.cpuPowerSnapshot = _powerPlan.cpuSnapshot(); });
        // The stored choice; a change of target restarts sampling when it runs.
        _services->pingMonitor->setTarget(file->value().livePingTarget);
    }
    _stateLoaded = true;
}

QCoro::Task<void> AppController::_saveStateOrThrow()
{
    return _stateFile->saveOrThrow();
}

void AppController::setPreferences(PreferencesController *preferences)
{
    _preferences = preferences;
}

QCoro::Task<void> AppController::_saveState()
{
    return _stateFile->save();
}

} // namespace lagwarden
