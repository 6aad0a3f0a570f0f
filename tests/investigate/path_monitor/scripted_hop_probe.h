#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QString>

#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden::test {

// A native hop probe over a scripted route: TTL n is answered by route[n-1] with a time-exceeded reply (a
// silent hop, none, times out), TTL 0 and every TTL past the route by the target's echo reply. Answers
// arrive from the event loop after `delay`. Calls are recorded, and how many were in flight at most.
class ScriptedHopProbe final : public NativeHopProbe {
public:
    QString target = QStringLiteral("203.0.113.10");
    std::vector<std::optional<QString>> route;
    bool isAvailable = true;
    bool targetAnswers = true;
    // TTLs past this one are answered as unreachable by the router at this TTL; 0: none.
    int unreachableAfter = 0;
    std::chrono::milliseconds delay { 0 };

    struct Call {
        QString target;
        int ttl;
        friend bool operator==(const Call &, const Call &) = default;
    };
    std::vector<Call> calls;
    int inFlight = 0;
    int maxInFlight = 0;

    // The round trip the probe reports for a TTL: 1.5 ms per hop.
    static double rttOf(int ttl) { return 1.5 * ttl; }

    QString backendName() const override { return QStringLiteral("scripted-icmp"); }
    bool readsQuotedTos() const override { return false; }
    QCoro::Task<bool> available() override;
    QCoro::Task<HopReply> probe(QString target, std::chrono::microseconds timeout, int ttl) override;
};

// End-to-end socket probes that answer at once with fixed figures (none: nothing came back).
class ScriptedProtocolProbe final : public ProtocolProbe {
public:
    std::optional<double> tcpMs = 12.0;
    std::optional<double> dnsMs = 14.0;

    QCoro::Task<std::optional<double>> tcpConnect(
        QString target, quint16 port, std::chrono::milliseconds timeout) const override;
    QCoro::Task<std::optional<double>> udpDns(QString target, std::chrono::milliseconds timeout) const override;
};

} // namespace lagwarden::test
