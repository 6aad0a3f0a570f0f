#include "models/account/account_workspace.h"

#include <limits>

namespace lagwarden {

namespace {

bool presentButNot(const Json &object, const char *key, bool (Json::*is)() const noexcept)
{
    const auto it = object.find(key);
    return it != object.end() && !((*it).*is)();
}

int wholeNumber(const Json &object, const char *key, int fallback)
{
    const std::optional<qint64> value = json::readInt(object, key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return fallback;
    return int(*value);
}

} // namespace

std::optional<WorkspaceResultSummary> WorkspaceResultSummary::fromJson(const Json &json)
{
    if (!json.is_object() || !json::readString(json, "id"))
        return std::nullopt;
    const std::optional<QString> createdText = json::readString(json, "createdAt");
    const std::optional<Instant> createdAt = createdText ? parseIsoInstant(*createdText) : std::nullopt;
    const std::optional<double> download = json::readReal(json, "downloadMbps");
    if (!createdAt || !download || presentButNot(json, "uploadMbps", &Json::is_number)
        || presentButNot(json, "packetLossPercent", &Json::is_number))
        return std::nullopt;
    WorkspaceResultSummary summary;
    summary.createdAt = *createdAt;
    summary.downloadMbps = *download;
    summary.latencyMs = json::readReal(json, "latencyMs");
    summary.bufferbloatGrade = json::readString(json, "bufferbloatGrade");
    return summary;
}

std::optional<AccountWorkspace> AccountWorkspace::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const QString id = json::readString(json, "id").value_or(QString());
    if (id.isEmpty() || presentButNot(json, "latestResultAt", &Json::is_string))
        return std::nullopt;
    AccountWorkspace workspace;
    workspace.id = id;
    workspace.kind = json::readString(json, "kind").value_or(workspace.kind);
    workspace.name = json::readString(json, "name").value_or(workspace.name);
    workspace.role = json::readString(json, "role").value_or(workspace.role);
    workspace.seatsUsed = wholeNumber(json, "seatsUsed", workspace.seatsUsed);
    workspace.seatLimit = wholeNumber(json, "seatLimit", workspace.seatLimit);
    workspace.isActiveInstallation = json::readBool(json, "isActiveInstallation").value_or(false);
    workspace.sharedResults = wholeNumber(json, "sharedResults", workspace.sharedResults);
    const auto results = json.find("recentResults");
    if (results != json.end() && results->is_array()) {
        for (const Json &entry : *results) {
            if (auto summary = WorkspaceResultSummary::fromJson(entry))
                workspace.recentResults.append(*summary);
        }
    }
    return workspace;
}

} // namespace lagwarden
