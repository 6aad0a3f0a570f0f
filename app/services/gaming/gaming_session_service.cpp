#include "services/gaming/gaming_session_service.h"

#include <algorithm>
#include <numeric>

#include "core/clock.h"
#include "models/home/latency_spike.h"

namespace lagwarden {

GamingSessionService::GamingSessionService(const Clock &clock)
    : _clock(clock)
    , _startedAt(clock.now())
{
}

void GamingSessionService::startSession(QString gameId, QString gameName, int processesSuspended, QString profileName)
{
    _active = true;
    _hasStarted = true;
    _gameId = std::move(gameId);
    _gameName = std::move(gameName);
    _processesSuspended = processesSuspended;
    _profileName = std::move(profileName);
    _startedAt = _clock.now();
    _samples.clear();
    _timeline.clear();
    _count = 0;
}

void GamingSessionService::addDataPoint(const PingDataPoint &sample)
{
    if (!_active)
        return;
    _samples.push_back(sample);
    // A lost ping is no reading: it counts toward the loss, but a point of 0 ms would read as the best ping
    // of the session on the chart and in the timeline.
    if (++_count % samplesPerTimelinePoint == 0 && sample.success) {
        _timeline.append({ _startedAt.microsecondsTo(sample.at) / 1'000'000, sample.latencyMs, sample.jitterMs,
            sample.packetLossPercent });
    }
}

std::optional<GamingSessionReport> GamingSessionService::endSession()
{
    if (!_active)
        return std::nullopt;
    _active = false;
    const Instant endedAt = _clock.now();
    if (_samples.empty())
        return std::nullopt;

    GamingSessionReport report;
    report.gameId = _gameId;
    report.gameName = _gameName;
    report.startedAt = _startedAt;
    report.endedAt = endedAt;
    report.profileUsed = _profileName;
    report.processesSuspended = _processesSuspended;

    std::vector<double> latencies;
    double jitterSum = 0.0;
    int failed = 0;
    bool previousOk = true;
    for (const PingDataPoint &sample : _samples) {
        if (sample.success) {
            latencies.push_back(sample.latencyMs);
            jitterSum += sample.jitterMs;
        } else {
            ++failed;
            // A run of lost pings is one event: the first sample, or one after a success, starts it.
            if (previousOk)
                ++report.packetLossEvents;
        }
        previousOk = sample.success;
    }
    if (!latencies.empty()) {
        const double sum = std::accumulate(latencies.begin(), latencies.end(), 0.0);
        const std::size_t n = latencies.size();
        report.avgLatencyMs = sum / double(n);
        report.avgJitterMs = jitterSum / double(n);
        // Above the spike threshold of the session's average: twice it alone would make spikes of the
        // jitter of a sub-millisecond path.
        report.latencySpikeCount = report.avgLatencyMs > 0.0
            ? int(std::count_if(latencies.begin(), latencies.end(),
                [limit = latencySpikeThresholdMs(report.avgLatencyMs)](double ms) { return ms > limit; }))
            : 0;
        std::sort(latencies.begin(), latencies.end());
        report.minLatencyMs = latencies.front();
        report.maxLatencyMs = latencies.back();
        // ⌊n × 0.95⌋ in whole numbers: 0.95 has no exact binary form.
        report.p95LatencyMs = latencies[std::min(n - 1, n * 95 / 100)];
    }
    report.totalPacketLossPercent = double(failed) / double(_samples.size()) * 100.0;
    report.connectionGrade = gradeGamingSession(
        report.avgLatencyMs, report.avgJitterMs, report.totalPacketLossPercent, report.latencySpikeCount);
    report.pingTimeline = _timeline;
    return report;
}

} // namespace lagwarden
