#include "models/network_diagnostics.h"

#include <algorithm>
#include <limits>

#include "models/json_read_error.h"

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

DiagnosticConfidenceLevel levelNamed(const std::optional<QString> &text)
{
    for (auto level : { DiagnosticConfidenceLevel::high, DiagnosticConfidenceLevel::medium })
        if (text == name(level))
            return level;
    return DiagnosticConfidenceLevel::low;
}

DiagnosticCheckStatus statusNamed(const std::optional<QString> &text)
{
    for (auto status : { DiagnosticCheckStatus::completed, DiagnosticCheckStatus::unavailable })
        if (text == name(status))
            return status;
    return DiagnosticCheckStatus::failed;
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
        field::text(json, "label").value_or(QStringLiteral("Unknown check")), statusNamed(field::text(json, "status")),
        field::text(json, "message").value_or(QString()) };
}

} // namespace

QString name(DiagnosticConfidenceLevel level)
{
    switch (level) {
    case DiagnosticConfidenceLevel::high:
        return QStringLiteral("high");
    case DiagnosticConfidenceLevel::medium:
        return QStringLiteral("medium");
    case DiagnosticConfidenceLevel::low:
        break;
    }
    return QStringLiteral("low");
}

QString name(DiagnosticCheckStatus status)
{
    switch (status) {
    case DiagnosticCheckStatus::completed:
        return QStringLiteral("completed");
    case DiagnosticCheckStatus::unavailable:
        return QStringLiteral("unavailable");
    case DiagnosticCheckStatus::failed:
        break;
    }
    return QStringLiteral("failed");
}

Json DnsResolverResult::toJson() const
{
    return Json { { "resolverName", json::string(resolverName) }, { "resolverAddress", json::string(resolverAddress) },
        { "resolutionMs", resolutionMs }, { "success", success } };
}

Json DiagnosticConfidence::toJson() const
{
    return Json { { "level", json::string(name(level)) }, { "score", score }, { "reason", json::string(reason) },
        { "sampleCount", sampleCount } };
}

Json DiagnosticCheckResult::toJson() const
{
    return Json { { "id", json::string(id) }, { "label", json::string(label) },
        { "status", json::string(name(status)) }, { "message", json::string(message) } };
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
        diagnostics.confidence = DiagnosticConfidence { levelNamed(field::text(*confidence, "level")),
            wholeInt(*confidence, "score").value_or(0), field::text(*confidence, "reason").value_or(QString()),
            wholeInt(*confidence, "sampleCount").value_or(0) };
    diagnostics.checks = field::objectList(json, "checks", readCheck);
    return diagnostics;
}

} // namespace lagwarden
