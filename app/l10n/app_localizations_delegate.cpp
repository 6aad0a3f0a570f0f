#include "l10n/app_localizations_delegate.h"

namespace lagwarden {

bool AppLocalizationsDelegate::isSupported(const AppLocale &locale) const
{
    const QString language = currentLanguageCode(locale.languageCode);
    for (const AppLocale &supported : supportedAppLocales())
        if (supported.languageCode == language)
            return true;
    return false;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const AppLocale &locale) const
{
    return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate &) const
{
    return false;
}

const AppLocalizationsDelegate &AppLocalizations::delegate()
{
    static const AppLocalizationsDelegate instance;
    return instance;
}

} // namespace lagwarden
