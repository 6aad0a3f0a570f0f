#include "state/app_controller.h"

#include <QUrl>

#include "models/assistant/ai_host_fix.h"
#include "services/support/app_telemetry_service.h"
#include "services/optimization/macos_command_service.h"

namespace lagwarden {

namespace {

const QString dnsOperationId = QStringLiteral("macos-dns-servers");
const QStringList macosHostFixIds { QStringLiteral("macos-flush-dns"), QStringLiteral("macos-renew-dhcp"),
    dnsOperationId };

void requireAlive(const QPointer<AppController> &self)
{
    if (!self)
        throw std::runtime_error("The app is closing.");
}

bool hasLiveEntryStartingWith(const ChangeLedger &ledger, const QString &prefix)
{
    const std::vector<ChangeEntry> &entries = ledger.entries();
    return std::any_of(entries.cbegin(), entries.cend(),
        [&](const ChangeEntry &entry) { return entry.status != ChangeStatus::undone && entry.key.startsWith(prefix); });
}

} // namespace

std::optional<std::tuple<MacosFixKind, QString, QString>> AppController::_macosFixTarget(const QString &key)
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

QCoro::Task<void> AppController::detectCurrentSettings()
{
    QPointer<AppController> self(this);
    MacosCommandService *commands = _services.macosCommands.get();
    MacosFixService *fix = _services.macosFix.get();
    const QHash<QString, QString> detected = co_await commands->detectSettings();
    requireAlive(self);
    _detectedMacosSettings = detected;

    // The keys first: the ledger may change while the values are read.
    QStringList keys;
    for (const ChangeEntry &entry : _changes->ledger().entries())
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
        requireAlive(self);
    }
    _macosFixValues = values;
    _reconcileChanges();
    _safeNotify();
}

QCoro::Task<MacosFixReview> AppController::reviewMacosFix(MacosFixKind kind)
{
    MacosFixService *fix = _services.macosFix.get();
    co_return co_await fix->review(kind);
}

