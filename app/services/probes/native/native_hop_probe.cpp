#include "services/probes/native/native_hop_probe.h"

#include <QtGlobal>

#include "services/probes/native/darwin_icmp_probe.h"
#include "services/probes/native/linux_icmp_probes.h"

namespace lagwarden {

std::shared_ptr<TosHopProbe> nativeHopProbeForPlatform()
{
#if defined(Q_OS_MACOS)
    return std::make_shared<DarwinIcmpProbe>();
#elif defined(__linux__)
    if (LinuxRawIcmpProbe::permitted())
        return std::make_shared<LinuxRawIcmpProbe>();
    return std::make_shared<LinuxPingSocketProbe>();
#else
    return std::make_shared<DarwinIcmpProbe>();
#endif
}

} // namespace lagwarden
