#include "services/platform/network_platform_adapter.h"

#include <algorithm>

#include <QRegularExpression>
#include <QStringList>

#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "services/platform/unsafe_command_argument.h"

namespace lagwarden {

const NetworkPlatformAdapter &NetworkPlatformAdapters::forTarget()
{
#if defined(Q_OS_MACOS)
    static const MacosNetworkPlatformAdapter adapter;
#else
    static const LinuxNetworkPlatformAdapter adapter;
#endif
    return adapter;
}

QList<double> parseUnixPingRtts(const QString &output)
{
    static const QRegularExpression pattern(QStringLiteral(R"(time[=<]([\d.]+)\s*ms)"));
    QList<double> rtts;
    for (auto it = pattern.globalMatch(output); it.hasNext();) {
        bool ok = false;
        const double rtt = it.next().captured(1).toDouble(&ok);
        if (ok)
            rtts.append(rtt);
    }
    return rtts;
}

std::optional<PingSummary> parsePingSummary(const QString &output, const QString &receivedWord)
{
    const QRegularExpression received(QStringLiteral(R"((\d+) )") + QRegularExpression::escape(receivedWord));
    static const QRegularExpression average(QStringLiteral(R"(= [\d.]+/([\d.]+)/)"));
    const QRegularExpressionMatch count = received.match(output);
    if (!count.hasMatch())
        return std::nullopt;
    PingSummary summary { count.captured(1).toInt(), std::nullopt };
    if (const QRegularExpressionMatch match = average.match(output); match.hasMatch()) {
        bool ok = false;
        const double ms = match.captured(1).toDouble(&ok);
        if (ok)
            summary.averageMs = ms;
    }
    return summary;
}

bool digShortResolved(const QString &output)
{
    static const QRegularExpression address(QStringLiteral(R"(^(?:\d{1,3}\.){3}\d{1,3}$)"));
    const QStringList lines = output.split(QLatin1Char('\n'));
    return std::any_of(
        lines.cbegin(), lines.cend(), [](const QString &line) { return address.match(line.trimmed()).hasMatch(); });
}

bool nslookupResolved(const QString &output)
{
    static const QRegularExpression blankLine(QStringLiteral(R"(\n\s*\n)"));
    static const QRegularExpression ipv4(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)"));
    static const QRegularExpression ipv6(QStringLiteral(R"(\b[0-9a-fA-F]{0,4}(?::[0-9a-fA-F]{0,4}){2,7}\b)"));
    static const QRegularExpression hexDigit(QStringLiteral("[0-9a-fA-F]"));

    QString text = output;
    text.remove(QLatin1Char('\r'));
    QStringList blocks = text.split(blankLine);
    blocks.removeIf([](const QString &block) { return block.trimmed().isEmpty(); });
    if (blocks.size() < 2)
        return false;
    const auto holdsIpv6 = [](const QString &block) {
        // ":::" matches the shape but names no address.
        for (auto it = ipv6.globalMatch(block); it.hasNext();) {
            if (it.next().captured().contains(hexDigit))
                return true;
        }
        return false;
    };
    // The first block describes the server that answered, whose address is no answer.
    return std::any_of(blocks.cbegin() + 1, blocks.cend(), [&](const QString &block) {
        return !block.contains(QStringLiteral("***")) && (ipv4.match(block).hasMatch() || holdsIpv6(block));
    });
}

QList<DnsQuerySpec> digThenNslookupQueries(
    const QString &digPath, const QString &nslookupPath, const QString &name, const QString &server)
{
    requireIpv4OrHostName(name);
    if (!server.isEmpty())
        requireIpv4OrHostName(server);

    QStringList digArguments { QStringLiteral("+time=3"), QStringLiteral("+tries=1"), QStringLiteral("+short") };
    if (!server.isEmpty())
        digArguments.append(QLatin1Char('@') + server);
    digArguments << name << QStringLiteral("A");

    QStringList nslookupArguments { name };
    if (!server.isEmpty())
        nslookupArguments.append(server);

    return { DnsQuerySpec { DesktopCommandSpec { digPath, digArguments }, digShortResolved },
        DnsQuerySpec { DesktopCommandSpec { nslookupPath, nslookupArguments }, nslookupResolved } };
}

} // namespace lagwarden
