#include "state/app_controller.h"

#include <utility>

#include <QPointer>

#include "core/atomic_file.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "models/monitoring/network_change_detection.h"
#include "services/support/app_telemetry_service.h"
#include "services/account/result_upload_service.h"
#include "services/connection_test/verdict_service.h"

namespace lagwarden {

namespace {

using namespace std::chrono_literals;

// Below this many tests the service's city averages are not final: they are asked for again after the
// next result.
constexpr int settledCityTestCount = 30;

// Ends a piece of work on the history file however it ends, so that the work queued behind it starts.
class HistoryWorkEnd {
public:
    explicit HistoryWorkEnd(Completion<void> done)
        : _done(std::move(done))
    {
    }
    ~HistoryWorkEnd() { _done.set(); }
    HistoryWorkEnd(const HistoryWorkEnd &) = delete;
    HistoryWorkEnd &operator=(const HistoryWorkEnd &) = delete;

private:
    Completion<void> _done;
};

// "measuringLatency" of ConnectionTestPhase.measuringLatency.
QString phaseName(ConnectionTestPhase phase)
{
    const QString full = nameOf(phase);
    return full.mid(full.lastIndexOf(QLatin1Char('.')) + 1);
}

// Telemetry that nobody waits for: a report must never hold up a test or its result.
void sendEvent(AppTelemetryService *telemetry, const QString &name, Json properties,
    TelemetrySeverity severity = TelemetrySeverity::info)
{
    if (telemetry)
        detach(telemetry->event(name, std::move(properties), severity), QStringLiteral("telemetry"));
}

void sendError(AppTelemetryService *telemetry, std::exception_ptr failure, Json context)
{
    if (telemetry)
        detach(telemetry->error(ReportedError::from(failure), std::nullopt, false, std::move(context)),
            QStringLiteral("telemetry"));
}

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

} // namespace

ConnectionTestConfig AppController::_connectionTestConfig() const
{
    const std::chrono::milliseconds phase = std::chrono::seconds(_persisted.speedTestDurationSeconds);
    ConnectionTestConfig config;
    config.byteCapPerCounter = std::nullopt;
    config.downloadDuration = phase;
    config.uploadDuration = phase;
    config.combinedDuration = std::nullopt;
    config.warmupChunkBytes = 524'288;
    config.minChunkBytes = 262'144;
    config.targetChunkSeconds = 1.0;
    config.warmupDuration = 1'500ms;
    config.downloadStreams = _persisted.speedTestMaxConnections;
    config.uploadStreams = _persisted.speedTestMaxConnections;
    config.adaptiveStreams = _persisted.speedTestAdaptive;
    config.maxProbesInFlight = 4;
    config.rampInterval = 1'250ms;
    config.rampGain = 0.05;
    config.downloadRequestBytes = 26'214'400;
    config.uploadPayloadBytes = 4'194'304;
    config.idleProbeCount = 20;
    config.probeInterval = 120ms;
    config.httpProbeTimeout = 5s;
    return _adjusted(std::move(config));
}

QString AppController::_measurementMethodOf(const ConnectionTestResult &result) const
{
    if (result.measurementMethod)
        return *result.measurementMethod;
    return QStringLiteral("load:%1:%2:%3")
        .arg(_persisted.speedTestDurationSeconds)
        .arg(_persisted.speedTestMaxConnections)
        .arg(_persisted.speedTestAdaptive ? QStringLiteral("true") : QStringLiteral("false"));
}

ConnectionTestConfig AppController::_adjusted(ConnectionTestConfig config) const
{
    return _services.adjustTestConfig ? _services.adjustTestConfig(std::move(config)) : config;
}

QCoro::Task<void> AppController::runConnectionTest()
{
    // Checked and set before the first suspension: two requests in one turn start one test.
    if (_isTesting)
        co_return;
    QPointer<AppController> self(this);
    _testError.reset();
    _lastError.reset();
    _resultNotSaved = false;
    _isTesting = true;
    _safeNotify();
    // Another loaded measurement (the user's tool or a background check) is waited for: both would
    // measure each other's traffic. The screen says what it waits for meanwhile.
    MeasurementCoordinator::Lease lease = co_await _measurements->acquire(LoadedMeasurement::connectionTest);
    if (!self)
        co_return;
    const Stopwatch stopwatch;
    sendEvent(_services.telemetry, QStringLiteral("connection_test.started"), Json::object());
    // The load the test puts on the line spans from here to the end of its localization.
    const Instant loadStart = _services.clock->now();
    _testProgress = ConnectionTestProgress {};
    _safeNotify();

    std::exception_ptr failure;
    try {
        // The saved comparison is read before the first result joins it.
        co_await _adaptiveTraffic->load();
        if (!self)
            co_return;
        ConnectionTestConfig config = _connectionTestConfig();
        const ConnectionTestResult measured = co_await _services.connectionTest->run(std::move(config));
        if (!self)
            co_return;
        std::optional<LatencyLocalizationResult> localization = co_await _runLatencyLocalization();
        if (!self)
            co_return;
        // Marks the running path monitor's run, if any, so that its chart shows the test's own load.
        _services.pathMonitor->annotate(
            PathAnnotation { loadStart, QStringLiteral("load"), std::optional(_services.clock->now()) });
        const ConnectionTestResult result = measured.withLocalization(std::move(localization));
        QList<ConnectionTestResult> results { result };
        // A history that cannot be written does not undo the measurement: the result is shown and kept
        // in memory, and the screen says it was not saved.
        try {
            co_await _appendConnectionResults(std::move(results));
        } catch (const StoreError &) {
            _resultNotSaved = true;
            sendError(_services.telemetry, std::current_exception(), Json { { "operation", "save_history" } });
        }
        if (!self)
            co_return;
        readNetworkStackStatus(result.timestamp);
        _adaptiveTraffic->record(result, _measurementMethodOf(result), !_adaptiveTraffic->isActive(), true);
        co_await _adaptiveTraffic->flushPreferences();
        if (!self)
            co_return;
        detach(_syncResult(result), QStringLiteral("result sync"));
        _lastError.reset();
        _recomputeHealthScore();
        co_await _saveState();
        if (!self)
            co_return;
        const QString grade = label(result.bufferbloatGrade());
        Json completed { { "durationMs", stopwatch.elapsedMilliseconds() }, { "bufferbloatGrade", grade.toStdString() },
            { "downloadMbps", result.downloadMbps }, { "uploadMbps", result.uploadMbps },
            { "latencyMs", result.idleLatencyMs } };
        sendEvent(_services.telemetry, QStringLiteral("connection_test.completed"), std::move(completed));
        // The rate always with one decimal and a dot, in every language.
        if (_persisted.notifyTestComplete)
            _showNotification(_services.catalog.appStringsForSystemLocale().notifTestCompleteTitle(),
                formatFixed(result.downloadMbps, 1) + QStringLiteral(" Mbps \u00B7 ") + grade);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        Json context { { "operation", "connection_test" } };
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const ConnectionTestException &error) {
            message = error.message();
            if (error.phase())
                context["phase"] = phaseName(*error.phase()).toStdString();
            for (const auto &[key, value] : error.diagnostics().items())
                context[key] = value;
        } catch (...) {
            message = QStringLiteral("Speed test failed: ") + ReportedError::from(failure).message;
        }
        _lastError = message;
        _testError = message;
        Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
        sendEvent(_services.telemetry, QStringLiteral("connection_test.failed"), std::move(properties),
            TelemetrySeverity::error);
        sendError(_services.telemetry, failure, std::move(context));
    }
    lease.release();
    _isTesting = false;
    _safeNotify();
}

