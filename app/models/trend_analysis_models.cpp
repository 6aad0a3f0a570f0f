#include "models/trend_analysis_models.h"

#include <array>

namespace lagwarden {

Json TrendPoint::toJson() const
{
    return Json { { "at", json::string(formatIsoUtc(at, IsoFraction::millisecondsOrMicroseconds)) },
        { "downloadMbps", downloadMbps }, { "uploadMbps", uploadMbps }, { "idleLatencyMs", idleLatencyMs },
        { "loadedLatencyMs", loadedLatencyMs }, { "jitterMs", jitterMs }, { "packetLossPercent", packetLossPercent },
        { "grade", json::string(grade) } };
}

Json TrendAnalysisRequest::toJson() const
{
    Json pointsJson = Json::array();
    for (const TrendPoint &point : points)
        pointsJson.push_back(point.toJson());
    return Json { { "points", std::move(pointsJson) }, { "windowDays", windowDays } };
}

QString name(TrendAnalysisResult::TrendDirection direction)
{
    using enum TrendAnalysisResult::TrendDirection;
    switch (direction) {
    case improving:
        return QStringLiteral("improving");
    case stable:
        return QStringLiteral("stable");
    case degrading:
        return QStringLiteral("degrading");
    case unclear:
        break;
    }
    return QStringLiteral("unclear");
}

TrendAnalysisResult TrendAnalysisResult::fromJson(const Json &json)
{
    using enum TrendDirection;
    TrendAnalysisResult result;
    if (const auto direction = json::readString(json, "direction")) {
        for (TrendDirection candidate : std::array { improving, stable, degrading, unclear }) {
            if (*direction == name(candidate))
                result.direction = candidate;
        }
    }
    result.summary = json::readString(json, "summary").value_or(QString());
    result.findings = json::readStringList(json, "findings");
    result.recommendations = json::readStringList(json, "recommendations");
    return result;
}

TrendAnalysisException::TrendAnalysisException(TrendAnalysisFailure failure, QString message)
    : std::runtime_error(message.toStdString())
    , _failure(failure)
    , _message(std::move(message))
{
}

} // namespace lagwarden
