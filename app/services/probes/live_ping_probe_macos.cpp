#include "services/probes/live_ping_probe.h"

namespace lagwarden {

std::shared_ptr<const PingProbe> livePingProbeForPlatform(std::shared_ptr<const DesktopCommandRunner> runner,
    std::shared_ptr<NativeHopProbe>, std::chrono::milliseconds limit)
{
    // The live pings are runs of the system ping here, one per sample.
    return std::make_shared<const IcmpProbe>(PingPlatform::macos, std::move(runner), limit);
}

} // namespace lagwarden