QCoro::Task<std::optional<LatencyLocalizationResult>> AppController::_runLatencyLocalization()
{
    // Without the service (a test that runs no route or ping) a test simply has no localization.
    if (!_services.latencyLocalization)
        co_return std::nullopt;
    AppTelemetryService *telemetry = _services.telemetry;
    const Stopwatch stopwatch;
    sendEvent(telemetry, QStringLiteral("latency_localization.started"), Json::object());
    std::exception_ptr failure;
    try {
        const LatencyLocalizationResult result = co_await _services.latencyLocalization->localize();
        Json completed { { "durationMs", stopwatch.elapsedMilliseconds() },
            { "verdict", nameOf(result.verdict).toStdString() },
            { "confidence", nameOf(result.confidence).toStdString() } };
        sendEvent(telemetry, QStringLiteral("latency_localization.completed"), std::move(completed));
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // The test goes on without a localization; only telemetry hears of the failure.
    Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
    sendEvent(
        telemetry, QStringLiteral("latency_localization.failed"), std::move(properties), TelemetrySeverity::error);
    sendError(telemetry, failure, Json { { "operation", "latency_localization" } });
    co_return std::nullopt;
}

QCoro::Task<ConnectionTestResult> AppController::_runLightCheck()
{
    // Waits for a measurement of the user's that holds the line (the monitor is suspended meanwhile, so
    // this is one that had begun just before), and holds it for the whole check. Throws when the
    // controller goes while it waits.
    MeasurementCoordinator::Lease lease = co_await _measurements->acquire(LoadedMeasurement::backgroundCheck);
    if (!_services.backgroundTest) // closed when the monitor ended
        throw ConnectionTestException(QStringLiteral("the background monitor has ended"));
    ConnectionTestConfig config = _adjusted(ConnectionTestConfig::light());
    co_return co_await _services.backgroundTest->run(std::move(config));
}

QCoro::Task<void> AppController::_inHistoryTurn(std::function<QCoro::Task<void>()> work)
{
    QPointer<AppController> self(this);
    // Each change reads the history the one before it saved: two appends that overlapped would both
    // start from the same list, and a clear could be undone by a save that lands after it.
    Completion<void> done;
    const HistoryWorkEnd end(done);
    const std::optional<Completion<void>> before = std::exchange(_historyWork, done);
    if (before)
        co_await before->wait();
    if (!self)
        co_return;
    co_await work();
}

void AppController::_setHistory(QList<ConnectionTestResult> history)
{
    _history = std::move(history);
    ++_historyRevision;
}

void AppController::_takeNewestResult()
{
    if (_history.isEmpty())
        return;
    _lastResult = _history.last();
    _quickStats = quickStatsFromConnectionTest(*_lastResult);
    _lastTestAt = _lastResult->timestamp;
}

QCoro::Task<void> AppController::_appendConnectionResults(QList<ConnectionTestResult> results)
{
    if (results.isEmpty())
        co_return;
    std::function<QCoro::Task<void>()> work = [this, results = std::move(results)] { return _appendInTurn(results); };
    co_await _inHistoryTurn(std::move(work));
}

QCoro::Task<void> AppController::_appendInTurn(QList<ConnectionTestResult> results)
{
    QPointer<AppController> self(this);
    co_await _ensureHistoryLoaded();
    if (!self)
        co_return;
    const QList<NetworkChangeNotice> noticesBefore = _networkChanges;
    QList<ConnectionTestResult> combined = _history + results;
    if (combined.size() > _services.historyStore->maxEntries())
        combined = combined.mid(combined.size() - _services.historyStore->maxEntries());
    // Held in memory even when the save below fails; the next save writes it along.
    _setHistory(combined);
    try {
        co_await _services.historyStore->save(std::move(combined));
    } catch (const StoreError &) {
        // Unsaved, the newest result is still the one the screens show.
        if (self)
            _takeNewestResult();
        throw;
    }
    if (!self)
        co_return;
    QList<ConnectionTestResult> stored = co_await _services.historyStore->load();
    if (!self)
        co_return;
    _setHistory(std::move(stored));

    _networkChanges = detectNetworkChanges(_history);
    if (!_cityStats || _cityStats->testCount < settledCityTestCount)
        _cityStatsCity.reset();
    const QList<NetworkChangeNotice> added = newNetworkChanges(noticesBefore, _networkChanges);
    if (_persisted.notifyNetworkChanges && !added.isEmpty()) {
        const NetworkChangeNotice &notice = added.last();
        _showNotification(_services.catalog.appStringsForSystemLocale().notifNetworkChangedTitle(), summary(notice));
        Json properties { { "fromInterface", optionalText(notice.fromInterface) },
            { "toInterface", optionalText(notice.toInterface) } };
        sendEvent(_services.telemetry, QStringLiteral("network.changed"), std::move(properties));
    }
    _takeNewestResult();
}

void AppController::_showNotification(QString title, QString body)
{
    if (_services.localNotifications)
        detach(_services.localNotifications->show(std::move(title), std::move(body)),
            QStringLiteral("local notification"));
}

void AppController::_recomputeHealthScore()
{
    const QuickStats &stats = _quickStats;
    if (stats.bandwidthMbps <= 0.0 && stats.latencyMs <= 0.0) {
        _healthScore.reset();
        return;
    }
    _healthScore = NetworkHealthScore::compute(stats.bufferbloatGrade, stats.bandwidthMbps, stats.jitterMs,
        stats.latencyMs, stats.packetLossPercent, stats.uploadMbps);
}

QCoro::Task<void> AppController::_loadConnectionHistory()
{
    std::function<QCoro::Task<void>()> work = [this] { return _loadHistoryInTurn(); };
    co_await _inHistoryTurn(std::move(work));
}

QCoro::Task<void> AppController::_ensureHistoryLoaded()
{
    if (_historyLoaded)
        co_return;
    QPointer<AppController> self(this);
    QList<ConnectionTestResult> stored = co_await _services.historyStore->load();
    if (!self)
        co_return;
    _setHistory(std::move(stored));
    _historyLoaded = true;
    _historyKeptAside = _historyKeptAside || _services.historyStore->keptAside();
}

QCoro::Task<void> AppController::_loadHistoryInTurn()
{
    QPointer<AppController> self(this);
    co_await _ensureHistoryLoaded();
    if (!self)
        co_return;
    if (_history.isEmpty() && !_persisted.speedHistory.empty()) {
        QList<ConnectionTestResult> migrated;
        for (const QuickStatsSample &sample : _persisted.speedHistory)
            migrated.append(_resultFromLegacySample(sample));
        // A failed save leaves the samples in the state file for the next start.
        co_await _services.historyStore->save(std::move(migrated));
        if (!self)
            co_return;
        QList<ConnectionTestResult> reloaded = co_await _services.historyStore->load();
        if (!self)
            co_return;
        _setHistory(std::move(reloaded));
    }
    _persisted.speedHistory.clear();
    _networkChanges = detectNetworkChanges(_history);
    if (!_history.isEmpty()) {
        _takeNewestResult();
        _recomputeHealthScore();
    }
}

ConnectionTestResult AppController::_resultFromLegacySample(const QuickStatsSample &sample)
{
    ConnectionTestResult result;
    result.timestamp = sample.timestamp;
    result.platform = QStringLiteral("legacy");
    result.downloadMbps = sample.stats.bandwidthMbps;
    result.uploadMbps = sample.stats.uploadMbps;
    result.idleLatencyMs = sample.stats.latencyMs;
    result.loadedLatencyDownMs = sample.stats.loadedLatencyDownMs;
    result.loadedLatencyUpMs = sample.stats.loadedLatencyUpMs;
    result.jitterMs = sample.stats.jitterMs;
    result.packetLossPercent = sample.stats.packetLossPercent;
    result.byteLimited = false;
    result.latencySamples = 0;
    result.idleBaselineMs = 0.0;
    return result;
}

QCoro::Task<void> AppController::_syncResult(ConnectionTestResult result)
{
    ResultUploadService *service = _services.resultSync;
    if (!service)
        co_return;
    if (!accountLinked()) {
        // Settings promises that nothing identifying goes with a shared result, and that nothing goes
        // once sharing is off. The cloud-save line follows identified uploads only, so it stays silent.
        if (_persisted.contributeAnonymousResults)
            co_await service->upload(std::move(result), true);
        co_return;
    }
    // The account's cloud history takes every result; the service's form has no field that would keep an
    // account's result out of the public averages when sharing is off.
    // The upload may outlast the controller; the service and the telemetry sink live for the process.
    AppTelemetryService *telemetry = _services.telemetry;
    QPointer<ResultUploadService> upload(service);
    co_await service->upload(std::move(result));
    if (!upload)
        co_return;
    Json properties { { "status", nameOf(upload->status()).toStdString() } };
    sendEvent(telemetry, QStringLiteral("result_sync.completed"), std::move(properties));
}

QCoro::Task<void> AppController::retryResultSync()
{
    ResultUploadService *service = _services.resultSync;
    // An account unlinked since the upload failed: the result stays on this device.
    if (!service || !accountLinked())
        co_return;
    AppTelemetryService *telemetry = _services.telemetry;
    QPointer<ResultUploadService> upload(service);
    co_await service->retry();
    if (!upload)
        co_return;
    Json properties { { "status", nameOf(upload->status()).toStdString() } };
    sendEvent(telemetry, QStringLiteral("result_sync.completed"), std::move(properties));
}

void AppController::_refreshDerived() const
{
    if (_derivedFrom == _historyRevision && _verdict)
        return;
    _derivedFrom = _historyRevision;
    const Instant now = _services.clock->now();
    std::optional<Instant> scannedAt;
    if (_persisted.lastRarozUzadScan)
        scannedAt = _persisted.lastRarozUzadScan->timestamp;
    _verdict = deriveConnectionVerdict(_history, now, scannedAt);
    _trends.clear();
    for (const TrendMetric metric : allTrendMetrics) {
        const auto reader = [metric](const ConnectionTestResult &result) { return read(metric, result); };
        _trends[metric] = deriveMetricTrend(higherIsBetter(metric), _history, reader, now);
    }
}

ConnectionVerdict AppController::verdict() const
{
    _refreshDerived();
    return *_verdict;
}

MetricTrend AppController::trendFor(TrendMetric metric) const
{
    _refreshDerived();
    const auto it = _trends.find(metric);
    return it == _trends.end() ? MetricTrend::empty() : it->second;
}

QCoro::Task<void> AppController::loadCityStats()
{
    if (!_lastResult)
        co_return;
    const std::optional<QString> city = _lastResult->context.city;
    if (!city || city->isEmpty() || _isLoadingCityStats || city == _cityStatsCity)
        co_return;
    QPointer<AppController> self(this);
    const std::optional<QString> country = _lastResult->context.country;
    _cityStatsCity = city;
    _isLoadingCityStats = true;
    _safeNotify();

    std::optional<CityStatsSnapshot> snapshot;
    try {
        snapshot = co_await _services.cityStats->fetch(*city, country);
    } catch (...) {
        // Silent: the card shows no averages, and the next call asks again.
    }
    if (!self)
        co_return;
    _cityStats = snapshot;
    if (!snapshot)
        _cityStatsCity.reset();
    _isLoadingCityStats = false;
    _safeNotify();
}

QCoro::Task<void> AppController::_loadSpeedTestHeroExperiment()
{
    QPointer<AppController> self(this);
    const SpeedTestHeroExperiment experiment = co_await _services.speedTestHeroStore->loadOrAssign();
    if (!self)
        co_return;
    _speedTestHeroExperiment = experiment;
    _safeNotify();
}

QCoro::Task<void> AppController::setSpeedTestHeroArm(SpeedTestHeroArm arm)
{
    if (_speedTestHeroExperiment.chosen == arm)
        co_return;
    QPointer<AppController> self(this);
    _speedTestHeroExperiment = _speedTestHeroExperiment.copyWith(arm);
    _safeNotify();
    const SpeedTestHeroExperiment experiment = _speedTestHeroExperiment;
    co_await _services.speedTestHeroStore->save(experiment);
    if (!self)
        co_return;
    sendEvent(_services.telemetry, QStringLiteral("hero_arm.overridden"), experiment.telemetryProperties());
}

} // namespace lagwarden
