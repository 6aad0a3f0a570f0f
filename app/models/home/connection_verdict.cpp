#include "models/home/connection_verdict.h"

#include "models/home/bufferbloat_grade.h"
#include "models/home/connection_test_result.h"

namespace lagwarden {

bool VerdictThresholds::riseIsFault(double latencyIncreaseMs)
{
    const QString grade = label(gradeBufferbloat(latencyIncreaseMs));
    return grade == QLatin1String("C") || grade == QLatin1String("D") || grade == QLatin1String("F");
}

std::optional<VerdictCause> ConnectionVerdict::cause() const
{
    if (causes.isEmpty())
        return std::nullopt;
    return causes.first();
}

bool ConnectionVerdict::isSlow() const
{
    return causes.contains(VerdictCause::slowDownload) || causes.contains(VerdictCause::slowUpload);
}

bool higherIsBetter(TrendMetric metric)
{
    return metric == TrendMetric::download || metric == TrendMetric::upload;
}

double read(TrendMetric metric, const ConnectionTestResult &result)
{
    switch (metric) {
    case TrendMetric::download:
        return result.downloadMbps;
    case TrendMetric::upload:
        return result.uploadMbps;
    case TrendMetric::idleLatency:
        return result.idleLatencyMs;
    case TrendMetric::gap:
        return result.latencyIncreaseMs();
    case TrendMetric::jitter:
        return result.jitterMs;
    case TrendMetric::packetLoss:
        break;
    }
    return result.packetLossPercent;
}

} // namespace lagwarden
