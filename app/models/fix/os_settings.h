#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/json.h"
#include "models/app/persisted_app_state.h"

namespace lagwarden {

// How a system setting stands, or should stand.
enum class SettingState { enable, disable, depends, unknown };
constexpr auto enumNames(SettingState)
{
    return std::to_array<EnumName<SettingState>>({
        { SettingState::enable, "enable" },
        { SettingState::disable, "disable" },
        { SettingState::depends, "depends" },
        { SettingState::unknown, "unknown" },
    });
}

// Lower-cases the text: "enable", "disable" and "depends" name their state, anything else is `unknown`.
SettingState parseSettingState(const QString &text);

// An answer of the OS-settings service that does not have the shape of its format: a required key missing,
// or a key of the wrong kind. The whole answer is then unusable.
class OsSettingsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recommended setting of the OS-settings service. Here the rows only name settings: the change list
// and the assistant's fix labels show `setting` for an id they do not name themselves.
struct SettingRecommendation {
    QString id;
    QString setting; // the display name
    SettingState recommendedState = SettingState::depends;

    // One element of the service's "recommendations". "id", "setting" and "path" must be texts; the other
    // keys take their defaults when absent and must have their kind when present. Throws
    // OsSettingsFormatError.
    static SettingRecommendation fromJson(const Json &json);

    friend bool operator==(const SettingRecommendation &, const SettingRecommendation &) = default;
};

// A group of recommendations the optimizer applies together, by their ids.
struct SettingsProfile {
    ProfileType type = ProfileType::custom;
    QStringList settingIds;

    // One element of the service's "profiles": "id" is compared without regard to case ("gaming",
    // "streaming", "default"; anything else is `custom`). Throws OsSettingsFormatError.
    static SettingsProfile fromJson(const Json &json);

    friend bool operator==(const SettingsProfile &, const SettingsProfile &) = default;
};

// The service's profiles and recommendations, each in the order received.
struct OsSettingsResponse {
    QList<SettingsProfile> profiles;
    QList<SettingRecommendation> recommendations;

    // Absent lists are empty. Throws OsSettingsFormatError for anything but an object of that shape.
    static OsSettingsResponse fromJson(const Json &json);

    friend bool operator==(const OsSettingsResponse &, const OsSettingsResponse &) = default;
};

// One setting as the other platform's optimizer reads it. Nothing detects settings this way here: the
// controller's map of them stays empty.
struct DetectedSetting {
    QString capturedValue = QStringLiteral("MISSING"); // "MISSING" when unreadable
    SettingState state = SettingState::unknown;
    std::optional<QString> targetId;
    bool readable = false;

    friend bool operator==(const DetectedSetting &, const DetectedSetting &) = default;
};

} // namespace lagwarden
