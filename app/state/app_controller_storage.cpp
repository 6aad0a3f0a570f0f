#include <QCborMap>
#include <QDir>
#include <QHash>
#include <QPointer>

#include "services/support/app_telemetry_service.h"
#include "services/platform/file_revealer.h"
#include "services/storage/storage_assessment_policy.h"
#include "services/storage/storage_explanation_service.h"
#include "services/storage/storage_insight_service.h"
#include "state/app_controller.h"

namespace lagwarden {

namespace {

QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StorageExplanationError &error) {
        return error.message();
    } catch (...) {
        return ReportedError::from(std::current_exception()).message;
    }
}

} // namespace

bool AppController::supportsStorageInsight() const
{
    return _services.storageInsight->isSupported();
}

std::optional<StorageFinding> AppController::_currentFinding(const StorageFinding &finding) const
{
    // A finding from elsewhere (an edited state file, an old screen) could name any folder: the services
    // act only on what the current scan found.
    if (!_persisted.lastStorageInsight)
        return std::nullopt;
    for (const StorageFinding &held : _persisted.lastStorageInsight->findings)
        if (held.path == finding.path && held.category == finding.category && held.safety == finding.safety)
            return held;
    return std::nullopt;
}

QCoro::Task<void> AppController::inspectStorage(bool deep)
{
    if (_isStorageBusy || !supportsStorageInsight())
        co_return;
    QPointer<AppController> self(this);
    _isStorageBusy = true;
    _storageScanCancelRequested = false;
    _safeNotify();

    const std::optional<StorageInsight> previous = _persisted.lastStorageInsight;
    std::exception_ptr failure;
    try {
        std::function<bool()> isCancelled = [self] { return self && self->_storageScanCancelRequested; };
        StorageInsight insight = co_await _services.storageInsight->inspect(deep, std::move(isCancelled));
        if (!self)
            co_return;
        _persisted.lastStorageInsight = _withCarriedExplanations(std::move(insight), previous);
        co_await _saveStateOrThrow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _persisted.lastStorageInsight = previous;
        _lastError = QStringLiteral("Storage could not be inspected: ") + failureText(failure);
    }
    _isStorageBusy = false;
    _storageScanCancelRequested = false;
    _safeNotify();
}

void AppController::cancelStorageScan()
{
    if (!_isStorageBusy)
        return;
    _storageScanCancelRequested = true;
    _safeNotify();
}

StorageInsight AppController::_withCarriedExplanations(
    StorageInsight insight, const std::optional<StorageInsight> &previous) const
{
    // The explanations of the previous scan that are still current go to the diagnostics that have their key.
    const Instant now = _services.clock->now();
    QHash<QString, StorageAiExplanation> carried;
    if (previous)
        for (const StorageDiagnostic &diagnostic : previous->diagnostics)
            if (const auto explanation = StorageAssessmentPolicy::currentExplanation(diagnostic, now))
                carried.insert(explanation->key, *explanation);
    QList<StorageDiagnostic> diagnostics = insight.diagnostics;
    for (StorageDiagnostic &diagnostic : diagnostics) {
        const std::optional<QString> key = StorageAssessmentPolicy::key(diagnostic);
        if (key && carried.contains(*key))
            diagnostic.aiExplanation = carried.value(*key);
    }
    return insight.withDiagnostics(std::move(diagnostics));
}

QCoro::Task<void> AppController::_rescanStorage()
{
    QPointer<AppController> self(this);
    const std::optional<StorageInsight> previous = _persisted.lastStorageInsight;
    std::function<bool()> isCancelled = [self] { return self && self->_storageScanCancelRequested; };
    StorageInsight insight = co_await _services.storageInsight->inspect(false, std::move(isCancelled));
    if (!self)
        co_return;
    _persisted.lastStorageInsight = _withCarriedExplanations(std::move(insight), previous);
    co_await _saveStateOrThrow();
}

QCoro::Task<std::optional<QString>> AppController::_rescanStorageCatching()
{
    std::exception_ptr failure;
    try {
        co_await _rescanStorage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return failureText(failure);
    co_return std::nullopt;
}

QCoro::Task<void> AppController::_settleInterruptedStorageMove()
{
    if (!_services.storageRelocation)
        co_return;
    co_await _services.storageRelocation->recoverInterruptedMove();
}

QCoro::Task<ReclaimOutcome> AppController::reclaimStorage(StorageFinding finding)
{
    if (_isStorageBusy)
        co_return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
    const std::optional<StorageFinding> held = _currentFinding(finding);
    if (!held)
        co_return ReclaimOutcome::refused(ReclaimRefusal::notReclaimable);
    QPointer<AppController> self(this);
    _isStorageBusy = true;
    _storageScanCancelRequested = false;
    _safeNotify();

    ReclaimOutcome outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await _services.storageReclaim->reclaim(*held);
    } catch (...) {
        failure = std::current_exception();
    }
    // What the deletion did stands even when the scan after it fails: the files are gone either way.
    std::optional<QString> rescanFailure;
    if (self && !failure && !outcome.refusal)
        rescanFailure = co_await _rescanStorageCatching();
    if (!self)
        co_return outcome;
    _isStorageBusy = false;
    _storageScanCancelRequested = false;
    if (failure) {
        _lastError = QStringLiteral("Storage could not be cleared: ") + failureText(failure);
        _safeNotify();
        co_return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
    }
    if (rescanFailure)
        _lastError = QStringLiteral("Storage could not be inspected: ") + *rescanFailure;
    _safeNotify();
    co_return outcome;
}

