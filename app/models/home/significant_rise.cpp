#include "models/home/significant_rise.h"

#include "models/home/connection_verdict.h"

namespace lagwarden {

bool isSignificantRise(double latencyIncreaseMs)
{
    return VerdictThresholds::riseIsFault(latencyIncreaseMs);
}

bool hasSignificantRise(const ConnectionTestResult &result)
{
    return isSignificantRise(result.latencyIncreaseMs());
}

bool hasUploadSideRise(const ConnectionTestResult &result)
{
    const double upRise = result.loadedLatencyUpMs - result.idleLatencyMs;
    const double downRise = result.loadedLatencyDownMs - result.idleLatencyMs;
    return isSignificantRise(upRise) && upRise >= downRise;
}

bool hasDownloadSideRise(const ConnectionTestResult &result)
{
    const double upRise = result.loadedLatencyUpMs - result.idleLatencyMs;
    const double downRise = result.loadedLatencyDownMs - result.idleLatencyMs;
    return hasSignificantRise(result) && downRise > upRise;
}

} // namespace lagwarden
