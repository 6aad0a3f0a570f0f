#include "services/investigate/network_diagnostics_service.h"

#include <algorithm>
#include <cmath>

#include <QFileInfo>
#include <QRegularExpression>

#include "core/clock.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

namespace {

constexpr int possibleMeasurements = 7; // four resolver profiles, the hop count, the MTU and the route

// What a run works with, copied at its start.
struct RunContext {
    std::shared_ptr<const DesktopCommandRunner> runner;
    const NetworkPlatformAdapter *adapter; // lives for the process
    AppLocalizations strings; // the texts of the moment the run started
    NetworkDiagnosticsSettings settings;
    NetworkDiagnosticsService::CheckObserver observer;
};
using Run = std::shared_ptr<const RunContext>;

// A check that measures one value (the hop count, the MTU, the route): the value when it found one.
template <typename T> struct ValueOutcome {
    std::optional<T> value;
    DiagnosticCheckResult check;
};

struct DnsOutcome {
    QList<DnsResolverResult> results;
    DiagnosticCheckResult check;
};

struct DnsMeasurement {
    DnsResolverResult result;
    bool anyToolRan = false;
};

// One no-fragment ping.
enum class ProbeResult { success, failed, unavailable };

// The name a missing tool is reported by: "dig" for "/usr/bin/dig".
QString toolName(const QString &executable)
{
    return QFileInfo(executable).fileName();
}

void noteMissing(QStringList &missing, const QString &executable)
{
    const QString tool = toolName(executable);
    if (!tool.isEmpty() && !missing.contains(tool))
        missing.append(tool);
}

DiagnosticCheckResult checkResult(const char *id, QString label, DiagnosticCheckStatus status, QString message)
{
    return DiagnosticCheckResult { QString::fromLatin1(id), std::move(label), status, std::move(message) };
}

// What a traceroute printed: its hop lines (silent hops such as "2  * * *" included; the header is no
// hop), and the number of the first hop line the target itself answered on.
struct TraceLines {
    int hops = 0;
    std::optional<int> targetHop;
};

// `target` as typed; the address it was traced to is the one in the header ("traceroute to name
// (192.0.2.9), ...") when the output has one, else the target itself.
TraceLines readTrace(const QString &output, const QString &target)
{
    static const QRegularExpression hopLine(QStringLiteral(R"(^\s*(\d+)(?:[?:])?(?:\s|:))"));
    static const QRegularExpression header(QStringLiteral(R"(^traceroute to \S+ \(([^)]+)\))"));
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
    QString address = target;
    TraceLines trace;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch named = header.match(line); named.hasMatch()) {
            address = named.captured(1);
            continue;
        }
        const QRegularExpressionMatch hop = hopLine.match(line);
        if (!hop.hasMatch())
            continue;
        ++trace.hops;
        // A router that says the target cannot be reached ("!N", "!H") names itself, not the target.
        if (!trace.targetHop && line.split(blanks, Qt::SkipEmptyParts).contains(address))
            trace.targetHop = hop.captured(1).toInt();
    }
    return trace;
}

QList<DiagnosticResolver> resolverProfiles(const RunContext &run)
{
    QList<DiagnosticResolver> profiles { { run.strings.diagResolverSystemDefault(), QString() } };
    profiles += run.settings.publicResolvers;
    return profiles;
}

// Every command line of a run built once, so that a target no command may take fails the run before
// anything starts rather than a check half-way.
void checkTargets(const RunContext &run)
{
    for (const DiagnosticResolver &profile : resolverProfiles(run))
        for (const QString &name : run.settings.dnsTestNames)
            run.adapter->dnsQueryCommands(name, profile.address);
    run.adapter->tracerouteCommands(run.settings.target);
    run.adapter->pingNoFragment(run.settings.target, smallestMtuPayload);
}

