#include "services/investigate/gateway_stall_check.h"

#include <algorithm>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "core/clock.h"
#include "core/in_flight.h"

namespace lagwarden {

namespace {

InFlightCount runsNotEnded;

using std::chrono::microseconds;

constexpr int targetTtl = 64;
// Tries of a leading TTL that has not answered, all before the first round: with a third of the answers
// lost at a hop, one try misses its router in a third of the runs, three in about one in thirty.
constexpr int discoveryAttempts = 3;

// The round trip of a reply of the expected kind from the expected sender; none for any other.
std::optional<double> answerTime(const HopReply &reply, HopReplyKind expected, const QString &from)
{
    if (reply.kind != expected || reply.address != from)
        return std::nullopt;
    return reply.rttMs;
}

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
    co_return Router { *reply.address, ttl, echo.kind == HopReplyKind::echoReply && echo.address == reply.address };
}

int GatewayStallCheck::runsInFlight()
{
    return runsNotEnded.value();
}

QCoro::Task<GatewayStallResult> GatewayStallCheck::run(Progress onProgress)
{
    const InFlightCount::Scope inFlight(runsNotEnded);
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

    // Discovery: the leading TTLs at once; a TTL that went unanswered is asked again, with the others still
    // unanswered, before the run (one lost answer must not drop a router for the whole run), and what a
    // TTL answered once is kept. Then, in TTL order, whether each router answers its own echo.
    std::vector<std::optional<HopReply>> replies(std::size_t(std::max(settings.hopCount, 0)));
    for (int attempt = 0; attempt < discoveryAttempts; ++attempt) {
        std::vector<std::pair<std::size_t, QCoro::Task<HopReply>>> asked;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            if (!replies[i] || replies[i]->kind == HopReplyKind::timeout)
                asked.emplace_back(i, probe->probe(settings.target, timeout, int(i) + 1));
        }
        if (asked.empty())
            break;
        for (auto &[i, task] : asked) {
            HopReply reply = co_await std::move(task);
            if (!replies[i] || replies[i]->kind == HopReplyKind::timeout)
                replies[i] = std::move(reply);
        }
        if (!self)
            co_return GatewayStallResult::unsupported();
        // Nothing past the target is asked again.
        const auto reached = std::find_if(replies.cbegin(), replies.cend(),
            [](const std::optional<HopReply> &reply) { return reply && reply->kind == HopReplyKind::echoReply; });
        if (reached != replies.cend())
            replies.erase(reached + 1, replies.end());
    }
    std::vector<Router> routers;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (!replies[i])
            continue;
        if (replies[i]->kind == HopReplyKind::echoReply)
            break;
        const std::optional<Router> router = co_await _router(probe, *replies[i], int(i) + 1);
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
        // A reply counts only when it is what was asked for: during an outage a router before the point
        // answers for it (unreachable, or the time-exceeded of another hop), and its time would be taken
        // for the point's.
        for (std::size_t i = 0; i < routers.size(); ++i) {
            const Router &router = routers[i];
            routerRtts[qsizetype(i)].append(answerTime(
                answers[i], router.direct ? HopReplyKind::echoReply : HopReplyKind::timeExceeded, router.address));
        }
        targetRtts.append(answerTime(answers.back(), HopReplyKind::echoReply, settings.target));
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
