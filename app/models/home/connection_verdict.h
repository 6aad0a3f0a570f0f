#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "generated/bufferbloat_grades.h"

namespace lagwarden {

struct ConnectionTestResult;

enum class VerdictStatus { needsAttention, allClear, notMeasured };

// In the order the verdict tests for them; a verdict's causes always stand in this order.
enum class VerdictCause { riseUnderLoad, packetLoss, highIdleLatency, slowDownload, slowUpload };

// "VerdictStatus.allClear", "VerdictCause.packetLoss": the type, a point and the value.
constexpr auto enumNames(VerdictStatus)
{
    return std::to_array<EnumName<VerdictStatus>>({
        { VerdictStatus::needsAttention, "VerdictStatus.needsAttention" },
        { VerdictStatus::allClear, "VerdictStatus.allClear" },
        { VerdictStatus::notMeasured, "VerdictStatus.notMeasured" },
    });
}
constexpr auto enumNames(VerdictCause)
{
    return std::to_array<EnumName<VerdictCause>>({
        { VerdictCause::riseUnderLoad, "VerdictCause.riseUnderLoad" },
        { VerdictCause::packetLoss, "VerdictCause.packetLoss" },
        { VerdictCause::highIdleLatency, "VerdictCause.highIdleLatency" },
        { VerdictCause::slowDownload, "VerdictCause.slowDownload" },
        { VerdictCause::slowUpload, "VerdictCause.slowUpload" },
    });
}

// The fixed limits of the verdict rules. The screens word their own texts by the same numbers.
struct VerdictThresholds {
    // The upper bound of grade B, read from the grade table by its label, so it follows the table.
    static constexpr double gapMs = [] {
        for (const BufferbloatGradeThreshold &row : bufferbloatGradeThresholds) {
            if (std::string_view(row.label) == "B")
                return row.maxIncreaseMs;
        }
        throw "the grade table has no row B";
    }();
    static constexpr double idleLatencyMs = 50.0; // idle latency above it is high
    static constexpr double jitterMs = 10.0; // jitter above it counts as high idle latency
    static constexpr double packetLossPercent = 1.0; // loss above it is a cause
    static constexpr double slowDownloadMbps = 25.0; // a download below it is slow
    static constexpr double slowUploadMbps = 5.0; // an upload below it is slow

    // A rise (ms) whose grade is C, D or F: worse than grade B allows.
    static bool riseIsFault(double latencyIncreaseMs);
    // Jitter (ms) above `jitterMs`: every place that calls jitter high asks this, so none of them calls a
    // connection's jitter fine while the verdict counts it as a fault.
    static bool jitterIsFault(double jitterMs) { return jitterMs > VerdictThresholds::jitterMs; }
};

// Is the connection in order, and if not, why, how sure, and which figures of the newest considered result
// show it. Latencies in milliseconds, throughput in megabits per second.
struct ConnectionVerdict {
    VerdictStatus status = VerdictStatus::notMeasured;
    QList<VerdictCause> causes; // empty unless needsAttention
    int confidence = 0; // whole percent, 0 to 100
    int testCount = 0; // results considered
    std::optional<Instant> latestTestAt;
    std::optional<Instant> scannedAt; // the caller's last check-up time, carried unchanged
    std::optional<double> idleLatencyMs;
    std::optional<double> loadedLatencyMs; // the worst loaded latency
    std::optional<double> gapMs; // the rise under load
    std::optional<double> downloadMbps;
    std::optional<double> uploadMbps;
    std::optional<double> packetLossPercent;
    int wideningDays = 0; // days in a row on which the rise widened; 0 unless needsAttention
    std::optional<double> previousGapMs; // an earlier, clearly worse rise; only on allClear
    bool belowUsable = false; // newest download or upload below the slow limits; false unless needsAttention
    std::optional<double> usualDownloadMbps; // median download of the considered results

    // The verdict of an empty history.
    static ConnectionVerdict notMeasured() { return {}; }

    // The first cause, or none.
    std::optional<VerdictCause> cause() const;
    bool isSlow() const;

    friend bool operator==(const ConnectionVerdict &, const ConnectionVerdict &) = default;
};

// The six metrics with a week-over-week trend.
enum class TrendMetric { download, upload, idleLatency, gap, jitter, packetLoss };

inline constexpr std::array<TrendMetric, 6> allTrendMetrics { TrendMetric::download, TrendMetric::upload,
    TrendMetric::idleLatency, TrendMetric::gap, TrendMetric::jitter, TrendMetric::packetLoss };

constexpr auto enumNames(TrendMetric)
{
    return std::to_array<EnumName<TrendMetric>>({
        { TrendMetric::download, "TrendMetric.download" },
        { TrendMetric::upload, "TrendMetric.upload" },
        { TrendMetric::idleLatency, "TrendMetric.idleLatency" },
        { TrendMetric::gap, "TrendMetric.gap" },
        { TrendMetric::jitter, "TrendMetric.jitter" },
        { TrendMetric::packetLoss, "TrendMetric.packetLoss" },
    });
}
bool higherIsBetter(TrendMetric metric);
// The metric's value in one result.
double read(TrendMetric metric, const ConnectionTestResult &result);

// The direction of one metric's trend. (The trend-analysis service has a direction of its own, with
// other values: TrendAnalysisResult::TrendDirection.)
enum class TrendDirection { improving, worsening, steady, unknown };

constexpr auto enumNames(TrendDirection)
{
    return std::to_array<EnumName<TrendDirection>>({
        { TrendDirection::improving, "TrendDirection.improving" },
        { TrendDirection::worsening, "TrendDirection.worsening" },
        { TrendDirection::steady, "TrendDirection.steady" },
        { TrendDirection::unknown, "TrendDirection.unknown" },
    });
}

// One metric this week against the week before.
struct MetricTrend {
    QList<double> values; // oldest first
    std::optional<double> recentMedian;
    std::optional<double> previousMedian;
    TrendDirection direction = TrendDirection::unknown;

    // The trend of an empty history.
    static MetricTrend empty() { return {}; }

    // The screens draw a line only from two values on.
    bool hasShape() const { return values.size() >= 2; }

    friend bool operator==(const MetricTrend &, const MetricTrend &) = default;
};

} // namespace lagwarden
