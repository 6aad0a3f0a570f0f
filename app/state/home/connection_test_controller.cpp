#include "state/home/connection_test_controller.h"

#include <utility>

#include <QPointer>

#include "core/atomic_file.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "models/watch/network_change_detection.h"
#include "services/account/result_upload_service.h"
#include "services/home/verdict_service.h"
#include "services/platform/local_notification_service.h"
#include "services/support/app_telemetry_service.h"
#include "state/app_state_file.h"
#include "state/fix/adaptive_traffic_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/watch/monitoring_controller.h"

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

// A rate as one of a few bands ("0-10", ..., "1000+" Mbps): the size of a line, not a figure to match.
QString speedBand(double mbps)
{
    static constexpr std::pair<double, const char *> bands[] = { { 10, "0-10" }, { 50, "10-50" }, { 100, "50-100" },
        { 250, "100-250" }, { 500, "250-500" }, { 1000, "500-1000" } };
    for (const auto &[below, name] : bands) {
        if (mbps < below)
            return QLatin1String(name);
    }
    return QStringLiteral("1000+");
}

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

ConnectionTestServices::ConnectionTestServices(AppDirectories directories, const Clock &clock, AppCatalog catalog)
    : directories(std::move(directories))
    , clock(&clock)
    , catalog(std::move(catalog))
{
}

