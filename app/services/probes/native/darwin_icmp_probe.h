#pragma once

#include "services/probes/native/icmp_hop_probe.h"

namespace lagwarden {

// The macOS hop probe: an unprivileged ICMP datagram socket, whose datagrams begin with the IPv4 header.
// Built on every platform, made by nativeHopProbeForPlatform only on macOS: a Linux datagram socket is
// the ping socket, whose replies begin at the ICMP header (LinuxPingSocketProbe).
class DarwinIcmpProbe final : public IcmpHopProbe {
public:
    explicit DarwinIcmpProbe(HopProbeWorkers workers = defaultHopProbeWorkers);
};

} // namespace lagwarden
