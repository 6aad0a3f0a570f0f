#include "state/app_controller.h"

#include <QPointer>

#include "services/app_data/local_data.h"
#include "state/app_controller_services.h"
#include "state/investigate/path_tools_controller.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

QCoro::Task<LocalDataClearing> AppController::clearLocalHistory()
{
    auto clearing = std::make_shared<LocalDataClearing>();
    QPointer<AppController> self(this);
    std::function<QCoro::Task<void>(std::optional<QString>)> rest = [self, clearing](std::optional<QString> failure) {
        return _clearRecordsOf(self, clearing, std::move(failure));
    };
    co_await _connectionTest->clearConnectionHistory(std::move(rest));
    co_return *clearing;
}

QCoro::Task<void> AppController::_clearRecordsOf(
    QPointer<AppController> self, std::shared_ptr<LocalDataClearing> clearing, std::optional<QString> historyFailure)
{
    if (self)
        co_await self->_clearRecordsInTurn(std::move(clearing), std::move(historyFailure));
}

// Every store of records, in memory and on disk, then the files no store holds open (sweepLocalRecords,
// over the list of every file the program keeps). A step that fails does not stop the others: what could be
// cleared is, and the kinds that stayed are reported. In the history's turn, so that no append lands
// between the history's clear and what is derived from it.
QCoro::Task<void> AppController::_clearRecordsInTurn(
    std::shared_ptr<LocalDataClearing> clearing, std::optional<QString> historyFailure)
{
    QPointer<AppController> self(this);
    _lastError.reset();
    QStringList failures;
    const auto failed = [&](LocalRecordKind kind, const QString &why) {
        clearing->add(kind);
        failures.append(why.isEmpty() ? name(kind) + QStringLiteral(" could not be cleared") : why);
    };

    // The history and everything Home shows from it went first, forgotten in memory also when the file stays.
    if (historyFailure)
        failed(LocalRecordKind::testResults, *historyFailure);

    // The state file's records; its preferences stay.
    _stateFile->update([](PersistedAppState &state) {
        state.speedHistory.clear();
        state.sessionHistory.clear();
        state.operationTimeline.clear();
        state.lastBenchmark.reset();
        state.lastRarozUzadScan.reset();
        state.lastStorageInsight.reset();
    });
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

    // The monitoring controller's records go one by one, in this order, each reporting its own failure.
    const QPointer<MonitoringController> monitoring = _monitoring;
    if (monitoring) {
        const bool incidentsCleared = co_await monitoring->clearIncidents();
        if (!self)
            co_return;
        if (!incidentsCleared)
            failed(LocalRecordKind::incidents, {});
    }

    if (monitoring) {
        const bool liveIncidentsCleared = co_await monitoring->clearLiveIncidents();
        if (!self)
            co_return;
        if (!liveIncidentsCleared)
            failed(LocalRecordKind::liveIncidents, {});
    }

    // The path runs and what the path tools found.
    if (const QPointer<PathToolsController> pathTools = _pathTools) {
        const bool runsCleared = co_await pathTools->clearLocalRecords();
        if (!self)
            co_return;
        if (!runsCleared)
            failed(LocalRecordKind::pathRuns, {});
    }

    if (monitoring) {
        const bool markerCleared = co_await monitoring->clearSymptomMarkerRecord();
        if (!self)
            co_return;
        if (!markerCleared)
            failed(LocalRecordKind::markedMoments, {});
    }

    const bool comparisonCleared = co_await _adaptiveTraffic->clearRecord();
    if (!self)
        co_return;
    if (!comparisonCleared)
        failed(LocalRecordKind::comparisons, {});

    if (monitoring) {
        const bool monitorLogCleared = co_await monitoring->clearMonitorLog();
        if (!self)
            co_return;
        if (!monitorLogCleared)
            failed(LocalRecordKind::monitorLog, {});
    }

    for (const LocalRecordKind kind : sweepLocalRecords(_services->directories))
        failed(kind, {});
    Q_EMIT localRecordsCleared();

    if (!failures.isEmpty())
        _lastError = failures.join(QStringLiteral("; "));
    _safeNotify();
}

} // namespace lagwarden
