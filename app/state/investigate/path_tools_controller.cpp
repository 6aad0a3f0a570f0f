#include "state/investigate/path_tools_controller.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "core/async.h"
#include "core/number_format.h"
#include "services/investigate/network_inventory.h"
#include "services/investigate/passive_network_provider.h"
#include "services/support/app_telemetry_service.h"
#include "state/home/connection_test_controller.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

namespace {

using namespace std::chrono_literals;

// A burst of network-path changes is followed by one refresh of the devices, this long after the last.
constexpr std::chrono::milliseconds networkRefreshDelay = 350ms;
// The assistant hears of the tool results this recent.
constexpr qint64 evidenceWindowMicros = qint64(1800) * 1'000'000;

bool isRecent(const std::optional<Instant> &at, Instant now)
{
    if (!at)
        return false;
    const qint64 age = at->microsecondsTo(now);
    return age >= 0 && age <= evidenceWindowMicros;
}

// The rounded worst loss of the hops that have an address and probes in their recent samples; 0 without one.
qint64 worstLossPercent(const PathRun &run)
{
    double worst = 0.0;
    for (const HopSeries &series : run.hops) {
        const HopStats stats = series.recent();
        if (!series.hop.address || stats.sent == 0)
            continue;
        worst = std::max(worst, double(stats.sent - stats.answered) * 100.0 / double(stats.sent));
    }
    return roundHalfAwayFromZero(worst);
}

} // namespace

PathToolsServices::PathToolsServices(const Clock &clock, AppCatalog catalog)
    : clock(&clock)
    , catalog(std::move(catalog))
{
}

PathToolsController::PathToolsController(
    PathToolsServices services, MeasurementCoordinator &measurements, QObject *parent)
    : QObject(parent)
    , _measurements(&measurements)
    , _services(std::move(services))
{
    // Every update of the path monitor's run reaches the screens; the run that has just ended stays in view.
    connect(_services.pathMonitor.get(), &PathMonitorService::runs, this,
        [this](const std::shared_ptr<const PathRun> &run) {
            if (run && run->endedAt)
                _lastEndedRun = run;
            Q_EMIT changed();
        });
    // Each diagnostic check as it ends, for the progress of the diagnostics and of the check-up.
    if (_services.networkDiagnostics) {
        QPointer<PathToolsController> self(this);
        _services.networkDiagnostics->setCheckObserver([self](const DiagnosticCheckResult &check) {
            if (!self)
                return;
            self->_diagnosticChecksDone.append(check.id);
            Q_EMIT self->diagnosticCheckEnded();
            Q_EMIT self->changed();
        });
    }
}

PathToolsController::~PathToolsController() = default;

void PathToolsController::useConnectionTest(const ConnectionTestController &connectionTest)
{
    _connectionTest = &connectionTest;
}

std::optional<LoadedMeasurement> PathToolsController::measurementWaitingFor(LoadedMeasurement kind) const
{
    return _measurements ? _measurements->waitingFor(kind) : std::nullopt;
}

void PathToolsController::_setLastError(std::optional<QString> text)
{
    Q_EMIT lastErrorSet(std::move(text));
}

void PathToolsController::clearDiagnosticChecksDone()
{
    _diagnosticChecksDone.clear();
}

std::optional<NetworkPathSnapshot> PathToolsController::networkPath() const
{
    return _services.networkPath ? _services.networkPath->latest() : std::nullopt;
}

void PathToolsController::startNetworkPathWatch()
{
    NetworkPathService *service = _services.networkPath.get();
    if (!service || !service->isSupported())
        return;
    service->start();
    if (std::exchange(_networkPathWatched, true))
        return;
    connect(service, &NetworkPathService::changes, this, [this] { _onNetworkPathChanged(); });
}

void PathToolsController::_onNetworkPathChanged()
{
    if (_networkPathSeen)
        _lastNetworkChangeAt = _services.clock->now();
    _networkPathSeen = true;
    _scheduleNetworkPathRefresh();
}

void PathToolsController::_scheduleNetworkPathRefresh()
{
    if (!_networkRefreshTimer) {
        _networkRefreshTimer = std::make_unique<QTimer>();
        _networkRefreshTimer->setSingleShot(true);
        connect(_networkRefreshTimer.get(), &QTimer::timeout, this, [this] {
            // Never two refreshes at once: a change heard during one is read after it.
            if (_isRefreshingDevices) {
                _scheduleNetworkPathRefresh();
                return;
            }
            detach(refreshNetworkDevices(), QStringLiteral("network devices"));
        });
    }
    _networkRefreshTimer->start(networkRefreshDelay);
}

