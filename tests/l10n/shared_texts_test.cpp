#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "l10n/generated/app_localizations.h"

namespace lagwarden {
namespace {

// Texts that read the same in all ten catalogs: a translation must not replace them.
TEST(SharedCatalogTexts, StayTheSameInEveryLanguage)
{
    const auto english = lookupAppLocalizations(AppLocale { QStringLiteral("en"), {} });
    using Getter = QString (AppLocalizations::*)() const;
    const std::pair<const char *, Getter> shared[] = {
        { "deskBetaBadge", &AppLocalizations::deskBetaBadge },
        { "deskDeepScan", &AppLocalizations::deskDeepScan },
        { "deskMonitoringToggleLabel", &AppLocalizations::deskMonitoringToggleLabel },
        { "deskMonitoringToggleSubtitle", &AppLocalizations::deskMonitoringToggleSubtitle },
        { "deskRarozUzadProgressHint", &AppLocalizations::deskRarozUzadProgressHint },
        { "speedBufferbloatLabel", &AppLocalizations::speedBufferbloatLabel },
        { "appTitle", &AppLocalizations::appTitle },
        { "boostItemBbr2", &AppLocalizations::boostItemBbr2 },
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
    for (const AppLocale &locale : supportedAppLocales()) {
        const auto catalog = lookupAppLocalizations(locale);
        for (const auto &[key, getter] : shared) {
            SCOPED_TRACE(locale.toString().toStdString() + " " + key);
            EXPECT_EQ(((*catalog).*getter)(), ((*english).*getter)());
        }
        SCOPED_TRACE(locale.toString().toStdString());
        EXPECT_EQ(catalog->deskDiagnosticCheckLine(a, b, c), english->deskDiagnosticCheckLine(a, b, c));
    }
    // The delete prompt names the confirmation word everywhere; Spanish and European Portuguese keep the
    // English sentence.
    for (const char *name : { "es", "pt" }) {
        const auto catalog = lookupAppLocalizations(AppLocale { QString::fromLatin1(name), {} });
        EXPECT_EQ(catalog->accountDeleteConfirmTypePrompt(), english->accountDeleteConfirmTypePrompt()) << name;
    }
    for (const AppLocale &locale : supportedAppLocales())
        EXPECT_TRUE(
            lookupAppLocalizations(locale)->accountDeleteConfirmTypePrompt().contains(QStringLiteral("DELETE")));
}

// "Alle 6 hours" and "Каждые 6 hours": the Watch's sentence took an English interval into its frame. Each
// language now writes the whole sentence, the count and its unit in its own words.
TEST(SharedCatalogTexts, NoSentenceTakesAnEnglishIntervalIntoAnotherLanguage)
{
    for (const AppLocale &locale : supportedAppLocales()) {
        const auto catalog = lookupAppLocalizations(locale);
        SCOPED_TRACE(locale.toString().toStdString());
        const QString interval = catalog->deskIntervalHours(6);
        for (const QString &sentence :
            { catalog->lookoutBodyClean(interval), catalog->lookoutBodyIncidents(interval) }) {
            EXPECT_TRUE(sentence.contains(interval)) << sentence.toStdString();
            if (locale.languageCode != QLatin1String("en")) {
                EXPECT_FALSE(sentence.contains(QLatin1String("hour"))) << sentence.toStdString();
            }
        }
    }
    const auto russian = lookupAppLocalizations(AppLocale { QStringLiteral("ru"), {} });
    EXPECT_EQ(russian->deskIntervalHours(6), QStringLiteral("6 часов"));
    EXPECT_EQ(russian->deskIntervalHours(2), QStringLiteral("2 часа"));
    EXPECT_EQ(russian->deskIntervalHours(1), QStringLiteral("1 час"));
}

} // namespace
} // namespace lagwarden
