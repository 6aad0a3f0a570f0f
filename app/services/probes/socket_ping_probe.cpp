#include "services/probes/socket_ping_probe.h"

#include <QHostAddress>

#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {

namespace {

bool isIpv4Literal(const QString &target)
{
    QHostAddress address;
    return address.setAddress(target) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

SocketPingProbe::SocketPingProbe(
    std::shared_ptr<NativeHopProbe> sockets, std::shared_ptr<const PingProbe> fallback, std::chrono::milliseconds wait)
    : _sockets(std::move(sockets))
    , _fallback(std::move(fallback))
    , _wait(wait)
{
}

QCoro::Task<IcmpResult> SocketPingProbe::probe(QString target) const
{
    // Everything the probe needs goes by value: the caller may drop this object while it waits.
    return _probe(_sockets, _fallback, _opens, _wait, std::move(target));
}

QCoro::Task<IcmpResult> SocketPingProbe::_probe(std::shared_ptr<NativeHopProbe> sockets,
    std::shared_ptr<const PingProbe> fallback, std::shared_ptr<std::optional<bool>> opens,
    std::chrono::milliseconds wait, QString target)
{
    if (!isIpv4Literal(target))
        co_return co_await fallback->probe(std::move(target));
    if (!opens->has_value())
        *opens = co_await sockets->available();
    if (!**opens)
        co_return co_await fallback->probe(std::move(target));
    // Time-to-live 0: the normal one, so the reply is the target's own.
    const HopReply reply = co_await sockets->probe(std::move(target), wait, 0);
    if (reply.kind == HopReplyKind::echoReply && reply.rttMs)
        co_return IcmpResult { IcmpOutcome::success, *reply.rttMs };
    co_return IcmpResult { IcmpOutcome::failed, 0.0 };
}

} // namespace lagwarden
