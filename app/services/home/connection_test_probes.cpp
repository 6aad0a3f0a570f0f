#include "services/home/connection_test_probes.h"

#include <algorithm>
#include <cmath>

#include <QPointer>

#include "core/clock.h"
#include "models/home/latency_profile.h"
#include "services/home/connection_test_stream_loop.h"
#include "services/home/measurement_http_client.h"
#include "services/home/web_socket_probe.h"

namespace lagwarden {

using std::chrono::milliseconds;

ConnectionTestProbes::ConnectionTestProbes(
    QString baseUrl, ConnectionTestTimings timings, SampleReport onSample, QObject *parent)
    : QObject(parent)
    , _baseUrl(std::move(baseUrl))
    , _timings(timings)
    , _onSample(std::move(onSample))
    , _defaultProbeClient(new MeasurementHttpClient({ 4, std::chrono::seconds(30) }, this))
{
}

ConnectionTestProbes::~ConnectionTestProbes()
{
    // The measurements still holding a probe socket hear "none" from its pings at once, instead of at
    // their time limit, and find their owner gone.
    for (const std::weak_ptr<WebSocketProbe> &held : _openProbes) {
        if (const std::shared_ptr<WebSocketProbe> probe = held.lock())
            probe->close();
    }
}

QUrl ConnectionTestProbes::_probeSocketUri() const
{
    QUrl address(_baseUrl);
    address.setScheme(address.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    address.setPath(QStringLiteral("/__ws"));
    address.setQuery(QString());
    address.setFragment(QString());
    return address;
}

QCoro::Task<std::shared_ptr<WebSocketProbe>> ConnectionTestProbes::_openProbeSocket()
{
    QPointer<ConnectionTestProbes> self(this);
    std::unique_ptr<WebSocketProbe> opened = co_await openWebSocketProbe(_probeSocketUri(), _timings.probeLimit);
    std::shared_ptr<WebSocketProbe> socket(std::move(opened));
    if (self && socket) {
        std::erase_if(_openProbes, [](const std::weak_ptr<WebSocketProbe> &probe) { return probe.expired(); });
        _openProbes.push_back(socket);
    }
    co_return socket;
}

QCoro::Task<std::optional<double>> ConnectionTestProbes::_probeVia(
    std::shared_ptr<WebSocketProbe> socket, ConnectionTestConfig config, bool underLoad)
{
    const double ceiling = double(_timings.probeLimit.count());
    const bool overHttp = !socket || socket->isClosed() || socket->sent() >= WebSocketProbe::maxPings;
    try {
        QCoro::Task<std::optional<double>> probe = overHttp ? _probeOverHttp(config) : socket->ping();
        std::optional<double> answer = co_await withTimeout(std::move(probe), _timings.probeLimit);
        if (!answer || !std::isfinite(*answer) || *answer < 0)
            co_return std::nullopt;
        if (underLoad)
            answer = std::clamp(*answer, 0.0, ceiling);
        co_return answer;
    } catch (const TimeoutError &) {
        // Under load a probe without an answer is the worst latency we wait for, not a missing one.
        co_return underLoad ? std::optional<double>(ceiling) : std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<double>> ConnectionTestProbes::_probeOverHttp(ConnectionTestConfig config)
{
    const Stopwatch stopwatch;
    const auto deadline = std::chrono::steady_clock::now() + config.httpProbeTimeout;
    HttpRequest request;
    request.method = "HEAD";
    request.url = QUrl(_baseUrl + QStringLiteral("/__down?bytes=0&t=") + connectionTestNonce());
    request.headers = { { "Accept-Encoding", "identity" } };
    request.headTimeout = config.httpProbeTimeout;
    try {
        std::unique_ptr<HttpResponse> response = co_await _defaultProbeClient->send(std::move(request));
        response->setReadTimeout(untilDeadline(deadline));
        co_await response->discard();
        if (response->status() >= 400)
            co_return std::nullopt;
        co_return double(stopwatch.elapsedMicroseconds()) / 1000.0;
    } catch (const TimeoutError &) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<ConnectionTestProbes::LatencyResult> ConnectionTestProbes::measureIdleLatency(ConnectionTestConfig config)
{
    QPointer<ConnectionTestProbes> self(this);
    const ConnectionTestTimings timings = _timings;
    LatencyResult result;
    const std::shared_ptr<WebSocketProbe> socket = co_await _openProbeSocket();
    if (!self)
        co_return result;
    int lost = 0;
    const double slowest = double(timings.probeLimit.count());
    std::exception_ptr failure;
    try {
        // Two warm-up probes open the connections on the way; their answers are dropped.
        for (int i = 0; i < 2 && self; ++i)
            co_await _probeVia(socket, config);
        for (int i = 0; i < config.idleProbeCount && self; ++i) {
            const std::optional<double> answer = co_await _probeVia(socket, config);
            if (!self)
                break;
            if (!answer) {
                ++lost;
            } else if (*answer < slowest) {
                result.samples.append(*answer);
                _onSample(ConnectionTestPhase::measuringLatency,
                    0.05 + 0.15 * double(i) / double(config.idleProbeCount), *answer);
            }
            co_await sleepFor(timings.probePause);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (socket)
        socket->close();
    if (failure)
        std::rethrow_exception(failure);
    result.lossPercent = config.idleProbeCount > 0 ? double(lost) / double(config.idleProbeCount) * 100.0 : 0.0;
    co_return result;
}

QCoro::Task<ConnectionTestProbes::LoadProbe> ConnectionTestProbes::openLoadProbe()
{
    QPointer<ConnectionTestProbes> self(this);
    const ConnectionTestTimings timings = _timings;
    LoadProbe probe;
    probe.socket = co_await _openProbeSocket();
    if (!self || !probe.socket)
        co_return probe;
    const double slowest = double(timings.probeLimit.count());
    QList<double> counted;
    for (int i = 0; i < 5 && self; ++i) {
        std::optional<double> answer;
        try {
            answer = co_await probe.socket->ping();
        } catch (...) {
            // No answer within the ping's limit: this ping does not count.
        }
        if (answer && *answer < slowest)
            counted.append(*answer);
        co_await sleepFor(timings.probePause);
    }
    // The middle answer, not the mean: one answer that was lost and sent again (a retransmission takes
    // hundreds of milliseconds) would lift a mean of five by a fifth of that, and the rise under load,
    // measured from this baseline, would shrink by as much.
    if (counted.size() >= 3)
        probe.baselineMs = LatencyProfile::percentile(counted, 0.5);
    co_return probe;
}

// What the probes under load of one phase share while they run.
struct ConnectionTestProbes::UnderLoad {
    int inFlight = 0;
    QList<double> samples;
    Completion<void> drained; // set when the last probe in flight answered after the phase's end
    bool ending = false;
};

QCoro::Task<QList<double>> ConnectionTestProbes::probeUnderLoad(
    Completion<void> done, ConnectionTestConfig config, LoadProbe probe, ConnectionTestPhase phase)
{
    QPointer<ConnectionTestProbes> self(this);
    auto state = std::make_shared<UnderLoad>();
    const Stopwatch stopwatch;
    qint64 scheduleMs = 0;
    while (!done.isDone() && self) {
        if (state->inFlight < config.maxProbesInFlight) {
            ++state->inFlight;
            detach(_probeOnceUnderLoad(state, probe.socket, config, phase), QStringLiteral("latency probe under load"));
        }
        // An absolute schedule: a late tick is followed by shorter waits until it is met again.
        scheduleMs += config.probeInterval.count();
        co_await sleepFor(milliseconds(scheduleMs - stopwatch.elapsedMilliseconds()));
    }
    state->ending = true;
    if (state->inFlight > 0)
        co_await state->drained.wait();
    if (probe.socket)
        probe.socket->close();
    co_return state->samples;
}

QCoro::Task<void> ConnectionTestProbes::_probeOnceUnderLoad(std::shared_ptr<UnderLoad> state,
    std::shared_ptr<WebSocketProbe> socket, ConnectionTestConfig config, ConnectionTestPhase phase)
{
    QPointer<ConnectionTestProbes> self(this);
    const std::optional<double> answer = co_await _probeVia(socket, config, true);
    if (answer) {
        state->samples.append(*answer);
        if (self)
            self->_onSample(phase, std::nullopt, *answer);
    }
    --state->inFlight;
    if (state->inFlight == 0 && state->ending)
        state->drained.set();
}

} // namespace lagwarden
