#include "models/investigate/latency_localization_result.h"

#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

Json optionalReal(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

Json LatencyLocalizationResult::toJson() const
{
    Json evidenceJson = Json::array();
    for (const QString &sentence : evidence)
        evidenceJson.push_back(json::string(sentence));
    return Json { { "timestamp", json::string(formatIsoLocal(timestamp)) },
        { "verdict", json::string(nameOf(verdict)) }, { "confidence", json::string(nameOf(confidence)) },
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
    result.verdict
        = parse<LocalizationVerdict>(field::text(json, "verdict")).value_or(LocalizationVerdict::indeterminate);
    result.confidence
        = parse<LocalizationConfidence>(field::text(json, "confidence")).value_or(LocalizationConfidence::low);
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
