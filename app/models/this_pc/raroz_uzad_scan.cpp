#include "models/this_pc/raroz_uzad_scan.h"

#include <algorithm>
#include <limits>

#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

int wholeInt(const Json &object, const char *key)
{
    const std::optional<qint64> value = field::whole(object, key);
    return value ? int(std::clamp<qint64>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
                 : 0;
}

RarozUzadCheck readCheck(const Json &json)
{
    return RarozUzadCheck { field::text(json, "id").value_or(QStringLiteral("unknown")),
        field::text(json, "label").value_or(QStringLiteral("Unknown check")),
        parse<RarozUzadCheckStatus>(field::text(json, "status")).value_or(RarozUzadCheckStatus::failed),
        field::text(json, "message").value_or(QString()) };
}

RarozUzadFinding readFinding(const Json &json)
{
    QStringList evidence;
    if (const Json *lines = field::array(json, "evidence"))
        for (const Json &line : *lines)
            if (line.is_string()) // only the texts count; anything else in the list is left out
                evidence.append(json::toQString(line.get<std::string>()));
    return RarozUzadFinding { field::text(json, "id").value_or(QStringLiteral("unknown")),
        field::text(json, "title").value_or(QStringLiteral("Finding")),
        field::text(json, "summary").value_or(QString()), field::text(json, "recommendation").value_or(QString()),
        parse<RarozUzadFindingSeverity>(field::text(json, "severity")).value_or(RarozUzadFindingSeverity::info),
        wholeInt(json, "confidence"), std::move(evidence) };
}

} // namespace

Json RarozUzadCheck::toJson() const
{
    return Json { { "id", json::string(id) }, { "label", json::string(label) },
        { "status", json::string(nameOf(status)) }, { "message", json::string(message) } };
}

Json RarozUzadFinding::toJson() const
{
    Json lines = Json::array();
    for (const QString &line : evidence)
        lines.push_back(json::string(line));
    return Json { { "id", json::string(id) }, { "title", json::string(title) }, { "summary", json::string(summary) },
        { "recommendation", json::string(recommendation) }, { "severity", json::string(nameOf(severity)) },
        { "confidence", confidence }, { "evidence", std::move(lines) } };
}

bool RarozUzadScanResult::hasFailedChecks() const
{
    return std::any_of(checks.begin(), checks.end(),
        [](const RarozUzadCheck &check) { return check.status == RarozUzadCheckStatus::failed; });
}

bool RarozUzadScanResult::hasUnavailableChecks() const
{
    return std::any_of(checks.begin(), checks.end(),
        [](const RarozUzadCheck &check) { return check.status == RarozUzadCheckStatus::unavailable; });
}

Json RarozUzadScanResult::toJson() const
{
    Json checksJson = Json::array();
    for (const RarozUzadCheck &check : checks)
        checksJson.push_back(check.toJson());
    Json findingsJson = Json::array();
    for (const RarozUzadFinding &finding : findings)
        findingsJson.push_back(finding.toJson());
    return Json { { "timestamp", json::string(formatIsoLocal(timestamp)) },
        { "connectionTest", connectionTest ? connectionTest->toJson() : Json(nullptr) },
        { "diagnostics", diagnostics ? diagnostics->toJson() : Json(nullptr) }, { "checks", std::move(checksJson) },
        { "findings", std::move(findingsJson) }, { "overallConfidence", overallConfidence },
        { "recommendation", json::string(recommendation) },
        { "verificationStatus", json::string(nameOf(verificationStatus)) },
        { "verificationMessage", json::string(verificationMessage) } };
}

RarozUzadScanResult RarozUzadScanResult::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonReadError("a check-up is not an object");
    const auto stamp = field::text(json, "timestamp");
    const auto timestamp = stamp ? parseIsoInstant(*stamp) : std::nullopt;
    if (!timestamp)
        throw JsonReadError("a check-up has no readable \"timestamp\"");

    RarozUzadScanResult scan;
    scan.timestamp = *timestamp;
    if (const auto test = json.find("connectionTest"); test != json.end() && test->is_object())
        scan.connectionTest = ConnectionTestResult::fromJson(*test);
    if (const Json *diagnostics = field::object(json, "diagnostics"))
        scan.diagnostics = NetworkDiagnostics::fromJson(*diagnostics);
    scan.checks = field::objectList(json, "checks", readCheck);
    scan.findings = field::objectList(json, "findings", readFinding);
    scan.overallConfidence = wholeInt(json, "overallConfidence");
    scan.recommendation = field::text(json, "recommendation").value_or(QString());
    scan.verificationStatus = parse<RarozUzadVerificationStatus>(field::text(json, "verificationStatus"))
                                  .value_or(RarozUzadVerificationStatus::notRun);
    scan.verificationMessage = field::text(json, "verificationMessage").value_or(QString());
    return scan;
}

std::optional<RarozUzadScanResult> RarozUzadScanResult::tryFromJson(const Json &json)
{
    try {
        return fromJson(json);
    } catch (const JsonReadError &) {
        return std::nullopt;
    }
}

} // namespace lagwarden
