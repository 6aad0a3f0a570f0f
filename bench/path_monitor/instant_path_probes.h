#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden::bench {

// Probes for the path monitor's benchmarks, which answer at once.

// Hop n from 198.51.100.n, the target after `hops` hops.
class InstantHopProbe final : public NativeHopProbe {
public:
    explicit InstantHopProbe(int hops)
        : _hops(hops)
    {
    }

    QString backendName() const override { return QStringLiteral("scripted"); }
    bool readsQuotedTos() const override { return false; }
    QCoro::Task<bool> available() override { co_return true; }
    QCoro::Task<HopReply> probe(QString target, std::chrono::microseconds, int ttl) override
    {
        HopReply reply;
        reply.rttMs = 0.5 * ttl + double(_count++ % 17) * 0.01;
        if (ttl == 0 || ttl > _hops) {
            reply.kind = HopReplyKind::echoReply;
            reply.address = target;
        } else {
            reply.kind = HopReplyKind::timeExceeded;
            reply.address = QStringLiteral("198.51.100.%1").arg(ttl);
        }
        co_return reply;
    }

private:
    int _hops;
    int _count = 0;
};

// A TCP handshake in 12 ms, a DNS answer in 14.
class InstantProtocolProbe final : public ProtocolProbe {
public:
    QCoro::Task<std::optional<double>> tcpConnect(QString, quint16, std::chrono::milliseconds) const override
    {
        co_return 12.0;
    }
    QCoro::Task<std::optional<double>> udpDns(QString, std::chrono::milliseconds) const override { co_return 14.0; }
};

} // namespace lagwarden::bench
