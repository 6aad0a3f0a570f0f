#include "models/account/app_preferences.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

AppPreferences with(void (*change)(AppPreferences &))
{
    AppPreferences preferences;
    change(preferences);
    return preferences;
}

TEST(AppPreferencesJson, ReadsEachFieldByItsOwnRule)
{
    struct Case {
        const char *json;
        AppPreferences expected;
    };
    const Case cases[] = {
        // Missing keys: the defaults, with telemetry off and the "false only for false" switches on.
        { "{}", AppPreferences {} },
        { "[]", AppPreferences {} },
        { "null", AppPreferences {} },
        { R"("streaming")", AppPreferences {} },
        // The profile is taken only by its exact name.
        { R"({"selectedProfile":"streaming"})", with([](AppPreferences &p) { p.selectedProfile = "streaming"; }) },
        { R"({"selectedProfile":"defaults"})", with([](AppPreferences &p) { p.selectedProfile = "defaults"; }) },
        { R"({"selectedProfile":"custom"})", with([](AppPreferences &p) { p.selectedProfile = "custom"; }) },
        { R"({"selectedProfile":"Streaming"})", AppPreferences {} },
        { R"({"selectedProfile":"default"})", AppPreferences {} },
        { R"({"selectedProfile":"turbo"})", AppPreferences {} },
        { R"({"selectedProfile":2})", AppPreferences {} },
        // Allowed integers only: 24.0 is a real, 20 is not offered, text is not a number.
        { R"({"speedTestMaxConnections":24})", with([](AppPreferences &p) { p.speedTestMaxConnections = 24; }) },
        { R"({"speedTestMaxConnections":4})", with([](AppPreferences &p) { p.speedTestMaxConnections = 4; }) },
        { R"({"speedTestMaxConnections":24.0})", AppPreferences {} },
        { R"({"speedTestMaxConnections":20})", AppPreferences {} },
        { R"({"speedTestMaxConnections":"24"})", AppPreferences {} },
        { R"({"speedTestMaxConnections":-16})", AppPreferences {} },
        { R"({"speedTestMaxConnections":true})", AppPreferences {} },
        { R"({"speedTestMaxConnections":4294967312})", AppPreferences {} }, // 2^32 + 16 must not wrap to 16
        { R"({"speedTestDurationSeconds":8})", with([](AppPreferences &p) { p.speedTestDurationSeconds = 8; }) },
        { R"({"speedTestDurationSeconds":30})", with([](AppPreferences &p) { p.speedTestDurationSeconds = 30; }) },
        { R"({"speedTestDurationSeconds":8.5})", AppPreferences {} },
        { R"({"speedTestDurationSeconds":12})", AppPreferences {} },
        { R"({"speedTestDurationSeconds":null})", AppPreferences {} },
        // Switches change only for the opposite literal.
        { R"({"telemetryEnabled":true})", with([](AppPreferences &p) { p.telemetryEnabled = true; }) },
        { R"({"telemetryEnabled":"true"})", AppPreferences {} },
        { R"({"telemetryEnabled":1})", AppPreferences {} },
        { R"({"contributeAnonymousResults":false})",
            with([](AppPreferences &p) { p.contributeAnonymousResults = false; }) },
        { R"({"contributeAnonymousResults":"false"})", AppPreferences {} },
        { R"({"contributeAnonymousResults":0})", AppPreferences {} },
        { R"({"contributeAnonymousResults":null})", AppPreferences {} },
        { R"({"speedTestAdaptive":false,"notifyNetworkChanges":false,"notifyConnectionDegraded":false,
             "confirmBeforeOptimization":false})",
            with([](AppPreferences &p) {
                p.speedTestAdaptive = p.notifyNetworkChanges = p.notifyConnectionDegraded = p.confirmBeforeOptimization
                    = false;
            }) },
        { R"({"showOnlyChanges":true,"autoOptimizeOnGameDetect":true,"autoSuspendProcesses":true,
             "autoPowerPlan":true,"notifyTestComplete":true,"runTestOnLaunch":true,"reduceMotion":true,
             "compactLayout":true})",
            with([](AppPreferences &p) {
                p.showOnlyChanges = p.autoOptimizeOnGameDetect = p.autoSuspendProcesses = p.autoPowerPlan
                    = p.notifyTestComplete = p.runTestOnLaunch = p.reduceMotion = p.compactLayout = true;
            }) },
        // One bad field does not spoil the others.
        { R"({"compactLayout":true,"speedTestMaxConnections":"many","selectedProfile":"custom"})",
            with([](AppPreferences &p) {
                p.compactLayout = true;
                p.selectedProfile = "custom";
            }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto json = json::parse(QByteArray(c.json));
        ASSERT_TRUE(json);
        EXPECT_EQ(AppPreferences::fromJson(*json), c.expected);
    }
}

TEST(AppPreferencesJson, WritesTheSeventeenKeysInOrderAndReadsThemBack)
{
    AppPreferences preferences;
    preferences.selectedProfile = "streaming";
    preferences.autoPowerPlan = true;
    preferences.telemetryEnabled = true;
    preferences.notifyNetworkChanges = false;
    preferences.speedTestMaxConnections = 32;
    preferences.speedTestDurationSeconds = 5;
    preferences.speedTestAdaptive = false;
    EXPECT_EQ(json::dump(preferences.toJson()),
        R"({"selectedProfile":"streaming","showOnlyChanges":false,"autoOptimizeOnGameDetect":false,)"
        R"("autoSuspendProcesses":false,"autoPowerPlan":true,"telemetryEnabled":true,)"
        R"("contributeAnonymousResults":true,"notifyNetworkChanges":false,"notifyConnectionDegraded":true,)"
        R"("notifyTestComplete":false,"runTestOnLaunch":false,"confirmBeforeOptimization":true,)"
        R"("reduceMotion":false,"compactLayout":false,"speedTestMaxConnections":32,)"
        R"("speedTestDurationSeconds":5,"speedTestAdaptive":false})");
    EXPECT_EQ(AppPreferences::fromJson(preferences.toJson()), preferences);
    EXPECT_EQ(json::dump(profileSettingsBody(preferences)), "{\"settings\":" + json::dump(preferences.toJson()) + "}");
}

TEST(ProfileSettingsResultJson, ReadsTheAccountsAnswer)
{
    struct Case {
        const char *json;
        std::optional<ProfileSettingsResult> expected;
    };
    const Instant updated = *parseIsoInstant("2026-01-02T03:04:05.678Z");
    const AppPreferences compact = with([](AppPreferences &p) { p.compactLayout = true; });
    const Case cases[] = {
        { R"({"settings":{"compactLayout":true},"exists":true,"updatedAt":"2026-01-02T03:04:05.678Z"})",
            ProfileSettingsResult { compact, true, updated } },
        { R"({"settings":{},"exists":"true","updatedAt":"yesterday"})",
            ProfileSettingsResult { {}, false, std::nullopt } },
        { R"({"settings":{},"exists":1,"updatedAt":12})", ProfileSettingsResult { {}, false, std::nullopt } },
        { R"({"settings":{}})", ProfileSettingsResult { {}, false, std::nullopt } },
        { R"({"settings":null,"exists":true})", std::nullopt },
        { R"({"settings":[],"exists":true})", std::nullopt },
        { R"({"exists":false})", std::nullopt },
        { R"([{"settings":{}}])", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ProfileSettingsResult::fromJson(*json::parse(QByteArray(c.json))), c.expected);
    }
}

} // namespace
} // namespace lagwarden
