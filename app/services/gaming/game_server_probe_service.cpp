#include "services/gaming/game_server_probe_service.h"

#include <QPointer>

#include "core/async.h"
#include "core/clock.h"
#include "services/gaming/public_address_filter.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden {

QCoro::Task<std::optional<double>> SocketTcpConnectProbe::connectMs(
    QString host, int port, std::chrono::milliseconds timeout) const
{
    if (port < 1 || port > 65535)
        co_return std::nullopt;
    // The same measurement as the path monitor's TCP probe: connected, timed, closed before any data.
    co_return co_await SocketProtocolProbe().tcpConnect(std::move(host), quint16(port), timeout);
}

void GameServerProbeService::EndpointState::switchTo(ProbeMethod next)
{
    method = next;
    attempts = 0;
    replies = 0;
    sumMs = 0.0;
    bestMs = std::numeric_limits<double>::infinity();
    probes.clear();
}

void GameServerProbeService::EndpointState::record(const GameServerProbe &probe)
{
    // The ping that made the switch belongs to the old method.
    if (probe.method != method)
        return;
    ++attempts;
    if (!probe.ok)
        return;
    ++replies;
    sumMs += probe.ms;
    bestMs = std::min(bestMs, probe.ms);
    if (probes.size() >= std::size_t(maxKeptProbes))
        probes.erase(probes.begin());
    probes.push_back(probe);
}

GameServerProbeService::GameServerProbeService(std::shared_ptr<const IcmpProbe> ping,
    std::shared_ptr<NativeHopProbe> hopProbe, std::shared_ptr<const TcpConnectProbe> tcp, const Clock &clock,
    GameServerProbeSettings settings, QObject *parent)
    : QObject(parent)
    , _ping(std::move(ping))
    , _tcp(std::move(tcp))
    , _hopProbe(std::move(hopProbe))
    , _clock(clock)
    , _settings(settings)
{
}

GameServerProbeService::~GameServerProbeService() = default;

void GameServerProbeService::setTargets(const QList<GameEndpoint> &targets)
{
    std::erase_if(_states, [&targets](const EndpointState &state) { return !targets.contains(state.endpoint); });
    for (const GameEndpoint &endpoint : targets) {
        if (!_find(endpoint))
            _states.push_back(EndpointState { .endpoint = endpoint, .probes = {}, .hopAddress = std::nullopt });
    }
}

void GameServerProbeService::start()
{
    if (_timer)
        return;
    _timer = std::make_unique<QTimer>();
    _timer->setInterval(_settings.roundInterval);
    connect(_timer.get(), &QTimer::timeout, this, [this] { detach(_round(), QStringLiteral("game-server probes")); });
    _timer->start();
    detach(_round(), QStringLiteral("game-server probes"));
}

void GameServerProbeService::stop()
{
    _timer.reset();
}

void GameServerProbeService::reset()
{
    stop();
    _states.clear();
}

QList<GameServerProbeSummary> GameServerProbeService::summaries() const
{
    QList<GameServerProbeSummary> list;
    list.reserve(qsizetype(_states.size()));
    for (const EndpointState &state : _states) {
        const bool replied = state.replies > 0;
        list.append(GameServerProbeSummary { state.endpoint, state.method,
            state.method == ProbeMethod::nearHop ? state.hopAddress : std::nullopt, state.attempts, state.replies,
            replied ? state.bestMs : 0.0, replied ? state.sumMs / state.replies : 0.0,
            QList<GameServerProbe>(state.probes.begin(), state.probes.end()) });
    }
    return list;
}

GameServerProbeService::EndpointState *GameServerProbeService::_find(const GameEndpoint &endpoint)
{
    for (EndpointState &state : _states) {
        if (state.endpoint == endpoint)
            return &state;
    }
    return nullptr;
}

QCoro::Task<void> GameServerProbeService::_round()
{
    if (_busy)
        co_return;
    _busy = true;
    QPointer<GameServerProbeService> self(this);
    QList<GameEndpoint> endpoints;
    for (const EndpointState &state : _states)
        endpoints.append(state.endpoint);
    try {
        for (const GameEndpoint &endpoint : endpoints) {
            // setTargets may have dropped it while an earlier server was probed.
            if (!_find(endpoint))
                continue;
            const GameServerProbe probe = co_await _probe(endpoint);
            if (!self)
                co_return;
            if (EndpointState *state = _find(endpoint))
                state->record(probe);
            emit probed(probe);
            if (!self)
                co_return;
        }
    } catch (...) {
        if (self)
            _busy = false;
        throw;
    }
    _busy = false;
}

