#pragma once

#include "services/probes/native/icmp_hop_probe.h"

namespace lagwarden {

#ifdef __linux__

// The Linux probe for a process that holds CAP_NET_RAW: a raw ICMP socket, which sees whole packets, the
// IP header quoted in a router's answer included (the ECN check reads its type-of-service byte there).
// Backend "linux-icmp-raw".
class LinuxRawIcmpProbe final : public IcmpHopProbe {
public:
    explicit LinuxRawIcmpProbe(HopProbeWorkers workers = defaultHopProbeWorkers);
    // Whether this process may open a raw ICMP socket.
    static bool permitted();
};

// The unprivileged Linux probe: a ping socket, allowed for the groups in net.ipv4.ping_group_range.
// Routers' answers come from the error queue; the quoted type-of-service byte cannot be read. Backend
// "linux-icmp-dgram".
class LinuxPingSocketProbe final : public IcmpHopProbe {
public:
    explicit LinuxPingSocketProbe(HopProbeWorkers workers = defaultHopProbeWorkers);
};

#endif

} // namespace lagwarden
