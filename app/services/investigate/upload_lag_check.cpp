#include "services/investigate/upload_lag_check.h"

#include <QPointer>

#include "services/home/connection_test_timings.h"
#include "services/investigate/queue_locator/worker_queue_load.h"
#include "services/probes/udp_ping_probe.h"

namespace lagwarden {

UploadLagCheck::UploadLagCheck(QString measurementBaseUrl, ProbeEndpoints endpoints, const Clock &clock,
    UploadLagTimings timings, std::chrono::milliseconds pingTimeout, QObject *parent)
    : QObject(parent)
    , _probe(std::make_unique<UdpPingProbe>(endpoints.udpPingResolver, endpoints.dnsPort, pingTimeout))
    , _load(std::make_unique<WorkerQueueLoad>(std::move(measurementBaseUrl), clock))
    , _timings(timings)
{
    UdpPingProbe *probe = _probe.get();
    WorkerQueueLoad *load = _load.get();
    _ping = [probe] { return probe->measure(); };
    _runLoad = [load](Completion<void> stop) { return load->run(QueueLoadDirection::upload, std::move(stop)); };
}

UploadLagCheck::UploadLagCheck(Ping ping, Load load, UploadLagTimings timings, QObject *parent)
    : QObject(parent)
    , _ping(std::move(ping))
    , _runLoad(std::move(load))
    , _timings(timings)
{
}

UploadLagCheck::~UploadLagCheck() = default;

QCoro::Task<std::optional<UploadLagReading>> UploadLagCheck::run()
{
    QPointer<UploadLagCheck> self(this);
    // Copies: the check may go while a ping or a wait is under way.
    const Ping ping = _ping;
    const Load runLoad = _runLoad;
    const UploadLagTimings timings = _timings;

    std::vector<double> idle;
    for (int i = 0; i < timings.idlePings; ++i) {
        if (const std::optional<double> answer = co_await ping())
            idle.push_back(*answer);
        co_await sleepFor(timings.spacing);
        if (!self)
            co_return std::nullopt;
    }
    if (idle.empty())
        co_return std::nullopt;

    Completion<void> stop;
    QCoro::Task<void> load = runLoad(stop);
    std::vector<double> loaded;
    int lost = 0;
    std::exception_ptr loopFailure;
    try {
        // The offset counts only the waits, not the pings' own time.
        for (std::chrono::milliseconds offset { 0 }; offset < timings.loadedSpan; offset += timings.spacing) {
            const std::optional<double> answer = co_await ping();
            if (offset >= timings.countFrom) {
                if (answer)
                    loaded.push_back(*answer);
                else
                    ++lost;
            }
            co_await sleepFor(timings.spacing);
            if (!self)
                break;
        }
    } catch (...) {
        loopFailure = std::current_exception();
    }
    stop.set();
    std::exception_ptr loadFailure;
    try {
        co_await std::move(load);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loopFailure)
        std::rethrow_exception(loopFailure);
    if (loadFailure)
        std::rethrow_exception(loadFailure);
    if (!self)
        co_return std::nullopt;
    co_return UploadLagReading::fromSamples(idle, loaded, lost);
}

} // namespace lagwarden
