#include "services/probes/native/linux_icmp_probes.h"

#ifdef __linux__

#include <sys/socket.h>

#include "services/probes/native/icmp_socket_backends.h"

namespace lagwarden {

namespace {
std::shared_ptr<const IcmpSocketBackend> rawBackend()
{
    return std::make_shared<IpHeaderIcmpBackend>(QStringLiteral("linux-icmp-raw"), SOCK_RAW, true);
}
} // namespace

LinuxRawIcmpProbe::LinuxRawIcmpProbe(HopProbeWorkers workers)
    : IcmpHopProbe(rawBackend(), workers)
{
}

bool LinuxRawIcmpProbe::permitted()
{
    return rawBackend()->opens();
}

LinuxPingSocketProbe::LinuxPingSocketProbe(HopProbeWorkers workers)
    : IcmpHopProbe(std::make_shared<PingSocketIcmpBackend>(), workers)
{
}

} // namespace lagwarden

#endif
