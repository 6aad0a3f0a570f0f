#include "services/fix/macos_operations.h"

#include <arpa/inet.h>

#include <QRegularExpression>

namespace lagwarden {

namespace {

const QString networksetup = QStringLiteral("/usr/sbin/networksetup");
const QString sysctl = QStringLiteral("/usr/sbin/sysctl");
const QString delayedAckKey = QStringLiteral("net.inet.tcp.delayed_ack");

bool matchesWhole(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

} // namespace

UnsafeMacosValue::UnsafeMacosValue(QString operationId)
    : std::invalid_argument(
        ("Refusing to build a command for " + operationId + " from an invalid value.").toStdString())
    , _operationId(std::move(operationId))
{
}

MacosOperationCancelled::MacosOperationCancelled()
    : std::runtime_error("Authorization was declined.")
{
}

MacosStateError::MacosStateError(QString message)
    : std::runtime_error(("Bad state: " + message).toStdString())
    , _message(std::move(message))
{
}

bool isValidMacosService(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A[A-Za-z0-9][A-Za-z0-9 ()/._-]{0,62}\z)"));
    return matchesWhole(pattern, text);
}

bool isSafeMacosServiceName(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool isValidMacosInterface(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A[a-z]{2,8}\d{1,3}\z)"));
    return matchesWhole(pattern, text);
}

bool isValidResolver(const QString &text)
{
    static const QRegularExpression ipv4(
        QStringLiteral(R"(\A((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\z)"));
    static const QRegularExpression ipv6(QStringLiteral(R"(\A[0-9A-Fa-f:]{2,45}\z)"));
    if (matchesWhole(ipv4, text))
        return true;
    if (!text.contains(QLatin1Char(':')) || !matchesWhole(ipv6, text))
        return false;
    // The pattern alone takes any run of colons and digits; the address parser knows the real forms.
    in6_addr address {};
    return inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

std::optional<QString> parseDefaultInterface(const QString &routeOutput)
{
    static const QRegularExpression line(
        QStringLiteral(R"(^[ \t]*interface:[ \t]*([A-Za-z0-9]+)[ \t\r]*$)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(routeOutput);
    if (!match.hasMatch() || !isValidMacosInterface(match.captured(1)))
        return std::nullopt;
    return match.captured(1);
}

QList<MacosServiceDevice> parseServiceOrder(const QString &listing)
{
    static const QRegularExpression port(
        QStringLiteral(R"(\A\(Hardware Port:\s*(.*?),\s*Device:\s*([A-Za-z0-9]+)\)\z)"));
    static const QRegularExpression numbered(QStringLiteral(R"(\A\(\d+\)\s+(.*)\z)"));
    QList<MacosServiceDevice> order;
    QString pending;
    for (const QString &raw : listing.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (const QRegularExpressionMatch match = port.match(line); match.hasMatch()) {
            const QString device = match.captured(2);
            const QString service = pending.isEmpty() ? match.captured(1).trimmed() : pending;
            if (!serviceOfDevice(order, device))
                order.append({ device, service });
            pending.clear();
        } else if (const QRegularExpressionMatch match = numbered.match(line); match.hasMatch()) {
            pending = match.captured(1).trimmed();
        } else {
            // A disabled service ("(*) Name") or the heading: the next port line names its own service.
            pending.clear();
        }
    }
    return order;
}

std::optional<QString> serviceOfDevice(const QList<MacosServiceDevice> &order, const QString &device)
{
    for (const MacosServiceDevice &entry : order)
        if (entry.device == device)
            return entry.service;
    return std::nullopt;
}

MacosLocalOperation::MacosLocalOperation(QString id, MacosOperationKind kind)
    : _id(std::move(id))
    , _kind(kind)
{
}

std::optional<MacosProcessSpec> MacosLocalOperation::detect(const MacosNetworkTarget &) const
{
    return std::nullopt;
}

QString MacosLocalOperation::parseDetect(const QString &output) const
{
    return output.trimmed();
}

QList<MacosProcessSpec> MacosLocalOperation::restore(const MacosNetworkTarget &, const QString &) const
{
    return {};
}

MacosFlushDnsOperation::MacosFlushDnsOperation()
    : MacosLocalOperation(QStringLiteral("macos-flush-dns"), MacosOperationKind::action)
{
}

QList<MacosProcessSpec> MacosFlushDnsOperation::apply(const MacosNetworkTarget &) const
{
    return { { QStringLiteral("/usr/bin/dscacheutil"), { QStringLiteral("-flushcache") }, true },
        { QStringLiteral("/usr/bin/killall"), { QStringLiteral("-HUP"), QStringLiteral("mDNSResponder") }, true } };
}

MacosRenewDhcpOperation::MacosRenewDhcpOperation()
    : MacosLocalOperation(QStringLiteral("macos-renew-dhcp"), MacosOperationKind::action)
{
}

QList<MacosProcessSpec> MacosRenewDhcpOperation::apply(const MacosNetworkTarget &target) const
{
    if (!isValidMacosInterface(target.interface))
        throw UnsafeMacosValue(id());
    return { { QStringLiteral("/usr/sbin/ipconfig"),
        { QStringLiteral("set"), target.interface, QStringLiteral("DHCP") }, true } };
}

MacosDnsServersOperation::MacosDnsServersOperation()
    : MacosLocalOperation(QStringLiteral("macos-dns-servers"), MacosOperationKind::setting)
{
}

std::optional<MacosProcessSpec> MacosDnsServersOperation::detect(const MacosNetworkTarget &target) const
{
    return MacosProcessSpec { networksetup, { QStringLiteral("-getdnsservers"), target.service }, false };
}

QString MacosDnsServersOperation::parseDetect(const QString &output) const
{
    const QString trimmed = output.trimmed();
    // "There aren't any DNS Servers set on Wi-Fi.": the service takes the resolvers it is given.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String("aren't any")))
        return QString::fromLatin1(macosMissingValue);
    QStringList servers;
    for (const QString &line : trimmed.split(QLatin1Char('\n'))) {
        const QString server = line.trimmed();
        if (isValidResolver(server))
            servers.append(server);
    }
    return servers.isEmpty() ? QString::fromLatin1(macosMissingValue) : servers.join(QLatin1Char(' '));
}

QList<MacosProcessSpec> MacosDnsServersOperation::apply(const MacosNetworkTarget &target) const
{
    return { _setCommand(target, { QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1") }) };
}

QList<MacosProcessSpec> MacosDnsServersOperation::restore(const MacosNetworkTarget &target, const QString &before) const
{
    if (before == QLatin1String(macosMissingValue))
        return { _setCommand(target, { QStringLiteral("Empty") }, false) };
    const QStringList servers = before.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (servers.isEmpty())
        throw UnsafeMacosValue(id());
    return { _setCommand(target, servers) };
}

MacosProcessSpec MacosDnsServersOperation::_setCommand(
    const MacosNetworkTarget &target, const QStringList &servers, bool validate) const
{
    if (!isValidMacosService(target.service))
        throw UnsafeMacosValue(id());
    if (validate)
        for (const QString &server : servers)
            if (!isValidResolver(server))
                throw UnsafeMacosValue(id());
    return { networksetup, QStringList { QStringLiteral("-setdnsservers"), target.service } + servers, true };
}

MacosDelayedAckOperation::MacosDelayedAckOperation()
    : MacosLocalOperation(QStringLiteral("macos-delayed-ack"), MacosOperationKind::setting)
{
}

std::optional<MacosProcessSpec> MacosDelayedAckOperation::detect(const MacosNetworkTarget &) const
{
    return MacosProcessSpec { sysctl, { QStringLiteral("-n"), delayedAckKey }, false };
}

QList<MacosProcessSpec> MacosDelayedAckOperation::apply(const MacosNetworkTarget &) const
{
    return { { sysctl, { QStringLiteral("-w"), delayedAckKey + QStringLiteral("=2") }, true } };
}

QList<MacosProcessSpec> MacosDelayedAckOperation::restore(const MacosNetworkTarget &, const QString &before) const
{
    static const QRegularExpression digits(QStringLiteral(R"(\A\d{1,2}\z)"));
    if (!matchesWhole(digits, before))
        throw UnsafeMacosValue(id());
    return { { sysctl, { QStringLiteral("-w"), delayedAckKey + QLatin1Char('=') + before }, true } };
}

const QList<const MacosLocalOperation *> &MacosOptimizerCatalog::operations()
{
    static const MacosFlushDnsOperation flushDns;
    static const MacosRenewDhcpOperation renewDhcp;
    static const MacosDnsServersOperation dnsServers;
    static const MacosDelayedAckOperation delayedAck;
    static const QList<const MacosLocalOperation *> all { &flushDns, &renewDhcp, &dnsServers, &delayedAck };
    return all;
}

const MacosLocalOperation *MacosOptimizerCatalog::operation(const QString &id)
{
    for (const MacosLocalOperation *operation : operations())
        if (operation->id() == id)
            return operation;
    return nullptr;
}

QString MacosElevation::shellQuote(const QString &text)
{
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString MacosElevation::shellCommand(const MacosProcessSpec &process)
{
    QStringList words { shellQuote(process.executable) };
    for (const QString &argument : process.arguments)
        words.append(shellQuote(argument));
    return words.join(QLatin1Char(' '));
}

QString MacosElevation::appleScriptLiteral(const QString &text)
{
    QString literal = text;
    literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    literal.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return literal;
}

MacosProcessSpec MacosElevation::elevated(const MacosProcessSpec &process, const QList<MacosCheck> &checks)
{
    QStringList parts;
    for (const MacosCheck &check : checks)
        // $( ) drops the output's trailing line feeds, as the expected values were read.
        parts.append(QStringLiteral("value=$(") + shellCommand(check.command) + QStringLiteral(") && /bin/test ")
            + QStringLiteral("\"$value\"") + QStringLiteral(" = ") + shellQuote(check.expected));
    parts.append(shellCommand(process));
    const QString script = QStringLiteral("do shell script \"") + appleScriptLiteral(parts.join(QStringLiteral(" && ")))
        + QStringLiteral("\" with administrator privileges");
    return { QStringLiteral("/usr/bin/osascript"), { QStringLiteral("-e"), script }, false };
}

} // namespace lagwarden
