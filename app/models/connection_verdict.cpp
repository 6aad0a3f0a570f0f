#include "models/connection_verdict.h"

#include "models/bufferbloat_grade.h"
#include "models/connection_test_result.h"

namespace lagwarden {

QString toString(VerdictStatus status)
{
    switch (status) {
    case VerdictStatus::needsAttention:
        return QStringLiteral("VerdictStatus.needsAttention");
    case VerdictStatus::allClear:
        return QStringLiteral("VerdictStatus.allClear");
    case VerdictStatus::notMeasured:
        break;
    }
    return QStringLiteral("VerdictStatus.notMeasured");
}

QString toString(VerdictCause cause)
{
    switch (cause) {
    case VerdictCause::riseUnderLoad:
        return QStringLiteral("VerdictCause.riseUnderLoad");
    case VerdictCause::packetLoss:
        return QStringLiteral("VerdictCause.packetLoss");
    case VerdictCause::highIdleLatency:
        return QStringLiteral("VerdictCause.highIdleLatency");
    case VerdictCause::slowDownload:
        return QStringLiteral("VerdictCause.slowDownload");
    case VerdictCause::slowUpload:
        break;
    }
    return QStringLiteral("VerdictCause.slowUpload");
}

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

QString toString(TrendMetric metric)
{
    switch (metric) {
    case TrendMetric::download:
        return QStringLiteral("TrendMetric.download");
    case TrendMetric::upload:
        return QStringLiteral("TrendMetric.upload");
    case TrendMetric::idleLatency:
        return QStringLiteral("TrendMetric.idleLatency");
    case TrendMetric::gap:
        return QStringLiteral("TrendMetric.gap");
    case TrendMetric::jitter:
        return QStringLiteral("TrendMetric.jitter");
    case TrendMetric::packetLoss:
        break;
    }
    return QStringLiteral("TrendMetric.packetLoss");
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

QString toString(TrendDirection direction)
{
    switch (direction) {
    case TrendDirection::improving:
        return QStringLiteral("TrendDirection.improving");
    case TrendDirection::worsening:
        return QStringLiteral("TrendDirection.worsening");
    case TrendDirection::steady:
        return QStringLiteral("TrendDirection.steady");
    case TrendDirection::unknown:
        break;
    }
    return QStringLiteral("TrendDirection.unknown");
}

} // namespace lagwarden