QCoro::Task<void> PathToolsController::refreshNetworkDevices()
{
    if (_isRefreshingDevices)
        co_return;
    QPointer<PathToolsController> self(this);
    _isRefreshingDevices = true;
    Q_EMIT changed();
    try {
        const NetworkIntelligenceSnapshot snapshot = co_await _services.networkIntelligence->refresh();
        if (!self)
            co_return;
        const NetworkInventory inventory(
            _services.catalog, NetworkInventory::defaultMissedScanLimit, NetworkInventory::defaultRecordLimit);
        InventoryUpdate update = inventory.merge(_networkDevices, _lastNetworkId, snapshot);
        _deviceInventorySupported = snapshot.context.networkId != PassiveNetworkProvider::unsupportedNetworkId;
        _networkDevices = std::move(update.records);
        _lastNetworkId = snapshot.context.networkId;
        const std::shared_ptr<NetworkIntelligenceService> timeline = _services.networkTimeline;
        for (NetworkTimelineEvent &event : update.events)
            co_await timeline->append(std::move(event));
    } catch (...) {
        // A reading that fails changes nothing and shows nothing.
    }
    if (!self)
        co_return;
    _isRefreshingDevices = false;
    Q_EMIT changed();
}

void PathToolsController::restorePathRuns()
{
    detach(_restorePathRuns(), QStringLiteral("path runs"));
}

QCoro::Task<void> PathToolsController::_restorePathRuns()
{
    if (std::exchange(_pathRunsRestored, true))
        co_return;
    QPointer<PathToolsController> self(this);
    try {
        co_await _services.pathMonitor->restore();
    } catch (...) {
        // Without the stored runs the history starts empty.
    }
    if (self)
        Q_EMIT changed();
}

std::shared_ptr<const PathRun> PathToolsController::activePathRun() const
{
    return _services.pathMonitor->activeRun();
}

std::vector<std::shared_ptr<const PathRun>> PathToolsController::pathRunHistory() const
{
    return _services.pathMonitor->history();
}

QStringList PathToolsController::pathMonitorTargets() const
{
    QStringList targets;
    const std::optional<ConnectionTestResult> newest = _connectionTest ? _connectionTest->lastResult() : std::nullopt;
    if (newest && newest->localization && newest->localization->gatewayAddress)
        targets.append(*newest->localization->gatewayAddress);
    targets << QStringLiteral("1.1.1.1") << QStringLiteral("8.8.8.8");
    return targets;
}

std::shared_ptr<const PathRun> PathToolsController::interruptedPathRun() const
{
    return _services.pathMonitor->activeRun() ? nullptr : _services.pathMonitor->interruptedRun();
}

QCoro::Task<void> PathToolsController::resumeInterruptedPathRun()
{
    if (const std::shared_ptr<const PathRun> run = interruptedPathRun())
        co_await startPathMonitor(run->target);
}

std::shared_ptr<const PathReading> PathToolsController::pathReading(const std::shared_ptr<const PathRun> &run) const
{
    if (!run)
        return std::make_shared<const PathReading>();
    const PathMonitorService &monitor = *_services.pathMonitor;
    const bool tracing = run == monitor.activeRun() && monitor.isDiscovering();
    for (CachedReading &cached : _readings)
        if (cached.run.lock() == run && cached.revision == run->revision.count && cached.tracing == tracing)
            return cached.reading;
    // The run itself, the one on screen beside it and a few earlier ones.
    constexpr size_t kept = 8;
    std::erase_if(_readings, [](const CachedReading &cached) { return cached.run.expired(); });
    std::erase_if(_readings, [&run](const CachedReading &cached) { return cached.run.lock() == run; });
    if (_readings.size() >= kept)
        _readings.erase(_readings.begin());
    const Instant at = run->endedAt.value_or(_services.clock->now());
    std::shared_ptr<const PathReading> reading;
    if (run == monitor.activeRun()) {
        // Read once a round: what the reading before kept makes it cost what the round changed.
        if (_activeReadingRun.lock() != run) {
            _activeReadingMemory.forget();
            _activeReadingRun = run;
        }
        reading = std::make_shared<const PathReading>(
            pathReadingOf(*run, at, tracing, _services.pathFinding, _activeReadingMemory));
    } else {
        reading = std::make_shared<const PathReading>(pathReadingOf(*run, at, tracing, _services.pathFinding));
    }
    _readings.push_back(CachedReading { run, run->revision.count, tracing, reading });
    return reading;
}

