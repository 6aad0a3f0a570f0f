#include "l10n/app_strings.h"

#include <QLocale>
#include <QObject>

#include "l10n/localization_scope.h"

namespace lagwarden {

AppLocale resolveAppLocale(const QList<AppLocale> &preferred, const QList<AppLocale> &supported)
{
    for (const AppLocale &wanted : preferred) {
        const AppLocale current = wanted.currentForm();
        for (const AppLocale &candidate : supported)
            if (candidate.currentForm() == current)
                return candidate;
        for (const AppLocale &candidate : supported)
            if (currentLanguageCode(candidate.languageCode) == current.languageCode)
                return candidate;
    }
    return AppLocale { QStringLiteral("en"), {} };
}

AppLocalizations appStrings(const QObject *context)
{
    for (const QObject *object = context; object; object = object->parent()) {
        const auto *scope = object->findChild<const LocalizationScope *>(QString(), Qt::FindDirectChildrenOnly);
        if (scope && scope->catalog())
            return *scope->catalog();
    }
    return AppLocalizationsEn();
}

AppLocalizations appStringsFor(const std::optional<AppLocale> &chosen, const QList<AppLocale> &platformLocales)
{
    const QList<AppLocale> preferred = chosen ? QList<AppLocale> { *chosen } : platformLocales;
    // The resolution picks from the supported list only, so the lookup cannot refuse it.
    return *lookupAppLocalizations(resolveAppLocale(preferred, supportedAppLocales()));
}

AppCatalog::AppCatalog(ChosenLocale chosenLocale, PlatformLocales platformLocales)
    : _chosenLocale(std::move(chosenLocale))
    , _platformLocales(std::move(platformLocales))
{
}

AppLocalizations AppCatalog::appStringsForSystemLocale() const
{
    return appStringsFor(_chosenLocale(), _platformLocales());
}

QList<AppLocale> platformPreferredLocales()
{
    QList<AppLocale> locales;
    for (const QString &name : QLocale::system().uiLanguages())
        locales.append(AppLocale::fromName(name));
    return locales;
}

} // namespace lagwarden
