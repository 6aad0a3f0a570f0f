#include "services/gaming/game_endpoint_enumerator.h"

#include <optional>

#include <QSet>
#include <QStringList>

#include "services/gaming/public_address_filter.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/system_tool_path.h"

namespace lagwarden {

namespace {

struct HostAndPort {
    QString host;
    QString port;
};

// "203.0.113.9:3074", "[2001:db8::1]:443"; none for a wildcard or a text without both parts.
std::optional<HostAndPort> splitRemote(const QString &remote)
{
    if (remote.isEmpty() || remote == u"*:*" || remote == u"*")
        return std::nullopt;
    if (remote.startsWith(QLatin1Char('['))) {
        const qsizetype close = remote.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return std::nullopt;
        return HostAndPort { remote.left(close + 1), remote.mid(close + 2) };
    }
    const qsizetype colon = remote.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == remote.size() - 1)
        return std::nullopt;
    return HostAndPort { remote.left(colon), remote.mid(colon + 1) };
}

std::optional<GameEndpoint> endpointOfLine(const QString &line)
{
    const qsizetype arrow = line.indexOf(QStringLiteral("->"));
    if (arrow < 0)
        return std::nullopt; // listening or unconnected
    EndpointProtocol protocol;
    if (line.contains(QStringLiteral(" TCP ")))
        protocol = EndpointProtocol::tcp;
    else if (line.contains(QStringLiteral(" UDP ")))
        protocol = EndpointProtocol::udp;
    else
        return std::nullopt;

    // The state after the remote end, such as "(ESTABLISHED)", goes.
    QString remote = line.mid(arrow + 2).trimmed();
    if (const qsizetype blank = remote.indexOf(QLatin1Char(' ')); blank >= 0)
        remote.truncate(blank);
    const std::optional<HostAndPort> parts = splitRemote(remote);
    if (!parts)
        return std::nullopt;

    bool ok = false;
    const int port = parts->port.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    QString host = parts->host.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (!PublicAddressFilter::isPublic(host))
        return std::nullopt;
    if (const qsizetype zone = host.indexOf(QLatin1Char('%')); zone > 0)
        host.truncate(zone);
    // Refuses whatever does not read as an address after all.
    return GameEndpoint::of(host.toLower(), port, protocol);
}

} // namespace

MacosEndpointEnumerator::MacosEndpointEnumerator(std::shared_ptr<const DesktopCommandRunner> runner)
    : _runner(std::move(runner))
{
}

QList<GameEndpoint> MacosEndpointEnumerator::parseLsof(const QString &output)
{
    QList<GameEndpoint> endpoints;
    QSet<GameEndpoint> seen;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("COMMAND")))
            continue;
        const std::optional<GameEndpoint> endpoint = endpointOfLine(line);
        if (endpoint && !seen.contains(*endpoint)) {
            seen.insert(*endpoint);
            endpoints.append(*endpoint);
        }
    }
    return endpoints;
}

QCoro::Task<GameSocketSnapshot> MacosEndpointEnumerator::snapshotFor(qint64 pid) const
{
    return _snapshotFor(_runner, pid);
}

QCoro::Task<GameSocketSnapshot> MacosEndpointEnumerator::_snapshotFor(
    std::shared_ptr<const DesktopCommandRunner> runner, qint64 pid)
{
    // "-p 0" names no process, and a negative number would read as an option or an exclusion.
    if (pid <= 0)
        co_return GameSocketSnapshot {};
    try {
        // Numeric hosts and ports, only the internet sockets of that one process.
        const QStringList arguments { QStringLiteral("-nP"), QStringLiteral("-a"), QStringLiteral("-p"),
            QString::number(pid), QStringLiteral("-i") };
        const DesktopCommandResult result
            = co_await runner->run(systemToolPath(QStringLiteral("lsof")), arguments, timeLimit);
        co_return GameSocketSnapshot { parseLsof(result.stdout), {} };
    } catch (const std::exception &) {
        // lsof missing, too slow or unreadable: nothing seen.
    }
    co_return GameSocketSnapshot {};
}

std::unique_ptr<GameEndpointEnumerator> gameEndpointEnumeratorFor(std::shared_ptr<const DesktopCommandRunner> runner)
{
    return std::make_unique<MacosEndpointEnumerator>(std::move(runner));
}

} // namespace lagwarden