bool PathToolsController::savePathRunsBeforeExit()
{
    return _services.pathMonitor->saveBeforeExit();
}

QCoro::Task<void> PathToolsController::startPathMonitor(QString target)
{
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty())
        co_return;
    // The screens say under the field what is wrong with the text; nothing starts and the run goes on.
    if (const std::optional<PathTargetProblem> problem = pathTargetProblem(trimmed)) {
        _refusedTarget = RefusedTarget { trimmed, *problem };
        Q_EMIT changed();
        co_return;
    }
    _refusedTarget.reset();
    QPointer<PathToolsController> self(this);
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("path_monitor.started"), Json::object()),
        QStringLiteral("telemetry"));
    std::exception_ptr failure;
    try {
        co_await _services.pathMonitor->start(trimmed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PathToolsController::stopPathMonitor()
{
    QPointer<PathToolsController> self(this);
    const std::shared_ptr<const PathRun> run = _services.pathMonitor->activeRun();
    // The run has its end before the stop's first wait: it stays on screen while it is saved.
    QCoro::Task<void> stopping = _services.pathMonitor->stop();
    if (run) {
        _lastEndedRun = run;
        Q_EMIT changed();
    }
    co_await std::move(stopping);
    if (!self)
        co_return;
    if (run) {
        const Instant end = run->endedAt.value_or(_services.clock->now());
        const std::optional<int> firstRise = run->firstRiseTtl();
        Json properties { { "hops", run->hops.size() },
            { "durationSeconds", run->startedAt.microsecondsTo(end) / 1'000'000 },
            { "routeChanges", run->routeChanges }, { "firstRiseTtl", firstRise ? Json(*firstRise) : Json() },
            { "worstLossPercent", worstLossPercent(*run) } };
        detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("path_monitor.stopped"), std::move(properties)),
            QStringLiteral("telemetry"));
    }
    Q_EMIT changed();
}

bool PathToolsController::canLocateQueue() const
{
    // Another loaded measurement is waited for, not refused (the screen says which).
    return queueLocatorSupported() && !_isLocatingQueue;
}

QCoro::Task<void> PathToolsController::runQueueLocator(QString target)
{
    // Checked and set before the first suspension.
    if (!canLocateQueue())
        co_return;
    // A named function, not a temporary in the awaited call: this compiler destroys such temporaries
    // twice, and the target's text with them.
    const std::function<QCoro::Task<void>()> work = [this, target] { return _locateQueue(target); };
    co_await _runTool(&PathToolsController::_isLocatingQueue, LoadedMeasurement::queueLocator, true, work);
}

QCoro::Task<void> PathToolsController::_locateQueue(QString target)
{
    QPointer<PathToolsController> self(this);
    // The address probed in place of a home one (1.1.1.1 in the program) is the ECN check's setting.
    const QString publicTarget
        = _services.ecnPathCheck ? _services.ecnPathCheck->settings().publicTarget : EcnPathSettings {}.publicTarget;
    ResolvedTarget resolved;
    std::optional<QString> unresolved;
    try {
        resolved = co_await EcnPathCheck::resolveTarget(target, publicTarget);
    } catch (const EcnTargetError &error) {
        unresolved = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (unresolved) {
        // Kept as the result, so that the panel says why nothing was measured; no run, no telemetry.
        QueueLocatorResult result;
        result.target = target.trimmed();
        result.supported = true;
        result.error = unresolved;
        _queueLocatorResult = std::move(result);
        co_return;
    }
    QueueLocatorResult result = co_await _services.queueLocator->run(resolved.address);
    if (!self)
        co_return;
    // The panel says which address was probed in place of the typed one, and why.
    result.substitution = resolved.substitution;
    _queueLocatorResult = result;
    const bool placedNone = std::all_of(result.findings.cbegin(), result.findings.cend(),
        [](const QueueFinding &finding) { return finding.locus == QueueLocus::unknown; });
    bool needsIpv4 = false;
    if (placedNone) {
        const bool hasIpv4 = co_await EcnPathCheck::deviceHasIpv4();
        if (!self)
            co_return;
        needsIpv4 = !hasIpv4;
    }
    _queueNeedsIpv4 = needsIpv4;
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("queue_locator.ran"), queueLocatorTelemetry(result)),
        QStringLiteral("telemetry"));
}

