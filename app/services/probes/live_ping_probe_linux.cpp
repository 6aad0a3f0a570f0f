#include "services/probes/live_ping_probe.h"

#include "services/probes/socket_ping_probe.h"

namespace lagwarden {

std::shared_ptr<const PingProbe> livePingProbeForPlatform(std::shared_ptr<const DesktopCommandRunner> runner,
    std::shared_ptr<NativeHopProbe> sockets, std::chrono::milliseconds limit)
{
    auto systemPing = std::make_shared<const IcmpProbe>(PingPlatform::linux, std::move(runner), limit);
    if (!sockets)
        return systemPing;
    return std::make_shared<const SocketPingProbe>(std::move(sockets), std::move(systemPing));
}

} // namespace lagwarden
