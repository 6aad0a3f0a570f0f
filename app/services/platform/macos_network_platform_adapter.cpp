#include "services/platform/macos_network_platform_adapter.h"

#include <QRegularExpression>

#include "services/investigate/network_identity_service.h"
#include "services/platform/unsafe_command_argument.h"

namespace lagwarden {

namespace {
// Where macOS keeps these tools; they are part of the system and never move.
const QString routePath = QStringLiteral("/sbin/route");
const QString traceroutePath = QStringLiteral("/usr/sbin/traceroute");
const QString pingPath = QStringLiteral("/sbin/ping");
const QString digPath = QStringLiteral("/usr/bin/dig");
const QString nslookupPath = QStringLiteral("/usr/bin/nslookup");
const QString ipconfigPath = QStringLiteral("/usr/sbin/ipconfig");
const QString arpPath = QStringLiteral("/usr/sbin/arp");
const QString networksetupPath = QStringLiteral("/usr/sbin/networksetup");
} // namespace

QString MacosNetworkPlatformAdapter::platformName() const
{
    return QStringLiteral("macOS");
}

QList<DesktopCommandSpec> MacosNetworkPlatformAdapter::defaultRouteCommands() const
{
    return { DesktopCommandSpec {
        routePath, { QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default") } } };
}

std::optional<RouteDetails> MacosNetworkPlatformAdapter::parseDefaultRoute(const QString &output) const
{
    static const QRegularExpression gatewayPattern(QStringLiteral(R"(gateway:\s+([^\s]+))"));
    static const QRegularExpression interfacePattern(QStringLiteral(R"(interface:\s+([^\s]+))"));
    RouteDetails route;
    if (const QRegularExpressionMatch match = gatewayPattern.match(output); match.hasMatch())
        route.gateway = match.captured(1);
    if (const QRegularExpressionMatch match = interfacePattern.match(output); match.hasMatch())
        route.interface = match.captured(1);
    if (!route.gateway && !route.interface)
        return std::nullopt;
    return route;
}

QList<DesktopCommandSpec> MacosNetworkPlatformAdapter::tracerouteCommands(const QString &target) const
{
    return { DesktopCommandSpec { traceroutePath,
        { QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("15"), QStringLiteral("-w"), QStringLiteral("1"),
            requireIpv4OrHostName(target) } } };
}

DesktopCommandSpec MacosNetworkPlatformAdapter::pingNoFragment(const QString &target, int payloadBytes) const
{
    return DesktopCommandSpec { pingPath,
        { QStringLiteral("-D"), QStringLiteral("-s"), QString::number(payloadBytes), QStringLiteral("-c"),
            QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("2000"), requireIpv4OrHostName(target) } };
}

PingRttSpec MacosNetworkPlatformAdapter::pingRttCommand(const QString &target, int count) const
{
    return PingRttSpec { DesktopCommandSpec { pingPath,
                             { QStringLiteral("-c"), QString::number(count), requireIpv4OrHostName(target) } },
        parseUnixPingRtts };
}

PingSummarySpec MacosNetworkPlatformAdapter::pingSummaryCommand(
    const QString &target, const std::optional<QString> &device) const
{
    // -t is the time-out of the whole run in seconds; -b binds the echoes to a device.
    QStringList arguments { QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("5"),
        QStringLiteral("-i"), QStringLiteral("0.25"), QStringLiteral("-t"), QStringLiteral("4") };
    if (device)
        arguments << QStringLiteral("-b") << requireInterfaceName(*device);
    arguments << requireIpv4OrHostName(target);
    // A run that got no reply at all exits with a non-zero status.
    return { DesktopCommandSpec { pingPath, arguments }, [](const DesktopCommandResult &result) {
                if (result.exitCode != 0)
                    return std::optional<PingSummary>();
                return parsePingSummary(result.stdout, QStringLiteral("packets received"));
            } };
}

QList<DnsQuerySpec> MacosNetworkPlatformAdapter::dnsQueryCommands(const QString &name, const QString &server) const
{
    return digThenNslookupQueries(digPath, nslookupPath, name, server);
}

DesktopCommandSpec MacosNetworkPlatformAdapter::interfaceAddressCommand(const QString &interface) const
{
    return DesktopCommandSpec { ipconfigPath, { QStringLiteral("getifaddr"), requireInterfaceName(interface) } };
}

std::optional<QString> MacosNetworkPlatformAdapter::parseInterfaceAddress(const QString &output) const
{
    const QString address = output.trimmed();
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

DesktopCommandSpec MacosNetworkPlatformAdapter::gatewayHardwareAddressCommand(
    const QString &gateway, const QString &) const
{
    if (!isIpv4Literal(gateway))
        throw UnsafeCommandArgument(gateway);
    return DesktopCommandSpec { arpPath, { QStringLiteral("-n"), gateway } };
}

std::optional<QString> MacosNetworkPlatformAdapter::parseGatewayHardwareAddress(const QString &output) const
{
    return NetworkIdentityService::parseArpMac(output);
}

std::optional<DesktopCommandSpec> MacosNetworkPlatformAdapter::hardwarePortsCommand() const
{
    return DesktopCommandSpec { networksetupPath, { QStringLiteral("-listallhardwareports") } };
}

NetworkInterfaceType MacosNetworkPlatformAdapter::interfaceType(
    const QString &hardwarePorts, const QString &interface) const
{
    return NetworkIdentityService::macosPortType(hardwarePorts, interface);
}

} // namespace lagwarden