QCoro::Task<GameServerProbe> GameServerProbeService::_probe(GameEndpoint endpoint)
{
    const EndpointState *state = _find(endpoint);
    const ProbeMethod method = state->method;
    if (method == ProbeMethod::icmp)
        co_return co_await _pingProbe(endpoint);
    QPointer<GameServerProbeService> self(this);
    std::optional<double> ms;
    if (method == ProbeMethod::tcpConnect) {
        const std::shared_ptr<const TcpConnectProbe> tcp = _tcp;
        ms = co_await tcp->connectMs(endpoint.address(), endpoint.port(), _settings.probeTimeout);
    } else {
        const std::shared_ptr<NativeHopProbe> hopProbe = _hopProbe;
        const HopReply reply = co_await hopProbe->probe(endpoint.address(), _settings.probeTimeout, state->hopTtl);
        if (reply.rttMs && (reply.kind == HopReplyKind::timeExceeded || reply.kind == HopReplyKind::echoReply))
            ms = reply.rttMs;
    }
    if (!self)
        co_return GameServerProbe { Instant(), method, ms.has_value(), ms.value_or(0.0) };
    co_return GameServerProbe { _clock.now(), method, ms.has_value(), ms.value_or(0.0) };
}

QCoro::Task<GameServerProbe> GameServerProbeService::_pingProbe(GameEndpoint endpoint)
{
    QPointer<GameServerProbeService> self(this);
    const std::shared_ptr<const IcmpProbe> ping = _ping;
    const IcmpResult result = co_await ping->probe(endpoint.address());
    const bool ok = result.outcome == IcmpOutcome::success;
    if (!self)
        co_return GameServerProbe { Instant(), ProbeMethod::icmp, ok, ok ? result.rttMs : 0.0 };
    GameServerProbe probe { _clock.now(), ProbeMethod::icmp, ok, ok ? result.rttMs : 0.0 };
    EndpointState *state = _find(endpoint);
    if (!state)
        co_return probe;
    if (ok) {
        state->icmpFailures = 0;
        co_return probe;
    }
    if (++state->icmpFailures < pingFailuresBeforeSwitch)
        co_return probe;
    if (endpoint.protocol() == EndpointProtocol::tcp) {
        state->switchTo(ProbeMethod::tcpConnect);
    } else if (!state->nearHopTried) {
        state->nearHopTried = true;
        const auto hop = co_await findNearHop(endpoint.address());
        if (!self)
            co_return probe;
        state = _find(endpoint);
        if (hop && state) {
            state->switchTo(ProbeMethod::nearHop);
            state->hopAddress = hop->first;
            state->hopTtl = hop->second;
        }
    }
    co_return probe;
}

QCoro::Task<bool> GameServerProbeService::_nativeAvailable()
{
    if (!_hopProbeAvailable) {
        if (!_hopProbe)
            co_return false;
        QPointer<GameServerProbeService> self(this);
        const std::shared_ptr<NativeHopProbe> probe = _hopProbe;
        const bool available = co_await probe->available();
        if (!self)
            co_return false;
        _hopProbeAvailable = available;
    }
    co_return *_hopProbeAvailable;
}

QCoro::Task<std::optional<std::pair<QString, int>>> GameServerProbeService::findNearHop(QString address)
{
    if (address.contains(QLatin1Char(':')))
        co_return std::nullopt;
    QPointer<GameServerProbeService> self(this);
    if (!co_await _nativeAvailable() || !self)
        co_return std::nullopt;
    // Held by the walk: the service may go while it runs, the probe stays until the walk ends.
    const std::shared_ptr<NativeHopProbe> probe = _hopProbe;
    const std::chrono::microseconds timeout = _settings.searchProbeTimeout;
    std::optional<std::pair<QString, int>> candidate;
    int silentSteps = 0;
    for (int ttl = 1; ttl <= maxSearchTtl; ++ttl) {
        std::optional<HopReply> reply;
        for (int attempt = 0; attempt < searchProbesPerTtl && !reply; ++attempt) {
            HopReply answer = co_await probe->probe(address, timeout, ttl);
            if (answer.rttMs)
                reply = std::move(answer);
        }
        if (reply && reply->address) {
            if (PublicAddressFilter::isPublic(*reply->address))
                candidate = std::pair { *reply->address, ttl };
            if (reply->kind == HopReplyKind::echoReply || reply->kind == HopReplyKind::unreachable)
                break;
            silentSteps = 0;
        } else if (candidate && ++silentSteps >= silentStepsAfterCandidate) {
            break;
        }
    }
    co_return candidate;
}

} // namespace lagwarden
