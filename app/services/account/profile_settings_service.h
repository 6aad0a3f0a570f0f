#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "models/account/app_preferences.h"

namespace lagwarden {

// The account's copy of the portable preferences ("/api/account/settings" of the service). Made by the
// entry point and handed to the controller, which reads it once per account link and saves to it after
// every local change of a preference. Neither operation fails: a failed request, a status other than 200
// or an unreadable answer gives nothing.
class ProfileSettingsService {
public:
    virtual ~ProfileSettingsService() = default;

    // Empty when the build has no service address: nothing can be exchanged.
    virtual QString baseUrl() const = 0;
    virtual QCoro::Task<std::optional<ProfileSettingsResult>> load() = 0;
    // Sends {"settings": the preferences' JSON}; the answer has the shape of load's.
    virtual QCoro::Task<std::optional<ProfileSettingsResult>> save(AppPreferences preferences) = 0;
};

} // namespace lagwarden
