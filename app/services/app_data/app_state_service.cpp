#include "services/app_data/app_state_service.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

// Only the JSON literal that differs from the default changes a switch; anything else keeps the default.
bool readSwitch(const Json &json, const char *key, bool defaultValue)
{
    const auto value = json::readBool(json, key);
    return value && *value != defaultValue ? *value : defaultValue;
}

int readAllowed(const Json &json, const char *key, const int (&allowed)[6], int defaultValue)
{
    const auto value = json::readInt(json, key);
    if (value && std::find(std::begin(allowed), std::end(allowed), *value) != std::end(allowed))
        return int(*value);
    return defaultValue;
}

std::optional<QString> readOptionalText(const Json &json, const char *key)
{
    if (!json.contains(key) || json.at(key).is_null())
        return std::nullopt;
    const auto text = json::readString(json, key);
    if (!text)
        throw AppStateError(std::string("\"") + key + "\" is not a string");
    return text;
}

std::optional<Json> readRecord(const Json &json, const char *key)
{
    const Json *record = json::readObject(json, key);
    return record ? std::optional<Json>(*record) : std::nullopt;
}

// A list of records: a value that is not an array is unusable; an entry that cannot be read is dropped
// on its own, so one damaged entry does not cost the rest of the file.
template <typename Decode> auto readRecords(const Json &json, const char *key, Decode decode)
{
    using Item = typename std::invoke_result_t<Decode, const Json &>::value_type;
    std::vector<Item> items;
    if (!json.contains(key))
        return items;
    const Json *array = json::readArray(json, key);
    if (!array)
        throw AppStateError(std::string("\"") + key + "\" is not a list");
    for (const Json &entry : *array) {
        if (auto item = decode(entry))
            items.push_back(std::move(*item));
    }
    return items;
}

std::optional<PendingOptimizationReview> readPendingReview(const Json &json)
{
    return parse<PendingOptimizationReview>(json::readString(json, "pendingOptimizationReview"));
}

Json pendingReviewJson(const std::optional<PendingOptimizationReview> &review)
{
    return review ? Json(asciiNameOf(*review)) : Json(nullptr);
}

} // namespace

