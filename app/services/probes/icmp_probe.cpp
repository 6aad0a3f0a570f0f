#include "services/probes/icmp_probe.h"

#include <QRegularExpression>

#include "services/platform/system_tool_path.h"
#include "services/platform/unsafe_command_argument.h"

namespace lagwarden {

IcmpProbe::IcmpProbe(
    PingPlatform platform, std::shared_ptr<const DesktopCommandRunner> runner, std::chrono::milliseconds limit)
    : _platform(platform)
    , _runner(std::move(runner))
    , _limit(limit)
{
}

PingPlatform IcmpProbe::runningPlatform()
{
#if defined(Q_OS_MACOS)
    return PingPlatform::macos;
#else
    return PingPlatform::linux;
#endif
}

std::optional<DesktopCommandSpec> IcmpProbe::commandFor(PingPlatform platform, const QString &target)
{
    const QString checked = requireIpv4OrHostName(target);
    switch (platform) {
    case PingPlatform::macos:
        return DesktopCommandSpec { QStringLiteral("/sbin/ping"),
            { QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("2000"), checked } };
    case PingPlatform::linux:
        return DesktopCommandSpec { systemToolPath(QStringLiteral("ping")),
            { QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                QStringLiteral("2"), checked } };
    }
    return std::nullopt;
}

bool IcmpProbe::isSupported() const
{
    return commandFor(_platform, QStringLiteral("0.0.0.0")).has_value();
}

QCoro::Task<IcmpResult> IcmpProbe::probe(QString target) const
{
    std::optional<DesktopCommandSpec> command;
    try {
        command = commandFor(_platform, target);
    } catch (const UnsafeCommandArgument &) {
        co_return IcmpResult { IcmpOutcome::failed, 0.0 };
    }
    if (!command)
        co_return IcmpResult { IcmpOutcome::unavailable, 0.0 };
    try {
        const DesktopCommandResult result = co_await _runner->run(command->executable, command->arguments, _limit);
        if (result.exitCode != 0)
            co_return IcmpResult { IcmpOutcome::failed, 0.0 };
        const auto rtt = parseLatencyMs(result.stdout);
        if (!rtt)
            co_return IcmpResult { IcmpOutcome::unparseable, 0.0 };
        co_return IcmpResult { IcmpOutcome::success, *rtt };
    } catch (const DesktopCommandUnavailable &) {
        co_return IcmpResult { IcmpOutcome::unavailable, 0.0 };
    } catch (...) {
        co_return IcmpResult { IcmpOutcome::failed, 0.0 };
    }
}

std::optional<double> IcmpProbe::parseLatencyMs(const QString &output)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(([=<])\s*(\d+(?:[.,]\d+)?)\s*ms\b)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    if (match.captured(1) == QLatin1String("<"))
        return 0.0;
    bool ok = false;
    const double value = match.captured(2).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace lagwarden
