#include "services/probes/native/darwin_icmp_probe.h"

#include <sys/socket.h>

#include "services/probes/native/icmp_socket_backends.h"

namespace lagwarden {

DarwinIcmpProbe::DarwinIcmpProbe(HopProbeWorkers workers)
    : IcmpHopProbe(
        std::make_shared<IpHeaderIcmpBackend>(QStringLiteral("darwin-icmp-dgram"), SOCK_DGRAM, false), workers)
{
}

} // namespace lagwarden
