#include "models/account/app_preferences.h"

#include <algorithm>

#include "models/app/persisted_app_state.h"

namespace lagwarden {

namespace {

// Only the JSON literal that differs from the default changes a switch.
bool readSwitch(const Json &json, const char *key, bool defaultValue)
{
    const auto value = json::readBool(json, key);
    return value.value_or(defaultValue);
}

} // namespace

int AppPreferences::_allowedInt(const Json &json, const char *key, const int (&allowed)[6], int defaultValue)
{
    const auto value = json::readInt(json, key);
    if (value && std::find(std::begin(allowed), std::end(allowed), *value) != std::end(allowed))
        return int(*value);
    return defaultValue;
}

Json AppPreferences::toJson() const
{
    return Json {
        { "selectedProfile", json::string(selectedProfile) },
        { "showOnlyChanges", showOnlyChanges },
        { "autoOptimizeOnGameDetect", autoOptimizeOnGameDetect },
        { "autoSuspendProcesses", autoSuspendProcesses },
        { "autoPowerPlan", autoPowerPlan },
        { "telemetryEnabled", telemetryEnabled },
        { "contributeAnonymousResults", contributeAnonymousResults },
        { "notifyNetworkChanges", notifyNetworkChanges },
        { "notifyConnectionDegraded", notifyConnectionDegraded },
        { "notifyTestComplete", notifyTestComplete },
        { "runTestOnLaunch", runTestOnLaunch },
        { "confirmBeforeOptimization", confirmBeforeOptimization },
        { "reduceMotion", reduceMotion },
        { "compactLayout", compactLayout },
        { "speedTestMaxConnections", speedTestMaxConnections },
        { "speedTestDurationSeconds", speedTestDurationSeconds },
        { "speedTestAdaptive", speedTestAdaptive },
    };
}

AppPreferences AppPreferences::fromJson(const Json &json)
{
    const AppPreferences defaults;
    AppPreferences preferences;
    const QString profile = json::readString(json, "selectedProfile").value_or(QString());
    if (profile == u"streaming" || profile == u"defaults" || profile == u"custom")
        preferences.selectedProfile = profile;
    preferences.showOnlyChanges = readSwitch(json, "showOnlyChanges", defaults.showOnlyChanges);
    preferences.autoOptimizeOnGameDetect
        = readSwitch(json, "autoOptimizeOnGameDetect", defaults.autoOptimizeOnGameDetect);
    preferences.autoSuspendProcesses = readSwitch(json, "autoSuspendProcesses", defaults.autoSuspendProcesses);
    preferences.autoPowerPlan = readSwitch(json, "autoPowerPlan", defaults.autoPowerPlan);
    preferences.telemetryEnabled = readSwitch(json, "telemetryEnabled", defaults.telemetryEnabled);
    preferences.contributeAnonymousResults
        = readSwitch(json, "contributeAnonymousResults", defaults.contributeAnonymousResults);
    preferences.notifyNetworkChanges = readSwitch(json, "notifyNetworkChanges", defaults.notifyNetworkChanges);
    preferences.notifyConnectionDegraded
        = readSwitch(json, "notifyConnectionDegraded", defaults.notifyConnectionDegraded);
    preferences.notifyTestComplete = readSwitch(json, "notifyTestComplete", defaults.notifyTestComplete);
    preferences.runTestOnLaunch = readSwitch(json, "runTestOnLaunch", defaults.runTestOnLaunch);
    preferences.confirmBeforeOptimization
        = readSwitch(json, "confirmBeforeOptimization", defaults.confirmBeforeOptimization);
    preferences.reduceMotion = readSwitch(json, "reduceMotion", defaults.reduceMotion);
    preferences.compactLayout = readSwitch(json, "compactLayout", defaults.compactLayout);
    preferences.speedTestMaxConnections = _allowedInt(
        json, "speedTestMaxConnections", allowedSpeedTestMaxConnections, defaults.speedTestMaxConnections);
    preferences.speedTestDurationSeconds = _allowedInt(
        json, "speedTestDurationSeconds", allowedSpeedTestDurationSeconds, defaults.speedTestDurationSeconds);
    preferences.speedTestAdaptive = readSwitch(json, "speedTestAdaptive", defaults.speedTestAdaptive);
    return preferences;
}

std::optional<ProfileSettingsResult> ProfileSettingsResult::fromJson(const Json &json)
{
    const Json *settings = json::readObject(json, "settings");
    if (!settings)
        return std::nullopt;
    ProfileSettingsResult result;
    result.settings = AppPreferences::fromJson(*settings);
    result.exists = json::readBool(json, "exists").value_or(false);
    if (const auto updatedAt = json::readString(json, "updatedAt"))
        result.updatedAt = parseIsoInstant(*updatedAt);
    return result;
}

Json profileSettingsBody(const AppPreferences &preferences)
{
    return Json { { "settings", preferences.toJson() } };
}

} // namespace lagwarden
