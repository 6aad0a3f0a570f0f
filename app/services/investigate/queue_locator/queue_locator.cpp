#include "services/investigate/queue_locator/queue_locator.h"

#include <map>
#include <vector>

#include <QPointer>

#include "core/async.h"
#include "core/clock.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/queue_locator/worker_queue_load.h"

namespace lagwarden {

namespace {

enum Phase { idlePhase = 0, downloadPhase = 1, uploadPhase = 2 };

} // namespace

// One router of a run, filled in by the phases.
struct QueueLocator::Router {
    int ttl = 0;
    QString address;
    bool isTarget = false;
    bool viaEcho = false;
    std::optional<int> replyDscp;
    QList<double> rtts[3]; // by Phase
};

QueueLocator::QueueLocator(std::shared_ptr<NativeHopProbe> probe, QString baseUrl, const Clock &clock,
    QueueLocatorSettings settings, QObject *parent)
    : QObject(parent)
    , _probe(std::move(probe))
    , _clock(clock)
    , _settings(settings)
    , _load(new WorkerQueueLoad(std::move(baseUrl), clock, this))
{
}

QueueLocator::~QueueLocator() = default;

QCoro::Task<HopReply> QueueLocator::_discoveryProbe(std::shared_ptr<NativeHopProbe> probe, QString target, int ttl)
{
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(_settings.probeTimeout);
    HopReply reply = co_await probe->probe(target, timeout, ttl);
    // A lost probe or a lost answer: one more try before the TTL counts as silent.
    if (reply.kind == HopReplyKind::timeout)
        reply = co_await probe->probe(target, timeout, ttl);
    co_return reply;
}

QCoro::Task<bool> QueueLocator::_answersEcho(std::shared_ptr<NativeHopProbe> probe, QString address)
{
    const QueueLocatorSettings settings = _settings;
    for (int attempt = 0; attempt < settings.echoAttempts; ++attempt) {
        const HopReply reply = co_await probe->probe(
            address, std::chrono::duration_cast<std::chrono::microseconds>(settings.probeTimeout), settings.echoTtl);
        if (reply.kind == HopReplyKind::echoReply && reply.address == address)
            co_return true;
    }
    co_return false;
}

QCoro::Task<QueueLocatorResult> QueueLocator::run(QString target)
{
    const std::shared_ptr<NativeHopProbe> probe = _probe;
    const QueueLocatorSettings settings = _settings;
    QueueLocatorResult unsupported { target, {}, {}, false, std::nullopt, std::nullopt };
    if (!probe)
        co_return unsupported;
    QPointer<QueueLocator> self(this);
    const bool available = co_await probe->available();
    if (!self || !available)
        co_return unsupported;

    // Route discovery, one TTL after another.
    std::map<int, std::optional<QString>> answered;
    std::optional<int> targetTtl;
    int silent = 0;
    for (int ttl = 1; ttl <= settings.maxTtl; ++ttl) {
        const HopReply reply = co_await _discoveryProbe(probe, target, ttl);
        if (!self)
            co_return unsupported;
        if (reply.kind == HopReplyKind::failed) {
            if (answered.empty()) {
                unsupported.error = reply.error;
                co_return unsupported;
            }
            break;
        }
        answered[ttl] = reply.kind == HopReplyKind::timeout ? std::nullopt : reply.address;
        if (reply.kind == HopReplyKind::echoReply) {
            targetTtl = ttl;
            break;
        }
        if (reply.kind == HopReplyKind::unreachable)
            break;
        silent = answered[ttl] ? 0 : silent + 1;
        if (silent >= settings.silentTtlsThatEnd)
            break;
    }

    auto routers = std::make_shared<std::vector<Router>>();
    for (const auto &[ttl, address] : answered) {
        if (address)
            routers->push_back(Router { ttl, *address, targetTtl == ttl, false, std::nullopt, {} });
    }
    if (routers->empty())
        co_return QueueLocatorResult { target, {}, {}, true, QStringLiteral("no router answered"), _clock.now() };

    // The direct-echo test of every router but the target, all at once.
    std::vector<std::optional<QCoro::Task<bool>>> echoTests;
    for (const Router &router : *routers) {
        echoTests.emplace_back();
        if (!router.isTarget)
            echoTests.back().emplace(_answersEcho(probe, router.address));
    }
    for (std::size_t i = 0; i < routers->size(); ++i) {
        if (echoTests[i])
            (*routers)[i].viaEcho = co_await std::move(*echoTests[i]);
    }
    if (!self)
        co_return unsupported;

    co_await _sample(probe, target, routers, idlePhase, settings.idleRounds);
    if (!self)
        co_return unsupported;
    co_await _loaded(probe, target, routers, QueueLoadDirection::download);
    if (!self)
        co_return unsupported;
    co_await sleepFor(settings.phasePause);
    if (!self)
        co_return unsupported;
    co_await _loaded(probe, target, routers, QueueLoadDirection::upload);
    if (!self)
        co_return unsupported;

    QueueLocatorResult result { target, {}, {}, true, std::nullopt, _clock.now() };
    for (const Router &router : *routers) {
        result.hops.append(QueueHop { router.ttl, router.address, router.isTarget, router.viaEcho, router.replyDscp,
            router.rtts[idlePhase], router.rtts[downloadPhase], router.rtts[uploadPhase] });
    }
    result.findings = { analyzeQueue(result.hops, QueueLoadDirection::download),
        analyzeQueue(result.hops, QueueLoadDirection::upload) };
    co_return result;
}

QCoro::Task<void> QueueLocator::_sample(std::shared_ptr<NativeHopProbe> probe, QString target,
    std::shared_ptr<std::vector<Router>> routers, int phase, int rounds)
{
    const QueueLocatorSettings settings = _settings;
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(settings.probeTimeout);
    for (int round = 0; round < rounds; ++round) {
        const Stopwatch started;
        std::vector<QCoro::Task<HopReply>> probes;
        for (const Router &router : *routers) {
            probes.push_back(router.viaEcho ? probe->probe(router.address, timeout, settings.echoTtl)
                                            : probe->probe(target, timeout, router.ttl));
        }
        for (std::size_t i = 0; i < routers->size(); ++i) {
            const HopReply reply = co_await std::move(probes[i]);
            Router &router = (*routers)[i];
            const HopReplyKind expected
                = router.isTarget || router.viaEcho ? HopReplyKind::echoReply : HopReplyKind::timeExceeded;
            // Late answers of other probes, foreign routers and lost replies leave no trace.
            if (reply.kind != expected || !reply.rttMs || reply.address != router.address)
                continue;
            router.rtts[phase].append(*reply.rttMs);
            if (reply.replyTos)
                router.replyDscp = *reply.replyTos >> 2;
        }
        const qint64 left = settings.roundSpacing.count() - started.elapsedMilliseconds();
        if (left > 0)
            co_await sleepFor(std::chrono::milliseconds(left));
    }
}

QCoro::Task<void> QueueLocator::_loaded(std::shared_ptr<NativeHopProbe> probe, QString target,
    std::shared_ptr<std::vector<Router>> routers, QueueLoadDirection direction)
{
    const QueueLocatorSettings settings = _settings;
    QPointer<WorkerQueueLoad> load(_load);
    Completion<void> stop;
    QCoro::Task<void> streams = load->run(direction, stop);
    std::exception_ptr failure;
    try {
        co_await sleepFor(settings.loadWarmUp);
        if (load)
            co_await _sample(probe, target, routers,
                direction == QueueLoadDirection::download ? downloadPhase : uploadPhase, settings.loadedRounds);
    } catch (...) {
        failure = std::current_exception();
    }
    stop.set();
    try {
        co_await std::move(streams);
    } catch (...) {
        // The load's own failures never reach the run.
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace lagwarden
