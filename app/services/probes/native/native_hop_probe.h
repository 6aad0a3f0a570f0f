#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "services/probes/native/icmp_packet.h"

namespace lagwarden {

// The answer to one TTL-limited echo request.
struct HopReply {
    HopReplyKind kind = HopReplyKind::timeout;
    // The sender of the matching reply, dotted decimal; absent for timeout and failed.
    std::optional<QString> address;
    // From just before the request was sent to the arrival of the reply, microsecond resolution; absent
    // for timeout and failed.
    std::optional<double> rttMs;
    // Why a failed probe failed; absent otherwise.
    std::optional<QString> error;
    // The type-of-service byte of the IPv4 header quoted in a time-exceeded or unreachable reply, where
    // the backend can read it (readsQuotedTos).
    std::optional<int> quotedTos;
    // The type-of-service byte of the reply's own IPv4 header.
    std::optional<int> replyTos;

    static HopReply failed(QString error);
    static HopReply timedOut();

    friend bool operator==(const HopReply &, const HopReply &) = default;
};

// The native hop probe: one ICMP echo request with a chosen time-to-live, and the first reply that
// belongs to it. The controller makes one that the path tools share and one for the game-server probes.
// Probes may overlap; each has its own socket and sequence number, and the blocking work never runs on
// the caller's event loop.
class NativeHopProbe {
public:
    virtual ~NativeHopProbe() = default;

    // Recorded by callers as the probing method of a path run and the backend of an ECN result.
    virtual QString backendName() const = 0;
    // Whether this backend reads the type-of-service byte quoted inside a router's answer (the ECN check
    // needs it).
    virtual bool readsQuotedTos() const = 0;
    // Whether a socket of this backend can be opened here; false is the callers' unsupported state.
    virtual QCoro::Task<bool> available() = 0;
    // `target` an IPv4 literal, `ttl` 1 to 255, or 0 for a normal time-to-live (the target's own
    // pseudo-hop). Never throws: every problem is a reply of kind failed or timeout.
    virtual QCoro::Task<HopReply> probe(QString target, std::chrono::microseconds timeout, int ttl) = 0;
};

// A hop probe that can also set the request's type-of-service byte (the ECN check's).
class TosHopProbe : public NativeHopProbe {
public:
    using NativeHopProbe::probe;
    // `tos` 0 to 255; when given, the request carries it (0 included).
    virtual QCoro::Task<HopReply> probe(
        QString target, std::chrono::microseconds timeout, int ttl, std::optional<int> tos)
        = 0;
};

// A new probe of the running platform: the macOS datagram probe there; on Linux the raw-socket probe
// where the process may open raw sockets (CAP_NET_RAW), else the ping-socket probe, which says itself
// whether the system lets it open its socket (net.ipv4.ping_group_range).
std::shared_ptr<TosHopProbe> nativeHopProbeForPlatform();

} // namespace lagwarden