ConnectionTestController::ConnectionTestController(
    ConnectionTestServices services, MeasurementCoordinator &measurements, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
    , _measurements(&measurements)
{
    // The user's test shows its progress; the background monitor's light checks run on a service of
    // their own and show none.
    connect(_services.connectionTest.get(), &ConnectionTestService::progress, this,
        [this](const ConnectionTestProgress &event) {
            _testProgress = event;
            if (event.phase != ConnectionTestPhase::failed)
                _runningPhase = event.phase;
            Q_EMIT changed();
        });
}

ConnectionTestController::~ConnectionTestController() = default;

ConnectionTestConfig ConnectionTestController::_connectionTestConfig(const ConnectionTestPreferences &preferences) const
{
    const std::chrono::milliseconds phase = std::chrono::seconds(preferences.speedTestDurationSeconds);
    ConnectionTestConfig config;
    config.byteCapPerCounter = std::nullopt;
    config.downloadDuration = phase;
    config.uploadDuration = phase;
    config.combinedDuration = std::nullopt;
    config.warmupChunkBytes = 524'288;
    config.minChunkBytes = 262'144;
    config.targetChunkSeconds = 1.0;
    config.warmupDuration = 1'500ms;
    config.downloadStreams = preferences.speedTestMaxConnections;
    config.uploadStreams = preferences.speedTestMaxConnections;
    config.adaptiveStreams = preferences.speedTestAdaptive;
    config.maxProbesInFlight = 4;
    config.rampInterval = 1'250ms;
    config.rampGain = 0.05;
    config.downloadRequestBytes = 26'214'400;
    config.uploadPayloadBytes = 4'194'304;
    config.idleProbeCount = 20;
    config.probeInterval = 120ms;
    config.httpProbeTimeout = 5s;
    return _services.adjustTestConfig ? _services.adjustTestConfig(std::move(config)) : config;
}

QString ConnectionTestController::_measurementMethodOf(
    const ConnectionTestResult &result, const ConnectionTestPreferences &preferences)
{
    if (result.measurementMethod)
        return *result.measurementMethod;
    return QStringLiteral("load:%1:%2:%3")
        .arg(preferences.speedTestDurationSeconds)
        .arg(preferences.speedTestMaxConnections)
        .arg(preferences.speedTestAdaptive ? QStringLiteral("true") : QStringLiteral("false"));
}

void ConnectionTestController::useAdaptiveTraffic(AdaptiveTrafficController &adaptiveTraffic)
{
    _adaptiveTraffic = &adaptiveTraffic;
}

void ConnectionTestController::readFrom(const PathToolsController &pathTools, const MonitoringController &monitoring)
{
    _pathTools = &pathTools;
    _monitoring = &monitoring;
}

ConnectionTestPreferences ConnectionTestController::_preferences() const
{
    ConnectionTestPreferences preferences;
    if (!_services.stateFile)
        return preferences;
    const PersistedAppState &persisted = _services.stateFile->value();
    preferences.speedTestDurationSeconds = persisted.speedTestDurationSeconds;
    preferences.speedTestMaxConnections = persisted.speedTestMaxConnections;
    preferences.speedTestAdaptive = persisted.speedTestAdaptive;
    preferences.notifyTestComplete = persisted.notifyTestComplete;
    preferences.notifyNetworkChanges = persisted.notifyNetworkChanges;
    preferences.contributeAnonymousResults = persisted.contributeAnonymousResults;
    if (persisted.lastRarozUzadScan)
        preferences.lastFullCheckAt = persisted.lastRarozUzadScan->timestamp;
    preferences.reportBrandLogoUrl = persisted.reportBrandLogoUrl;
    preferences.reportBrandName = persisted.reportBrandName;
    return preferences;
}

QCoro::Task<void> ConnectionTestController::_notify(
    std::shared_ptr<LocalNotificationService> notifications, QString title, QString body)
{
    co_await notifications->show(std::move(title), std::move(body));
}

QCoro::Task<void> ConnectionTestController::runConnectionTest()
{
    // Checked and set before the first suspension: two requests in one turn start one test. Without the
    // line (the app is closing) nothing is measured.
    if (_isTesting || !_measurements)
        co_return;
    QPointer<ConnectionTestController> self(this);
    _testError.reset();
    _failedPhase.reset();
    _runningPhase.reset();
    Q_EMIT lastErrorSet(std::nullopt);
    _resultNotSaved = false;
    _isTesting = true;
    Q_EMIT changed();
    // Another loaded measurement (the user's tool or a background check) is waited for: both would
    // measure each other's traffic. The screen says what it waits for meanwhile.
    const QPointer<MeasurementCoordinator> measurements = _measurements;
    MeasurementCoordinator::Lease lease = co_await measurements->acquire(LoadedMeasurement::connectionTest);
    if (!self)
        co_return;
    const Stopwatch stopwatch;
    sendEvent(_services.telemetry, QStringLiteral("connection_test.started"), Json::object());
    // The load the test puts on the line spans from here to the end of its localization.
    const Instant loadStart = _services.clock->now();
    // The running path monitor's run shows the load as it happens; the mark gets its end below.
    Q_EMIT pathAnnotated(PathAnnotation { loadStart, QStringLiteral("load"), std::nullopt });
    _testProgress = ConnectionTestProgress {};
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        // The saved comparison is read before the first result joins it.
        if (const QPointer<AdaptiveTrafficController> traffic = _adaptiveTraffic)
            co_await traffic->load();
        if (!self)
            co_return;
        const ConnectionTestPreferences preferences = _preferences();
        ConnectionTestConfig config = _connectionTestConfig(preferences);
        const ConnectionTestResult measured = co_await _services.connectionTest->run(std::move(config));
        if (!self)
            co_return;
        std::optional<LatencyLocalizationResult> localization = co_await _runLatencyLocalization();
        if (!self)
            co_return;
        // Ends the running path monitor's mark of the test's own load (or marks a run started meanwhile).
        Q_EMIT pathAnnotated(
            PathAnnotation { loadStart, QStringLiteral("load"), std::optional(_services.clock->now()) });
        const ConnectionTestResult result = measured.withLocalization(std::move(localization));
        QList<ConnectionTestResult> results { result };
        // A history that cannot be written does not undo the measurement: the result is shown and kept
        // in memory, and the screen says it was not saved.
        try {
            co_await appendConnectionResults(std::move(results));
        } catch (const StoreError &) {
            _resultNotSaved = true;
            sendError(_services.telemetry, std::current_exception(), Json { { "operation", "save_history" } });
        }
        if (!self)
            co_return;
        Q_EMIT testSucceeded(result);
        if (!self)
            co_return;
        Q_EMIT resultKept(result.timestamp);
        if (!self)
            co_return;
        if (const QPointer<AdaptiveTrafficController> traffic = _adaptiveTraffic) {
            traffic->record(result, _measurementMethodOf(result, _preferences()), !traffic->isActive(), true);
            co_await traffic->flushPreferences();
        }
        if (!self)
            co_return;
        detach(_syncResult(result), QStringLiteral("result sync"));
        Q_EMIT lastErrorSet(std::nullopt);
        recomputeHealthScore();
        if (const std::shared_ptr<AppStateFile> file = _services.stateFile)
            co_await file->save();
        if (!self)
            co_return;
        const QString grade = label(result.bufferbloatGrade());
        // Telemetry names the installation; the anonymous upload of the same result must not be joinable to
        // it. So the event carries the grade and the speed bands, never a figure the upload carries.
        Json completed { { "durationMs", stopwatch.elapsedMilliseconds() }, { "bufferbloatGrade", grade.toStdString() },
            { "downloadBand", speedBand(result.downloadMbps).toStdString() },
            { "uploadBand", speedBand(result.uploadMbps).toStdString() } };
        sendEvent(_services.telemetry, QStringLiteral("connection_test.completed"), std::move(completed));
        // The rate always with one decimal and a dot, in every language; its unit in the language's words.
        if (_services.localNotifications && _preferences().notifyTestComplete) {
            const AppLocalizations strings = _services.catalog.appStringsForSystemLocale();
            detach(_notify(_services.localNotifications, strings.notifTestCompleteTitle(),
                       formatFixed(result.downloadMbps, 1) + QLatin1Char(' ') + strings.unitMbps()
                           + QStringLiteral(" \u00B7 ") + grade),
                QStringLiteral("local notification"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        // The load ended with the test.
        Q_EMIT pathAnnotated(
            PathAnnotation { loadStart, QStringLiteral("load"), std::optional(_services.clock->now()) });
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
        Q_EMIT lastErrorSet(message);
        _testError = message;
        // The phase the service was in, else where the failure arose (the comparison read, the history
        // save and the localization come after the last phase).
        _failedPhase = _runningPhase.value_or(ConnectionTestPhase::locating);
        Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
        sendEvent(_services.telemetry, QStringLiteral("connection_test.failed"), std::move(properties),
            TelemetrySeverity::error);
        sendError(_services.telemetry, failure, std::move(context));
    }
    lease.release();
    _isTesting = false;
    Q_EMIT changed();
}

QCoro::Task<std::optional<LatencyLocalizationResult>> ConnectionTestController::_runLatencyLocalization()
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

QCoro::Task<void> ConnectionTestController::_inHistoryTurn(std::function<QCoro::Task<void>()> work)
{
    QPointer<ConnectionTestController> self(this);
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

void ConnectionTestController::_setHistory(QList<ConnectionTestResult> history)
{
    _history = std::move(history);
    ++_historyRevision;
}

void ConnectionTestController::_takeNewestResult()
{
    if (_history.isEmpty())
        return;
    _lastResult = _history.last();
    _quickStats = quickStatsFromConnectionTest(*_lastResult);
    _lastTestAt = _lastResult->timestamp;
}

void ConnectionTestController::_showNewestResult()
{
    _takeNewestResult();
    recomputeHealthScore();
    Q_EMIT changed();
}

QCoro::Task<void> ConnectionTestController::appendConnectionResults(QList<ConnectionTestResult> results)
{
    if (results.isEmpty())
        co_return;
    std::function<QCoro::Task<void>()> work = [this, results = std::move(results)] { return _appendInTurn(results); };
    co_await _inHistoryTurn(std::move(work));
}

QCoro::Task<void> ConnectionTestController::_appendInTurn(QList<ConnectionTestResult> results)
{
    QPointer<ConnectionTestController> self(this);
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
            _showNewestResult();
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
    if (_preferences().notifyNetworkChanges && !added.isEmpty()) {
        const NetworkChangeNotice &notice = added.last();
        if (_services.localNotifications)
            detach(_notify(_services.localNotifications,
                       _services.catalog.appStringsForSystemLocale().notifNetworkChangedTitle(), summary(notice)),
                QStringLiteral("local notification"));
        Json properties { { "fromInterface", optionalText(notice.fromInterface) },
            { "toInterface", optionalText(notice.toInterface) } };
        sendEvent(_services.telemetry, QStringLiteral("network.changed"), std::move(properties));
    }
    _showNewestResult();
    // A new result may make the weekly report due while the program runs.
    if (_weeklyReportChecks)
        detach(maybeDeliverWeeklyReport(), QStringLiteral("weekly report"));
}

void ConnectionTestController::recomputeHealthScore()
{
    const QuickStats &stats = _quickStats;
    if (stats.bandwidthMbps <= 0.0 && stats.latencyMs <= 0.0) {
        _healthScore.reset();
        return;
    }
    _healthScore = NetworkHealthScore::compute(stats.bufferbloatGrade, stats.bandwidthMbps, stats.jitterMs,
        stats.latencyMs, stats.packetLossPercent, stats.uploadMbps);
}

QCoro::Task<void> ConnectionTestController::loadConnectionHistory()
{
    std::function<QCoro::Task<void>()> work = [this] { return _loadHistoryInTurn(); };
    co_await _inHistoryTurn(std::move(work));
}

QCoro::Task<void> ConnectionTestController::_ensureHistoryLoaded()
{
    if (_historyLoaded)
        co_return;
    QPointer<ConnectionTestController> self(this);
    QList<ConnectionTestResult> stored = co_await _services.historyStore->load();
    if (!self)
        co_return;
    _setHistory(std::move(stored));
    _historyLoaded = true;
    _historyKeptAside = _historyKeptAside || _services.historyStore->keptAside();
}

QCoro::Task<void> ConnectionTestController::_loadHistoryInTurn()
{
    QPointer<ConnectionTestController> self(this);
    co_await _ensureHistoryLoaded();
    if (!self)
        co_return;
    const std::vector<QuickStatsSample> legacy
        = _services.stateFile ? _services.stateFile->value().speedHistory : std::vector<QuickStatsSample> {};
    if (_history.isEmpty() && !legacy.empty()) {
        QList<ConnectionTestResult> migrated;
        for (const QuickStatsSample &sample : legacy)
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
    // Migrated: the state file's next save drops them.
    if (_services.stateFile)
        _services.stateFile->update([](PersistedAppState &state) { state.speedHistory.clear(); });
    _networkChanges = detectNetworkChanges(_history);
    if (!_history.isEmpty()) {
        _takeNewestResult();
        recomputeHealthScore();
    }
}

QCoro::Task<void> ConnectionTestController::clearConnectionHistory(
    std::function<QCoro::Task<void>(std::optional<QString>)> rest)
{
    std::function<QCoro::Task<void>()> work = [this, rest = std::move(rest)] { return _clearInTurn(rest); };
    co_await _inHistoryTurn(std::move(work));
}

QCoro::Task<void> ConnectionTestController::_clearInTurn(std::function<QCoro::Task<void>(std::optional<QString>)> rest)
{
    QPointer<ConnectionTestController> self(this);
    std::optional<QString> failure;
    try {
        co_await _services.historyStore->clear();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    _setHistory({});
    _historyLoaded = true;
    _lastResult.reset();
    _lastTestAt.reset();
    _quickStats = QuickStats {};
    recomputeHealthScore();
    // Recomputed, so that the next change of network is announced and the weekly report counts none of
    // the deleted ones.
    _networkChanges = detectNetworkChanges(_history);
    _cityStats.reset();
    _cityStatsCity.reset();
    co_await rest(std::move(failure));
}

ConnectionTestResult ConnectionTestController::_resultFromLegacySample(const QuickStatsSample &sample)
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

ConnectionTestController::ResultDestination ConnectionTestController::resultDestination() const
{
    if (!_services.resultSync)
        return ResultDestination::noService;
    if (_accountLinked())
        return ResultDestination::account;
    return _services.stateFile && _preferences().contributeAnonymousResults ? ResultDestination::anonymousAverages
                                                                            : ResultDestination::thisDeviceOnly;
}

QCoro::Task<void> ConnectionTestController::_syncResult(ConnectionTestResult result)
{
    ResultUploadService *service = _services.resultSync;
    switch (resultDestination()) {
    case ResultDestination::noService:
    case ResultDestination::thisDeviceOnly:
        co_return;
    case ResultDestination::anonymousAverages:
        // Settings promises that nothing identifying goes with a shared result, and that nothing goes
        // once sharing is off. The cloud-save line follows identified uploads only, so it stays silent.
        co_await service->upload(std::move(result), true);
        co_return;
    case ResultDestination::account:
        break;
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

QCoro::Task<void> ConnectionTestController::retryResultSync()
{
    ResultUploadService *service = _services.resultSync;
    // An account unlinked since the upload failed: the result stays on this device.
    if (!service || !_accountLinked())
        co_return;
    AppTelemetryService *telemetry = _services.telemetry;
    QPointer<ResultUploadService> upload(service);
    co_await service->retry();
    if (!upload)
        co_return;
    Json properties { { "status", nameOf(upload->status()).toStdString() } };
    sendEvent(telemetry, QStringLiteral("result_sync.completed"), std::move(properties));
}

void ConnectionTestController::_refreshDerived() const
{
    if (_derivedFrom == _historyRevision && _verdict)
        return;
    _derivedFrom = _historyRevision;
    const Instant now = _services.clock->now();
    _verdict = deriveConnectionVerdict(_history, now, _preferences().lastFullCheckAt);
    _trends.clear();
    for (const TrendMetric metric : allTrendMetrics) {
        const auto reader = [metric](const ConnectionTestResult &result) { return read(metric, result); };
        _trends[metric] = deriveMetricTrend(higherIsBetter(metric), _history, reader, now);
    }
}

ConnectionVerdict ConnectionTestController::verdict() const
{
    _refreshDerived();
    return *_verdict;
}

MetricTrend ConnectionTestController::trendFor(TrendMetric metric) const
{
    _refreshDerived();
    const auto it = _trends.find(metric);
    return it == _trends.end() ? MetricTrend::empty() : it->second;
}

QCoro::Task<void> ConnectionTestController::loadCityStats()
{
    if (!_lastResult)
        co_return;
    const std::optional<QString> city = _lastResult->context.city;
    if (!city || city->isEmpty() || _isLoadingCityStats || city == _cityStatsCity)
        co_return;
    QPointer<ConnectionTestController> self(this);
    const std::optional<QString> country = _lastResult->context.country;
    _cityStatsCity = city;
    _isLoadingCityStats = true;
    Q_EMIT changed();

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
    Q_EMIT changed();
}

QCoro::Task<void> ConnectionTestController::loadSpeedTestHeroExperiment()
{
    QPointer<ConnectionTestController> self(this);
    const SpeedTestHeroExperiment experiment = co_await _services.speedTestHeroStore->loadOrAssign();
    if (!self)
        co_return;
    _speedTestHeroExperiment = experiment;
    Q_EMIT changed();
}

QCoro::Task<void> ConnectionTestController::setSpeedTestHeroArm(SpeedTestHeroArm arm)
{
    if (_speedTestHeroExperiment.chosen == arm)
        co_return;
    QPointer<ConnectionTestController> self(this);
    _speedTestHeroExperiment = _speedTestHeroExperiment.copyWith(arm);
    Q_EMIT changed();
    const SpeedTestHeroExperiment experiment = _speedTestHeroExperiment;
    co_await _services.speedTestHeroStore->save(experiment);
    if (!self)
        co_return;
    sendEvent(_services.telemetry, QStringLiteral("hero_arm.overridden"), experiment.telemetryProperties());
}

} // namespace lagwarden