QCoro::Task<MacosFixResult> AppController::applyMacosFix(MacosFixReview review)
{
    if (!isMacosPlatform() || _isApplyingMacosFix || _activeHostFix || !_changes->undoingKeys().isEmpty())
        throw MacosStateError(QStringLiteral("The macOS fix is unavailable right now."));
    if (!review.proposed)
        throw MacosStateError(QStringLiteral("No change was proposed."));
    QPointer<AppController> self(this);
    _isApplyingMacosFix = true;
    _safeNotify();
    std::exception_ptr failure;
    MacosFixResult result;
    try {
        result = co_await _applyReviewedFix(std::move(review));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        _isApplyingMacosFix = false;
        _safeNotify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<MacosFixResult> AppController::_applyReviewedFix(MacosFixReview review)
{
    QPointer<AppController> self(this);
    MacosFixService *fix = _services.macosFix.get();
    MacosCommandService *commands = _services.macosCommands.get();
    co_await _changes->load();
    requireAlive(self);
    if (review.kind == MacosFixKind::dns) {
        const std::optional<MacosNetworkTarget> target = co_await commands->resolveTarget(true);
        requireAlive(self);
        if (!target || target->service != review.service
            || _changes->ledger()._live(QStringLiteral("mac:") + dnsOperationId))
            throw MacosStateError(QStringLiteral("Resolve the existing DNS change or review DNS again."));
    }
    const QString key = review.key();
    if (const ChangeEntry *live = _changes->ledger()._live(key); live && live->applied != review.current)
        throw MacosStateError(QStringLiteral("Review the existing entry in Changes first."));

    const std::optional<double> before = co_await fix->measure(review.kind);
    requireAlive(self);
    if (review.kind == MacosFixKind::connection && !before)
        throw MacosStateError(QStringLiteral("Could not measure the current connection."));

    // The administrator prompt; declined, nothing is recorded.
    co_await fix->write(review.kind, review.location, review.service, review.current, *review.proposed);
    requireAlive(self);
    const ChangeSource source
        = review.kind == MacosFixKind::connection ? ChangeSource::betterConnection : ChangeSource::optimizer;
    _changes->record(key, ChangeKind::persistent, source, review.current, review.proposed);
    const ChangeLatency unmeasured { before, std::nullopt };
    co_await _changes->recordLatency(key, unmeasured);
    requireAlive(self);

    co_await detectCurrentSettings();
    requireAlive(self);
    if (_macosFixValues.value(key) != *review.proposed)
        throw MacosStateError(QStringLiteral("Could not verify the new macOS network setting."));

    MacosFixResult result;
    result.before = before;
    if (review.kind == MacosFixKind::connection) {
        const std::optional<MacosNetworkTarget> target = co_await commands->resolveTarget(true);
        requireAlive(self);
        if (target)
            result.activeService = target->service;
    }
    result.after = co_await fix->measure(review.kind);
    requireAlive(self);
    const ChangeLatency measured { before, result.after };
    co_await _changes->recordLatency(key, measured);
    co_return result;
}

QCoro::Task<std::optional<QString>> AppController::_undoMacosFix(ChangeEntry entry)
{
    if (_isApplyingMacosFix || _activeHostFix)
        co_return QStringLiteral("busy");
    QPointer<AppController> self(this);
    _isApplyingMacosFix = true;
    _safeNotify();
    std::optional<QString> outcome;
    std::exception_ptr failure;
    try {
        const auto target = _macosFixTarget(entry.key);
        if (!target)
            throw MacosStateError(QStringLiteral("Unknown macOS fix: ") + entry.key);
        const auto [kind, location, service] = *target;
        MacosFixService *fix = _services.macosFix.get();
        const QString current = co_await fix->readValue(kind, location, service);
        requireAlive(self);
        const std::optional<QString> expected = entry.current ? entry.current : entry.applied;
        if (entry.before && current == *entry.before) {
            outcome.reset(); // already back
        } else if (entry.before && expected && current == *expected) {
            co_await fix->write(kind, location, service, current, *entry.before);
            requireAlive(self);
            const QString restored = co_await fix->readValue(kind, location, service);
            requireAlive(self);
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
        _safeNotify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

QCoro::Task<std::optional<QString>> AppController::_undoMacosSetting(ChangeEntry entry)
{
    // Like a "mac-fix:" entry: no elevated change while a fix or a host fix holds the prompt.
    if (_isApplyingMacosFix || _activeHostFix)
        co_return QStringLiteral("busy");
    QPointer<AppController> self(this);
    MacosCommandService *commands = _services.macosCommands.get();
    try {
        co_await commands->restore(entry.key.mid(4), entry.before);
    } catch (const MacosOperationCancelled &) {
        co_return QStringLiteral("cancelled");
    }
    requireAlive(self);
    co_await detectCurrentSettings();
    co_return std::optional<QString>();
}

QCoro::Task<void> AppController::applyHostFix(QString operationId)
{
    if (!aiHostFixOperationIds().contains(operationId) || _activeHostFix || _isOptimizing)
        co_return;
    if (isMacosPlatform())
        co_await _applyMacosHostFix(std::move(operationId));
}

QCoro::Task<void> AppController::_applyMacosHostFix(QString operationId)
{
    if (_isApplyingMacosFix || !macosHostFixIds.contains(operationId))
        co_return;
    // The fix panel's DNS change is in force: the two would undo each other.
    if (operationId == dnsOperationId && hasLiveEntryStartingWith(_changes->ledger(), QStringLiteral("mac-fix:dns:")))
        co_return;
    QPointer<AppController> self(this);
    _activeHostFix = operationId;
    _lastError.reset();
    _safeNotify();
    Json started { { "trigger", "ai_host_fix" }, { "operation", operationId.toStdString() } };
    detach(_sendEvent(_services.telemetry, QStringLiteral("optimization.started"), std::move(started)),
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
        _lastError = ReportedError::from(failure).message;
        co_await _sendError(_services.telemetry, failure, QStringLiteral("macos_host_fix"));
        if (!self)
            co_return;
        co_await _saveState();
        if (!self)
            co_return;
    }
    _activeHostFix.reset();
    _safeNotify();
}

QCoro::Task<void> AppController::_runHostFix(QString operationId)
{
    QPointer<AppController> self(this);
    const Instant startedAt = _services.clock->now();
    const Stopwatch stopwatch;
    auto captured = std::make_shared<std::optional<QString>>();
    auto cancelled = std::make_shared<bool>(false);

    suspendBackgroundMonitor();
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    const OptimizationGuard::Step capture
        = [self, operationId, captured] { return _hostFixCapture(self, operationId, captured); };
    const OptimizationGuard::Step apply
        = [self, operationId, cancelled] { return _hostFixApply(self, operationId, cancelled); };
    const OptimizationGuard::Step rollback
        = [self, operationId, captured, cancelled] { return _hostFixRollback(self, operationId, captured, cancelled); };
    const OptimizationGuard::Check check = [self] { return _hostFixCheck(self); };
    const OptimizationOutcome outcome = co_await OptimizationGuard::run(capture, apply, rollback, check);
    requireAlive(self);
    resumeBackgroundMonitor();

    co_await detectCurrentSettings();
    requireAlive(self);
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
            _lastError = outcome.shownError();
            event.errorMessage = _lastError;
        } else if (*captured) {
            std::vector<Json> restore { Json { { "value", captured->value().toStdString() } } };
            _changes->record(QStringLiteral("mac:") + operationId, ChangeKind::persistent, ChangeSource::aiDoctor,
                *captured, _detectedMacosSettings.value(operationId), false, std::move(restore));
        }
        event.result = succeeded ? OperationResult::success : OperationResult::failure;
    }
    event.durationMs = stopwatch.elapsedMilliseconds();
    _recordOperation(std::move(event));
    co_await _saveState();
}

QCoro::Task<void> AppController::_hostFixCapture(
    QPointer<AppController> self, QString operationId, std::shared_ptr<std::optional<QString>> captured)
{
    requireAlive(self);
    MacosCommandService *commands = self->_services.macosCommands.get();
    *captured = co_await commands->capture(operationId);
}

QCoro::Task<void> AppController::_hostFixApply(
    QPointer<AppController> self, QString operationId, std::shared_ptr<bool> cancelled)
{
    requireAlive(self);
    MacosCommandService *commands = self->_services.macosCommands.get();
    try {
        co_await commands->apply(operationId);
    } catch (const MacosOperationCancelled &) {
        *cancelled = true;
        throw;
    }
}

QCoro::Task<void> AppController::_hostFixRollback(QPointer<AppController> self, QString operationId,
    std::shared_ptr<std::optional<QString>> captured, std::shared_ptr<bool> cancelled)
{
    // After a declined prompt nothing was changed, and a roll-back would only prompt again.
    if (*cancelled || !*captured)
        co_return;
    requireAlive(self);
    MacosCommandService *commands = self->_services.macosCommands.get();
    co_await commands->restore(operationId, *captured);
}

QCoro::Task<bool> AppController::_hostFixCheck(QPointer<AppController> self)
{
    if (!self)
        co_return false;
    co_return co_await self->_connectionSurvivedOptimization();
}

QCoro::Task<bool> AppController::_connectionSurvivedOptimization()
{
    QPointer<AppController> self(this);
    try {
        ConnectionTestConfig config = _adjusted(ConnectionTestConfig {});
        ConnectionTestService *tests = _services.optimizationTest.get();
        const ConnectionTestResult result = co_await tests->run(std::move(config));
        requireAlive(self);
        QList<ConnectionTestResult> results { result };
        co_await _appendConnectionResults(std::move(results));
        requireAlive(self);
        _recomputeHealthScore();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void AppController::_recordOperation(OperationEvent event)
{
    const bool optimize = event.type == OperationType::optimize;
    const bool success = event.result == OperationResult::success;
    const bool cancelled = event.result == OperationResult::cancelled;
    Json properties { { "durationMs", event.durationMs },
        { "profile", std::string(asciiNameOf(_persisted.selectedProfile)) } };
    if (event.errorCode)
        properties["errorCode"] = event.errorCode->toStdString();
    std::vector<OperationEvent> &timeline = _persisted.operationTimeline;
    timeline.insert(timeline.begin(), std::move(event));
    if (timeline.size() > 100)
        timeline.resize(100);
    const QString name = QString::fromLatin1(optimize ? "optimization" : "optimization_restore")
        + QString::fromLatin1(success ? ".completed"
                : cancelled           ? ".cancelled"
                                      : ".failed");
    // A declined prompt is the user's choice, not an error.
    const TelemetrySeverity severity = success || cancelled ? TelemetrySeverity::info : TelemetrySeverity::error;
    if (AppTelemetryService *telemetry = _services.telemetry)
        detach(telemetry->event(name, std::move(properties), severity), QStringLiteral("telemetry"));
}

} // namespace lagwarden
