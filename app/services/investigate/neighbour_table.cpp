#include "services/investigate/neighbour_table.h"

#include <QRegularExpression>
#include <QStringList>

#include "services/investigate/mac_vendors.h"
#include "services/platform/network_platform_adapter.h"
#include "services/platform/system_tool_path.h"

namespace lagwarden {

namespace {

const QRegularExpression &ipv4Pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\d{1,3}(?:\.\d{1,3}){3}$)"));
    return pattern;
}

// The hardware address with every group padded to two digits; none unless it is hexadecimal digits and
// colons only.
std::optional<QString> paddedMac(const QString &mac)
{
    static const QRegularExpression hexAndColons(QStringLiteral(R"(^[0-9A-Fa-f:]+$)"));
    if (!hexAndColons.match(mac).hasMatch())
        return std::nullopt;
    QStringList groups = mac.split(QLatin1Char(':'));
    for (QString &group : groups)
        group = group.rightJustified(2, QLatin1Char('0'));
    return groups.join(QLatin1Char(':'));
}

// An entry of the table, unless its addresses name no device.
std::optional<NeighbourEntry> entryFrom(const QString &ip, const QString &mac, std::optional<QString> hostname)
{
    const std::optional<QString> padded = paddedMac(mac);
    if (!padded || NeighbourTable::isNotADevice(ip, *padded))
        return std::nullopt;
    return NeighbourEntry { ip, *padded, std::move(hostname) };
}

} // namespace

QList<NeighbourTable::Command> NeighbourTable::commandsFor(const NetworkPlatformAdapter &adapter)
{
    const Command arp { { QStringLiteral("/usr/sbin/arp"), { QStringLiteral("-an") } }, &NeighbourTable::parseMacos };
    if (adapter.platformName() == QLatin1String("macOS"))
        return { arp };
    return {
        { { systemToolPath(QStringLiteral("ip")),
              { QStringLiteral("-4"), QStringLiteral("neigh"), QStringLiteral("show") } },
            &NeighbourTable::parseLinux },
        { { systemToolPath(QStringLiteral("arp")), { QStringLiteral("-an") } }, &NeighbourTable::parseMacos },
    };
}

QList<NeighbourEntry> NeighbourTable::parseMacos(const QString &output)
{
    // Not anchored at the end: macOS adds "ifscope [ethernet]" after the interface, Linux puts the
    // hardware type before "on".
    static const QRegularExpression line(
        QStringLiteral(R"(^(\S+)\s+\((\d{1,3}(?:\.\d{1,3}){3})\)\s+at\s+(\S+)(?:\s+on\s+(\S+))?)"));
    QList<NeighbourEntry> entries;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(raw.trimmed());
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        std::optional<QString> hostname;
        if (name != QLatin1String("?"))
            hostname = name;
        if (auto entry = entryFrom(match.captured(2), match.captured(3), std::move(hostname)))
            entries.append(std::move(*entry));
    }
    return entries;
}

QList<NeighbourEntry> NeighbourTable::parseLinux(const QString &output)
{
    QList<NeighbourEntry> entries;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        const QStringList words = raw.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty() || !ipv4Pattern().match(words.front()).hasMatch())
            continue;
        // A failed or unfinished resolution may still show the last address it had.
        if (words.contains(QLatin1String("FAILED")) || words.contains(QLatin1String("INCOMPLETE")))
            continue;
        const qsizetype at = words.indexOf(QLatin1String("lladdr"));
        if (at < 0 || at + 1 >= words.size())
            continue;
        if (auto entry = entryFrom(words.front(), words[at + 1], std::nullopt))
            entries.append(std::move(*entry));
    }
    return entries;
}

bool NeighbourTable::isNotADevice(const QString &ip, const QString &mac)
{
    const QString digits = MacVendors::normalize(mac);
    if (digits.size() != 12 || digits == QLatin1String("FFFFFFFFFFFF") || digits == QLatin1String("000000000000")
        || digits.startsWith(QLatin1String("01005E")) || digits.startsWith(QLatin1String("3333")))
        return true;
    return ip.endsWith(QLatin1String(".255")) || ip.startsWith(QLatin1String("224."))
        || ip.startsWith(QLatin1String("239.")) || ip == QLatin1String("255.255.255.255");
}

} // namespace lagwarden
