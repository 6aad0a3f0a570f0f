#pragma once

#include <memory>

#include "services/probes/icmp_probe.h"

namespace lagwarden {

class NativeHopProbe;

// The probe of the live pings (the ping monitors) on the running platform. On macOS the system ping,
// one run per sample. On Linux the program's own ICMP socket through `sockets`, so a sample starts no
// process, with the system ping where there is no such probe, the socket does not open or the target is
// a host name. `limit` bounds each run of the system ping.
std::shared_ptr<const PingProbe> livePingProbeForPlatform(std::shared_ptr<const DesktopCommandRunner> runner,
    std::shared_ptr<NativeHopProbe> sockets, std::chrono::milliseconds limit);

} // namespace lagwarden
