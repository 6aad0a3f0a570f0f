#pragma once

#include <functional>
#include <optional>

#include <QList>

#include "l10n/app_locale.h"
#include "l10n/generated/app_localizations.h"

class QObject;

namespace lagwarden {

// The supported locale for a list of preferred ones: for each preferred locale in order, the first
// supported one with the same language and country, else the first with the same language; English when
// none matches. Codes are compared in their current form ("in" is "id"); a missing country equals only a
// missing country. So en_GB then de gives en, and pt_PT gives pt.
AppLocale resolveAppLocale(const QList<AppLocale> &preferred, const QList<AppLocale> &supported);

// The catalog of the localization scope above `context` (the context itself or an ancestor holding a
// LocalizationScope), or a new English catalog when none is in reach.
AppLocalizations appStrings(const QObject *context);

// The catalog of code without a screen: the menu-bar status, notifications, capability labels and service
// messages. The entry point makes one over the user's language preference and hands it to whatever makes
// such texts; a copy answers as the original does.
class AppCatalog {
public:
    // The user's choice at this moment; none while following the system.
    using ChosenLocale = std::function<std::optional<AppLocale>()>;
    // The system's preferred locales at this moment, in its order.
    using PlatformLocales = std::function<QList<AppLocale>()>;

    AppCatalog(ChosenLocale chosenLocale, PlatformLocales platformLocales);

    // A new catalog for the chosen language, or, when the user follows the system, for the system's
    // preferred locales; both are asked at every call, so the texts follow a change of either at once.
    AppLocalizations appStringsForSystemLocale() const;

private:
    ChosenLocale _chosenLocale;
    PlatformLocales _platformLocales;
};

// The rule of AppCatalog with its inputs given: the chosen locale alone when there is one, else the platform
// list.
AppLocalizations appStringsFor(const std::optional<AppLocale> &chosen, const QList<AppLocale> &platformLocales);

// The platform's preferred locales, in its order.
QList<AppLocale> platformPreferredLocales();

} // namespace lagwarden
