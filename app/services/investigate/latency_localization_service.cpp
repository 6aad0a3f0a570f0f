#include "services/investigate/latency_localization_service.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QPointer>
#include <QUrl>

#include "core/clock.h"
#include "core/ip_literal.h"
#include "core/number_format.h"
#include "services/home/connection_test_timings.h"
#include "services/home/measurement_http_client.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "services/watch/watch_probe.h"

namespace lagwarden {

namespace {

// At most 8 connections to the measurement server: four streams, each with one request in flight.
constexpr HttpClientLimits loadClientLimits { 8, std::chrono::seconds(15) };

// Rises by one with every load request of the process, so that no two addresses are alike even when
// two requests start in the same microsecond.
quint64 loadNonce = 0;

// "3 ms idle → 40 ms under load (+37 ms)": whole milliseconds, the sign from the unrounded change.
QString rttChange(double idle, double loaded)
{
    const double delta = loaded - idle;
    return formatFixed(idle, 0) + QStringLiteral(" ms idle \u2192 ") + formatFixed(loaded, 0)
        + QStringLiteral(" ms under load (") + (delta >= 0 ? QStringLiteral("+") : QString()) + formatFixed(delta, 0)
        + QStringLiteral(" ms).");
}

// A rise that counts: at least 15 ms, and at least half as much again as the idle time.
bool rose(const std::optional<double> &idle, const std::optional<double> &loaded)
{
    if (!idle || !loaded)
        return false;
    if (*loaded - *idle < 15.0)
        return false;
    return *idle <= 0.0 || *loaded >= 1.5 * *idle;
}

} // namespace

LatencyLocalizationResult classifyLatencyLocalization(const std::optional<QString> &gatewayAddress,
    std::optional<double> gatewayIdleMs, std::optional<double> gatewayLoadedMs, std::optional<double> internetIdleMs,
    std::optional<double> internetLoadedMs, Instant timestamp, const QString &anchor)
{
    LatencyLocalizationResult result;
    result.timestamp = timestamp;
    result.gatewayAddress = gatewayAddress;
    result.gatewayIdleMs = gatewayIdleMs;
    result.gatewayLoadedMs = gatewayLoadedMs;
    result.internetIdleMs = internetIdleMs;
    result.internetLoadedMs = internetLoadedMs;

    const bool gatewayPair = gatewayIdleMs && gatewayLoadedMs;
    const bool internetPair = internetIdleMs && internetLoadedMs;
    if (!gatewayAddress)
        result.evidence << QStringLiteral(
            "No default gateway could be discovered, so the local hop could not be pinged.");
    else if (!gatewayPair)
        result.evidence << QStringLiteral("The gateway (") + *gatewayAddress
                + QStringLiteral(") did not answer enough pings to measure \u2014 many routers do not respond to "
                                 "ICMP at all.");
    if (!internetPair)
        result.evidence << QStringLiteral("The internet anchor (") + anchor
                + QStringLiteral(") did not answer enough pings to measure.");
    if (gatewayPair)
        result.evidence << QStringLiteral("Gateway RTT: ") + rttChange(*gatewayIdleMs, *gatewayLoadedMs);
    if (internetPair)
        result.evidence << QStringLiteral("Internet RTT (") + anchor + QStringLiteral("): ")
                + rttChange(*internetIdleMs, *internetLoadedMs);

    // A gateway median without a gateway cannot happen from localize(); a caller's is not counted.
    if (!gatewayAddress || !gatewayPair || !internetPair) {
        result.verdict = LocalizationVerdict::indeterminate;
        result.confidence = LocalizationConfidence::low;
        return result;
    }
    const bool gatewayRose = rose(gatewayIdleMs, gatewayLoadedMs);
    const bool internetRose = rose(internetIdleMs, internetLoadedMs);
    if (gatewayRose && internetRose) {
        result.verdict = LocalizationVerdict::localNetwork;
        result.confidence = LocalizationConfidence::high;
    } else if (internetRose) {
        result.verdict = LocalizationVerdict::upstream;
        result.confidence = LocalizationConfidence::high;
    } else if (gatewayRose) {
        result.verdict = LocalizationVerdict::indeterminate;
        result.confidence = LocalizationConfidence::low;
        result.evidence << QStringLiteral(
            "The gateway RTT rose but the internet RTT did not, which the two measurements should not disagree "
            "on \u2014 treating this as noise rather than a real localization.");
    } else {
        result.verdict = LocalizationVerdict::indeterminate;
        result.confidence = LocalizationConfidence::medium;
        result.evidence << QStringLiteral(
            "Neither RTT rose by a meaningful amount under load, so there is nothing to localize.");
    }
    return result;
}

LatencyLocalizationService::LatencyLocalizationService(std::shared_ptr<const DesktopCommandRunner> runner,
    const NetworkPlatformAdapter &adapter, QString measurementBaseUrl, const Clock &clock,
    LatencyLocalizationSettings settings, QObject *parent)
    : QObject(parent)
    , _runner(std::move(runner))
    , _adapter(adapter)
    , _measurementBaseUrl(std::move(measurementBaseUrl))
    , _clock(clock)
    , _settings(std::move(settings))
    , _client(new MeasurementHttpClient(loadClientLimits, this))
{
}

LatencyLocalizationService::~LatencyLocalizationService() = default;

QCoro::Task<std::optional<QString>> LatencyLocalizationService::discoverGateway() const
{
    // Copies: the service may go while a command runs.
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const NetworkPlatformAdapter *adapter = &_adapter;
    const std::chrono::milliseconds limit = _settings.commandLimit;
    for (const DesktopCommandSpec &command : adapter->defaultRouteCommands()) {
        DesktopCommandResult result;
        try {
            result = co_await runner->run(command.executable, command.arguments, limit);
        } catch (...) {
            continue;
        }
        if (result.exitCode != 0)
            continue;
        const std::optional<RouteDetails> route = adapter->parseDefaultRoute(result.stdout);
        // The gateway goes into a ping command line: only an address is a gateway. An interface route
        // ("link#4", a bare device) has no gateway to ping.
        if (route && route->gateway && isIpv4Literal(*route->gateway))
            co_return *route->gateway;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<double>> LatencyLocalizationService::_pingMedian(QString target) const
{
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const std::chrono::milliseconds limit = _settings.commandLimit;
    try {
        const PingRttSpec ping = _adapter.pingRttCommand(target, _settings.pingsPerSample);
        if (ping.command.executable.isEmpty())
            co_return std::nullopt;
        // The round trips count whatever the exit status: a ping with some replies lost exits non-zero.
        const DesktopCommandResult result
            = co_await runner->run(ping.command.executable, ping.command.arguments, limit);
        co_return medianOf(ping.parse(result.stdout));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<LatencyLocalizationService::PhaseSamples> LatencyLocalizationService::_samplePhase(
    std::optional<QString> gateway) const
{
    QCoro::Task<std::optional<double>> internet = _pingMedian(_settings.internetAnchor);
    PhaseSamples samples;
    if (gateway)
        samples.gateway = co_await _pingMedian(*gateway);
    samples.internet = co_await std::move(internet);
    co_return samples;
}

QString LatencyLocalizationService::_nextStamp()
{
    return QString::number(_clock.now().microsecondsSinceEpoch()) + QString::number(loadNonce++);
}

QCoro::Task<void> LatencyLocalizationService::_load(Completion<void> stop)
{
    const auto deadline = std::chrono::steady_clock::now() + _settings.loadDuration;
    std::vector<QCoro::Task<void>> streams;
    for (int i = 0; i < _settings.loadStreams; ++i)
        streams.push_back(_loadStream(stop, deadline));
    for (QCoro::Task<void> &stream : streams)
        co_await std::move(stream);
}

QCoro::Task<void> LatencyLocalizationService::_loadStream(
    Completion<void> stop, std::chrono::steady_clock::time_point deadline)
{
    QPointer<LatencyLocalizationService> self(this);
    const QString path = QStringLiteral("/__down?bytes=%1&t=").arg(_settings.loadRequestBytes);
    while (self && !stop.isDone() && std::chrono::steady_clock::now() < deadline) {
        try {
            HttpRequest request;
            request.url = QUrl(_measurementBaseUrl + path + _nextStamp());
            request.headers = { { "Accept-Encoding", "identity" } };
            request.headTimeout = _settings.loadHeadLimit;
            const std::chrono::milliseconds bodyLimit = _settings.loadBodyLimit;
            std::unique_ptr<HttpResponse> response = co_await _client->send(std::move(request));
            // A stream finishes the request it is in, then looks at the stop.
            response->setReadTimeout(bodyLimit);
            while (!response->atEnd())
                co_await response->skipChunk();
        } catch (...) {
            // A failed or slow request only weakens the load; the loop condition decides what follows.
        }
    }
}

QCoro::Task<LatencyLocalizationResult> LatencyLocalizationService::localize()
{
    QPointer<LatencyLocalizationService> self(this);
    const Instant timestamp = _clock.now();
    const QString anchor = _settings.internetAnchor;
    const std::chrono::milliseconds settle = _settings.loadSettle;

    const std::optional<QString> gateway = co_await discoverGateway();
    if (!self)
        throw std::runtime_error("latency localization closed");
    const PhaseSamples idle = co_await _samplePhase(gateway);
    if (!self)
        throw std::runtime_error("latency localization closed");

    Completion<void> stop;
    QCoro::Task<void> load = _load(stop);
    PhaseSamples loaded;
    std::exception_ptr failure;
    try {
        co_await sleepFor(settle);
        if (self)
            loaded = co_await _samplePhase(gateway);
    } catch (...) {
        failure = std::current_exception();
    }
    stop.set();
    co_await std::move(load);
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        throw std::runtime_error("latency localization closed");
    co_return classifyLatencyLocalization(
        gateway, idle.gateway, loaded.gateway, idle.internet, loaded.internet, timestamp, anchor);
}

} // namespace lagwarden
