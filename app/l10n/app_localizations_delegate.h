#pragma once

#include <memory>

#include "l10n/app_locale.h"
#include "l10n/generated/app_localizations.h"

namespace lagwarden {

// The catalog's loader for the localization scope of the window. There is one, AppLocalizations::delegate().
class AppLocalizationsDelegate {
public:
    // True when the language, in its current form, is one the catalog has; the country plays no part.
    bool isSupported(const AppLocale &locale) const;
    // The catalog of lookupAppLocalizations, at once: loading never waits and reads no file.
    std::unique_ptr<AppLocalizations> load(const AppLocale &locale) const;
    // A rebuilt window never reloads the catalog of an unchanged locale.
    bool shouldReload(const AppLocalizationsDelegate &previous) const;
};

} // namespace lagwarden
