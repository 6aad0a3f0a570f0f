#pragma once

#include <QList>
#include <QString>

namespace lagwarden {

// A language code with an optional country code ("pt" with "BR"). Codes are kept as given; comparisons
// that must see through retired codes ("in" for Indonesian) use currentForm().
struct AppLocale {
    QString languageCode;
    QString countryCode; // empty: no country

    // "pt_BR", or just "pt" without a country.
    QString toString() const;
    // The codes with retired ones replaced by their current form: languages "in" -> "id", "iw" -> "he" and
    // the rest of the registry's deprecated subtags; regions "BU" -> "MM", "DD" -> "DE", ...
    AppLocale currentForm() const;

    // A platform or file name: "pt_BR", "pt-BR", "en", "zh-Hans-CN" (the script is skipped). The language
    // is lowered and the country raised; anything after the region is ignored. Empty text gives an empty
    // language.
    static AppLocale fromName(const QString &name);

    friend bool operator==(const AppLocale &, const AppLocale &) = default;
};

// The locales the catalog has, in this order: de, en, es, fr, id, it, pt, pt_BR, ru, tr.
const QList<AppLocale> &supportedAppLocales();

QString currentLanguageCode(const QString &code);
QString currentCountryCode(const QString &code);

} // namespace lagwarden
