#include "scripted_hop_probe.h"

#include <qcoro/qcorotimer.h>

#include "core/ip_literal.h"
#include "support/wait_for.h"

namespace lagwarden::test {

QCoro::Task<bool> ScriptedHopProbe::available()
{
    co_await nextEventLoopTurn();
    co_return isAvailable;
}

QCoro::Task<HopReply> ScriptedHopProbe::probe(QString to, std::chrono::microseconds, int ttl)
{
    calls.push_back(Call { to, ttl });
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    if (delay.count() > 0)
        co_await QCoro::sleepFor(delay);
    else
        co_await nextEventLoopTurn();
    --inFlight;
    if (!isIpv4Literal(to))
        co_return HopReply::failed(QStringLiteral("target is not an IPv4 literal"));
    HopReply reply;
    if (unreachableAfter > 0 && (ttl == 0 || ttl > unreachableAfter)) {
        reply.kind = HopReplyKind::unreachable;
        reply.address = route[size_t(unreachableAfter - 1)];
        reply.rttMs = rttOf(unreachableAfter);
        co_return reply;
    }
    if (ttl == 0 || ttl > int(route.size())) {
        if (!targetAnswers)
            co_return HopReply::timedOut();
        reply.kind = HopReplyKind::echoReply;
        reply.address = to;
        reply.rttMs = rttOf(int(route.size()) + 1);
        co_return reply;
    }
    const auto &hop = route[size_t(ttl - 1)];
    if (!hop)
        co_return HopReply::timedOut();
    reply.kind = HopReplyKind::timeExceeded;
    reply.address = *hop;
    reply.rttMs = rttOf(ttl);
    co_return reply;
}

QCoro::Task<std::optional<double>> ScriptedProtocolProbe::tcpConnect(QString, quint16, std::chrono::milliseconds) const
{
    const auto ms = tcpMs;
    co_await nextEventLoopTurn();
    co_return ms;
}

QCoro::Task<std::optional<double>> ScriptedProtocolProbe::udpDns(QString, std::chrono::milliseconds) const
{
    const auto ms = dnsMs;
    co_await nextEventLoopTurn();
    co_return ms;
}

} // namespace lagwarden::test