QCoro::Task<void> PathToolsController::runEcnPathCheck(QString target)
{
    if (_isCheckingEcn || !ecnCheckOffered())
        co_return;
    const std::function<QCoro::Task<void>()> work = [this, target] { return _checkEcn(target); };
    co_await _runTool(&PathToolsController::_isCheckingEcn, LoadedMeasurement::ecnCheck, false, work);
}

QCoro::Task<void> PathToolsController::_checkEcn(QString target)
{
    QPointer<PathToolsController> self(this);
    // Without a check address the server check answers none at once.
    QCoro::Task<std::optional<EcnServerResult>> serverCheck = _services.ecnServerCheck->run();
    std::optional<EcnPathResult> l4s;
    std::optional<EcnPathResult> classic;
    if (ecnPathSupported()) {
        EcnPathPair pair = co_await _services.ecnPathCheck->runBoth(std::move(target));
        l4s = std::move(pair.l4s);
        classic = std::move(pair.classic);
    }
    const std::optional<EcnServerResult> server = co_await std::move(serverCheck);
    if (!self)
        co_return;
    _ecnL4sResult = l4s;
    _ecnClassicResult = classic;
    _ecnServerResult = server;
    bool needsIpv4 = false;
    if (l4s && l4s->verdict == EcnPathVerdict::inconclusive) {
        const bool hasIpv4 = co_await EcnPathCheck::deviceHasIpv4();
        if (!self)
            co_return;
        needsIpv4 = !hasIpv4;
    }
    _ecnNeedsIpv4 = needsIpv4;
    Json properties = l4s ? ecnPathTelemetry(*l4s, classic) : Json::object();
    properties["server_verdict"] = server ? json::string(nameOf(server->verdict)) : Json();
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("ecn_path.checked"), std::move(properties)),
        QStringLiteral("telemetry"));
}

bool PathToolsController::canRunNetworkQuality() const
{
    // Another loaded measurement, a background check too, is waited for, not refused.
    return !_isMeasuringNetworkQuality;
}

QCoro::Task<void> PathToolsController::runNetworkQuality()
{
    if (!canRunNetworkQuality())
        co_return;
    const std::function<QCoro::Task<void>()> work = [this] { return _measureNetworkQuality(); };
    co_await _runTool(&PathToolsController::_isMeasuringNetworkQuality, LoadedMeasurement::networkQuality, true, work);
}

QCoro::Task<void> PathToolsController::_measureNetworkQuality()
{
    QPointer<PathToolsController> self(this);
    std::optional<NetworkQualityResult> result;
    try {
        result = co_await _services.networkQuality->run();
    } catch (...) {
        // A failure is a result too: the panel shows that the measurement failed.
    }
    if (!self)
        co_return;
    _networkQualityResult
        = result ? *result : NetworkQualityResult::failedWith(_services.clock->now(), NetworkQualityFailure::failed);
}

