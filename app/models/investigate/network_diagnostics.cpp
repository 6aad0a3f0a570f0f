#include "models/investigate/network_diagnostics.h"

#include <algorithm>
#include <limits>

#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

template <typename T> Json optionalValue(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? json::string(*value) : Json(nullptr);
}

// A stored count, cut to an integer and kept within int.
std::optional<int> wholeInt(const Json &object, const char *key)
{
    const std::optional<qint64> value = field::whole(object, key);
    if (!value)
        return std::nullopt;
    return int(std::clamp<qint64>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

DnsResolverResult readResolverResult(const Json &json)
{
    const auto success = json.find("success");
    return DnsResolverResult { field::text(json, "resolverName").value_or(QString()),
        field::text(json, "resolverAddress").value_or(QString()), field::real(json, "resolutionMs").value_or(0.0),
        // Anything but true, whatever its kind, is no success.
        success != json.end() && success->is_boolean() && success->get<bool>() };
}

DiagnosticCheckResult readCheck(const Json &json)
{
    return DiagnosticCheckResult { field::text(json, "id").value_or(QStringLiteral("unknown")),
        field::text(json, "label").value_or(QStringLiteral("Unknown check")),
        parse<DiagnosticCheckStatus>(field::text(json, "status")).value_or(DiagnosticCheckStatus::failed),
        field::text(json, "message").value_or(QString()) };
}

} // namespace

Json DnsResolverResult::toJson() const
{
    return Json { { "resolverName", json::string(resolverName) }, { "resolverAddress", json::string(resolverAddress) },
        { "resolutionMs", resolutionMs }, { "success", success } };
}

Json DiagnosticConfidence::toJson() const
{
    return Json { { "level", json::string(nameOf(level)) }, { "score", score }, { "reason", json::string(reason) },
        { "sampleCount", sampleCount } };
}

Json DiagnosticCheckResult::toJson() const
{
    return Json { { "id", json::string(id) }, { "label", json::string(label) },
        { "status", json::string(nameOf(status)) }, { "message", json::string(message) } };
}

Json NetworkDiagnostics::toJson() const
{
    Json resolvers = Json::array();
    for (const DnsResolverResult &result : dnsResolverResults)
        resolvers.push_back(result.toJson());
    Json checksJson = Json::array();
    for (const DiagnosticCheckResult &check : checks)
        checksJson.push_back(check.toJson());
    return Json { { "timestamp", json::string(formatIsoLocal(timestamp)) },
        { "dnsResolutionMs", optionalValue(dnsResolutionMs) }, { "hopCount", optionalValue(hopCount) },
        { "mtuBytes", optionalValue(mtuBytes) }, { "defaultGateway", optionalText(defaultGateway) },
        { "activeInterface", optionalText(activeInterface) }, { "dnsResolverResults", std::move(resolvers) },
        { "confidence", confidence ? confidence->toJson() : Json(nullptr) }, { "checks", std::move(checksJson) } };
}

std::optional<NetworkDiagnostics> NetworkDiagnostics::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto stamp = field::text(json, "timestamp");
    const auto timestamp = stamp ? parseIsoInstant(*stamp) : std::nullopt;
    if (!timestamp)
        return std::nullopt;

    NetworkDiagnostics diagnostics;
    diagnostics.timestamp = *timestamp;
    diagnostics.dnsResolutionMs = field::real(json, "dnsResolutionMs");
    diagnostics.hopCount = wholeInt(json, "hopCount");
    diagnostics.mtuBytes = wholeInt(json, "mtuBytes");
    diagnostics.defaultGateway = field::text(json, "defaultGateway");
    diagnostics.activeInterface = field::text(json, "activeInterface");
    diagnostics.dnsResolverResults = field::objectList(json, "dnsResolverResults", readResolverResult);
    if (const Json *confidence = field::object(json, "confidence"))
        diagnostics.confidence
            = DiagnosticConfidence { parse<DiagnosticConfidenceLevel>(field::text(*confidence, "level"))
                                         .value_or(DiagnosticConfidenceLevel::low),
                  wholeInt(*confidence, "score").value_or(0), field::text(*confidence, "reason").value_or(QString()),
                  wholeInt(*confidence, "sampleCount").value_or(0) };
    diagnostics.checks = field::objectList(json, "checks", readCheck);
    return diagnostics;
}

} // namespace lagwarden
