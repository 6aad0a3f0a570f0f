#include "services/investigate/path_monitor_service.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <QPointer>

#include "core/async.h"
#include "core/clock.h"
#include "core/in_flight.h"
#include "services/investigate/path_run_store.h"
#include "services/investigate/path_trace.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "services/platform/unsafe_command_argument.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden {

namespace {

using std::chrono::milliseconds;

// Rounds and discoveries: the probes they wait for may outlive the monitor by their time-outs, and their
// frames hold the run until then.
InFlightCount workNotEnded;

// The addresses of a set of hops, silent hops left out.
template <typename Hops, typename HopOf> std::set<QString> addressesOf(const Hops &hops, HopOf hopOf)
{
    std::set<QString> addresses;
    for (const auto &entry : hops) {
        if (const auto &address = hopOf(entry).address)
            addresses.insert(*address);
    }
    return addresses;
}

void appendWithinTheHour(std::deque<HopSample> &samples, HopSample sample)
{
    const Instant limit = sample.at.addSeconds(-HopSeries::rawSeconds);
    samples.push_back(std::move(sample));
    while (!samples.empty() && samples.front().at < limit)
        samples.pop_front();
}

// With the native probe every TTL past the target reaches the target as well. A route traced while the
// target kept silent holds silent TTLs up to the sweep's end, and once the target answers again each of them
// learns its address: they would be the target a dozen times over. The path ends at the first TTL the target
// answers at (the pseudo-hop of TTL 0 that stands in for a route nobody answered is no part of it).
void endTheRouteAtTheTarget(PathRun &run)
{
    const auto end = std::find_if(run.hops.begin(), run.hops.end(),
        [&run](const HopSeries &series) { return series.hop.ttl > 0 && series.hop.address == run.target; });
    if (end != run.hops.end())
        run.hops.erase(std::next(end), run.hops.end());
}

} // namespace

