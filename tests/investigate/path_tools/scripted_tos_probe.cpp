#include "scripted_tos_probe.h"

#include "services/home/connection_test_timings.h"

namespace lagwarden::test {

QCoro::Task<bool> ScriptedTosProbe::available()
{
    co_return isAvailable;
}

QCoro::Task<HopReply> ScriptedTosProbe::probe(QString target, std::chrono::microseconds timeout, int ttl)
{
    return probe(std::move(target), timeout, ttl, std::nullopt);
}

QCoro::Task<HopReply> ScriptedTosProbe::probe(
    QString target, std::chrono::microseconds, int ttl, std::optional<int> tos)
{
    const Call call { target, ttl, tos };
    calls.push_back(call);
    HopReply reply = answer ? answer(call) : HopReply::timedOut();
    // Answers come later, from the event loop, as a real probe's do.
    co_await sleepFor(std::chrono::milliseconds(0));
    co_return reply;
}

HopReply exceeded(const QString &from, double rttMs, std::optional<int> quotedTos, std::optional<int> replyTos)
{
    HopReply reply;
    reply.kind = HopReplyKind::timeExceeded;
    reply.address = from;
    reply.rttMs = rttMs;
    reply.quotedTos = quotedTos;
    reply.replyTos = replyTos;
    return reply;
}

HopReply echoed(const QString &from, double rttMs, std::optional<int> replyTos)
{
    HopReply reply;
    reply.kind = HopReplyKind::echoReply;
    reply.address = from;
    reply.rttMs = rttMs;
    reply.replyTos = replyTos;
    return reply;
}

HopReply unreachableFrom(const QString &from, double rttMs)
{
    HopReply reply;
    reply.kind = HopReplyKind::unreachable;
    reply.address = from;
    reply.rttMs = rttMs;
    return reply;
}

} // namespace lagwarden::test
