#include "services/platform/linux_network_platform_adapter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "services/platform/system_tool_path.h"
#include "services/platform/unsafe_command_argument.h"

namespace lagwarden {

LinuxNetworkPlatformAdapter::LinuxNetworkPlatformAdapter(QString interfaceFolder)
    : _interfaceFolder(std::move(interfaceFolder))
{
}

QString LinuxNetworkPlatformAdapter::platformName() const
{
    return QStringLiteral("Linux");
}

QList<DesktopCommandSpec> LinuxNetworkPlatformAdapter::defaultRouteCommands() const
{
    return { DesktopCommandSpec { systemToolPath(QStringLiteral("ip")),
        { QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default") } } };
}

namespace {
// The word after `key` in `words`, skipping the address family that "via" may name ("via inet6 fe80::1").
std::optional<QString> valueAfter(const QStringList &words, const QString &key)
{
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != key)
            continue;
        qsizetype value = i + 1;
        if (key == QLatin1String("via")
            && (words[value] == QLatin1String("inet") || words[value] == QLatin1String("inet6")))
            ++value;
        if (value < words.size())
            return words[value];
    }
    return std::nullopt;
}
} // namespace

std::optional<RouteDetails> LinuxNetworkPlatformAdapter::parseDefaultRoute(const QString &output) const
{
    static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"));
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A route of another type starts with its type, and an indented line belongs to the route above.
        QStringList words = lines[i].split(whitespace, Qt::SkipEmptyParts);
        if (!lines[i].startsWith(QLatin1String("default")) || words.front() != QLatin1String("default"))
            continue;
        // A multipath route lists its next hops on the indented lines that follow it.
        for (qsizetype next = i + 1; next < lines.size() && !lines[next].isEmpty() && lines[next].front().isSpace();
             ++next)
            words += lines[next].split(whitespace, Qt::SkipEmptyParts);
        RouteDetails route { valueAfter(words, QStringLiteral("via")), valueAfter(words, QStringLiteral("dev")) };
        if (route.gateway || route.interface)
            return route;
    }
    return std::nullopt;
}

QList<DesktopCommandSpec> LinuxNetworkPlatformAdapter::tracerouteCommands(const QString &target) const
{
    return { DesktopCommandSpec { systemToolPath(QStringLiteral("traceroute")),
        { QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("15"), QStringLiteral("-w"), QStringLiteral("1"),
            requireIpv4OrHostName(target) } } };
}

DesktopCommandSpec LinuxNetworkPlatformAdapter::pingNoFragment(const QString &target, int payloadBytes) const
{
    // -n: no reverse lookup of each reply, which could only delay the answer.
    return DesktopCommandSpec { systemToolPath(QStringLiteral("ping")),
        { QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("do"), QStringLiteral("-s"),
            QString::number(payloadBytes), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
            QStringLiteral("2"), requireIpv4OrHostName(target) } };
}

PingRttSpec LinuxNetworkPlatformAdapter::pingRttCommand(const QString &target, int count) const
{
    return PingRttSpec {
        DesktopCommandSpec { systemToolPath(QStringLiteral("ping")),
            { QStringLiteral("-n"), QStringLiteral("-c"), QString::number(count), requireIpv4OrHostName(target) } },
        parseUnixPingRtts
    };
}

PingSummarySpec LinuxNetworkPlatformAdapter::pingSummaryCommand(
    const QString &target, const std::optional<QString> &device) const
{
    // Here -t would set the TTL and -b allow broadcasts: the deadline of the run is -w, the device -I.
    QStringList arguments { QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("5"),
        QStringLiteral("-i"), QStringLiteral("0.25"), QStringLiteral("-w"), QStringLiteral("4") };
    if (device)
        arguments << QStringLiteral("-I") << requireInterfaceName(*device);
    arguments << requireIpv4OrHostName(target);
    // With a count and a deadline, status 1 means that some echoes went unanswered: its summary stands.
    return { DesktopCommandSpec { systemToolPath(QStringLiteral("ping")), arguments },
        [](const DesktopCommandResult &result) {
            if (result.exitCode != 0 && result.exitCode != 1)
                return std::optional<PingSummary>();
            return parsePingSummary(result.stdout, QStringLiteral("received"));
        } };
}

QList<DnsQuerySpec> LinuxNetworkPlatformAdapter::dnsQueryCommands(const QString &name, const QString &server) const
{
    return digThenNslookupQueries(
        systemToolPath(QStringLiteral("dig")), systemToolPath(QStringLiteral("nslookup")), name, server);
}

namespace {
QString requireIpv4(const QString &address)
{
    if (!isIpv4Literal(address))
        throw UnsafeCommandArgument(address);
    return address;
}

// The first line of a small file of the interface's folder, trimmed; empty when it cannot be read.
QString firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}
} // namespace

DesktopCommandSpec LinuxNetworkPlatformAdapter::interfaceAddressCommand(const QString &interface) const
{
    return DesktopCommandSpec { systemToolPath(QStringLiteral("ip")),
        { QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"), QStringLiteral("show"),
            QStringLiteral("dev"), requireInterfaceName(interface) } };
}

std::optional<QString> LinuxNetworkPlatformAdapter::parseInterfaceAddress(const QString &output) const
{
    static const QRegularExpression pattern(QStringLiteral(R"(\binet\s+([0-9.]+)(?:/\d+)?\s)"));
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(output); it.hasNext();) {
        const QString address = it.next().captured(1);
        if (isIpv4Literal(address))
            return address;
    }
    return std::nullopt;
}

DesktopCommandSpec LinuxNetworkPlatformAdapter::gatewayHardwareAddressCommand(
    const QString &gateway, const QString &interface) const
{
    return DesktopCommandSpec { systemToolPath(QStringLiteral("ip")),
        { QStringLiteral("-4"), QStringLiteral("neigh"), QStringLiteral("show"), requireIpv4(gateway),
            QStringLiteral("dev"), requireInterfaceName(interface) } };
}

std::optional<QString> LinuxNetworkPlatformAdapter::parseGatewayHardwareAddress(const QString &output) const
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\blladdr\s+([0-9a-fA-F]{1,2}(?::[0-9a-fA-F]{1,2}){5})\b)"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower();
}

std::optional<DesktopCommandSpec> LinuxNetworkPlatformAdapter::hardwarePortsCommand() const
{
    return std::nullopt;
}

NetworkInterfaceType LinuxNetworkPlatformAdapter::interfaceType(const QString &, const QString &interface) const
{
    // The name is part of a path: one that could climb out of the folder is no interface.
    if (!isInterfaceName(interface) || interface == QLatin1String(".") || interface == QLatin1String(".."))
        return NetworkInterfaceType::unknown;
    const QDir folder(_interfaceFolder + QLatin1Char('/') + interface);
    if (!folder.exists())
        return NetworkInterfaceType::unknown;
    if (folder.exists(QStringLiteral("wireless")) || folder.exists(QStringLiteral("phy80211")))
        return NetworkInterfaceType::wifi;
    QFile uevent(folder.filePath(QStringLiteral("uevent")));
    if (uevent.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(uevent.read(4096)).split(QLatin1Char('\n'));
        if (lines.contains(QStringLiteral("DEVTYPE=wwan")))
            return NetworkInterfaceType::cellular;
        if (lines.contains(QStringLiteral("DEVTYPE=wlan")))
            return NetworkInterfaceType::wifi;
    }
    // ARPHRD_ETHER
    return firstLine(folder.filePath(QStringLiteral("type"))) == QLatin1String("1") ? NetworkInterfaceType::ethernet
                                                                                    : NetworkInterfaceType::other;
}

} // namespace lagwarden
