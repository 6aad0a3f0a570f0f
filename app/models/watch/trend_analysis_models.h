#pragma once

#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// One test reduced to what the trend analysis reads. Latencies in milliseconds, throughput in megabits per
// second.
struct TrendPoint {
    Instant at;
    double downloadMbps = 0.0;
    double uploadMbps = 0.0;
    double idleLatencyMs = 0.0;
    double loadedLatencyMs = 0.0; // the worst loaded latency of the test
    double jitterMs = 0.0;
    double packetLossPercent = 0.0;
    QString grade; // "A+" .. "F"

    // "at" in UTC with "Z", then the figures and the grade, in this order.
    Json toJson() const;

    friend bool operator==(const TrendPoint &, const TrendPoint &) = default;
};

struct TrendAnalysisRequest {
    QList<TrendPoint> points; // oldest first
    int windowDays = 30;

    Json toJson() const;

    friend bool operator==(const TrendAnalysisRequest &, const TrendAnalysisRequest &) = default;
};

// The service's reading of how the connection developed.
struct TrendAnalysisResult {
    // The service's own direction, apart from the metric trends' TrendDirection, which has other values.
    enum class TrendDirection { improving, stable, degrading, unclear };

    TrendDirection direction = TrendDirection::unclear;
    QString summary;
    QStringList findings;
    QStringList recommendations;

    // Tolerant: an unknown or missing direction is unclear, a summary that is no text is empty, and list
    // entries that are no texts are dropped.
    static TrendAnalysisResult fromJson(const Json &json);

    friend bool operator==(const TrendAnalysisResult &, const TrendAnalysisResult &) = default;
};

// "improving", "stable", "degrading", "unclear": the names the service sends.
constexpr auto enumNames(TrendAnalysisResult::TrendDirection)
{
    return std::to_array<EnumName<TrendAnalysisResult::TrendDirection>>({
        { TrendAnalysisResult::TrendDirection::improving, "improving" },
        { TrendAnalysisResult::TrendDirection::stable, "stable" },
        { TrendAnalysisResult::TrendDirection::degrading, "degrading" },
        { TrendAnalysisResult::TrendDirection::unclear, "unclear" },
    });
}

enum class TrendAnalysisFailure { insufficientHistory, rateLimited, temporarilyUnavailable, unknown };

// The service refused or could not give a reading. message() is for the user: the service's own "error"
// text when it sent one, else a fixed sentence of the failure.
class TrendAnalysisException : public std::runtime_error {
public:
    TrendAnalysisException(TrendAnalysisFailure failure, QString message);
    TrendAnalysisFailure failure() const { return _failure; }
    const QString &message() const { return _message; }

private:
    TrendAnalysisFailure _failure;
    QString _message;
};

} // namespace lagwarden
