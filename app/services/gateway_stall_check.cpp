#include "services/gateway_stall_check.h"

#include <vector>

#include <QPointer>
#include <QTimer>

#include "core/clock.h"

namespace lagwarden {

namespace {

using std::chrono::microseconds;

constexpr int targetTtl = 64;

} // namespace

GatewayStallCheck::GatewayStallCheck(
    std::shared_ptr<NativeHopProbe> probe, GatewayStallSettings settings, QObject *parent)
    : QObject(parent)
    , _probe(std::move(probe))
    , _settings(std::move(settings))
{
}

GatewayStallCheck::~GatewayStallCheck()
{
    // A run still waiting between rounds ends at once; it finds this object gone and stops.
    if (_wake)
        _wake->set();
}

void GatewayStallCheck::cancel()
{
    _cancelled = true;
    if (_wake)
        _wake->set();
}

QCoro::Task<void> GatewayStallCheck::_pause(std::chrono::milliseconds wait)
{
    Completion<void> wake;
    _wake = wake;
    // The timer lives in this frame: once the wait is over it is gone, and nothing fires late.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [wake]() mutable { wake.set(); });
    timer.start(wait);
    QPointer<GatewayStallCheck> self(this);
    co_await wake.wait();
    if (self)
        _wake.reset();
}

QCoro::Task<std::optional<GatewayStallCheck::Router>> GatewayStallCheck::_router(
    std::shared_ptr<NativeHopProbe> probe, HopReply reply, int ttl)
{
    const auto timeout = std::chrono::duration_cast<microseconds>(_settings.probeTimeout);
    if (reply.kind != HopReplyKind::timeExceeded || !reply.address)
        co_return std::nullopt;
    const HopReply echo = co_await probe->probe(*reply.address, timeout, targetTtl);
    co_return Router { *reply.address, ttl, echo.kind == HopReplyKind::echoReply };
}

QCoro::Task<GatewayStallResult> GatewayStallCheck::run(Progress onProgress)
{
    _cancelled = false;
    _wake.reset();
    const std::shared_ptr<NativeHopProbe> probe = _probe;
    const GatewayStallSettings settings = _settings;
    const auto timeout = std::chrono::duration_cast<microseconds>(settings.probeTimeout);
    if (!probe)
        co_return GatewayStallResult::unsupported();
    QPointer<GatewayStallCheck> self(this);
    const bool available = co_await probe->available();
    if (!self || !available)
        co_return GatewayStallResult::unsupported();

    // Discovery: the leading TTLs at once, then, in TTL order, whether each router answers its own echo.
    std::vector<QCoro::Task<HopReply>> leading;
    for (int ttl = 1; ttl <= settings.hopCount; ++ttl)
        leading.push_back(probe->probe(settings.target, timeout, ttl));
    std::vector<HopReply> replies;
    for (auto &task : leading)
        replies.push_back(co_await std::move(task));
    std::vector<Router> routers;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (replies[i].kind == HopReplyKind::echoReply)
            break;
        const std::optional<Router> router = co_await _router(probe, replies[i], int(i) + 1);
        if (!self)
            co_return GatewayStallResult::unsupported();
        if (router)
            routers.push_back(*router);
    }

    QList<QList<std::optional<double>>> routerRtts(qsizetype(routers.size()));
    QList<std::optional<double>> targetRtts;
    int done = 0;
    while (done < settings.rounds && !_cancelled) {
        const Stopwatch started;
        std::vector<QCoro::Task<HopReply>> round;
        for (const Router &router : routers) {
            round.push_back(router.direct ? probe->probe(router.address, timeout, targetTtl)
                                          : probe->probe(settings.target, timeout, router.ttl));
        }
        round.push_back(probe->probe(settings.target, timeout, targetTtl));
        std::vector<HopReply> answers;
        for (auto &task : round)
            answers.push_back(co_await std::move(task));
        if (!self)
            co_return GatewayStallResult::unsupported();
        // Only the time counts: which kind came back and from whom is not examined.
        for (std::size_t i = 0; i < routers.size(); ++i)
            routerRtts[qsizetype(i)].append(answers[i].rttMs);
        targetRtts.append(answers.back().rttMs);
        ++done;
        if (onProgress)
            onProgress(done, settings.rounds);
        const qint64 left = settings.interval.count() - started.elapsedMilliseconds();
        if (left > 0 && done < settings.rounds && !_cancelled) {
            co_await _pause(std::chrono::milliseconds(left));
            if (!self)
                co_return GatewayStallResult::unsupported();
        }
    }

    QList<StallPoint> points;
    for (std::size_t i = 0; i < routers.size(); ++i)
        points.append(StallPoint { routers[i].address, routers[i].ttl, false, routerRtts[qsizetype(i)] });
    points.append(StallPoint { settings.target, targetTtl, true, targetRtts });
    co_return classifyStall(points);
}

} // namespace lagwarden
