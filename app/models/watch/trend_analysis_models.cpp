#include "models/watch/trend_analysis_models.h"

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

TrendAnalysisResult TrendAnalysisResult::fromJson(const Json &json)
{
    TrendAnalysisResult result;
    if (const auto direction = json::readString(json, "direction"))
        result.direction = parse<TrendDirection>(*direction).value_or(TrendDirection::unclear);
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
