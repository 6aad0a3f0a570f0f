#include "models/fix/os_settings.h"

#include <gtest/gtest.h>

#include "models/this_pc/cpu_power_snapshot.h"

namespace lagwarden {
namespace {

Json parsed(const char *text)
{
    return Json::parse(text);
}

TEST(OsSettingsResponse, ReadsTheRowsOfTheService)
{
    const OsSettingsResponse response = OsSettingsResponse::fromJson(parsed(R"({
        "profiles": [{"id": "Gaming", "label": "Gaming", "description": "", "settingIds": ["a", "b"]},
                     {"id": "defaults"}, {"id": "default", "settingIds": []}, {"id": "STREAMING"}, {}],
        "recommendations": [
            {"id": "a", "setting": "Nagle", "path": "x", "recommendedState": "Enable", "currentState": "on",
             "why": "w", "guideHref": null, "supported": 3},
            {"id": "b", "setting": "RSS", "path": "y", "recommendedState": "on"},
            {"id": "c", "setting": "ECN", "path": "z", "guideHref": "/g"}]})"));
    const QList<SettingsProfile> profiles {
        { ProfileType::gaming, { QStringLiteral("a"), QStringLiteral("b") } },
        { ProfileType::custom, {} }, // only "default" names the defaults
        { ProfileType::defaults, {} },
        { ProfileType::streaming, {} },
        { ProfileType::custom, {} },
    };
    EXPECT_EQ(response.profiles, profiles);
    const QList<SettingRecommendation> rows {
        { QStringLiteral("a"), QStringLiteral("Nagle"), SettingState::enable },
        { QStringLiteral("b"), QStringLiteral("RSS"), SettingState::unknown },
        { QStringLiteral("c"), QStringLiteral("ECN"), SettingState::depends },
    };
    EXPECT_EQ(response.recommendations, rows);
    EXPECT_EQ(OsSettingsResponse::fromJson(parsed("{}")), OsSettingsResponse {});
}

TEST(OsSettingsResponse, AWronglyTypedKeyFailsTheWholeAnswer)
{
    const char *const bodies[] = {
        "[]",
        R"({"profiles": {}})",
        R"({"recommendations": "none"})",
        R"({"profiles": [3]})",
        R"({"profiles": [{"settingIds": ["a", 2]}]})",
        R"({"profiles": [{"settingIds": "a"}]})",
        R"({"profiles": [{"id": 1}]})",
        R"({"profiles": [{"label": null}]})",
        R"({"profiles": [{"description": false}]})",
        R"({"recommendations": [{"setting": "s", "path": "p"}]})",
        R"({"recommendations": [{"id": "a", "path": "p"}]})",
        R"({"recommendations": [{"id": "a", "setting": "s"}]})",
        R"({"recommendations": [{"id": "a", "setting": "s", "path": 1}]})",
        R"({"recommendations": [{"id": "a", "setting": "s", "path": "p", "recommendedState": 1}]})",
        R"({"recommendations": [{"id": "a", "setting": "s", "path": "p", "currentState": true}]})",
        R"({"recommendations": [{"id": "a", "setting": "s", "path": "p", "why": []}]})",
        R"({"recommendations": [{"id": "a", "setting": "s", "path": "p", "guideHref": 5}]})",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_THROW(OsSettingsResponse::fromJson(parsed(body)), OsSettingsFormatError);
    }
}

TEST(SettingState, ReadsTheThreeNamesInAnyCase)
{
    const std::pair<const char *, SettingState> cases[] = {
        { "enable", SettingState::enable },
        { "ENABLE", SettingState::enable },
        { "Disable", SettingState::disable },
        { "depends", SettingState::depends },
        { "on", SettingState::unknown },
        { "", SettingState::unknown },
        { "enabled", SettingState::unknown },
    };
    for (const auto &[text, state] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseSettingState(QString::fromLatin1(text)), state);
    }
}

TEST(CpuPowerSnapshot, KeepsOnlyWholeNumbers)
{
    struct Case {
        const char *json;
        std::vector<std::pair<QString, qint64>> values;
    };
    const Case cases[] = {
        { R"({"values": {"a": 1, "b": "2", "c": 3.5, "d": -4, "e": null}})",
            { { QStringLiteral("a"), 1 }, { QStringLiteral("d"), -4 } } },
        { R"({"values": {"z": 2, "a": 1}})", { { QStringLiteral("z"), 2 }, { QStringLiteral("a"), 1 } } },
        { R"({"values": []})", {} },
        { R"({"values": 3})", {} },
        { "{}", {} },
        { "[1]", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const CpuPowerSnapshot snapshot = CpuPowerSnapshot::fromJson(parsed(c.json));
        EXPECT_EQ(snapshot.values, c.values);
        EXPECT_EQ(snapshot.isEmpty(), c.values.empty());
    }
    const CpuPowerSnapshot snapshot { { { QStringLiteral("max"), 100 }, { QStringLiteral("min"), 5 } } };
    EXPECT_EQ(json::dump(snapshot.toJson()), QByteArray(R"({"values":{"max":100,"min":5}})"));
    EXPECT_EQ(CpuPowerSnapshot::fromJson(snapshot.toJson()), snapshot);
}

} // namespace
} // namespace lagwarden
