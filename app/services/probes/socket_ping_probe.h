#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "services/probes/icmp_probe.h"

namespace lagwarden {

class NativeHopProbe;

// A ping on the program's own ICMP socket (the native hop probe, at a normal time-to-live) in place of
// a run of the system tool: no process is started for a sample. A target that is not an IPv4 literal,
// and every target once the socket turned out not to open here, goes to `fallback`. An echo reply is a
// success with its round trip; no reply within `wait`, or any other answer, is failed.
class SocketPingProbe final : public PingProbe {
public:
    SocketPingProbe(std::shared_ptr<NativeHopProbe> sockets, std::shared_ptr<const PingProbe> fallback,
        std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

    QCoro::Task<IcmpResult> probe(QString target) const override;

private:
    static QCoro::Task<IcmpResult> _probe(std::shared_ptr<NativeHopProbe> sockets,
        std::shared_ptr<const PingProbe> fallback, std::shared_ptr<std::optional<bool>> opens,
        std::chrono::milliseconds wait, QString target);

    std::shared_ptr<NativeHopProbe> _sockets;
    std::shared_ptr<const PingProbe> _fallback;
    // Whether the socket opens here, asked once at the first probe.
    std::shared_ptr<std::optional<bool>> _opens = std::make_shared<std::optional<bool>>();
    std::chrono::milliseconds _wait;
};

} // namespace lagwarden
