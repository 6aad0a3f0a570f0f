#pragma once

#include "generated/result_scoring.h"

namespace lagwarden {

// What a readiness score weighs.
struct ReadinessInputs {
    double downloadMbps = 0.0;
    double uploadMbps = 0.0;
    double latencyMs = 0.0; // idle latency
    double jitterMs = 0.0;
    double packetLossPercent = 0.0; // 0 to 100
    double bufferbloatScore = 0.0; // 0 to 100, from scoreBufferbloat
};

// How ready the connection is for an activity, a real from 0 to 100 (callers round it). Each of the six
// parts is limited to 0..100 before it is weighed.
double gamingScore(const ReadinessInputs &inputs);
double streamingScore(const ReadinessInputs &inputs);
double videoCallScore(const ReadinessInputs &inputs);

} // namespace lagwarden
