#include "models/home/result_scoring.h"

#include <algorithm>

namespace lagwarden {

namespace {

double _clamp(double value)
{
    return std::clamp(value, 0.0, 100.0);
}

double _readiness(const ReadinessInputs &inputs, const ReadinessScoring &profile)
{
    const LatencyPenalty &penalty = profile.latencyPenalty;
    const double latency = _clamp(100.0 - std::max(0.0, inputs.latencyMs - penalty.thresholdMs) * penalty.pointsPerMs);
    const double jitter
        = profile.jitterPointsPerMs ? _clamp(100.0 - inputs.jitterMs * *profile.jitterPointsPerMs) : 100.0;
    const double loss = _clamp(100.0 - inputs.packetLossPercent * profile.lossPointsPerPercent);
    const double download = _clamp(inputs.downloadMbps / profile.downloadTargetMbps * 100.0);
    const double upload
        = profile.uploadTargetMbps ? _clamp(inputs.uploadMbps / *profile.uploadTargetMbps * 100.0) : 100.0;
    const double bufferbloat = _clamp(inputs.bufferbloatScore);
    const ReadinessWeights &w = profile.weights;
    return latency * w.latency + jitter * w.jitter + bufferbloat * w.bufferbloat + loss * w.loss + download * w.download
        + upload * w.upload;
}

} // namespace

double gamingScore(const ReadinessInputs &inputs)
{
    return _readiness(inputs, gamingScoring);
}

double streamingScore(const ReadinessInputs &inputs)
{
    return _readiness(inputs, streamingScoring);
}

double videoCallScore(const ReadinessInputs &inputs)
{
    return _readiness(inputs, videoCallScoring);
}

} // namespace lagwarden
