#pragma once

#include "core/enum_names.h"

namespace lagwarden {

// The end-to-end transport of a series of probe samples in the path monitor's runs.
enum class ProbeTransport { icmp, tcp, udp };
constexpr auto enumNames(ProbeTransport)
{
    return std::to_array<EnumName<ProbeTransport>>({
        { ProbeTransport::icmp, "icmp" },
        { ProbeTransport::tcp, "tcp" },
        { ProbeTransport::udp, "udp" },
    });
}

} // namespace lagwarden