// The test names through one profile, each with the first of the adapter's tools that is not known to
// be missing. `missing` is shared by the profiles of a run: a tool found missing is not tried again.
QCoro::Task<DnsMeasurement> measureResolver(Run run, DiagnosticResolver profile, std::shared_ptr<QStringList> missing)
{
    QList<double> samples;
    bool anyToolRan = false;
    for (const QString &name : run->settings.dnsTestNames) {
        for (const DnsQuerySpec &query : run->adapter->dnsQueryCommands(name, profile.address)) {
            if (query.command.executable.isEmpty() || missing->contains(toolName(query.command.executable)))
                continue;
            const Stopwatch stopwatch;
            try {
                const DesktopCommandResult result = co_await run->runner->run(
                    query.command.executable, query.command.arguments, run->settings.dnsQueryLimit);
                if (result.exitCode == 0 && query.resolved(result.stdout))
                    samples.append(double(stopwatch.elapsedMicroseconds()) / 1000.0);
            } catch (const DesktopCommandUnavailable &) {
                noteMissing(*missing, query.command.executable);
                continue;
            } catch (const DesktopCommandError &) {
                // A time-out or unreadable output: the tool ran, and this name did not resolve.
            }
            anyToolRan = true;
            break;
        }
    }
    co_return DnsMeasurement { dnsResolverResultOf(profile.name, profile.address, samples), anyToolRan };
}

QCoro::Task<DnsOutcome> testDns(Run run)
{
    const AppLocalizations &strings = run->strings;
    auto missing = std::make_shared<QStringList>();
    DnsOutcome outcome;
    bool anyToolRan = false;
    for (const DiagnosticResolver &profile : resolverProfiles(*run)) {
        const DnsMeasurement measurement = co_await measureResolver(run, profile, missing);
        outcome.results.append(measurement.result);
        anyToolRan = anyToolRan || measurement.anyToolRan;
    }
    const auto responded = std::count_if(outcome.results.cbegin(), outcome.results.cend(),
        [](const DnsResolverResult &result) { return result.success; });
    const QString label = strings.diagCheckDns();
    if (anyToolRan)
        outcome.check = responded > 0
            ? checkResult("dns", label, DiagnosticCheckStatus::completed,
                strings.diagDnsProfilesResponded(responded, outcome.results.size()))
            : checkResult("dns", label, DiagnosticCheckStatus::failed, strings.diagDnsNoneCompleted());
    else
        outcome.check = checkResult("dns", label, DiagnosticCheckStatus::unavailable,
            missing->isEmpty() ? strings.diagDnsUnsupported()
                               : strings.diagDnsInstallTools(missing->join(strings.diagToolListSeparator())));
    co_return outcome;
}

QCoro::Task<ValueOutcome<int>> traceRoute(Run run)
{
    const AppLocalizations &strings = run->strings;
    const QString label = strings.diagCheckRouteTrace();
    const QList<DesktopCommandSpec> commands = run->adapter->tracerouteCommands(run->settings.target);
    if (commands.isEmpty())
        co_return ValueOutcome<int> { std::nullopt,
            checkResult("traceroute", label, DiagnosticCheckStatus::unavailable, strings.diagTracerouteUnsupported()) };

    QStringList missing;
    bool anyRan = false;
    bool unreached = false; // some trace printed hops, none of them the target's
    for (const DesktopCommandSpec &command : commands) {
        try {
            const DesktopCommandResult result
                = co_await run->runner->run(command.executable, command.arguments, run->settings.tracerouteLimit);
            const TraceLines trace
                = result.exitCode == 0 ? readTrace(result.stdout, run->settings.target) : TraceLines {};
            // Hops that never lead to the target count nothing: an unreachable target is a failed trace.
            if (trace.targetHop)
                co_return ValueOutcome<int> { *trace.targetHop,
                    checkResult("traceroute", label, DiagnosticCheckStatus::completed,
                        strings.diagTracerouteHops(*trace.targetHop)) };
            unreached = unreached || trace.hops > 0;
        } catch (const DesktopCommandUnavailable &) {
            noteMissing(missing, command.executable);
            continue;
        } catch (const DesktopCommandError &) {
        }
        anyRan = true;
    }
    if (anyRan)
        co_return ValueOutcome<int> { std::nullopt,
            checkResult("traceroute", label, DiagnosticCheckStatus::failed,
                unreached ? strings.diagTracerouteNotReached(run->settings.target) : strings.diagTracerouteNoHops()) };
    co_return ValueOutcome<int> { std::nullopt,
        checkResult("traceroute", label, DiagnosticCheckStatus::unavailable,
            strings.diagTracerouteInstallTools(missing.join(strings.diagToolListSeparator()))) };
}

