#include "state/app_controller.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "core/number_format.h"
#include "services/support/app_telemetry_service.h"
#include "services/network/network_inventory.h"
#include "services/network/passive_network_provider.h"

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

std::optional<NetworkPathSnapshot> AppController::networkPath() const
{
    return _services.networkPath ? _services.networkPath->latest() : std::nullopt;
}

void AppController::_startNetworkPathWatch()
{
    NetworkPathService *service = _services.networkPath.get();
    if (!service || !service->isSupported())
        return;
    service->start();
    if (std::exchange(_networkPathWatched, true))
        return;
    connect(service, &NetworkPathService::changes, this, [this] { _onNetworkPathChanged(); });
}

void AppController::_onNetworkPathChanged()
{
    if (_networkPathSeen)
        _lastNetworkChangeAt = _services.clock->now();
    _networkPathSeen = true;
    _scheduleNetworkPathRefresh();
}

void AppController::_scheduleNetworkPathRefresh()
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

QCoro::Task<void> AppController::refreshNetworkDevices()
{
    if (_isRefreshingDevices)
        co_return;
    QPointer<AppController> self(this);
    _isRefreshingDevices = true;
    _safeNotify();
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
    _safeNotify();
}

void AppController::readNetworkStackStatus(Instant resultTime)
{
    // The system keeps no network-stack status a program can read on macOS.
    Q_UNUSED(resultTime);
}

void AppController::_watchPathRuns()
{
    // Each update goes to the remote window, at most once a minute while the run is active.
    connect(_services.pathMonitor.get(), &PathMonitorService::runs, this,
        [this](const std::shared_ptr<const PathRun> &run) {
            if (run)
                _reportPathRun(*run, run->endedAt.has_value());
            _safeNotify();
        });
}

QCoro::Task<void> AppController::_restorePathRuns()
{
    if (std::exchange(_pathRunsRestored, true))
        co_return;
    QPointer<AppController> self(this);
    try {
        co_await _services.pathMonitor->restore();
    } catch (...) {
        // Without the stored runs the history starts empty.
    }
    if (self)
        _safeNotify();
}

std::shared_ptr<const PathRun> AppController::activePathRun() const
{
    return _services.pathMonitor->activeRun();
}

std::vector<std::shared_ptr<const PathRun>> AppController::pathRunHistory() const
{
    return _services.pathMonitor->history();
}

QStringList AppController::pathMonitorTargets() const
{
    QStringList targets;
    if (_lastResult && _lastResult->localization && _lastResult->localization->gatewayAddress)
        targets.append(*_lastResult->localization->gatewayAddress);
    targets << QStringLiteral("1.1.1.1") << QStringLiteral("8.8.8.8");
    return targets;
}

