#include "state/app_controller.h"

#include <QPointer>

#include "models/monitoring/network_change_detection.h"
#include "services/monitoring/live_incident_monitor.h"
#include "services/path/path_monitor_service.h"

namespace lagwarden {

QCoro::Task<LocalDataClearing> AppController::clearLocalHistory()
{
    auto clearing = std::make_shared<LocalDataClearing>();
    std::function<QCoro::Task<void>()> work = [this, clearing] { return _clearHistoryInTurn(clearing); };
    co_await _inHistoryTurn(std::move(work));
    co_return *clearing;
}

// Every store of records, in memory and on disk, then the files no store holds open (sweepLocalRecords,
// over the list of every file the program keeps). A step that fails does not stop the others: what could be
// cleared is, and the kinds that stayed are reported. In the history's turn, so that no append lands
// between the history's clear and what is derived from it.
QCoro::Task<void> AppController::_clearHistoryInTurn(std::shared_ptr<LocalDataClearing> clearing)
{
    QPointer<AppController> self(this);
    _lastError.reset();
    QStringList failures;
    const auto failed = [&](LocalRecordKind kind, const QString &why) {
        clearing->add(kind);
        failures.append(why.isEmpty() ? name(kind) + QStringLiteral(" could not be cleared") : why);
    };

    // The history and everything Home shows from it. Forgotten in memory also when the file stays.
    std::optional<QString> historyFailure;
    try {
        co_await _services.historyStore->clear();
    } catch (const std::exception &error) {
        historyFailure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (historyFailure)
        failed(LocalRecordKind::testResults, *historyFailure);
    _setHistory({});
    _historyLoaded = true;
    _lastResult.reset();
    _lastTestAt.reset();
    _quickStats = QuickStats {};
    _recomputeHealthScore();
    // Recomputed, so that the next change of network is announced and the weekly report counts none of
    // the deleted ones.
    _networkChanges = detectNetworkChanges(_history);
    _cityStats.reset();
    _cityStatsCity.reset();

    // The state file's records; its preferences stay.
    _persisted.speedHistory.clear();
    _persisted.sessionHistory.clear();
    _persisted.operationTimeline.clear();
    _persisted.lastBenchmark.reset();
    _persisted.lastRarozUzadScan.reset();
    _persisted.lastStorageInsight.reset();
    _lastSessionReport.reset();
    _storageExplanationErrors.clear();
    std::optional<QString> stateFailure;
    try {
        co_await _saveStateOrThrow();
    } catch (const std::exception &error) {
        stateFailure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (stateFailure)
        failed(LocalRecordKind::savedReports, *stateFailure);

    _incidentRecorder->clear();
    _lastRootCause.reset();
    _lastIncidentExplanation.reset();
    const bool incidentsCleared = co_await _incidentStore->clear();
    if (!self)
        co_return;
    if (!incidentsCleared)
        failed(LocalRecordKind::incidents, {});

    const bool liveIncidentsCleared = co_await _services.liveIncidents->clearStored();
    if (!self)
        co_return;
    if (!liveIncidentsCleared)
        failed(LocalRecordKind::liveIncidents, {});

    // A path run under way goes with what it recorded, and a new one to the same target takes its place.
    const std::shared_ptr<const PathRun> running = _services.pathMonitor->activeRun();
    const std::optional<QString> runningTarget = running ? std::optional(running->target) : std::nullopt;
    const bool runsCleared = co_await _services.pathMonitor->clearRuns();
    if (!self)
        co_return;
    if (!runsCleared)
        failed(LocalRecordKind::pathRuns, {});
    if (runningTarget)
        detach(startPathMonitor(*runningTarget), QStringLiteral("path monitor after the deletion"));

    _symptomMarkerTouched = true;
    _symptomMarker.reset();
    _symptomRetestOk = true;
    const bool markerCleared = co_await _symptomMarkerStore->save(std::nullopt);
    if (!self)
        co_return;
    _symptomMarkerSaved = markerCleared;
    if (!markerCleared)
        failed(LocalRecordKind::markedMoments, {});

    const bool comparisonCleared = co_await _adaptiveTraffic->clearRecord();
    if (!self)
        co_return;
    if (!comparisonCleared)
        failed(LocalRecordKind::comparisons, {});

    const bool monitorLogCleared = co_await _monitorService->clearRecords();
    if (!self)
        co_return;
    if (!monitorLogCleared)
        failed(LocalRecordKind::monitorLog, {});

    for (const LocalRecordKind kind : sweepLocalRecords(_services.directories))
        failed(kind, {});
    Q_EMIT localRecordsCleared();

    // What the tools and the assistant found, which the screens and the reports show: in memory only.
    _queueLocatorResult.reset();
    _queueNeedsIpv4 = false;
    _ecnL4sResult.reset();
    _ecnClassicResult.reset();
    _ecnServerResult.reset();
    _ecnNeedsIpv4 = false;
    _networkQualityResult.reset();
    _diagnostics.reset();
    _routerProbeResult.reset();
    _gatewayStallResult.reset();
    _copilotAnalysis.reset();
    _copilotResultAt.reset();
    _lastCrashAnalysis.reset();

    if (!failures.isEmpty())
        _lastError = failures.join(QStringLiteral("; "));
    _safeNotify();
}

} // namespace lagwarden