QCoro::Task<ProbeResult> probeNoFragment(Run run, int payloadBytes)
{
    const DesktopCommandSpec command = run->adapter->pingNoFragment(run->settings.target, payloadBytes);
    if (command.executable.isEmpty())
        co_return ProbeResult::unavailable;
    try {
        const DesktopCommandResult result
            = co_await run->runner->run(command.executable, command.arguments, run->settings.mtuProbeLimit);
        co_return result.exitCode == 0 ? ProbeResult::success : ProbeResult::failed;
    } catch (const DesktopCommandUnavailable &) {
        co_return ProbeResult::unavailable;
    } catch (const DesktopCommandError &) {
        co_return ProbeResult::failed;
    }
}

// Bisection over the payload sizes that fit in one packet on the path.
QCoro::Task<ValueOutcome<int>> discoverPathMtu(Run run)
{
    const AppLocalizations &strings = run->strings;
    const QString label = strings.diagCheckPathMtu();
    int lower = smallestMtuPayload;
    int upper = largestMtuPayload;
    std::optional<int> best;
    while (upper >= lower) {
        const int size = (lower + upper) / 2;
        ProbeResult probe = co_await probeNoFragment(run, size);
        // A single echo lost on the way would make a size that fits count as too big, and the search
        // would settle below the path's MTU: a failed size is tried once more before the search goes lower.
        if (probe == ProbeResult::failed)
            probe = co_await probeNoFragment(run, size);
        if (probe == ProbeResult::unavailable)
            co_return ValueOutcome<int> { std::nullopt,
                checkResult("mtu", label, DiagnosticCheckStatus::unavailable, strings.diagMtuPingUnavailable()) };
        if (probe == ProbeResult::success) {
            best = size;
            lower = size + 1;
        } else {
            upper = size - 1;
        }
    }
    if (!best)
        co_return ValueOutcome<int> { std::nullopt,
            checkResult("mtu", label, DiagnosticCheckStatus::failed, strings.diagMtuNotConfirmed()) };
    // The payload plus the IPv4 and ICMP headers.
    const int mtu = *best + 28;
    co_return ValueOutcome<int> { mtu,
        checkResult("mtu", label, DiagnosticCheckStatus::completed, strings.diagMtuEstimated(mtu)) };
}

QCoro::Task<ValueOutcome<RouteDetails>> findDefaultRoute(Run run)
{
    const AppLocalizations &strings = run->strings;
    const QString label = strings.diagCheckDefaultRoute();
    const QList<DesktopCommandSpec> commands = run->adapter->defaultRouteCommands();
    if (commands.isEmpty())
        co_return ValueOutcome<RouteDetails> { std::nullopt,
            checkResult("route", label, DiagnosticCheckStatus::unavailable, strings.diagRouteUnsupported()) };

    bool anyRan = false;
    for (const DesktopCommandSpec &command : commands) {
        try {
            const DesktopCommandResult result
                = co_await run->runner->run(command.executable, command.arguments, run->settings.routeLimit);
            const std::optional<RouteDetails> route
                = result.exitCode == 0 ? run->adapter->parseDefaultRoute(result.stdout) : std::nullopt;
            if (route)
                co_return ValueOutcome<RouteDetails> { route,
                    checkResult("route", label, DiagnosticCheckStatus::completed, strings.diagRouteDiscovered()) };
        } catch (const DesktopCommandUnavailable &) {
            continue;
        } catch (const DesktopCommandError &) {
        }
        anyRan = true;
    }
    if (anyRan)
        co_return ValueOutcome<RouteDetails> { std::nullopt,
            checkResult("route", label, DiagnosticCheckStatus::failed, strings.diagRouteNotParsed()) };
    co_return ValueOutcome<RouteDetails> { std::nullopt,
        checkResult("route", label, DiagnosticCheckStatus::unavailable, strings.diagRouteCommandUnavailable()) };
}

} // namespace