QCoro::Task<void> AppController::startPathMonitor(QString target)
{
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty())
        co_return;
    QPointer<AppController> self(this);
    detach(_sendEvent(_services.telemetry, QStringLiteral("path_monitor.started"), Json::object()),
        QStringLiteral("telemetry"));
    std::exception_ptr failure;
    try {
        co_await _services.pathMonitor->start(trimmed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _safeNotify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::stopPathMonitor()
{
    QPointer<AppController> self(this);
    const std::shared_ptr<const PathRun> run = _services.pathMonitor->activeRun();
    co_await _services.pathMonitor->stop();
    if (!self)
        co_return;
    if (run) {
        const Instant end = run->endedAt.value_or(_services.clock->now());
        const std::optional<int> firstRise = run->firstRiseTtl();
        Json properties { { "hops", run->hops.size() },
            { "durationSeconds", run->startedAt.microsecondsTo(end) / 1'000'000 },
            { "routeChanges", run->routeChanges }, { "firstRiseTtl", firstRise ? Json(*firstRise) : Json() },
            { "worstLossPercent", worstLossPercent(*run) } };
        detach(_sendEvent(_services.telemetry, QStringLiteral("path_monitor.stopped"), std::move(properties)),
            QStringLiteral("telemetry"));
    }
    _safeNotify();
}

bool AppController::canLocateQueue() const
{
    // Another loaded measurement is waited for, not refused (the screen says which).
    return queueLocatorSupported() && !_isLocatingQueue;
}

QCoro::Task<void> AppController::runQueueLocator(QString target)
{
    // Checked and set before the first suspension.
    if (!canLocateQueue())
        co_return;
    // A named function, not a temporary in the awaited call: this compiler destroys such temporaries
    // twice, and the target's text with them.
    const std::function<QCoro::Task<void>()> work = [this, target] { return _locateQueue(target); };
    co_await _runTool(&AppController::_isLocatingQueue, LoadedMeasurement::queueLocator, true, work);
}

QCoro::Task<void> AppController::_locateQueue(QString target)
{
    QPointer<AppController> self(this);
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
    detach(_sendEvent(_services.telemetry, QStringLiteral("queue_locator.ran"), queueLocatorTelemetry(result)),
        QStringLiteral("telemetry"));
}

QCoro::Task<void> AppController::runEcnPathCheck(QString target)
{
    if (_isCheckingEcn || !ecnCheckOffered())
        co_return;
    const std::function<QCoro::Task<void>()> work = [this, target] { return _checkEcn(target); };
    co_await _runTool(&AppController::_isCheckingEcn, LoadedMeasurement::ecnCheck, false, work);
}

QCoro::Task<void> AppController::_checkEcn(QString target)
{
    QPointer<AppController> self(this);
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
    detach(_sendEvent(_services.telemetry, QStringLiteral("ecn_path.checked"), std::move(properties)),
        QStringLiteral("telemetry"));
}

bool AppController::canRunNetworkQuality() const
{
    // Another loaded measurement, a background check too, is waited for, not refused.
    return !_isMeasuringNetworkQuality;
}

QCoro::Task<void> AppController::runNetworkQuality()
{
    if (!canRunNetworkQuality())
        co_return;
    const std::function<QCoro::Task<void>()> work = [this] { return _measureNetworkQuality(); };
    co_await _runTool(&AppController::_isMeasuringNetworkQuality, LoadedMeasurement::networkQuality, true, work);
}

QCoro::Task<void> AppController::_measureNetworkQuality()
{
    QPointer<AppController> self(this);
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

QCoro::Task<void> AppController::runDiagnostics()
{
    // No refusal: the screens disable their action while a run goes on. The flag stays up until the last
    // of several runs started anyway has ended.
    QPointer<AppController> self(this);
    AppTelemetryService *telemetry = _services.telemetry;
    const Stopwatch stopwatch;
    detach(_sendEvent(telemetry, QStringLiteral("diagnostics.started"), Json::object()), QStringLiteral("telemetry"));
    ++_diagnosticsRuns;
    _diagnosticChecksDone.clear();
    _lastError.reset();
    _safeNotify();
    std::exception_ptr failure;
    try {
        NetworkDiagnostics result = co_await _services.networkDiagnostics->runAll();
        if (!self)
            co_return;
        _diagnostics = std::move(result);
        Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
        detach(_sendEvent(telemetry, QStringLiteral("diagnostics.completed"), std::move(properties)),
            QStringLiteral("telemetry"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _lastError = QStringLiteral("Diagnostics failed: ") + ReportedError::from(failure).message;
        if (telemetry) {
            Json properties { { "durationMs", stopwatch.elapsedMilliseconds() } };
            detach(
                telemetry->event(QStringLiteral("diagnostics.failed"), std::move(properties), TelemetrySeverity::error),
                QStringLiteral("telemetry"));
        }
        detach(_sendError(telemetry, failure, QStringLiteral("diagnostics")), QStringLiteral("telemetry"));
    }
    --_diagnosticsRuns;
    _safeNotify();
}

QStringList AppController::pathEvidenceForAi() const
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

QCoro::Task<void> AppController::runRouterCheck()
{
    // Checked and set before the first suspension: two requests in one turn start one check. A running
    // connection test is waited for.
    if (_isCheckingRouter)
        co_return;
    _routerCheckProgress = 0.0;
    const std::function<QCoro::Task<void>()> work = [this] { return _checkRouter(); };
    co_await _runTool(&AppController::_isCheckingRouter, LoadedMeasurement::routerCheck, false, work);
}

QCoro::Task<void> AppController::_runTool(bool AppController::*busy, LoadedMeasurement kind, bool pausesMonitor,
    const std::function<QCoro::Task<void>()> &work)
{
    QPointer<AppController> self(this);
    this->*busy = true;
    _safeNotify();
    if (pausesMonitor)
        suspendBackgroundMonitor();
    std::exception_ptr failure;
    try {
        MeasurementCoordinator::Lease lease = co_await _measurements->acquire(kind);
        if (!self)
            co_return;
        co_await work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (pausesMonitor)
        resumeBackgroundMonitor();
    this->*busy = false;
    _safeNotify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::_checkRouter()
{
    QPointer<AppController> self(this);
    // The probe starts now and runs beside the stall rounds, which take the check's time.
    QCoro::Task<RouterProbeResult> probe = _services.routerProbe->run();
    std::optional<GatewayStallResult> stall;
    std::exception_ptr failure;
    try {
        const auto progress = [self](int done, int total) {
            if (!self || total <= 0)
                return;
            self->_routerCheckProgress = double(done) / double(total);
            self->_safeNotify();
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
    detach(_sendEvent(_services.telemetry, QStringLiteral("router_check.ran"), std::move(properties)),
        QStringLiteral("telemetry"));
}

} // namespace lagwarden
