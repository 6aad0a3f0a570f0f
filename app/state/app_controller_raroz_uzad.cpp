#include "state/app_controller.h"

#include <QPointer>

#include "services/support/app_telemetry_service.h"
#include "services/device_care/process_lister.h"
#include "services/device_care/raroz_uzad_service.h"

namespace lagwarden {

namespace {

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

std::optional<ConnectionTestResult> AppController::_rarozUzadRecentResult() const
{
    std::optional<ConnectionTestResult> recent = _lastResult;
    const std::optional<ConnectionTestResult> scanned
        = _persisted.lastRarozUzadScan ? _persisted.lastRarozUzadScan->connectionTest : std::nullopt;
    // On equal times the newest test result is the one to use.
    if (scanned && (!recent || scanned->timestamp > recent->timestamp))
        recent = scanned;
    // A result from before the network changed says nothing about the network in use now.
    if (recent && _lastNetworkChangeAt && recent->timestamp < *_lastNetworkChangeAt)
        recent.reset();
    return recent;
}

QCoro::Task<void> AppController::runRarozUzad()
{
    // A running connection test or another loaded measurement is waited for (the card says which).
    if (_isRunningRarozUzad)
        co_return;
    QPointer<AppController> self(this);
    AppTelemetryService *telemetry = _services.telemetry;
    const Clock &clock = *_services.clock;
    const Instant startedAt = clock.now();
    _isRunningRarozUzad = true;
    _diagnosticChecksDone.clear();
    _lastError.reset();
    reportEvent(telemetry, QStringLiteral("smart_care.started"), Json::object());
    _safeNotify();

    std::exception_ptr failure;
    try {
        MeasurementCoordinator::Lease lease = co_await _measurements->acquire(LoadedMeasurement::checkUp);
        if (!self)
            co_return;
        RarozUzadScanResult scan = co_await _services.rarozUzad->scan(_rarozUzadRecentResult());
        if (!self)
            co_return;
        Json properties { { "durationMs", elapsedMs(startedAt, clock.now()) },
            { "overallConfidence", scan.overallConfidence }, { "checkCount", scan.checks.size() },
            { "findingCount", scan.findings.size() }, { "hasFailedChecks", scan.hasFailedChecks() },
            { "hasUnavailableChecks", scan.hasUnavailableChecks() } };
        _persisted.lastRarozUzadScan = std::move(scan);
        // The verdict carries the time of the last full check: derive it again, not only after the history.
        _derivedFrom.reset();
        co_await _saveStateOrThrow();
        if (!self)
            co_return;
        reportEvent(telemetry, QStringLiteral("smart_care.completed"), std::move(properties));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _lastError = QStringLiteral("Raroz Uzad scan failed: ") + ReportedError::from(failure).message;
        Json properties { { "durationMs", elapsedMs(startedAt, clock.now()) } };
        reportEvent(telemetry, QStringLiteral("smart_care.failed"), std::move(properties), TelemetrySeverity::error);
        detach(_sendError(telemetry, failure, QStringLiteral("smart_care")), QStringLiteral("telemetry"));
    }
    _isRunningRarozUzad = false;
    _safeNotify();
}

QCoro::Task<void> AppController::loadRunningBandwidthApps()
{
    // Once per run, also when the listing fails: the list is a hint, not worth asking the system again.
    if (_runningBandwidthAppsLoaded)
        co_return;
    _runningBandwidthAppsLoaded = true;
    const std::shared_ptr<const ProcessLister> lister = _services.processLister;
    if (!lister)
        co_return;
    QPointer<AppController> self(this);
    std::optional<QList<RunningProcess>> processes;
    try {
        processes = co_await lister->list();
    } catch (...) {
        // Swallowed: nothing is shown.
    }
    if (!self || !processes)
        co_return;
    _runningBandwidthApps = runningSuspendableTargets(*processes);
    _safeNotify();
}

} // namespace lagwarden