DnsResolverResult dnsResolverResultOf(const QString &name, const QString &address, QList<double> samples)
{
    if (samples.isEmpty())
        return DnsResolverResult { name, address, 0.0, false };
    std::sort(samples.begin(), samples.end());
    return DnsResolverResult { name, address, samples[samples.size() / 2], true };
}

DiagnosticConfidence diagnosticConfidenceOf(int sampleCount, const QString &platformName)
{
    const int count = std::clamp(sampleCount, 0, possibleMeasurements);
    // std::lround rounds halves away from zero.
    const int score = std::clamp(int(std::lround(double(count) / possibleMeasurements * 100.0)), 0, 100);
    const DiagnosticConfidenceLevel level = score >= 80 ? DiagnosticConfidenceLevel::high
        : score >= 50                                   ? DiagnosticConfidenceLevel::medium
                                                        : DiagnosticConfidenceLevel::low;
    return DiagnosticConfidence { level, score,
        platformName + QStringLiteral(" DNS, route, traceroute, and path-MTU checks."), count };
}

NetworkDiagnosticsService::NetworkDiagnosticsService(std::shared_ptr<const DesktopCommandRunner> runner,
    const NetworkPlatformAdapter &adapter, AppCatalog catalog, const Clock &clock, NetworkDiagnosticsSettings settings)
    : _runner(std::move(runner))
    , _adapter(adapter)
    , _catalog(std::move(catalog))
    , _clock(clock)
    , _settings(std::move(settings))
{
}

// A check's own task, whose result is told to the run's observer the moment it ends.
template <typename Outcome> QCoro::Task<Outcome> reported(Run run, QCoro::Task<Outcome> check)
{
    Outcome outcome = co_await std::move(check);
    if (run->observer)
        run->observer(outcome.check);
    co_return outcome;
}

QCoro::Task<NetworkDiagnostics> NetworkDiagnosticsService::runAll()
{
    // Everything the checks need, taken before the first suspension: after it the service may be gone.
    const Run run = std::make_shared<const RunContext>(
        RunContext { _runner, &_adapter, _catalog.appStringsForSystemLocale(), _settings, _observer });
    const Clock *clock = &_clock;
    checkTargets(*run);

    // All four at once; each runs its own commands one after another.
    QCoro::Task<DnsOutcome> dnsTask = reported(run, testDns(run));
    QCoro::Task<ValueOutcome<int>> traceTask = reported(run, traceRoute(run));
    QCoro::Task<ValueOutcome<int>> mtuTask = reported(run, discoverPathMtu(run));
    QCoro::Task<ValueOutcome<RouteDetails>> routeTask = reported(run, findDefaultRoute(run));
    const DnsOutcome dns = co_await std::move(dnsTask);
    const ValueOutcome<int> trace = co_await std::move(traceTask);
    const ValueOutcome<int> mtu = co_await std::move(mtuTask);
    const ValueOutcome<RouteDetails> route = co_await std::move(routeTask);

    const auto responded = std::count_if(
        dns.results.cbegin(), dns.results.cend(), [](const DnsResolverResult &result) { return result.success; });
    const int sampleCount = int(responded) + (trace.value ? 1 : 0) + (mtu.value ? 1 : 0) + (route.value ? 1 : 0);

    NetworkDiagnostics diagnostics;
    diagnostics.timestamp = clock->now();
    if (!dns.results.isEmpty() && dns.results.front().success)
        diagnostics.dnsResolutionMs = dns.results.front().resolutionMs;
    diagnostics.hopCount = trace.value;
    diagnostics.mtuBytes = mtu.value;
    if (route.value) {
        diagnostics.defaultGateway = route.value->gateway;
        diagnostics.activeInterface = route.value->interface;
    }
    diagnostics.dnsResolverResults = dns.results;
    diagnostics.confidence = diagnosticConfidenceOf(sampleCount, run->adapter->platformName());
    diagnostics.checks = { dns.check, trace.check, mtu.check, route.check };
    co_return diagnostics;
}

} // namespace lagwarden
