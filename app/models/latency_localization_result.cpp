#include "models/latency_localization_result.h"

#include "models/json_read_error.h"

namespace lagwarden {

namespace {

Json optionalReal(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

LocalizationVerdict verdictNamed(const std::optional<QString> &text)
{
    for (auto verdict : { LocalizationVerdict::localNetwork, LocalizationVerdict::upstream })
        if (text == name(verdict))
            return verdict;
    return LocalizationVerdict::indeterminate;
}

LocalizationConfidence confidenceNamed(const std::optional<QString> &text)
{
    for (auto confidence : { LocalizationConfidence::high, LocalizationConfidence::medium })
        if (text == name(confidence))
            return confidence;
    return LocalizationConfidence::low;
}

} // namespace

QString name(LocalizationVerdict verdict)
{
    switch (verdict) {
    case LocalizationVerdict::localNetwork:
        return QStringLiteral("localNetwork");
    case LocalizationVerdict::upstream:
        return QStringLiteral("upstream");
    case LocalizationVerdict::indeterminate:
        break;
    }
    return QStringLiteral("indeterminate");
}

QString name(LocalizationConfidence confidence)
{
    switch (confidence) {
    case LocalizationConfidence::high:
        return QStringLiteral("high");
    case LocalizationConfidence::medium:
        return QStringLiteral("medium");
    case LocalizationConfidence::low:
        break;
    }
    return QStringLiteral("low");
}

Json LatencyLocalizationResult::toJson() const
{
    Json evidenceJson = Json::array();
    for (const QString &sentence : evidence)
        evidenceJson.push_back(json::string(sentence));
    return Json { { "timestamp", json::string(formatIsoLocal(timestamp)) }, { "verdict", json::string(name(verdict)) },
        { "confidence", json::string(name(confidence)) },
        { "gatewayAddress", gatewayAddress ? json::string(*gatewayAddress) : Json(nullptr) },
        { "gatewayIdleMs", optionalReal(gatewayIdleMs) }, { "gatewayLoadedMs", optionalReal(gatewayLoadedMs) },
        { "internetIdleMs", optionalReal(internetIdleMs) }, { "internetLoadedMs", optionalReal(internetLoadedMs) },
        { "evidence", std::move(evidenceJson) } };
}

std::optional<LatencyLocalizationResult> LatencyLocalizationResult::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto stamp = field::text(json, "timestamp");
    const auto timestamp = stamp ? parseIsoInstant(*stamp) : std::nullopt;
    if (!timestamp)
        return std::nullopt;

    LatencyLocalizationResult result;
    result.timestamp = *timestamp;
    result.verdict = verdictNamed(field::text(json, "verdict"));
    result.confidence = confidenceNamed(field::text(json, "confidence"));
    result.gatewayAddress = field::text(json, "gatewayAddress");
    result.gatewayIdleMs = field::real(json, "gatewayIdleMs");
    result.gatewayLoadedMs = field::real(json, "gatewayLoadedMs");
    result.internetIdleMs = field::real(json, "internetIdleMs");
    result.internetLoadedMs = field::real(json, "internetLoadedMs");
    const auto evidence = json.find("evidence");
    if (evidence != json.end() && !evidence->is_null()) {
        if (!evidence->is_array())
            throw JsonReadError("\"evidence\" is not a list");
        result.evidence = json::readStringList(json, "evidence");
    }
    return result;
}

} // namespace lagwarden
