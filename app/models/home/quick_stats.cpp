#include "models/home/quick_stats.h"

#include "models/home/connection_test_result.h"

namespace lagwarden {

QuickStats quickStatsFromConnectionTest(const ConnectionTestResult &result)
{
    QuickStats stats;
    stats.latencyMs = result.idleLatencyMs;
    stats.packetLossPercent = result.packetLossPercent;
    stats.bandwidthMbps = result.downloadMbps;
    stats.uploadMbps = result.uploadMbps;
    stats.jitterMs = result.jitterMs;
    stats.loadedLatencyDownMs = result.loadedLatencyDownMs;
    stats.loadedLatencyUpMs = result.loadedLatencyUpMs;
    stats.bufferbloatGrade = label(result.bufferbloatGrade());
    return stats;
}

} // namespace lagwarden