QCoro::Task<RelocationOutcome> AppController::relocateStorage(StorageFinding finding, QString targetVolume)
{
    if (_isStorageBusy)
        co_return RelocationOutcome::refused(RelocationRefusal::copyFailed);
    const std::optional<StorageFinding> held = _currentFinding(finding);
    if (!held)
        co_return RelocationOutcome::refused(RelocationRefusal::notEligible);
    QPointer<AppController> self(this);
    _isStorageBusy = true;
    _storageScanCancelRequested = false;
    _safeNotify();

    RelocationOutcome outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await _services.storageRelocation->relocate(*held, std::move(targetVolume));
    } catch (...) {
        failure = std::current_exception();
    }
    // A move that took place is answered as such, also when the scan after it fails.
    std::optional<QString> rescanFailure;
    if (self && !failure && !outcome.refusal)
        rescanFailure = co_await _rescanStorageCatching();
    if (!self)
        co_return outcome;
    _isStorageBusy = false;
    _storageScanCancelRequested = false;
    // The move took place, but not all of the old folder went: said, not passed over as a full success.
    if (!failure && outcome.oldFolderLeft)
        _lastError = QStringLiteral("The folder was moved, but part of the old folder could not be removed. "
                                    "Lagwarden tries again when it next starts.");
    if (rescanFailure)
        _lastError = QStringLiteral("Storage could not be inspected: ") + *rescanFailure;
    _safeNotify();
    // No text of its own for a failed move: the caller hears of it.
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

std::optional<ReclaimRefusal> AppController::storageRefusalFor(const StorageFinding &finding) const
{
    return _services.storageReclaim->refusalFor(finding);
}

QCoro::Task<QList<ExternalVolume>> AppController::externalVolumes()
{
    return _services.storageRelocation->externalVolumes();
}

QCoro::Task<void> AppController::revealStoragePath(QString path)
{
    // Only an absolute path: it names one file, and no program can take it for an option.
    if (!supportsStorageInsight() || path.isEmpty() || !QDir::isAbsolutePath(path))
        co_return;
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        if (!_services.fileRevealer)
            throw FileRevealError("no file manager on this system");
        const std::shared_ptr<const FileRevealer> revealer = _services.fileRevealer;
        co_await revealer->reveal(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    _lastError = QStringLiteral("That item could not be opened: ") + failureText(failure);
    _safeNotify();
}

QCoro::Task<void> AppController::explainStorageDiagnostic(StorageDiagnostic diagnostic)
{
    const QString id = diagnostic.id;
    if (_storageExplanationsInFlight.contains(id))
        co_return;
    QPointer<AppController> self(this);
    _storageExplanationsInFlight.insert(id);
    _storageExplanationErrors.remove(id);
    _safeNotify();

    std::exception_ptr failure;
    try {
        if (!_services.storageExplanation)
            throw StorageExplanationError("The explanation could not be loaded.");
        const QPointer<StorageExplanationService> service = _services.storageExplanation;
        const StorageAiExplanation explanation = co_await service->explain(diagnostic);
        if (!self)
            co_return;
        if (_persisted.lastStorageInsight) {
            // Only the diagnostic it was asked for, and only while it still has the key it answers: an
            // explanation for a scan that has since changed is dropped.
            bool replaced = false;
            QList<StorageDiagnostic> diagnostics = _persisted.lastStorageInsight->diagnostics;
            for (StorageDiagnostic &held : diagnostics) {
                if (held.id == id && StorageAssessmentPolicy::key(held) == explanation.key) {
                    held.aiExplanation = explanation;
                    replaced = true;
                }
            }
            if (replaced) {
                _persisted.lastStorageInsight = _persisted.lastStorageInsight->withDiagnostics(std::move(diagnostics));
                co_await _saveStateOrThrow();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        _storageExplanationErrors.insert(id, failureText(failure));
    _storageExplanationsInFlight.remove(id);
    _safeNotify();
}

void AppController::_ensureDeviceCareMonitors()
{
    if (!_services.memoryMonitor)
        _services.memoryMonitor = std::make_unique<MemoryMonitor>(nullptr, SystemMonitorOpener(), *_services.clock);
    if (!_services.performanceMonitor) {
        const auto noCounters = []() -> QCoro::Task<QCborMap> { co_return QCborMap(); };
        _services.performanceMonitor
            = std::make_unique<PerformanceMonitor>(nullptr, nullptr, noCounters, *_services.clock);
    }
}

} // namespace lagwarden
