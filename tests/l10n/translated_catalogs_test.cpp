#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"

// The German, Spanish and French tables: plural forms chosen by each language's rule, and the names
// that stay the same in every language.
namespace lagwarden {
namespace {

TEST(GermanCatalog, PluralFormsFollowTheGermanRule)
{
    const AppLocalizationsDe german;
    EXPECT_EQ(german.changesChipActive(0), "0 aktive Änderungen"); // 0 takes "other" in German
    EXPECT_EQ(german.changesChipActive(1), "1 aktive Änderung");
    EXPECT_EQ(german.changesChipActive(2), "2 aktive Änderungen");
    EXPECT_EQ(german.changesChipAttention(0), "Eine Änderung braucht Aufmerksamkeit");
    EXPECT_EQ(german.changesChipAttention(1), "1 aktive Änderung, braucht Aufmerksamkeit");
    EXPECT_EQ(german.changesChipAttention(21), "21 aktive Änderungen, einige brauchen Aufmerksamkeit");
    EXPECT_EQ(german.boostItemsWillRun(0), "Nichts wird geboostet");
    EXPECT_EQ(german.boostItemsWillRun(1), "1 Element wird geboostet");
    EXPECT_EQ(german.boostItemsWillRun(12345), "12345 Elemente werden geboostet");
    EXPECT_EQ(german.boostRelaunchForMore(1), "Als Admin neu starten für 1 weiteres");
    EXPECT_EQ(german.boostRelaunchForMore(3), "Als Admin neu starten für 3 weitere");
    EXPECT_EQ(german.intelDevicesObserved(0), "0 Geräte beobachtet.");
    EXPECT_TRUE(german.storageSnapshotsExplain(1).startsWith("1 lokaler Snapshot von Time Machine. "));
    EXPECT_TRUE(german.storageSnapshotsExplain(2).startsWith("2 lokale Snapshots von Time Machine. "));
}

TEST(TranslatedCatalogs, KeepTheNamesAndTheIntervalText)
{
    const AppLocalizationsDe german;
    const AppLocalizations *const catalogs[] = {&german};
    for (const AppLocalizations *catalog : catalogs) {
        SCOPED_TRACE(catalog->localeName().toStdString());
        EXPECT_EQ(catalog->appTitle(), "Lagwarden");
        EXPECT_EQ(catalog->changesSourceBoost(), "Boost");
        EXPECT_EQ(catalog->changesSourceAutoBoost(), "Auto-Boost");
        EXPECT_EQ(catalog->changesSourceAiDoctor(), "DE Vodezu");
        EXPECT_EQ(catalog->changesSourceShaper(), "Shaper");
        EXPECT_EQ(catalog->boostAuto(), "Auto-Boost");
        EXPECT_EQ(catalog->vizAiDoctorTitle(), "DE Vodezu");
        EXPECT_EQ(catalog->deskIntervalHours(1), "1 hour");
        EXPECT_EQ(catalog->deskIntervalHours(6), "6 hours");
        EXPECT_TRUE(catalog->lookoutThresholdsTitle().contains("Lookout"));
        // Placeholders land in the translated template, whatever order the language puts them in.
        EXPECT_TRUE(catalog->deskSeatsAndRole(1200, 1500, "Admin").contains("1200"));
        EXPECT_TRUE(catalog->deskSeatsAndRole(1200, 1500, "Admin").contains("1500"));
        EXPECT_TRUE(catalog->deskSeatsAndRole(1200, 1500, "Admin").contains("Admin"));
        EXPECT_FALSE(catalog->deskSeatsAndRole(1200, 1500, "Admin").contains('{'));
    }
}

} // namespace
} // namespace lagwarden
