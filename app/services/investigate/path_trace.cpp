#include "services/investigate/path_trace.h"

#include <map>

#include <QRegularExpression>

#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

namespace {

const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
const QRegularExpression hopLine(QStringLiteral("^\\s*(\\d{1,2})\\??:?\\s+(.*)$"));
const QRegularExpression addressPattern(
    QStringLiteral("(?:(?:\\d{1,3}\\.){3}\\d{1,3})|(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}"));
const QRegularExpression trailingSpace(QStringLiteral("\\s+$"));

} // namespace

PathTrace::PathTrace(const NetworkPlatformAdapter &adapter, std::shared_ptr<const DesktopCommandRunner> runner,
    std::chrono::milliseconds limit)
    : _adapter(adapter)
    , _runner(std::move(runner))
    , _limit(limit)
{
}

std::vector<PathHop> PathTrace::parse(const QString &output)
{
    std::map<int, PathHop> hops;
    for (QString line : output.split(lineBreak)) {
        line.remove(trailingSpace);
        const auto match = hopLine.match(line);
        if (!match.hasMatch())
            continue;
        const int ttl = match.captured(1).toInt();
        const QString rest = match.captured(2);
        if (ttl < 1 || ttl > 64 || rest.contains(QLatin1String("[LOCALHOST]")))
            continue;
        const auto address = addressPattern.match(rest);
        PathHop hop { ttl, address.hasMatch() ? std::optional<QString>(address.captured(0)) : std::nullopt };
        const auto kept = hops.find(ttl);
        if (kept == hops.end())
            hops.emplace(ttl, std::move(hop));
        else if (!kept->second.address && hop.address)
            kept->second = std::move(hop);
    }
    std::vector<PathHop> result;
    for (auto &[ttl, hop] : hops)
        result.push_back(std::move(hop));
    return result;
}

QCoro::Task<std::optional<std::vector<PathHop>>> PathTrace::discover(QString target) const
{
    QList<DesktopCommandSpec> commands;
    try {
        commands = _adapter.tracerouteCommands(target);
    } catch (const std::exception &) {
        // A target that could be read as an option never reaches the tool.
        co_return std::nullopt;
    }
    // The runner is held by this frame: the tracer may go while a command runs.
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const std::chrono::milliseconds limit = _limit;
    for (const DesktopCommandSpec &command : commands) {
        if (command.executable.isEmpty())
            continue;
        try {
            const DesktopCommandResult result = co_await runner->run(command.executable, command.arguments, limit);
            std::vector<PathHop> hops = parse(result.stdout);
            if (std::any_of(hops.begin(), hops.end(), [](const PathHop &hop) { return hop.address.has_value(); }))
                co_return hops;
        } catch (const DesktopCommandError &) {
            // The next command may work.
        }
    }
    co_return std::nullopt;
}

} // namespace lagwarden
