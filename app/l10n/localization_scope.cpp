#include "l10n/localization_scope.h"

#include "l10n/app_localizations_delegate.h"

namespace lagwarden {

LocalizationScope::LocalizationScope(QObject *parent)
    : QObject(parent)
{
}

LocalizationScope::~LocalizationScope() = default;

void LocalizationScope::setLocale(const AppLocale &locale)
{
    const AppLocalizationsDelegate &delegate = AppLocalizations::delegate();
    if (_locale == locale && !delegate.shouldReload(delegate))
        return;
    _locale = locale;
    _catalog = delegate.isSupported(locale) ? delegate.load(locale) : nullptr;
    emit changed();
}

} // namespace lagwarden