PathMonitorService::PathMonitorService(const Clock &clock, std::shared_ptr<const DesktopCommandRunner> runner,
    const NetworkPlatformAdapter &adapter, std::unique_ptr<PathRunStore> store,
    std::shared_ptr<NativeHopProbe> nativeProbe, std::shared_ptr<const ProtocolProbe> protocolProbe,
    PingPlatform platform, PathMonitorSettings settings, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _settings(settings)
    , _platform(platform)
    , _ping(std::make_shared<IcmpProbe>(platform, runner, settings.pingLimit))
    , _trace(std::make_shared<PathTrace>(adapter, runner, settings.tracerouteLimit))
    , _protocolProbe(std::move(protocolProbe))
    , _store(std::move(store))
    , _candidate(std::move(nativeProbe))
{
    // Ticks that come while a round still waits for its slowest probe are dropped by the round itself.
    connect(&_roundTimer, &QTimer::timeout, this, [this] { detach(_round(), QStringLiteral("path monitor round")); });
    connect(&_rediscoveryTimer, &QTimer::timeout, this,
        [this] { detach(_discover(false), QStringLiteral("path monitor rediscovery")); });
    connect(
        &_persistenceTimer, &QTimer::timeout, this, [this] { detach(_persist(), QStringLiteral("path runs save")); });
}

PathMonitorService::~PathMonitorService() = default;

int PathMonitorService::workInFlight()
{
    return workNotEnded.value();
}

bool PathMonitorService::isSupported() const
{
    return IcmpProbe::commandFor(_platform, QStringLiteral("0.0.0.0")).has_value();
}

void PathMonitorService::_emit(const std::shared_ptr<PathRun> &run)
{
    if (!run)
        return;
    ++run->revision.count;
    emit runs(run);
}

void PathMonitorService::_stopTimers()
{
    _roundTimer.stop();
    _rediscoveryTimer.stop();
    _persistenceTimer.stop();
}

QCoro::Task<void> PathMonitorService::start(
    QString target, ConnectionReader readConnection, std::optional<QString> vantage)
{
    target = target.trimmed();
    // The target reaches system commands (ping, traceroute): refuse what they could read as an option.
    if (!isIpv4Literal(target) && !isHostName(target)) {
        _lastError = unsafeTargetError;
        co_return;
    }
    QPointer<PathMonitorService> self(this);
    // stop() raises the generation before its first wait; a newer start or stop raises it again.
    QCoro::Task<void> stopping = stop();
    const qint64 generation = _generation;
    co_await std::move(stopping);
    if (!self || _generation != generation)
        co_return;

    _lastError.reset();
    if (!isSupported()) {
        _lastError = unsupportedError;
        co_return;
    }
    _native.reset();
    if (const std::shared_ptr<NativeHopProbe> candidate = _candidate) {
        const bool available = co_await candidate->available();
        if (!self || _generation != generation)
            co_return;
        if (available)
            _native = candidate;
    }
    std::optional<PathConnection> connection;
    if (readConnection)
        connection = readConnection();

    auto run = std::make_shared<PathRun>();
    run->startedAt = _clock.now();
    run->id = QStringLiteral("path-%1").arg(run->startedAt.millisecondsSinceEpoch());
    run->target = target;
    if (vantage) {
        run->vantage = vantage;
    } else if (connection && connection->connected
        && (connection->type == QLatin1String("wifi") || connection->type == QLatin1String("cellular")
            || connection->type == QLatin1String("wired"))) {
        run->vantage = connection->type;
    }
    if (connection) {
        connection->at = run->startedAt;
        run->connections.push_back(*connection);
    }
    run->probeMethod = _native ? _native->backendName() : PathRun::fallbackMethod;
    _lastRoute.clear();
    _interrupted.reset();
    run->protocols = { ProtocolSeries { ProbeTransport::icmp, QStringLiteral("icmp"), {} },
        ProtocolSeries { ProbeTransport::tcp, QStringLiteral("%1/tcp").arg(_settings.tcpPort), {} },
        ProtocolSeries { ProbeTransport::udp, QStringLiteral("53/udp"), {} } };
    _active = run;
    _emit(run);

    co_await _discover(true);
    if (!self || _active != run || _generation != generation)
        co_return;
    _roundTimer.start(_settings.roundInterval);
    _rediscoveryTimer.start(_settings.rediscoveryInterval);
    _persistenceTimer.start(_settings.persistenceInterval);
}

QCoro::Task<void> PathMonitorService::stop()
{
    ++_generation;
    _stopTimers();
    if (!_active)
        co_return;
    QPointer<PathMonitorService> self(this);
    const std::shared_ptr<PathRun> run = std::move(_active);
    _active.reset();
    run->endedAt = _clock.now();
    for (HopSeries &series : run->hops)
        series.compact(*run->endedAt);
    _history.push_back(run);
    // The same runs as the store keeps, so what the screens show after a restart is what they showed before.
    if (int(_history.size()) > _settings.historyLimit)
        _history.erase(_history.begin(), _history.end() - _settings.historyLimit);
    co_await _persist();
    if (!self)
        co_return;
    _emit(run);
}

QCoro::Task<void> PathMonitorService::restore()
{
    QPointer<PathMonitorService> self(this);
    const std::shared_ptr<PathRunStore> store = _store;
    std::vector<PathRun> stored = co_await store->load();
    if (!self)
        co_return;
    std::vector<std::shared_ptr<PathRun>> history;
    _interrupted.reset();
    for (PathRun &run : stored) {
        const bool interrupted = !run.endedAt;
        if (!run.endedAt) {
            // The program ended while the run was active: it ended with the last thing it recorded.
            std::optional<Instant> last;
            for (const HopSeries &series : run.hops) {
                for (const HopSample &sample : series.samples)
                    last = std::max(last.value_or(sample.at), sample.at);
                for (const HopBucket &bucket : series.buckets)
                    last = std::max(last.value_or(bucket.start.addSeconds(60)), bucket.start.addSeconds(60));
            }
            run.endedAt = last.value_or(run.startedAt);
        }
        history.push_back(std::make_shared<PathRun>(std::move(run)));
        // Only the newest run can have been the one monitoring was on for when the program ended.
        _interrupted = interrupted ? history.back() : nullptr;
    }
    if (int(history.size()) > _settings.historyLimit)
        history.erase(history.begin(), history.end() - _settings.historyLimit);
    _history = std::move(history);
}

QCoro::Task<bool> PathMonitorService::clearRuns()
{
    // Rounds, discoveries and saves in flight belong to a run that is gone: they end without a trace.
    ++_generation;
    _stopTimers();
    _active.reset();
    _discovering.reset();
    _lastRoute.clear();
    _history.clear();
    _interrupted.reset();
    const std::shared_ptr<PathRunStore> store = _store;
    const bool cleared = co_await store->clear();
    co_return cleared;
}

void PathMonitorService::annotate(PathAnnotation annotation)
{
    if (!_active)
        return;
    std::vector<PathAnnotation> &marks = _active->annotations;
    const auto same = std::find_if(marks.begin(), marks.end(), [&annotation](const PathAnnotation &mark) {
        return mark.kind == annotation.kind && mark.at == annotation.at && annotation.kind == QLatin1String("load");
    });
    if (same == marks.end())
        marks.push_back(std::move(annotation));
    else if (!same->until && annotation.until)
        same->until = annotation.until;
    else
        return;
    _emit(_active);
}

bool PathMonitorService::saveBeforeExit()
{
    ++_generation;
    _stopTimers();
    std::vector<std::shared_ptr<const PathRun>> runs(_history.begin(), _history.end());
    if (_active)
        runs.push_back(_active);
    return _store->saveBeforeExit(std::move(runs));
}

QCoro::Task<void> PathMonitorService::_persist()
{
    std::vector<std::shared_ptr<const PathRun>> runs(_history.begin(), _history.end());
    if (_active)
        runs.push_back(_active);
    const std::shared_ptr<PathRunStore> store = _store;
    // The store takes the active run as it stands now; a failed save is only false.
    co_await store->save(std::move(runs));
}

QCoro::Task<void> PathMonitorService::_discover(bool initial)
{
    const InFlightCount::Scope inFlight(workNotEnded);
    const std::shared_ptr<PathRun> run = _active;
    if (!run || _discovering == run)
        co_return;
    QPointer<PathMonitorService> self(this);
    _discovering = run;
    _emit(run);
    std::optional<std::vector<PathHop>> route;
    try {
        if (const std::shared_ptr<NativeHopProbe> native = _native) {
            route = co_await _sweep(run);
        } else {
            const std::shared_ptr<const PathTrace> trace = _trace;
            route = co_await trace->discover(run->target);
        }
    } catch (...) {
        if (self) {
            if (_discovering == run)
                _discovering.reset();
            _emit(_active);
        }
        throw;
    }
    if (!self)
        co_return;
    if (_discovering == run)
        _discovering.reset();
    if (_active != run)
        co_return;
    if (route)
        _applyRoute(*run, *route, initial);
    else if (initial)
        run->hops.push_back(HopSeries { PathHop { 0, run->target }, {}, {} });
    _emit(run);
}

void PathMonitorService::_applyRoute(PathRun &run, const std::vector<PathHop> &route, bool initial)
{
    const bool native = run.isNative();
    const auto found = addressesOf(route, [](const PathHop &hop) -> const PathHop & { return hop; });
    // With the native probe the series are the route as last seen (one per TTL, relabelled). Without it a
    // series stays for every address ever seen, so the route is compared with the one found last time: the
    // series of an old route would make every later discovery count as a change.
    const auto present = native
        ? addressesOf(run.hops, [](const HopSeries &series) -> const PathHop & { return series.hop; })
        : _lastRoute;
    if (!initial && !present.empty() && present != found)
        ++run.routeChanges;
    _lastRoute = found;

    for (const PathHop &hop : route) {
        bool matched = false;
        for (HopSeries &series : run.hops) {
            if (series.hop.ttl != hop.ttl)
                continue;
            if (native) {
                // One series per TTL: a newly seen address relabels it and keeps its samples; a silent
                // answer keeps the address it had.
                if (hop.address && hop.address != series.hop.address)
                    series.hop = hop;
                matched = true;
                break;
            }
            // Without the native probe a series stands for one address at one TTL. Every series of the TTL
            // is looked at, so an address that a later series already tracks gets no second one.
            if (series.hop.address == hop.address) {
                matched = true;
                break;
            }
        }
        if (!matched)
            run.hops.push_back(HopSeries { hop, {}, {} });
    }
    std::stable_sort(
        run.hops.begin(), run.hops.end(), [](const HopSeries &a, const HopSeries &b) { return a.hop.ttl < b.hop.ttl; });
    if (native)
        endTheRouteAtTheTarget(run);
}

QCoro::Task<std::optional<std::vector<PathHop>>> PathMonitorService::_sweep(std::shared_ptr<PathRun> run)
{
    QPointer<PathMonitorService> self(this);
    const std::shared_ptr<NativeHopProbe> probe = _native;
    const milliseconds timeout = _settings.hopProbeTimeout;
    const int maxTtl = _settings.sweepMaxTtl;
    const QString target = run->target;
    std::vector<PathHop> hops;
    const auto result = [&hops]() -> std::optional<std::vector<PathHop>> {
        if (std::any_of(hops.begin(), hops.end(), [](const PathHop &hop) { return hop.address.has_value(); }))
            return hops;
        return std::nullopt;
    };
    _sweptTtls = 0;
    for (int ttl = 1; ttl <= maxTtl; ++ttl) {
        HopReply reply = co_await probe->probe(target, timeout, ttl);
        if (reply.kind == HopReplyKind::timeout && self && self->_active)
            reply = co_await probe->probe(target, timeout, ttl);
        if (!self || !_active)
            co_return std::nullopt;
        // A first sweep shows how far it has come; one beside the rounds is seen in what it finds.
        _sweptTtls = ttl;
        if (run == _active && run->hops.empty())
            _emit(run);
        if (reply.kind == HopReplyKind::failed)
            co_return result();
        hops.push_back(PathHop { ttl, reply.kind == HopReplyKind::timeout ? std::nullopt : reply.address });
        if (reply.kind == HopReplyKind::echoReply || reply.kind == HopReplyKind::unreachable)
            break;
    }
    co_return result();
}

QCoro::Task<void> PathMonitorService::_round()
{
    const InFlightCount::Scope inFlight(workNotEnded);
    const std::shared_ptr<PathRun> run = _active;
    if (!run || _roundBusy)
        co_return;
    _roundBusy = true;
    QPointer<PathMonitorService> self(this);
    const Instant at = _clock.now();
    try {
        // Every probe of the round runs at once: each task starts at once and is awaited below. The hop list
        // is read here, before any wait; series a discovery adds meanwhile are probed from the next round.
        std::vector<QCoro::Task<void>> probes;
        for (const HopSeries &series : run->hops)
            probes.push_back(_probeHop(run, series.hop, at));
        for (const ProbeTransport transport : { ProbeTransport::icmp, ProbeTransport::tcp, ProbeTransport::udp })
            probes.push_back(_probeEndToEnd(run, transport, at));
        for (QCoro::Task<void> &probe : probes)
            co_await std::move(probe);
    } catch (...) {
        if (self)
            _roundBusy = false;
        throw;
    }
    if (!self)
        co_return;
    _roundBusy = false;
    if (_active != run)
        co_return;
    if (run->isNative())
        endTheRouteAtTheTarget(*run);
    for (HopSeries &series : run->hops)
        series.compact(at);
    _emit(run);
}

QCoro::Task<void> PathMonitorService::_probeHop(std::shared_ptr<PathRun> run, PathHop hop, Instant at)
{
    QPointer<PathMonitorService> self(this);
    std::optional<double> ms;
    std::optional<QString> learned;
    bool unreachable = false;
    if (const std::shared_ptr<NativeHopProbe> probe = _native) {
        const HopReply reply = co_await probe->probe(run->target, _settings.hopProbeTimeout, hop.ttl);
        ms = reply.rttMs;
        learned = reply.address;
        unreachable = reply.kind == HopReplyKind::unreachable;
    } else {
        if (!hop.address)
            co_return;
        const std::shared_ptr<const IcmpProbe> ping = _ping;
        IcmpResult result;
        try {
            result = co_await withTimeout(ping->probe(*hop.address), _settings.endToEndLimit);
        } catch (const TimeoutError &) {
            result = IcmpResult { IcmpOutcome::failed, 0.0 };
        }
        if (result.outcome == IcmpOutcome::success)
            ms = result.rttMs;
    }
    if (!self || _active != run)
        co_return;
    // The series this probe was for: one per TTL with the native probe (whose address may have been
    // learned meanwhile), one per TTL and address without it.
    const bool native = run->isNative();
    for (HopSeries &series : run->hops) {
        if (series.hop.ttl != hop.ttl || (!native && series.hop.address != hop.address))
            continue;
        if (native && learned && !series.hop.address)
            series.hop.address = learned;
        // A router before this hop that says it cannot deliver is no answer of this hop: when a link further
        // on goes down, the hops behind it would show that router's round trips as their own.
        if (native && unreachable && series.hop.address && learned != series.hop.address)
            ms.reset();
        series.samples.push_back(HopSample { at, ms });
        break;
    }
}

QCoro::Task<void> PathMonitorService::_probeEndToEnd(std::shared_ptr<PathRun> run, ProbeTransport transport, Instant at)
{
    QPointer<PathMonitorService> self(this);
    const milliseconds limit = _settings.endToEndLimit;
    const QString target = run->target;
    std::optional<double> ms;
    try {
        switch (transport) {
        case ProbeTransport::icmp:
            if (const std::shared_ptr<NativeHopProbe> probe = _native) {
                const HopReply reply = co_await probe->probe(target, limit, 64);
                if (reply.kind == HopReplyKind::echoReply)
                    ms = reply.rttMs;
            } else {
                const std::shared_ptr<const IcmpProbe> ping = _ping;
                const IcmpResult result = co_await withTimeout(ping->probe(target), limit);
                if (result.outcome == IcmpOutcome::success)
                    ms = result.rttMs;
            }
            break;
        case ProbeTransport::tcp: {
            const std::shared_ptr<const ProtocolProbe> probe = _protocolProbe;
            ms = co_await withTimeout(probe->tcpConnect(target, _settings.tcpPort, limit), limit);
            break;
        }
        case ProbeTransport::udp: {
            const std::shared_ptr<const ProtocolProbe> probe = _protocolProbe;
            ms = co_await withTimeout(probe->udpDns(target, limit), limit);
            break;
        }
        }
    } catch (const TimeoutError &) {
        ms.reset();
    }
    if (!self || _active != run)
        co_return;
    for (ProtocolSeries &series : run->protocols) {
        if (series.transport == transport) {
            appendWithinTheHour(series.samples, HopSample { at, ms });
            break;
        }
    }
}

} // namespace lagwarden
