#pragma once

#include <functional>
#include <memory>

#include "services/settings/admin_launch_preference_store.h"
#include "services/settings/launch_at_login_preference_store.h"
#include "services/settings/launch_at_login_service.h"
#include "services/settings/machine_consent_store.h"

namespace lagwarden {

class AppStateFile;
class AppTelemetryService;
class Clock;
class ProfileSettingsService;

// The preferences' and consents' slice of the composed services.
struct PreferencesServices {
    // The clock of the exchange's times; set by composeAppServices.
    const Clock *clock = nullptr;
    // Set by the composer after the services. The telemetry service keeps the telemetry switch ("telemetry-
    // preference.json"); none: the switch stays as it is and nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // The account's copy of the portable preferences; none: nothing is exchanged.
    ProfileSettingsService *profileSettings = nullptr;
    std::unique_ptr<LaunchAtLoginService> launchAtLogin;
    std::unique_ptr<FileLaunchAtLoginPreferenceStore> launchAtLoginStore;
    std::unique_ptr<FileMachineConsentStore> systemEventLogConsentStore;
    std::unique_ptr<FileMachineConsentStore> networkStackStatusConsentStore;
    std::unique_ptr<FileAdminLaunchPreferenceStore> adminLaunchStore;
    // "app-state.json", which keeps every preference but the telemetry switch; none: the defaults, unsaved.
    std::shared_ptr<AppStateFile> stateFile;
    // Whether an account is linked (AccountServices::linkedReader), set by the composer; none: never.
    std::function<bool()> isAccountLinked;
};

} // namespace lagwarden
