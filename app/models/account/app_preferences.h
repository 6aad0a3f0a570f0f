#pragma once

#include <optional>

#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// The settings that follow the user's account from one installation to another. The controller builds
// one from its own fields whenever it sends them, and takes the account's one over once per link. The
// JSON object has the fields' keys in the fields' order.
struct AppPreferences {
    QString selectedProfile = QStringLiteral("gaming"); // a profile name: gaming, streaming, defaults, custom
    bool showOnlyChanges = false;
    bool autoOptimizeOnGameDetect = false;
    bool autoSuspendProcesses = false;
    bool autoPowerPlan = false;
    bool telemetryEnabled = false;
    bool contributeAnonymousResults = true;
    bool notifyNetworkChanges = true;
    bool notifyConnectionDegraded = true;
    bool notifyTestComplete = false;
    bool runTestOnLaunch = false;
    bool confirmBeforeOptimization = true;
    bool reduceMotion = false;
    bool compactLayout = false;
    int speedTestMaxConnections = 16;
    int speedTestDurationSeconds = 10;
    bool speedTestAdaptive = true;

    Json toJson() const;
    // Never fails: a field that is missing, of another type or not an allowed value takes its default
    // above, and a switch changes from its default only for the opposite JSON literal. A profile other
    // than "streaming", "defaults" or "custom" (in that case) is "gaming".
    static AppPreferences fromJson(const Json &json);

    friend bool operator==(const AppPreferences &, const AppPreferences &) = default;

private:
    // An integer (24.0 is a real, not a count) that is one of `allowed`; otherwise `defaultValue`.
    static int _allowedInt(const Json &json, const char *key, const int (&allowed)[6], int defaultValue);
};

// The account's stored preferences, as the profile-settings service answers a read or a save.
struct ProfileSettingsResult {
    AppPreferences settings;
    bool exists = false;
    std::optional<Instant> updatedAt;

    // The answer {"settings": object, "exists": Boolean, "updatedAt": ISO-8601 text}: nothing unless it
    // is an object holding a "settings" object; `exists` only for the literal true, `updatedAt` only
    // when it parses.
    static std::optional<ProfileSettingsResult> fromJson(const Json &json);

    friend bool operator==(const ProfileSettingsResult &, const ProfileSettingsResult &) = default;
};

// The body of a save: {"settings": the preferences' JSON}.
Json profileSettingsBody(const AppPreferences &preferences);

} // namespace lagwarden