AppStateService::AppStateService(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    , _clock(clock)
    , _file(stateFilePath(), clock, { std::nullopt, UnreadFile::refuseWrite })
{
}

QString AppStateService::stateFilePath() const
{
    return _directories.lagwardenFile(QStringLiteral("app-state.json"));
}

QCoro::Task<std::optional<PersistedAppState>> AppStateService::load()
{
    // A file that fails below is kept aside before the next save, so from here on a save loses nothing.
    const JsonFileRead read = _file.read();
    switch (read.status) {
    case FileReadStatus::missing:
        co_return std::nullopt;
    case FileReadStatus::unreadable:
    case FileReadStatus::malformed:
        throw AppStateError("app-state.json: " + read.error.toStdString());
    case FileReadStatus::ok:
        break;
    }
    if (!read.value.is_object()) {
        _file.keepAsideBeforeWrite();
        throw AppStateError("app-state.json: not a JSON object");
    }
    try {
        co_return decode(read.value, _clock.now());
    } catch (const AppStateError &) {
        _file.keepAsideBeforeWrite();
        throw;
    }
}

PersistedAppState AppStateService::decode(const Json &json, Instant readAt)
{
    if (!json.is_object())
        throw AppStateError("not a JSON object");
    PersistedAppState state;
    state.firstUseWarningAccepted = readSwitch(json, "firstUseWarningAccepted", false);
    state.showOnlyChanges = readSwitch(json, "showOnlyChanges", false);
    if (json.contains("customSettingIds") && !json::readArray(json, "customSettingIds"))
        throw AppStateError("\"customSettingIds\" is not a list");
    state.customSettingIds = json::readStringList(json, "customSettingIds");
    state.gamingModeEnabled = readSwitch(json, "gamingModeEnabled", true);
    if (json.contains("selectedProfile")) {
        const auto name = json::readString(json, "selectedProfile");
        if (!name)
            throw AppStateError("\"selectedProfile\" is not a string");
        state.selectedProfile = parse<ProfileType>(*name).value_or(ProfileType::gaming);
    }
    state.speedHistory = readRecords(
        json, "speedHistory", [&](const Json &entry) { return QuickStatsSample::fromJson(entry, readAt); });
    state.operationTimeline = readRecords(
        json, "operationTimeline", [&](const Json &entry) { return OperationEvent::fromJson(entry, readAt); });
    if (json.contains("lastBenchmark") && !json.at("lastBenchmark").is_null()) {
        state.lastBenchmark = BenchmarkResult::fromJson(json.at("lastBenchmark"), readAt);
        if (!state.lastBenchmark)
            throw AppStateError("\"lastBenchmark\" cannot be read");
    }
    // Gaming session reports are kept as written; an entry that is not an object is dropped.
    state.sessionHistory = readRecords(json, "sessionHistory",
        [](const Json &entry) { return entry.is_object() ? std::optional<Json>(entry) : std::nullopt; });
    if (json::readInt(json, "automaticChangesVersion") == 1) {
        state.autoOptimizeOnGameDetect = readSwitch(json, "autoOptimizeOnGameDetect", false);
        state.autoSuspendProcesses = readSwitch(json, "autoSuspendProcesses", false);
        state.autoPowerPlan = readSwitch(json, "autoPowerPlan", false);
    }
    state.notifyNetworkChanges = readSwitch(json, "notifyNetworkChanges", true);
    state.notifyConnectionDegraded = readSwitch(json, "notifyConnectionDegraded", true);
    state.notifyTestComplete = readSwitch(json, "notifyTestComplete", false);
    state.runTestOnLaunch = readSwitch(json, "runTestOnLaunch", false);
    state.confirmBeforeOptimization = readSwitch(json, "confirmBeforeOptimization", true);
    state.reduceMotion = readSwitch(json, "reduceMotion", false);
    state.compactLayout = readSwitch(json, "compactLayout", false);
    state.betaFeaturesEnabled = readSwitch(json, "betaFeaturesEnabled", false);
    state.accountLinkPromptDismissed = readSwitch(json, "accountLinkPromptDismissed", false);
    state.closeToTray = readSwitch(json, "closeToTray", true);
    state.closeToTrayDecided = readSwitch(json, "closeToTrayDecided", false);
    if (const auto snapshot = readRecord(json, "cpuPowerSnapshot"))
        state.cpuPowerSnapshot = CpuPowerSnapshot::fromJson(*snapshot);
    state.speedTestMaxConnections = readAllowed(json, "speedTestMaxConnections", allowedSpeedTestMaxConnections, 16);
    state.speedTestDurationSeconds = readAllowed(json, "speedTestDurationSeconds", allowedSpeedTestDurationSeconds, 10);
    state.speedTestAdaptive = readSwitch(json, "speedTestAdaptive", true);
    // Like the insight, a check-up that does not read drops only itself: the next check-up makes it again.
    if (json.contains("lastRarozUzadScan") && !json.at("lastRarozUzadScan").is_null())
        state.lastRarozUzadScan = RarozUzadScanResult::tryFromJson(json.at("lastRarozUzadScan"));
    state.reportBrandName = readOptionalText(json, "reportBrandName");
    state.reportBrandLogoUrl = readOptionalText(json, "reportBrandLogoUrl");
    // An insight that does not read drops only itself: it is the cache of a scan, which the next scan
    // makes again, and must not cost the rest of the state.
    if (const auto insight = readRecord(json, "lastStorageInsight")) {
        try {
            state.lastStorageInsight = StorageInsight::fromJson(*insight);
        } catch (const JsonReadError &) {
            state.lastStorageInsight.reset();
        }
    }
    state.monitoringEnabled = readSwitch(json, "monitoringEnabled", true);
    state.livePingTarget = json::readString(json, "livePingTarget") == QStringLiteral("1.1.1.1")
        ? QStringLiteral("1.1.1.1")
        : QStringLiteral("8.8.8.8");
    state.pendingOptimizationReview = readPendingReview(json);
    state.contributeAnonymousResults = readSwitch(json, "contributeAnonymousResults", true);
    return state;
}

Json AppStateService::encode(const PersistedAppState &state)
{
    Json json;
    json["firstUseWarningAccepted"] = state.firstUseWarningAccepted;
    json["showOnlyChanges"] = state.showOnlyChanges;
    Json ids = Json::array();
    for (const QString &id : state.customSettingIds)
        ids.push_back(json::string(id));
    json["customSettingIds"] = std::move(ids);
    json["gamingModeEnabled"] = state.gamingModeEnabled;
    json["selectedProfile"] = json::string(nameOf(state.selectedProfile));
    // The legacy samples are migrated into the connection history and then dropped, so this is empty
    // once the history has loaded; samples still waiting for that migration are kept, not lost.
    Json legacy = Json::array();
    for (const QuickStatsSample &sample : state.speedHistory)
        legacy.push_back(sample.toJson());
    json["speedHistory"] = std::move(legacy);
    Json timeline = Json::array();
    for (const OperationEvent &event : state.operationTimeline)
        timeline.push_back(event.toJson());
    json["operationTimeline"] = std::move(timeline);
    if (state.lastBenchmark)
        json["lastBenchmark"] = state.lastBenchmark->toJson();
    Json sessions = Json::array();
    for (const Json &report : state.sessionHistory)
        sessions.push_back(report);
    json["sessionHistory"] = std::move(sessions);
    json["autoOptimizeOnGameDetect"] = state.autoOptimizeOnGameDetect;
    json["automaticChangesVersion"] = 1;
    json["autoSuspendProcesses"] = state.autoSuspendProcesses;
    json["autoPowerPlan"] = state.autoPowerPlan;
    json["notifyNetworkChanges"] = state.notifyNetworkChanges;
    json["notifyConnectionDegraded"] = state.notifyConnectionDegraded;
    json["notifyTestComplete"] = state.notifyTestComplete;
    json["runTestOnLaunch"] = state.runTestOnLaunch;
    json["confirmBeforeOptimization"] = state.confirmBeforeOptimization;
    json["reduceMotion"] = state.reduceMotion;
    json["compactLayout"] = state.compactLayout;
    json["betaFeaturesEnabled"] = state.betaFeaturesEnabled;
    json["accountLinkPromptDismissed"] = state.accountLinkPromptDismissed;
    json["closeToTray"] = state.closeToTray;
    json["closeToTrayDecided"] = state.closeToTrayDecided;
    if (state.cpuPowerSnapshot)
        json["cpuPowerSnapshot"] = state.cpuPowerSnapshot->toJson();
    json["speedTestMaxConnections"] = state.speedTestMaxConnections;
    json["speedTestDurationSeconds"] = state.speedTestDurationSeconds;
    json["speedTestAdaptive"] = state.speedTestAdaptive;
    if (state.lastRarozUzadScan)
        json["lastRarozUzadScan"] = state.lastRarozUzadScan->toJson();
    if (state.reportBrandName)
        json["reportBrandName"] = json::string(*state.reportBrandName);
    if (state.reportBrandLogoUrl)
        json["reportBrandLogoUrl"] = json::string(*state.reportBrandLogoUrl);
    if (state.lastStorageInsight)
        json["lastStorageInsight"] = state.lastStorageInsight->toJson();
    json["monitoringEnabled"] = state.monitoringEnabled;
    json["livePingTarget"] = json::string(state.livePingTarget);
    json["pendingOptimizationReview"] = pendingReviewJson(state.pendingOptimizationReview);
    json["contributeAnonymousResults"] = state.contributeAnonymousResults;
    return json;
}

QCoro::Task<void> AppStateService::save(PersistedAppState state)
{
    // Throws StoreError when it is refused, or the file cannot be kept aside or written: then nothing is
    // written over the old file.
    co_await _file.writeOrThrow(json::dump(encode(state), 2));
}

} // namespace lagwarden
