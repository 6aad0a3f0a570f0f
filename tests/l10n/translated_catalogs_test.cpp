#include <string>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"

// The German, Spanish and French tables: plural forms chosen by each language's rule, and the names
// that stay the same in every language.
namespace lagwarden {
namespace {

using Plural = QString (AppLocalizations::*)(qint64) const;

struct PluralCase {
    const AppLocalizations &catalog;
    Plural message;
    qint64 count;
    const char *expected;
};

const AppLocalizationsDe german;
const AppLocalizationsEs spanish;
const AppLocalizationsFr french;

TEST(TranslatedCatalogs, PluralFormsFollowTheRuleOfEachLanguage)
{
    const PluralCase cases[] = {
        // German and Spanish put 0 in "other".
        { german, &AppLocalizations::changesChipActive, 0, "0 aktive Änderungen" },
        { german, &AppLocalizations::changesChipActive, 1, "1 aktive Änderung" },
        { german, &AppLocalizations::changesChipActive, 2, "2 aktive Änderungen" },
        { german, &AppLocalizations::changesChipAttention, 0, "Eine Änderung braucht Aufmerksamkeit" },
        { german, &AppLocalizations::changesChipAttention, 1, "1 aktive Änderung, braucht Aufmerksamkeit" },
        { german, &AppLocalizations::changesChipAttention, 21, "21 aktive Änderungen, einige brauchen Aufmerksamkeit" },
        { german, &AppLocalizations::boostItemsWillRun, 0, "Nichts wird geboostet" },
        { german, &AppLocalizations::boostItemsWillRun, 1, "1 Element wird geboostet" },
        { german, &AppLocalizations::boostItemsWillRun, 12345, "12345 Elemente werden geboostet" },
        { german, &AppLocalizations::boostRelaunchForMore, 1, "Als Admin neu starten für 1 weiteres" },
        { german, &AppLocalizations::boostRelaunchForMore, 3, "Als Admin neu starten für 3 weitere" },
        { german, &AppLocalizations::intelDevicesObserved, 0, "0 Geräte beobachtet." },
        { spanish, &AppLocalizations::changesChipActive, 0, "0 cambios activos" },
        { spanish, &AppLocalizations::changesChipActive, 1, "1 cambio activo" },
        { spanish, &AppLocalizations::changesChipActive, 2, "2 cambios activos" },
        { spanish, &AppLocalizations::changesChipAttention, 0, "Un cambio requiere atención" },
        { spanish, &AppLocalizations::changesChipAttention, 1, "1 cambio activo, requiere atención" },
        { spanish, &AppLocalizations::changesChipAttention, 21, "21 cambios activos, algunos requieren atención" },
        { spanish, &AppLocalizations::boostItemsWillRun, 0, "No se aplicará Boost a nada" },
        { spanish, &AppLocalizations::boostItemsWillRun, 1, "Se aplicará Boost a 1 elemento" },
        { spanish, &AppLocalizations::boostItemsWillRun, 1000000, "Se aplicará Boost a 1000000 elementos" },
        { spanish, &AppLocalizations::boostRelaunchForMore, 1, "Reinicia como admin para 1 más" },
        { spanish, &AppLocalizations::intelDevicesObserved, 0, "0 dispositivos observados." },
        // French puts 0 in "one" where the message has no zero form, and 1000000 in "many", which no
        // message carries, so "other" stands in for it.
        { french, &AppLocalizations::changesChipActive, 0, "0 modification active" },
        { french, &AppLocalizations::changesChipActive, 1, "1 modification active" },
        { french, &AppLocalizations::changesChipActive, 2, "2 modifications actives" },
        { french, &AppLocalizations::changesChipAttention, 0, "Une modification demande votre attention" },
        { french, &AppLocalizations::changesChipAttention, 1, "1 modification active, à vérifier" },
        { french, &AppLocalizations::changesChipAttention, 21, "21 modifications actives, certaines à vérifier" },
        { french, &AppLocalizations::boostItemsWillRun, 0, "Rien ne sera boosté" },
        { french, &AppLocalizations::boostItemsWillRun, 1, "1 élément sera boosté" },
        { french, &AppLocalizations::boostItemsWillRun, 1000000, "1000000 éléments seront boostés" },
        { french, &AppLocalizations::boostRelaunchForMore, 0, "Relancer en admin pour 0 de plus" },
        { french, &AppLocalizations::boostRelaunchForMore, 4, "Relancer en admin pour 4 de plus" },
        { french, &AppLocalizations::intelDevicesObserved, 0, "0 appareil observé." },
        { french, &AppLocalizations::careSkippedInUse, 0, "0 écrit récemment" },
        { french, &AppLocalizations::careSkippedInUse, 2, "2 écrits récemment" },
    };
    for (const PluralCase &c : cases) {
        SCOPED_TRACE(c.catalog.localeName().toStdString() + " " + std::to_string(c.count));
        EXPECT_EQ((c.catalog.*c.message)(c.count), QString::fromUtf8(c.expected));
    }
}

TEST(TranslatedCatalogs, FixedTextFollowsTheChosenForm)
{
    EXPECT_TRUE(german.storageSnapshotsExplain(1).startsWith("1 lokaler Snapshot von Time Machine. "));
    EXPECT_TRUE(german.storageSnapshotsExplain(2).startsWith("2 lokale Snapshots von Time Machine. "));
    EXPECT_TRUE(spanish.storageSnapshotsExplain(1).startsWith("1 instantánea local de Time Machine. "));
    EXPECT_TRUE(spanish.storageSnapshotsExplain(2).startsWith("2 instantáneas locales de Time Machine. "));
    EXPECT_TRUE(french.storageSnapshotsExplain(1).startsWith("1 instantané local de Time Machine. "));
    EXPECT_TRUE(french.storageSnapshotsExplain(2).startsWith("2 instantanés locaux de Time Machine. "));
}

TEST(TranslatedCatalogs, KeepTheNamesAndTranslateTheInterval)
{
    const AppLocalizations *const catalogs[] = { &german, &spanish, &french };
    for (const AppLocalizations *catalog : catalogs) {
        SCOPED_TRACE(catalog->localeName().toStdString());
        EXPECT_EQ(catalog->appTitle(), "Lagwarden");
        EXPECT_EQ(catalog->changesSourceBoost(), "Boost");
        EXPECT_EQ(catalog->changesSourceAutoBoost(), "Auto-Boost");
        EXPECT_EQ(catalog->changesSourceAiDoctor(), "DE Vodezu");
        EXPECT_EQ(catalog->changesSourceShaper(), "Shaper");
        EXPECT_EQ(catalog->boostAuto(), "Auto-Boost");
        EXPECT_EQ(catalog->vizAiDoctorTitle(), "DE Vodezu");

        EXPECT_TRUE(catalog->lookoutThresholdsTitle().contains("Lookout"));
        // Placeholders land in the translated template, whatever order the language puts them in.
        const QString seats = catalog->deskSeatsAndRole(1200, catalog->deskSeatsAndRoleSeats(1500), "Admin");
        EXPECT_TRUE(seats.contains("1200") && seats.contains("1500") && seats.contains("Admin"));
        EXPECT_FALSE(seats.contains('{'));
    }
    EXPECT_EQ(german.deskIntervalHours(1), "1 Stunde");
    EXPECT_EQ(german.deskIntervalHours(6), "6 Stunden");
    EXPECT_EQ(spanish.deskIntervalHours(6), "6 horas");
    EXPECT_EQ(french.deskIntervalHours(6), "6 heures");
}

} // namespace
} // namespace lagwarden
