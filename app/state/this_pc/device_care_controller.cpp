#include "state/this_pc/device_care_controller.h"

#include <stdexcept>

#include <QDir>
#include <QHash>

#include "core/async.h"
#include "services/platform/file_revealer.h"
#include "services/support/app_telemetry_service.h"
#include "services/this_pc/process_lister.h"
#include "services/this_pc/storage_assessment_policy.h"
#include "services/this_pc/storage_explanation_service.h"
#include "state/app_state_file.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/measurement_coordinator.h"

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

// Reports that nobody waits for: a report must never hold up the check-up.
void reportEvent(AppTelemetryService *telemetry, const QString &name, Json properties,
    TelemetrySeverity severity = TelemetrySeverity::info)
{
    if (telemetry)
        detach(telemetry->event(name, std::move(properties), severity), QStringLiteral("telemetry"));
}

qint64 elapsedMs(Instant start, Instant end)
{
    return start.microsecondsTo(end) / 1000;
}

} // namespace

DeviceCareController::DeviceCareController(
    DeviceCareServices services, MeasurementCoordinator &measurements, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
    , _measurements(&measurements)
{
    if (!_services.memoryMonitor)
        _services.memoryMonitor = std::make_unique<MemoryMonitor>(nullptr, SystemMonitorOpener(), *_services.clock);
}

DeviceCareController::~DeviceCareController() = default;

void DeviceCareController::readFrom(
    const ConnectionTestController &connectionTest, const PathToolsController &pathTools)
{
    _connectionTest = &connectionTest;
    _pathTools = &pathTools;
}

const std::optional<StorageInsight> &DeviceCareController::lastStorageInsight() const
{
    static const std::optional<StorageInsight> none;
    return _services.stateFile ? _services.stateFile->value().lastStorageInsight : none;
}

const std::optional<RarozUzadScanResult> &DeviceCareController::lastRarozUzadScan() const
{
    static const std::optional<RarozUzadScanResult> none;
    return _services.stateFile ? _services.stateFile->value().lastRarozUzadScan : none;
}

void DeviceCareController::_setLastStorageInsight(std::optional<StorageInsight> insight)
{
    if (_services.stateFile)
        _services.stateFile->update(
            [&insight](PersistedAppState &state) { state.lastStorageInsight = std::move(insight); });
}

QCoro::Task<void> DeviceCareController::_saveState()
{
    const std::shared_ptr<AppStateFile> file = _services.stateFile;
    if (!file)
        throw std::runtime_error("the app's state is not kept");
    co_await file->saveOrThrow();
}

bool DeviceCareController::supportsStorageInsight() const
{
    return _services.storageInsight->isSupported();
}

std::optional<StorageFinding> DeviceCareController::_currentFinding(const StorageFinding &finding) const
{
    // A finding from elsewhere (an edited state file, an old screen) could name any folder: the services
    // act only on what the current scan found.
    const std::optional<StorageInsight> &insight = lastStorageInsight();
    if (!insight)
        return std::nullopt;
    for (const StorageFinding &held : insight->findings)
        if (held.path == finding.path && held.category == finding.category && held.safety == finding.safety)
            return held;
    return std::nullopt;
}

QCoro::Task<void> DeviceCareController::inspectStorage(bool deep)
{
    if (_isStorageBusy || !supportsStorageInsight())
        co_return;
    QPointer<DeviceCareController> self(this);
    _isStorageBusy = true;
    _storageScanCancelRequested = false;
    Q_EMIT changed();

    const std::optional<StorageInsight> previous = lastStorageInsight();
    std::exception_ptr failure;
    try {
        std::function<bool()> isCancelled = [self] { return self && self->_storageScanCancelRequested; };
        StorageInsight insight = co_await _services.storageInsight->inspect(deep, std::move(isCancelled));
        if (!self)
            co_return;
        _setLastStorageInsight(_withCarriedExplanations(std::move(insight), previous));
        co_await _saveState();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _setLastStorageInsight(previous);
        Q_EMIT lastErrorSet(QStringLiteral("Storage could not be inspected: ") + failureText(failure));
    }
    _isStorageBusy = false;
    _storageScanCancelRequested = false;
    Q_EMIT changed();
}

void DeviceCareController::cancelStorageScan()
{
    if (!_isStorageBusy)
        return;
    _storageScanCancelRequested = true;
    Q_EMIT changed();
}

StorageInsight DeviceCareController::_withCarriedExplanations(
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

QCoro::Task<void> DeviceCareController::_rescanStorage()
{
    QPointer<DeviceCareController> self(this);
    const std::optional<StorageInsight> previous = lastStorageInsight();
    std::function<bool()> isCancelled = [self] { return self && self->_storageScanCancelRequested; };
    StorageInsight insight = co_await _services.storageInsight->inspect(false, std::move(isCancelled));
    if (!self)
        co_return;
    _setLastStorageInsight(_withCarriedExplanations(std::move(insight), previous));
    co_await _saveState();
}

QCoro::Task<std::optional<QString>> DeviceCareController::_rescanStorageCatching()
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

void DeviceCareController::settleInterruptedStorageMove()
{
    if (_services.storageRelocation)
        detach(_services.storageRelocation->recoverInterruptedMove(), QStringLiteral("storage move"));
}

void DeviceCareController::forgetStorageExplanationErrors()
{
    _storageExplanationErrors.clear();
    Q_EMIT changed();
}

QCoro::Task<ReclaimOutcome> DeviceCareController::reclaimStorage(StorageFinding finding)
{
    if (_isStorageBusy)
        co_return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
    const std::optional<StorageFinding> held = _currentFinding(finding);
    if (!held)
        co_return ReclaimOutcome::refused(ReclaimRefusal::notReclaimable);
    QPointer<DeviceCareController> self(this);
    _isStorageBusy = true;
    _storageScanCancelRequested = false;
    Q_EMIT changed();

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
        Q_EMIT lastErrorSet(QStringLiteral("Storage could not be cleared: ") + failureText(failure));
        Q_EMIT changed();
        co_return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
    }
    if (rescanFailure)
        Q_EMIT lastErrorSet(QStringLiteral("Storage could not be inspected: ") + *rescanFailure);
    Q_EMIT changed();
    co_return outcome;
}

QCoro::Task<RelocationOutcome> DeviceCareController::relocateStorage(StorageFinding finding, QString targetVolume)
{
    if (_isStorageBusy)
        co_return RelocationOutcome::refused(RelocationRefusal::copyFailed);
    const std::optional<StorageFinding> held = _currentFinding(finding);
    if (!held)
        co_return RelocationOutcome::refused(RelocationRefusal::notEligible);
    QPointer<DeviceCareController> self(this);
    _isStorageBusy = true;
    _storageScanCancelRequested = false;
    Q_EMIT changed();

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
        Q_EMIT lastErrorSet(QStringLiteral("The folder was moved, but part of the old folder could not be removed. "
                                           "Lagwarden tries again when it next starts."));
    if (rescanFailure)
        Q_EMIT lastErrorSet(QStringLiteral("Storage could not be inspected: ") + *rescanFailure);
    Q_EMIT changed();
    // No text of its own for a failed move: the caller hears of it.
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

std::optional<ReclaimRefusal> DeviceCareController::storageRefusalFor(const StorageFinding &finding) const
{
    return _services.storageReclaim->refusalFor(finding);
}

QCoro::Task<QList<ExternalVolume>> DeviceCareController::externalVolumes()
{
    return _services.storageRelocation->externalVolumes();
}

QCoro::Task<bool> DeviceCareController::revealStoragePath(QString path)
{
    // Only an absolute path: it names one file, and no program can take it for an option.
    if (!supportsStorageInsight() || path.isEmpty() || !QDir::isAbsolutePath(path))
        co_return false;
    QPointer<DeviceCareController> self(this);
    std::exception_ptr failure;
    try {
        if (!_services.fileRevealer)
            throw FileRevealError("no file manager on this system");
        const std::shared_ptr<const FileRevealer> revealer = _services.fileRevealer;
        co_await revealer->reveal(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    if (!self)
        co_return false;
    Q_EMIT lastErrorSet(QStringLiteral("That item could not be opened: ") + failureText(failure));
    Q_EMIT changed();
    co_return false;
}

QCoro::Task<void> DeviceCareController::explainStorageDiagnostic(StorageDiagnostic diagnostic)
{
    const QString id = diagnostic.id;
    if (_storageExplanationsInFlight.contains(id))
        co_return;
    QPointer<DeviceCareController> self(this);
    _storageExplanationsInFlight.insert(id);
    _storageExplanationErrors.remove(id);
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        if (!_services.storageExplanation)
            throw StorageExplanationError("The explanation could not be loaded.");
        const QPointer<StorageExplanationService> service = _services.storageExplanation;
        const StorageAiExplanation explanation = co_await service->explain(diagnostic);
        if (!self)
            co_return;
        if (const std::optional<StorageInsight> &insight = lastStorageInsight()) {
            // Only the diagnostic it was asked for, and only while it still has the key it answers: an
            // explanation for a scan that has since changed is dropped.
            bool replaced = false;
            QList<StorageDiagnostic> diagnostics = insight->diagnostics;
            for (StorageDiagnostic &held : diagnostics) {
                if (held.id == id && StorageAssessmentPolicy::key(held) == explanation.key) {
                    held.aiExplanation = explanation;
                    replaced = true;
                }
            }
            if (replaced) {
                _setLastStorageInsight(insight->withDiagnostics(std::move(diagnostics)));
                co_await _saveState();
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
    Q_EMIT changed();
}

std::optional<ConnectionTestResult> DeviceCareController::_rarozUzadRecentResult() const
{
    std::optional<ConnectionTestResult> recent = _connectionTest ? _connectionTest->lastResult() : std::nullopt;
    const std::optional<RarozUzadScanResult> &lastScan = lastRarozUzadScan();
    const std::optional<ConnectionTestResult> scanned = lastScan ? lastScan->connectionTest : std::nullopt;
    // On equal times the newest test result is the one to use.
    if (scanned && (!recent || scanned->timestamp > recent->timestamp))
        recent = scanned;
    // A result from before the network changed says nothing about the network in use now.
    const std::optional<Instant> networkChangedAt = _pathTools ? _pathTools->lastNetworkChangeAt() : std::nullopt;
    if (recent && networkChangedAt && recent->timestamp < *networkChangedAt)
        recent.reset();
    return recent;
}

QCoro::Task<void> DeviceCareController::runRarozUzad()
{
    // A running connection test or another loaded measurement is waited for (the card says which).
    if (_isRunningRarozUzad)
        co_return;
    QPointer<DeviceCareController> self(this);
    AppTelemetryService *telemetry = _services.telemetry;
    const Clock &clock = *_services.clock;
    const Instant startedAt = clock.now();
    _isRunningRarozUzad = true;
    Q_EMIT checkUpStarted();
    Q_EMIT lastErrorSet(std::nullopt);
    reportEvent(telemetry, QStringLiteral("smart_care.started"), Json::object());
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        const QPointer<MeasurementCoordinator> measurements = _measurements;
        if (!measurements)
            throw std::runtime_error("the measurements' coordinator has gone");
        MeasurementCoordinator::Lease lease = co_await measurements->acquire(LoadedMeasurement::checkUp);
        if (!self)
            co_return;
        RarozUzadScanResult scan = co_await _services.rarozUzad->scan(_rarozUzadRecentResult());
        if (!self)
            co_return;
        Json properties { { "durationMs", elapsedMs(startedAt, clock.now()) },
            { "overallConfidence", scan.overallConfidence }, { "checkCount", scan.checks.size() },
            { "findingCount", scan.findings.size() }, { "hasFailedChecks", scan.hasFailedChecks() },
            { "hasUnavailableChecks", scan.hasUnavailableChecks() } };
        if (_services.stateFile)
            _services.stateFile->update(
                [&scan](PersistedAppState &state) { state.lastRarozUzadScan = std::move(scan); });
        Q_EMIT checkUpRecorded();
        co_await _saveState();
        if (!self)
            co_return;
        reportEvent(telemetry, QStringLiteral("smart_care.completed"), std::move(properties));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Q_EMIT lastErrorSet(QStringLiteral("Raroz Uzad scan failed: ") + ReportedError::from(failure).message);
        Json properties { { "durationMs", elapsedMs(startedAt, clock.now()) } };
        reportEvent(telemetry, QStringLiteral("smart_care.failed"), std::move(properties), TelemetrySeverity::error);
        detach(sendOperationError(telemetry, failure, QStringLiteral("smart_care")), QStringLiteral("telemetry"));
    }
    _isRunningRarozUzad = false;
    Q_EMIT changed();
}

QCoro::Task<void> DeviceCareController::loadRunningBandwidthApps()
{
    // Once per run, also when the listing fails: the list is a hint, not worth asking the system again.
    if (_runningBandwidthAppsLoaded)
        co_return;
    _runningBandwidthAppsLoaded = true;
    const std::shared_ptr<const ProcessLister> lister = _services.processLister;
    if (!lister)
        co_return;
    QPointer<DeviceCareController> self(this);
    std::optional<QList<RunningProcess>> processes;
    try {
        processes = co_await lister->list();
    } catch (...) {
        // Swallowed: nothing is shown.
    }
    if (!self || !processes)
        co_return;
    _runningBandwidthApps = runningSuspendableTargets(*processes);
    Q_EMIT changed();
}

} // namespace lagwarden
