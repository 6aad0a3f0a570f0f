#include "state/fix/optimization_controller.h"

#include <QScopedValueRollback>
#include <QUrl>

#include "core/async.h"
#include "core/clock.h"
#include "l10n/generated/app_localizations.h"
#include "models/assistant/ai_host_fix.h"
#include "services/account/service_exchange.h"
#include "services/fix/macos_command_service.h"
#include "services/fix/os_settings_api_client.h"
#include "services/fix/windows_helper_client.h"
#include "services/home/connection_test_service.h"
#include "services/support/app_telemetry_service.h"
#include "state/app_state_file.h"
#include "state/fix/boost_controller.h"
#include "state/fix/changes_controller.h"
#include "state/fix/upload_shaper.h"
#include "state/home/connection_test_controller.h"

namespace lagwarden {

namespace {

const QString shaperKey = QStringLiteral("shaper");
const QString uploadHogsKey = QStringLiteral("uploadHogs");
const QString dnsOperationId = QStringLiteral("macos-dns-servers");
const QStringList macosHostFixIds { QStringLiteral("macos-flush-dns"), QStringLiteral("macos-renew-dhcp"),
    dnsOperationId };

// The refusal of every system change on a platform where system optimization is unsupported.
class PlatformUnsupported : public std::runtime_error {
public:
    explicit PlatformUnsupported(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    static constexpr const char *code = "ERR_PLATFORM";
};

Json optionalText(const std::optional<QString> &text)
{
    return text ? json::string(*text) : Json(nullptr);
}

// The controller and the ledger it records into are still there after a suspension.
void requireAlive(const QPointer<OptimizationController> &self, const QPointer<ChangesController> &changes)
{
    if (!self || !changes)
        throw std::runtime_error("The app is closing.");
}

bool hasLiveEntryStartingWith(const ChangeLedger &ledger, const QString &prefix)
{
    const std::vector<ChangeEntry> &entries = ledger.entries();
    return std::any_of(entries.cbegin(), entries.cend(),
        [&](const ChangeEntry &entry) { return entry.status != ChangeStatus::undone && entry.key.startsWith(prefix); });
}

} // namespace

OptimizationServices::OptimizationServices(const Clock &clock, AppCatalog catalog)
    : clock(&clock)
    , catalog(std::move(catalog))
{
}

OptimizationServices::OptimizationServices(OptimizationServices &&) noexcept = default;
OptimizationServices &OptimizationServices::operator=(OptimizationServices &&) noexcept = default;
OptimizationServices::~OptimizationServices() = default;

OptimizationController::OptimizationController(
    OptimizationServices services, ChangesController *changes, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
    , _changes(changes)
{
    if (!_services.helper)
        _services.helper = std::make_shared<const WindowsHelperClient>();
    // Every change of the ledger brings its live sessions up to date: the first one after the load makes the
    // upload limiter and closes the sessions an earlier run left open.
    if (_changes) {
        connect(_changes, &ChangesController::changed, this, [this] { _syncChangeSessions(); });
        _changes->undoThrough(this);
    }
}

OptimizationController::~OptimizationController()
{
    if (_changes)
        _changes->forgetUndoer(this);
}

QCoro::Task<bool> OptimizationController::requestAdmin()
{
    co_return true;
}

ChangesController *OptimizationController::changes() const
{
    return _changes;
}

void OptimizationController::useConnectionTest(ConnectionTestController &connectionTest)
{
    _connectionTest = &connectionTest;
}

const PersistedAppState &OptimizationController::_state() const
{
    static const PersistedAppState defaults;
    return _services.stateFile ? _services.stateFile->value() : defaults;
}

void OptimizationController::_setPendingReview(std::optional<PendingOptimizationReview> review)
{
    if (_services.stateFile)
        _services.stateFile->update([review](PersistedAppState &state) { state.pendingOptimizationReview = review; });
}

QCoro::Task<void> OptimizationController::_saveState()
{
    if (std::shared_ptr<AppStateFile> file = _services.stateFile)
        co_await file->save();
}

void OptimizationController::_notify()
{
    _syncChangeSessions();
    Q_EMIT changed();
}

void OptimizationController::_setLastError(std::optional<QString> text)
{
    Q_EMIT lastErrorSet(std::move(text));
}

QCoro::Task<void> OptimizationController::start()
{
    QPointer<OptimizationController> self(this);
    // The service's setting recommendations, before the current settings are read.
    co_await fetchRecommendations();
    if (!self)
        co_return;
    co_await refreshElevation();
    if (!self)
        co_return;

    // The current macOS settings, reconciled against the ledger. A reading that fails is reported and
    // leaves the chip to the application controller's reconcile with none.
    std::exception_ptr detectFailure;
    try {
        co_await detectCurrentSettings();
    } catch (...) {
        detectFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (detectFailure) {
        co_await sendOperationError(_services.telemetry, detectFailure, QStringLiteral("detect_settings"));
        if (!self)
            co_return;
    }
    _recomputeStatus();
}

// Change ledger and undo

UploadShaper &OptimizationController::uploadShaper()
{
    if (!_uploadShaper) {
        const UploadShaper::UploadCapacity capacity = [this]() -> std::optional<double> {
            // The newest result's upload rate, in bits per second.
            const std::optional<ConnectionTestResult> newest
                = _connectionTest ? _connectionTest->lastResult() : std::nullopt;
            if (newest && newest->uploadMbps > 0)
                return newest->uploadMbps * 1'000'000.0;
            return std::nullopt;
        };
        _uploadShaper = std::make_unique<UploadShaper>(*_services.helper, capacity, [this] { refreshHelperStatus(); });
        connect(_uploadShaper.get(), &UploadShaper::changed, this, [this] { _notify(); });
    }
    return *_uploadShaper;
}

std::optional<double> OptimizationController::uploadLimitBitsPerSecond() const
{
    return _uploadShaper ? _uploadShaper->currentLimitBitsPerSecond() : std::nullopt;
}

bool OptimizationController::isBoostChange(const ChangeEntry &entry)
{
    return entry.sources.contains(ChangeSource::boost) || entry.sources.contains(ChangeSource::autoBoost);
}

void OptimizationController::_syncChangeSessions()
{
    // The ledger's own notification during the sync comes back here and stops.
    if (_syncingChangeSessions || !_changes || !_changes->loaded())
        return;
    const QScopedValueRollback<bool> guard(_syncingChangeSessions, true);
    const UploadShaper &shaper = uploadShaper();
    const ChangeEntry *hogs = _changes->ledger()._live(uploadHogsKey);
    const bool hogsActive = shaper.settings().alwaysLimitEnabled
        && ((shaper.running() && !shaper.capped().isEmpty()) || (hogs && isBoostChange(*hogs)));
    const LiveSessions sessions {
        { shaperKey, LiveSession { shaper.running(), ChangeSource::shaper, false, ChangeKind::session } },
        { uploadHogsKey, LiveSession { hogsActive, ChangeSource::shaper, false, ChangeKind::session } },
    };
    _changes->syncSessions(sessions);
}

void OptimizationController::_reconcileChanges()
{
    if (!_changes)
        return;
    QHash<QString, QString> readings = _macosFixValues;
    for (auto it = _detectedMacosSettings.cbegin(); it != _detectedMacosSettings.cend(); ++it)
        readings.insert(QStringLiteral("mac:") + it.key(), it.value());
    _changes->reconcile(readings);
}

QCoro::Task<std::optional<QString>> OptimizationController::undoChange(ChangeEntry entry)
{
    if (entry.key == shaperKey) {
        UploadShaper &shaper = uploadShaper();
        shaper.stop(true);
        if (shaper.running())
            co_return shaper.lastError().value_or(QStringLiteral("still_running"));
        co_return std::optional<QString>();
    }
    if (entry.key == uploadHogsKey) {
        UploadLimitSettings settings = uploadShaper().settings();
        settings.alwaysLimitEnabled = false;
        uploadShaper().updateSettings(std::move(settings));
        co_return std::optional<QString>();
    }
    if (entry.key.startsWith(QLatin1String("mac-fix:")))
        co_return co_await _undoMacosFix(std::move(entry));
    if (entry.key.startsWith(QLatin1String("mac:")))
        co_return co_await _undoMacosSetting(std::move(entry));
    // Like the other platform's "appPriorities", "connectionPriority" and "win:" entries: of no kind this
    // build can undo.
    co_return QStringLiteral("unknown_change");
}

// macOS fixes and AI host fixes

std::optional<std::tuple<MacosFixKind, QString, QString>> OptimizationController::_macosFixTarget(const QString &key)
{
    const QStringList parts = key.split(QLatin1Char(':'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("mac-fix"))
        return std::nullopt;
    const std::optional<MacosFixKind> kind = parse<MacosFixKind>(parts.at(1));
    if (!kind)
        return std::nullopt;
    return std::tuple { *kind, QUrl::fromPercentEncoding(parts.at(2).toLatin1()),
        QUrl::fromPercentEncoding(parts.at(3).toLatin1()) };
}

QCoro::Task<void> OptimizationController::detectCurrentSettings()
{
    QPointer<OptimizationController> self(this);
    QPointer<ChangesController> changes = _changes;
    MacosCommandService *commands = _services.macosCommands.get();
    MacosFixService *fix = _services.macosFix.get();
    const QHash<QString, QString> detected = co_await commands->detectSettings();
    requireAlive(self, changes);
    _detectedMacosSettings = detected;

    // The keys first: the ledger may change while the values are read.
    QStringList keys;
    for (const ChangeEntry &entry : changes->ledger().entries())
        if (entry.status != ChangeStatus::undone && entry.key.startsWith(QLatin1String("mac-fix:")))
            keys.append(entry.key);
    QHash<QString, QString> values;
    for (const QString &key : keys) {
        const auto target = _macosFixTarget(key);
        if (!target)
            continue;
        try {
            const auto [kind, location, service] = *target;
            values.insert(key, co_await fix->readValue(kind, location, service));
        } catch (const std::exception &) {
            // Another location, or a setting that cannot be read now: the reconcile leaves the entry alone.
        }
        requireAlive(self, changes);
    }
    _macosFixValues = values;
    _reconcileChanges();
    _notify();
}

QCoro::Task<MacosFixReview> OptimizationController::reviewMacosFix(MacosFixKind kind)
{
    MacosFixService *fix = _services.macosFix.get();
    co_return co_await fix->review(kind);
}

QCoro::Task<MacosFixResult> OptimizationController::applyMacosFix(MacosFixReview review)
{
    // The specified platform is macOS everywhere: only a fix, a host fix or an undo running refuses.
    if (_isApplyingMacosFix || _activeHostFix || !_changes || !_changes->undoingKeys().isEmpty())
        throw MacosStateError(QStringLiteral("The macOS fix is unavailable right now."));
    if (!review.proposed)
        throw MacosStateError(QStringLiteral("No change was proposed."));
    QPointer<OptimizationController> self(this);
    _isApplyingMacosFix = true;
    _notify();
    std::exception_ptr failure;
    MacosFixResult result;
    try {
        result = co_await _applyReviewedFix(std::move(review));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        _isApplyingMacosFix = false;
        _notify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<MacosFixResult> OptimizationController::_applyReviewedFix(MacosFixReview review)
{
    QPointer<OptimizationController> self(this);
    QPointer<ChangesController> changes = _changes;
    MacosFixService *fix = _services.macosFix.get();
    MacosCommandService *commands = _services.macosCommands.get();
    co_await changes->load();
    requireAlive(self, changes);
    if (review.kind == MacosFixKind::dns) {
        const std::optional<MacosNetworkTarget> target = co_await commands->resolveTarget(true);
        requireAlive(self, changes);
        if (!target || target->service != review.service
            || changes->ledger()._live(QStringLiteral("mac:") + dnsOperationId))
            throw MacosStateError(QStringLiteral("Resolve the existing DNS change or review DNS again."));
    }
    const QString key = review.key();
    if (const ChangeEntry *live = changes->ledger()._live(key); live && live->applied != review.current)
        throw MacosStateError(QStringLiteral("Review the existing entry in Changes first."));

    const std::optional<double> before = co_await fix->measure(review.kind);
    requireAlive(self, changes);
    if (review.kind == MacosFixKind::connection && !before)
        throw MacosStateError(QStringLiteral("Could not measure the current connection."));

    // The administrator prompt; declined, nothing is recorded.
    co_await fix->write(review.kind, review.location, review.service, review.current, *review.proposed);
    requireAlive(self, changes);
    const ChangeSource source
        = review.kind == MacosFixKind::connection ? ChangeSource::betterConnection : ChangeSource::optimizer;
    changes->record(key, ChangeKind::persistent, source, review.current, review.proposed);
    const ChangeLatency unmeasured { before, std::nullopt };
    co_await changes->recordLatency(key, unmeasured);
    requireAlive(self, changes);

    co_await detectCurrentSettings();
    requireAlive(self, changes);
    if (_macosFixValues.value(key) != *review.proposed)
        throw MacosStateError(QStringLiteral("Could not verify the new macOS network setting."));

    MacosFixResult result;
    result.before = before;
    if (review.kind == MacosFixKind::connection) {
        const std::optional<MacosNetworkTarget> target = co_await commands->resolveTarget(true);
        requireAlive(self, changes);
        if (target)
            result.activeService = target->service;
    }
    result.after = co_await fix->measure(review.kind);
    requireAlive(self, changes);
    const ChangeLatency measured { before, result.after };
    co_await changes->recordLatency(key, measured);
    co_return result;
}

QCoro::Task<std::optional<QString>> OptimizationController::_undoMacosFix(ChangeEntry entry)
{
    if (_isApplyingMacosFix || _activeHostFix)
        co_return QStringLiteral("busy");
    QPointer<OptimizationController> self(this);
    QPointer<ChangesController> changes = _changes;
    _isApplyingMacosFix = true;
    _notify();
    std::optional<QString> outcome;
    std::exception_ptr failure;
    try {
        const auto target = _macosFixTarget(entry.key);
        if (!target)
            throw MacosStateError(QStringLiteral("Unknown macOS fix: ") + entry.key);
        const auto [kind, location, service] = *target;
        MacosFixService *fix = _services.macosFix.get();
        const QString current = co_await fix->readValue(kind, location, service);
        requireAlive(self, changes);
        const std::optional<QString> expected = entry.current ? entry.current : entry.applied;
        if (entry.before && current == *entry.before) {
            outcome.reset(); // already back
        } else if (entry.before && expected && current == *expected) {
            co_await fix->write(kind, location, service, current, *entry.before);
            requireAlive(self, changes);
            const QString restored = co_await fix->readValue(kind, location, service);
            requireAlive(self, changes);
            if (restored != *entry.before)
                outcome = QStringLiteral("macOS did not report the restored setting.");
        } else {
            outcome = QStringLiteral("changed_since");
        }
    } catch (const MacosOperationCancelled &) {
        outcome = QStringLiteral("cancelled");
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        _isApplyingMacosFix = false;
        _notify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

QCoro::Task<std::optional<QString>> OptimizationController::_undoMacosSetting(ChangeEntry entry)
{
    // Like a "mac-fix:" entry: no elevated change while a fix or a host fix holds the prompt.
    if (_isApplyingMacosFix || _activeHostFix)
        co_return QStringLiteral("busy");
    QPointer<OptimizationController> self(this);
    QPointer<ChangesController> changes = _changes;
    MacosCommandService *commands = _services.macosCommands.get();
    try {
        co_await commands->restore(entry.key.mid(4), entry.before);
    } catch (const MacosOperationCancelled &) {
        co_return QStringLiteral("cancelled");
    }
    requireAlive(self, changes);
    co_await detectCurrentSettings();
    co_return std::optional<QString>();
}

bool OptimizationController::confirmsBeforeChanges() const
{
    return _state().confirmBeforeOptimization;
}

QCoro::Task<void> OptimizationController::applyHostFix(QString operationId)
{
    if (!aiHostFixOperationIds().contains(operationId) || _activeHostFix || _isOptimizing)
        co_return;
    // The specified platform is macOS everywhere.
    co_await _applyMacosHostFix(std::move(operationId));
}

QCoro::Task<void> OptimizationController::_applyMacosHostFix(QString operationId)
{
    if (_isApplyingMacosFix || !macosHostFixIds.contains(operationId) || !_changes)
        co_return;
    // The fix panel's DNS change is in force: the two would undo each other.
    if (operationId == dnsOperationId && hasLiveEntryStartingWith(_changes->ledger(), QStringLiteral("mac-fix:dns:")))
        co_return;
    QPointer<OptimizationController> self(this);
    _activeHostFix = operationId;
    _setLastError(std::nullopt);
    _notify();
    Json started { { "trigger", "ai_host_fix" }, { "operation", operationId.toStdString() } };
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("optimization.started"), std::move(started)),
        QStringLiteral("telemetry"));
    std::exception_ptr failure;
    try {
        co_await _runHostFix(operationId);
    } catch (const MacosOperationCancelled &) {
        // Declined outside the guard: ended without a message.
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _setLastError(ReportedError::from(failure).message);
        co_await sendOperationError(_services.telemetry, failure, QStringLiteral("macos_host_fix"));
        if (!self)
            co_return;
        co_await _saveState();
        if (!self)
            co_return;
    }
    _activeHostFix.reset();
    _notify();
}

QCoro::Task<void> OptimizationController::_runHostFix(QString operationId)
{
    QPointer<OptimizationController> self(this);
    QPointer<ChangesController> changes = _changes;
    const Instant startedAt = _services.clock->now();
    const Stopwatch stopwatch;
    auto captured = std::make_shared<std::optional<QString>>();
    auto cancelled = std::make_shared<bool>(false);

    Q_EMIT backgroundMonitorPauseWanted();
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    const OptimizationGuard::Step capture
        = [self, operationId, captured] { return _hostFixCapture(self, operationId, captured); };
    const OptimizationGuard::Step apply
        = [self, operationId, cancelled] { return _hostFixApply(self, operationId, cancelled); };
    const OptimizationGuard::Step rollback
        = [self, operationId, captured, cancelled] { return _hostFixRollback(self, operationId, captured, cancelled); };
    const OptimizationGuard::Check check = [self] { return _hostFixCheck(self); };
    const OptimizationOutcome outcome = co_await OptimizationGuard::run(capture, apply, rollback, check);
    requireAlive(self, changes);
    Q_EMIT backgroundMonitorResumeWanted();

    co_await detectCurrentSettings();
    requireAlive(self, changes);
    OperationEvent event;
    event.type = OperationType::optimize;
    event.startedAt = startedAt;
    if (*cancelled) {
        // A declined prompt changed nothing and rolled nothing back: the fix is recorded as cancelled, not
        // as a failed apply, and no error is set.
        OptimizationOutcome declined;
        declined.cancelled = true;
        declined.message = QStringLiteral("The administrator prompt was declined, so nothing was changed.");
        _lastOptimizationOutcome = declined;
        event.result = OperationResult::cancelled;
        event.errorMessage = declined.message;
    } else {
        _lastOptimizationOutcome = outcome;
        const bool succeeded = outcome.succeeded();
        if (!succeeded) {
            const std::optional<QString> shown = outcome.shownError();
            _setLastError(shown);
            event.errorMessage = shown;
        } else if (*captured) {
            std::vector<Json> restore { Json { { "value", captured->value().toStdString() } } };
            changes->record(QStringLiteral("mac:") + operationId, ChangeKind::persistent, ChangeSource::aiDoctor,
                *captured, _detectedMacosSettings.value(operationId), false, std::move(restore));
        }
        event.result = succeeded ? OperationResult::success : OperationResult::failure;
    }
    event.durationMs = stopwatch.elapsedMilliseconds();
    _recordOperation(std::move(event));
    co_await _saveState();
}

QCoro::Task<void> OptimizationController::_hostFixCapture(
    QPointer<OptimizationController> self, QString operationId, std::shared_ptr<std::optional<QString>> captured)
{
    if (!self)
        throw std::runtime_error("The app is closing.");
    MacosCommandService *commands = self->_services.macosCommands.get();
    *captured = co_await commands->capture(operationId);
}

QCoro::Task<void> OptimizationController::_hostFixApply(
    QPointer<OptimizationController> self, QString operationId, std::shared_ptr<bool> cancelled)
{
    if (!self)
        throw std::runtime_error("The app is closing.");
    MacosCommandService *commands = self->_services.macosCommands.get();
    try {
        co_await commands->apply(operationId);
    } catch (const MacosOperationCancelled &) {
        *cancelled = true;
        throw;
    }
}

QCoro::Task<void> OptimizationController::_hostFixRollback(QPointer<OptimizationController> self, QString operationId,
    std::shared_ptr<std::optional<QString>> captured, std::shared_ptr<bool> cancelled)
{
    // After a declined prompt nothing was changed, and a roll-back would only prompt again.
    if (*cancelled || !*captured)
        co_return;
    if (!self)
        throw std::runtime_error("The app is closing.");
    MacosCommandService *commands = self->_services.macosCommands.get();
    co_await commands->restore(operationId, *captured);
}

QCoro::Task<bool> OptimizationController::_hostFixCheck(QPointer<OptimizationController> self)
{
    if (!self)
        co_return false;
    co_return co_await self->_connectionSurvivedOptimization();
}

QCoro::Task<bool> OptimizationController::_connectionSurvivedOptimization()
{
    QPointer<OptimizationController> self(this);
    if (!_services.connectivityTest)
        co_return false;
    try {
        ConnectionTestConfig config;
        if (_services.adjustTestConfig)
            config = _services.adjustTestConfig(std::move(config));
        ConnectionTestService *tests = _services.connectivityTest.get();
        const ConnectionTestResult result = co_await tests->run(std::move(config));
        if (!self || !_connectionTest)
            co_return false;
        QPointer<ConnectionTestController> connectionTest = _connectionTest;
        QList<ConnectionTestResult> results { result };
        co_await connectionTest->appendConnectionResults(std::move(results));
        if (!self || !connectionTest)
            co_return false;
        connectionTest->recomputeHealthScore();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void OptimizationController::_recordOperation(OperationEvent event)
{
    const bool optimize = event.type == OperationType::optimize;
    const bool success = event.result == OperationResult::success;
    const bool cancelled = event.result == OperationResult::cancelled;
    Json properties { { "durationMs", event.durationMs }, { "profile", std::string(asciiNameOf(_selectedProfile())) } };
    if (event.errorCode)
        properties["errorCode"] = event.errorCode->toStdString();
    if (_services.stateFile)
        _services.stateFile->update([&event](PersistedAppState &state) {
            std::vector<OperationEvent> &timeline = state.operationTimeline;
            timeline.insert(timeline.begin(), std::move(event));
            if (timeline.size() > 100)
                timeline.resize(100);
        });
    const QString name = QString::fromLatin1(optimize ? "optimization" : "optimization_restore")
        + QString::fromLatin1(success ? ".completed"
                : cancelled           ? ".cancelled"
                                      : ".failed");
    // A declined prompt is the user's choice, not an error.
    const TelemetrySeverity severity = success || cancelled ? TelemetrySeverity::info : TelemetrySeverity::error;
    if (AppTelemetryService *telemetry = _services.telemetry)
        detach(telemetry->event(name, std::move(properties), severity), QStringLiteral("telemetry"));
}

// Optimization, boost and recommendations

ProfileType OptimizationController::_selectedProfile() const
{
    return _state().selectedProfile;
}

QCoro::Task<void> OptimizationController::fetchRecommendations()
{
    QPointer<OptimizationController> self(this);
    std::exception_ptr failure;
    if (_services.osSettings) {
        try {
            const OsSettingsResponse response = co_await _services.osSettings->fetchSettingsRecommendations();
            if (!self)
                co_return;
            _settingsProfiles = response.profiles;
            _recommendations = response.recommendations;
        } catch (const ServiceRequestError &error) {
            // A build without a service address asks nothing, so nothing failed.
            if (error.failure() != ServiceFailure::notConfigured)
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    if (failure) {
        co_await sendOperationError(_services.telemetry, failure, QStringLiteral("fetch_recommendations"));
        if (!self)
            co_return;
    }
    // The built-in profiles, without setting ids, when the service gave none.
    if (_settingsProfiles.isEmpty()) {
        for (const ProfileType type :
            { ProfileType::gaming, ProfileType::streaming, ProfileType::defaults, ProfileType::custom })
            _settingsProfiles.append(SettingsProfile { type, {} });
    }
}

QList<SettingRecommendation> OptimizationController::_activeRecommendations() const
{
    const PersistedAppState &state = _state();
    const ProfileType selected = _selectedProfile();
    QList<SettingRecommendation> active;
    if (selected == ProfileType::custom) {
        for (const SettingRecommendation &row : _recommendations) {
            if (state.customSettingIds.contains(row.id))
                active.append(row);
        }
        return active;
    }
    const auto profile = std::find_if(_settingsProfiles.cbegin(), _settingsProfiles.cend(),
        [selected](const SettingsProfile &candidate) { return candidate.type == selected; });
    if (profile == _settingsProfiles.cend() || profile->settingIds.isEmpty())
        return _recommendations;
    for (const SettingRecommendation &row : _recommendations) {
        if (profile->settingIds.contains(row.id))
            active.append(row);
    }
    return active;
}

void OptimizationController::_recomputeStatus()
{
    if (_recommendations.isEmpty() || _detectedSettings.isEmpty()) {
        _optimizationStatus = OptimizationStatus::unknown;
        return;
    }
    int counted = 0;
    int differing = 0;
    for (const SettingRecommendation &row : _activeRecommendations()) {
        const SettingState detected = _detectedSettings.value(row.id).state;
        if (detected == SettingState::unknown)
            continue;
        ++counted;
        if (detected != row.recommendedState)
            ++differing;
    }
    if (counted == 0)
        _optimizationStatus = OptimizationStatus::unknown;
    else
        _optimizationStatus = differing > 0 ? OptimizationStatus::notOptimized : OptimizationStatus::optimized;
}

bool OptimizationController::canApplySystemChanges() const
{
    const bool customWithoutSettings = _selectedProfile() == ProfileType::custom && _state().customSettingIds.isEmpty();
    return systemWritesUnlocked() && !_isOptimizing && !customWithoutSettings;
}

QCoro::Task<bool> OptimizationController::refreshElevation()
{
    // Elevation is asked for per command here, through the system's own prompt.
    co_return false;
}

BoostController &OptimizationController::boost()
{
    if (!_boost) {
        _boost = std::make_unique<BoostController>(uploadShaper(), _services.telemetry);
        connect(_boost.get(), &BoostController::changed, this, [this] { _notify(); });
    }
    return *_boost;
}

void OptimizationController::onGamingSessionStarted()
{
    // Its switch is never on here (the boost settings are never loaded), so no run starts.
    const PersistedAppState &state = _state();
    BoostController &boostController = boost();
    if (!state.pendingOptimizationReview && boostController.settings().autoBoost && state.firstUseWarningAccepted)
        detach(boostController.run(true), QStringLiteral("automatic boost"));
}

void OptimizationController::onGamingSessionEnding()
{
    detach(boost().onGameEnded(), QStringLiteral("boost game end"));
}

void OptimizationController::_refuseUnsupportedPlatform(const std::optional<QString> &source)
{
    Json properties { { "reason", "platform_unsupported" }, { "source", optionalText(source) } };
    if (AppTelemetryService *telemetry = _services.telemetry)
        detach(
            telemetry->event(QStringLiteral("optimization.blocked"), std::move(properties), TelemetrySeverity::warning),
            QStringLiteral("telemetry"));
    throw PlatformUnsupported(_services.catalog.appStringsForSystemLocale().winCmdApplyOnlyWindows());
}

QCoro::Task<void> OptimizationController::optimizeNow(
    QList<SettingRecommendation> recommendations, std::optional<QString> trigger)
{
    if (_isOptimizing)
        co_return;
    QPointer<OptimizationController> self(this);
    const Instant startedAt = _services.clock->now();
    const Stopwatch stopwatch;
    _isOptimizing = true;
    _setLastError(std::nullopt);
    _notify();
    Json started { { "profile", std::string(asciiNameOf(_selectedProfile())) }, { "trigger", optionalText(trigger) },
        { "operations", qsizetype(recommendations.size()) } };
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("optimization.started"), std::move(started)),
        QStringLiteral("telemetry"));
    std::exception_ptr failure;
    try {
        // The unlock check: system writes are unlocked only where the platform is the other one.
        if (!systemWritesUnlocked())
            _refuseUnsupportedPlatform(trigger);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString message = ReportedError::from(failure).message;
        _setLastError(message);
        OperationEvent event;
        event.type = OperationType::optimize;
        event.result = OperationResult::failure;
        event.startedAt = startedAt;
        event.durationMs = stopwatch.elapsedMilliseconds();
        event.errorCode = QString::fromLatin1(PlatformUnsupported::code);
        event.errorMessage = message;
        event.details = QStringLiteral("Command failed before diagnostic output was captured.");
        _recordOperation(std::move(event));
        co_await sendOperationError(_services.telemetry, failure, QStringLiteral("optimization"));
        if (!self)
            co_return;
        co_await _saveState();
        if (!self)
            co_return;
    }
    _recomputeStatus();
    _isOptimizing = false;
    _notify();
}

QCoro::Task<void> OptimizationController::startAdaptiveTraffic()
{
    if (_isOptimizing)
        co_return;
    try {
        if (!systemWritesUnlocked())
            _refuseUnsupportedPlatform(QStringLiteral("adaptive_traffic"));
    } catch (const PlatformUnsupported &refusal) {
        Q_EMIT adaptiveTrafficRefused(QString::fromStdString(refusal.what()));
    }
    _notify();
}

QCoro::Task<bool> OptimizationController::relaunchElevated(PendingOptimizationReview intent)
{
    QPointer<OptimizationController> self(this);
    _elevationCancelled = false;
    _setPendingReview(intent);
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("optimization.relaunch_elevated"), Json::object()),
        QStringLiteral("telemetry"));
    bool saved = static_cast<bool>(_services.stateFile);
    try {
        if (saved)
            co_await _services.stateFile->saveOrThrow();
    } catch (...) {
        saved = false;
    }
    if (!self)
        co_return false;
    if (!saved) {
        _setPendingReview(std::nullopt);
        _setLastError(QStringLiteral("Could not save your selection. Lagwarden was not relaunched."));
        _notify();
        co_return false;
    }
    // The liveness marker ends for the relaunch; no elevated relaunch can be made here, so it begins again.
    if (_services.endWatchdog)
        co_await _services.endWatchdog();
    if (!self)
        co_return false;
    if (_services.beginWatchdog)
        co_await _services.beginWatchdog();
    if (!self)
        co_return false;
    _setPendingReview(std::nullopt);
    co_await _saveState();
    if (!self)
        co_return false;
    _setLastError(
        QStringLiteral("Could not relaunch as administrator. Right-click Lagwarden and choose Run as administrator."));
    _notify();
    co_return false;
}

void OptimizationController::setHelperEnabled(bool enabled)
{
    // The companion service does not answer here, so nothing else changes.
    if (!enabled)
        uploadShaper().stop(false);
}

QCoro::Task<bool> OptimizationController::setUploadShaperEnabled(bool enabled)
{
    QPointer<OptimizationController> self(this);
    if (!enabled) {
        uploadShaper().stop(true);
        detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("shaper.switched"),
                   Json { { "on", false }, { "result", "off" } }),
            QStringLiteral("telemetry"));
        co_return true;
    }
    // The boost settings are not loaded first: "boost.json" is never read on this platform.
    const bool started = co_await uploadShaper().start(true);
    if (!self)
        co_return false;
    const char *result = started ? "on" : "needs_helper";
    detach(sendTelemetryEvent(
               _services.telemetry, QStringLiteral("shaper.switched"), Json { { "on", true }, { "result", result } }),
        QStringLiteral("telemetry"));
    // The switch took effect only when the limiter started.
    co_return started;
}

} // namespace lagwarden
