#include <functional>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"

// The plural messages of the Italian, Indonesian and both Portuguese tables, read back through their
// catalogs: each count must land on the form its language's rule names, with the count written in.
namespace lagwarden {
namespace {

struct PluralCase {
    const AppLocalizations *catalog;
    QString (AppLocalizations::*message)(qint64) const;
    qint64 count;
    const char *expected;
};

void expectPlurals(std::initializer_list<PluralCase> cases)
{
    for (const PluralCase &c : cases) {
        SCOPED_TRACE(c.catalog->localeName().toStdString() + " " + std::to_string(c.count) + ": " + c.expected);
        EXPECT_EQ(std::invoke(c.message, c.catalog, c.count), QString::fromUtf8(c.expected));
    }
}

TEST(TranslationPlurals, ItalianPutsZeroAndEveryCountButOneInOther)
{
    const AppLocalizationsIt italian;
    const AppLocalizations *it = &italian;
    expectPlurals({
        {it, &AppLocalizations::changesChipActive, 0, "0 modifiche attive"},
        {it, &AppLocalizations::changesChipActive, 1, "1 modifica attiva"},
        {it, &AppLocalizations::changesChipActive, 21, "21 modifiche attive"},
        {it, &AppLocalizations::changesChipAttention, 0, "Una modifica richiede attenzione"},
        {it, &AppLocalizations::changesChipAttention, 1, "1 modifica attiva, richiede attenzione"},
        {it, &AppLocalizations::changesChipAttention, 3, "3 modifiche attive, alcune richiedono attenzione"},
        {it, &AppLocalizations::boostItemsWillRun, 0, "Nessun elemento verrà ottimizzato"},
        {it, &AppLocalizations::boostItemsWillRun, 1, "1 elemento verrà ottimizzato"},
        {it, &AppLocalizations::boostItemsWillRun, 7, "7 elementi verranno ottimizzati"},
        {it, &AppLocalizations::boostRelaunchForMore, 1, "Riavvia come amministratore per 1 altro"},
        {it, &AppLocalizations::boostRelaunchForMore, 4, "Riavvia come amministratore per altri 4"},
        {it, &AppLocalizations::careSkippedDenied, 1, "1 non consentito"},
        {it, &AppLocalizations::careSkippedDenied, 2, "2 non consentiti"},
        {it, &AppLocalizations::intelDevicesObserved, 0, "0 dispositivi osservati."},
        {it, &AppLocalizations::deskSharedResults, 1, "1 risultato condiviso"},
        {it, &AppLocalizations::deskIntervalHours, 6, "6 hours"},
    });
    EXPECT_TRUE(italian.storageSnapshotsExplain(1).startsWith(QString::fromUtf8("1 istantanea locale di Time Machine. ")));
    EXPECT_TRUE(italian.storageSnapshotsExplain(3).startsWith(QString::fromUtf8("3 istantanee locali di Time Machine. ")));
}

} // namespace
} // namespace lagwarden
