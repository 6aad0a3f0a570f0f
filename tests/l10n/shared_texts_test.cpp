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
        { "deskStorageDeepScanLabel", &AppLocalizations::deskStorageDeepScanLabel },
        { "deskStorageQuickScanLabel", &AppLocalizations::deskStorageQuickScanLabel },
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
        EXPECT_EQ(catalog->deskStorageScanSummary(a, b), english->deskStorageScanSummary(a, b));
        for (qint64 hours : { 1, 6 })
            EXPECT_EQ(catalog->deskIntervalHours(hours), english->deskIntervalHours(hours));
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

} // namespace
} // namespace lagwarden
