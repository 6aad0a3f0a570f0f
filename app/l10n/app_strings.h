#pragma once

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

// For code without a screen (menu-bar status, notifications, service messages): a new catalog for the
// chosen language, or, when the user follows the system, for the platform's preferred locales. Reads the
// process's language preference and the platform's list at every call.
AppLocalizations appStringsForSystemLocale();
// The same rule with its inputs given: the chosen locale alone when there is one, else the platform list.
AppLocalizations appStringsFor(const std::optional<AppLocale> &chosen, const QList<AppLocale> &platformLocales);

// The platform's preferred locales, in its order.
QList<AppLocale> platformPreferredLocales();

} // namespace lagwarden
