#pragma once

#include <optional>

// The readiness profiles of the three activities, kept apart from the code that weighs them.

namespace lagwarden {

// Latency up to thresholdMs costs nothing; every millisecond above it costs pointsPerMs.
struct LatencyPenalty {
    double thresholdMs;
    double pointsPerMs;
};

// Six weights that sum to 1.
struct ReadinessWeights {
    double latency;
    double jitter;
    double bufferbloat;
    double loss;
    double download;
    double upload;
};

// One activity's profile. Without a jitter factor or an upload target that part is always full.
struct ReadinessScoring {
    LatencyPenalty latencyPenalty;
    std::optional<double> jitterPointsPerMs;
    double lossPointsPerPercent;
    double downloadTargetMbps;
    std::optional<double> uploadTargetMbps;
    ReadinessWeights weights;
};

// clang-format off
inline constexpr ReadinessScoring gamingScoring{
    .latencyPenalty = {.thresholdMs = 15.0, .pointsPerMs = 1.5},
    .jitterPointsPerMs = 5.0,
    .lossPointsPerPercent = 20.0,
    .downloadTargetMbps = 25.0,
    .uploadTargetMbps = 10.0,
    .weights = {.latency = 0.25, .jitter = 0.2, .bufferbloat = 0.3, .loss = 0.15, .download = 0.05, .upload = 0.05},
};

inline constexpr ReadinessScoring streamingScoring{
    .latencyPenalty = {.thresholdMs = 100.0, .pointsPerMs = 0.3},
    .jitterPointsPerMs = std::nullopt,
    .lossPointsPerPercent = 25.0,
    .downloadTargetMbps = 25.0,
    .uploadTargetMbps = std::nullopt,
    .weights = {.latency = 0.1, .jitter = 0.0, .bufferbloat = 0.2, .loss = 0.25, .download = 0.45, .upload = 0.0},
};

inline constexpr ReadinessScoring videoCallScoring{
    .latencyPenalty = {.thresholdMs = 50.0, .pointsPerMs = 1.2},
    .jitterPointsPerMs = 4.0,
    .lossPointsPerPercent = 20.0,
    .downloadTargetMbps = 4.0,
    .uploadTargetMbps = 8.0,
    .weights = {.latency = 0.2, .jitter = 0.2, .bufferbloat = 0.0, .loss = 0.2, .download = 0.15, .upload = 0.25},
};
// clang-format on

} // namespace lagwarden
