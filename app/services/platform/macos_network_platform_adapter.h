#pragma once

#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

// The network command lines of macOS, by the tools' fixed system paths. Used on macOS; its parsers are
// tested everywhere against recorded macOS output.
class MacosNetworkPlatformAdapter final : public NetworkPlatformAdapter {
public:
    QString platformName() const override;
    // route -n get default
    QList<DesktopCommandSpec> defaultRouteCommands() const override;
    // The first "gateway:" and the first "interface:" value anywhere in the output.
    std::optional<RouteDetails> parseDefaultRoute(const QString &output) const override;
    QList<DesktopCommandSpec> tracerouteCommands(const QString &target) const override;
    // -D sets the don't-fragment bit; -W is in milliseconds.
    DesktopCommandSpec pingNoFragment(const QString &target, int payloadBytes) const override;
    PingRttSpec pingRttCommand(const QString &target, int count) const override;
    PingSummarySpec pingSummaryCommand(const QString &target, const std::optional<QString> &device) const override;
    QList<DnsQuerySpec> dnsQueryCommands(const QString &name, const QString &server) const override;
    // ipconfig getifaddr <interface>; its output trimmed.
    DesktopCommandSpec interfaceAddressCommand(const QString &interface) const override;
    std::optional<QString> parseInterfaceAddress(const QString &output) const override;
    // arp -n <gateway>; NetworkIdentityService::parseArpMac.
    DesktopCommandSpec gatewayHardwareAddressCommand(const QString &gateway, const QString &interface) const override;
    std::optional<QString> parseGatewayHardwareAddress(const QString &output) const override;
    // networksetup -listallhardwareports; NetworkIdentityService::macosPortType.
    std::optional<DesktopCommandSpec> hardwarePortsCommand() const override;
    NetworkInterfaceType interfaceType(const QString &hardwarePorts, const QString &interface) const override;
};

} // namespace lagwarden
