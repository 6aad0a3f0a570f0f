#pragma once

#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

// The network command lines of Linux (iproute2, iputils ping, traceroute, dig and nslookup), giving the
// same values as the macOS adapter. The tools are found in the system folders (systemToolPath).
class LinuxNetworkPlatformAdapter final : public NetworkPlatformAdapter {
public:
    // `interfaceFolder` is where the kernel lists the network interfaces (sysfs); tests give a folder of
    // their own.
    explicit LinuxNetworkPlatformAdapter(QString interfaceFolder = QStringLiteral("/sys/class/net"));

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
    // ip -4 -o addr show dev <interface>: the first "inet" address.
    DesktopCommandSpec interfaceAddressCommand(const QString &interface) const override;
    std::optional<QString> parseInterfaceAddress(const QString &output) const override;
    // ip -4 neigh show <gateway> dev <interface>: the address after "lladdr" (an entry still being
    // resolved, or failed, has none).
    DesktopCommandSpec gatewayHardwareAddressCommand(const QString &gateway, const QString &interface) const override;
    std::optional<QString> parseGatewayHardwareAddress(const QString &output) const override;
    // None: the type comes from the interface's folder.
    std::optional<DesktopCommandSpec> hardwarePortsCommand() const override;
    // A "wireless" or "phy80211" entry: wifi; DEVTYPE=wwan: cellular; link type 1 (Ethernet): ethernet;
    // another link type: other; an interface the folder does not list: unknown.
    NetworkInterfaceType interfaceType(const QString &hardwarePorts, const QString &interface) const override;

private:
    QString _interfaceFolder;
};

} // namespace lagwarden