QCoro::Task<void> PathToolsController::runDiagnostics()
{
    // No refusal: the screens disable their action while a run goes on. The flag stays up until the last
    // of several runs started anyway has ended.
    QPointer<PathToolsController> self(this);
    AppTelemetryService *telemetry = _services.telemetry;
    const Stopwatch stopwatch;
    detach(sendTelemetryEvent(telemetry, QStringLiteral("diagnostics.started"), Json::object()),
        QStringLiteral("telemetry"));
    ++_diagnosticsRuns;
    _diagnosticChecksDone.clear();
    _setLastError(std::nullopt);
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        NetworkDiagnostics result = co_await _services.networkDiagnostics->runAll();
        if (!self)
            co_return;
        _diagnostics = std::move(result);
        Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
        detach(sendTelemetryEvent(telemetry, QStringLiteral("diagnostics.completed"), std::move(properties)),
            QStringLiteral("telemetry"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _setLastError(QStringLiteral("Diagnostics failed: ") + ReportedError::from(failure).message);
        if (telemetry) {
            Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
            detach(
                telemetry->event(QStringLiteral("diagnostics.failed"), std::move(properties), TelemetrySeverity::error),
                QStringLiteral("telemetry"));
        }
        detach(sendOperationError(telemetry, failure, QStringLiteral("diagnostics")), QStringLiteral("telemetry"));
    }
    --_diagnosticsRuns;
    Q_EMIT changed();
}

QStringList PathToolsController::pathEvidenceForAi() const
{
    const Instant now = _services.clock->now();
    QStringList lines;
    if (_queueLocatorResult && isRecent(_queueLocatorResult->at, now))
        lines << queueAiEvidenceLines(_queueLocatorResult);
    if (_ecnL4sResult && isRecent(_ecnL4sResult->at, now))
        lines << ecnAiEvidenceLines(_ecnL4sResult, _ecnClassicResult);
    if (_ecnServerResult && isRecent(_ecnServerResult->at, now))
        lines << ecnServerAiEvidenceLines(_ecnServerResult);
    if (_networkQualityResult && isRecent(_networkQualityResult->at, now))
        lines << networkQualityAiEvidenceLines(_networkQualityResult);
    return lines;
}

QCoro::Task<void> PathToolsController::runRouterCheck()
{
    // Checked and set before the first suspension: two requests in one turn start one check. A running
    // connection test is waited for.
    if (_isCheckingRouter)
        co_return;
    _routerCheckProgress = 0.0;
    const std::function<QCoro::Task<void>()> work = [this] { return _checkRouter(); };
    co_await _runTool(&PathToolsController::_isCheckingRouter, LoadedMeasurement::routerCheck, false, work);
}

QCoro::Task<void> PathToolsController::_runTool(bool PathToolsController::*busy, LoadedMeasurement kind,
    bool pausesMonitor, const std::function<QCoro::Task<void>()> &work)
{
    QPointer<PathToolsController> self(this);
    this->*busy = true;
    Q_EMIT changed();
    if (pausesMonitor)
        Q_EMIT backgroundMonitorPauseWanted();
    std::exception_ptr failure;
    try {
        // Without the line's owner there is no other measurement to wait for.
        MeasurementCoordinator::Lease lease;
        if (const QPointer<MeasurementCoordinator> measurements = _measurements)
            lease = co_await measurements->acquire(kind);
        if (!self)
            co_return;
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (pausesMonitor)
        Q_EMIT backgroundMonitorResumeWanted();
    this->*busy = false;
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PathToolsController::_checkRouter()
{
    QPointer<PathToolsController> self(this);
    // The probe starts now and runs beside the stall rounds, which take the check's time.
    QCoro::Task<RouterProbeResult> probe = _services.routerProbe->run();
    std::optional<GatewayStallResult> stall;
    std::exception_ptr failure;
    try {
        const auto progress = [self](int done, int total) {
            if (!self || total <= 0)
                return;
            self->_routerCheckProgress = double(done) / double(total);
            self->Q_EMIT changed();
        };
        stall = co_await _services.routerStallCheck->run(progress);
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone: the probe ends by itself, and nothing is left to report into.
    if (!self)
        co_return;
    if (stall)
        _gatewayStallResult = stall;
    // Even after a failed stall check: the next check must not start beside a probe still running.
    const RouterProbeResult result = co_await std::move(probe);
    if (!self)
        co_return;
    if (failure)
        std::rethrow_exception(failure);
    _routerProbeResult = result;
    Json properties = result.toTelemetry();
    properties["stall"] = stall->toTelemetry();
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("router_check.ran"), std::move(properties)),
        QStringLiteral("telemetry"));
}

QCoro::Task<bool> PathToolsController::clearLocalRecords()
{
    QPointer<PathToolsController> self(this);
    const std::shared_ptr<const PathRun> running = _services.pathMonitor->activeRun();
    const std::optional<QString> runningTarget = running ? std::optional(running->target) : std::nullopt;
    const bool runsCleared = co_await _services.pathMonitor->clearRuns();
    if (!self)
        co_return runsCleared;
    if (runningTarget)
        detach(startPathMonitor(*runningTarget), QStringLiteral("path monitor after the deletion"));

    // What the tools found, which the screens and the reports show: in memory only.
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
    Q_EMIT changed();
    co_return runsCleared;
}

} // namespace lagwarden
