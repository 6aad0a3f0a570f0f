#pragma once

#include "services/desktop/network_platform_adapter.h"

namespace lagwarden {

// The network command lines of Linux (iproute2, iputils ping, traceroute, dig and nslookup), giving the
// same values as the macOS adapter. The tools are found in the system folders (systemToolPath).
class LinuxNetworkPlatformAdapter final : public NetworkPlatformAdapter {
public:
    QString platformName() const override;
    // ip -4 route show default
    QList<DesktopCommandSpec> defaultRouteCommands() const override;
    // The first "default" route: the address after "via" and the device after "dev", on its own line or
    // on the first of its "nexthop" lines. Routes of another type ("unreachable default ...") carry no
    // traffic and are passed over.
    std::optional<RouteDetails> parseDefaultRoute(const QString &output) const override;
    QList<DesktopCommandSpec> tracerouteCommands(const QString &target) const override;
    // -M do forbids fragmenting; -W is in seconds (-D would only print timestamps here).
    DesktopCommandSpec pingNoFragment(const QString &target, int payloadBytes) const override;
    PingRttSpec pingRttCommand(const QString &target, int count) const override;
    PingSummarySpec pingSummaryCommand(const QString &target, const std::optional<QString> &device) const override;
    QList<DnsQuerySpec> dnsQueryCommands(const QString &name, const QString &server) const override;
};

} // namespace lagwarden
