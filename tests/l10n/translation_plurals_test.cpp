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
        { it, &AppLocalizations::changesChipActive, 0, "0 modifiche attive" },
        { it, &AppLocalizations::changesChipActive, 1, "1 modifica attiva" },
        { it, &AppLocalizations::changesChipActive, 21, "21 modifiche attive" },
        { it, &AppLocalizations::changesChipAttention, 0, "Una modifica richiede attenzione" },
        { it, &AppLocalizations::changesChipAttention, 1, "1 modifica attiva, richiede attenzione" },
        { it, &AppLocalizations::changesChipAttention, 3, "3 modifiche attive, alcune richiedono attenzione" },
        { it, &AppLocalizations::boostItemsWillRun, 0, "Nessun elemento verrà ottimizzato" },
        { it, &AppLocalizations::boostItemsWillRun, 1, "1 elemento verrà ottimizzato" },
        { it, &AppLocalizations::boostItemsWillRun, 7, "7 elementi verranno ottimizzati" },
        { it, &AppLocalizations::boostRelaunchForMore, 1, "Riavvia come amministratore per 1 altro" },
        { it, &AppLocalizations::boostRelaunchForMore, 4, "Riavvia come amministratore per altri 4" },
        { it, &AppLocalizations::careSkippedDenied, 1, "1 non consentito" },
        { it, &AppLocalizations::careSkippedDenied, 2, "2 non consentiti" },
        { it, &AppLocalizations::intelDevicesObserved, 0, "0 dispositivi osservati." },
        { it, &AppLocalizations::deskSharedResults, 1, "1 risultato condiviso" },
        { it, &AppLocalizations::deskIntervalHours, 6, "6 ore" },
    });
    EXPECT_TRUE(
        italian.storageSnapshotsExplain(1).startsWith(QString::fromUtf8("1 istantanea locale di Time Machine. ")));
    EXPECT_TRUE(
        italian.storageSnapshotsExplain(3).startsWith(QString::fromUtf8("3 istantanee locali di Time Machine. ")));
}

// Indonesian has only the category "other": four messages carry nothing else (plus zero), so even 1 takes
// "other"; the rest keep a "one" form that exactly 1 selects.
TEST(TranslationPlurals, IndonesianTakesOtherForEveryCountTheRuleNames)
{
    const AppLocalizationsId indonesian;
    const AppLocalizations *id = &indonesian;
    expectPlurals({
        { id, &AppLocalizations::changesChipActive, 0, "0 perubahan aktif" },
        { id, &AppLocalizations::changesChipActive, 1, "1 perubahan aktif" },
        { id, &AppLocalizations::changesChipAttention, 0, "Ada perubahan yang perlu perhatian" },
        { id, &AppLocalizations::changesChipAttention, 1, "1 perubahan aktif, sebagian perlu perhatian" },
        { id, &AppLocalizations::boostItemsWillRun, 0, "Tidak ada yang akan di-boost" },
        { id, &AppLocalizations::boostItemsWillRun, 1, "1 item akan di-boost" },
        { id, &AppLocalizations::boostRelaunchForMore, 1, "Buka ulang sebagai admin untuk 1 lagi" },
        { id, &AppLocalizations::deskSharedResults, 1, "1 hasil dibagikan" },
        { id, &AppLocalizations::deskSharedResults, 21, "21 hasil dibagikan" },
        { id, &AppLocalizations::intelDevicesObserved, 0, "0 perangkat teramati." },
        { id, &AppLocalizations::careSkippedInUse, 2, "2 baru ditulis" },
        { id, &AppLocalizations::deskIntervalHours, 1, "1 jam" },
    });
    EXPECT_TRUE(indonesian.storageSnapshotsExplain(1).startsWith("1 snapshot lokal dari Time Machine. "));
}

// Both Portuguese rules put 0 in "one" when the message has no zero form of its own.
TEST(TranslationPlurals, PortugueseTakesOneForZeroUnlessTheMessageHasZero)
{
    const AppLocalizationsPt portuguese;
    const AppLocalizationsPtBr brazilian;
    const AppLocalizations *pt = &portuguese;
    const AppLocalizations *br = &brazilian;
    expectPlurals({
        { pt, &AppLocalizations::changesChipActive, 0, "0 alteração ativa" },
        { pt, &AppLocalizations::changesChipActive, 1, "1 alteração ativa" },
        { pt, &AppLocalizations::changesChipActive, 2, "2 alterações ativas" },
        { pt, &AppLocalizations::changesChipAttention, 0, "Uma alteração precisa de atenção" },
        { pt, &AppLocalizations::changesChipAttention, 5, "5 alterações ativas, algumas precisam de atenção" },
        { pt, &AppLocalizations::boostItemsWillRun, 0, "Nada vai receber Boost" },
        { pt, &AppLocalizations::boostItemsWillRun, 1, "1 item vai receber Boost" },
        { pt, &AppLocalizations::boostItemsWillRun, 12345, "12345 itens vão receber Boost" },
        { pt, &AppLocalizations::careSkippedDenied, 0, "0 não permitido" },
        { pt, &AppLocalizations::careSkippedDenied, 3, "3 não permitidos" },
        { pt, &AppLocalizations::intelDevicesObserved, 0, "0 dispositivo observado." },
        { pt, &AppLocalizations::deskIntervalHours, 0, "0 hora" },
        // The Brazilian table has its own forms for some plurals and reads the rest through the Portuguese one.
        { br, &AppLocalizations::deskSharedResults, 0, "0 resultado compartilhado" },
        { br, &AppLocalizations::deskSharedResults, 2, "2 resultados compartilhados" },
        { br, &AppLocalizations::changesChipActive, 0, "0 alteração ativa" },
        { br, &AppLocalizations::changesChipAttention, 0, "Uma alteração precisa de atenção" },
        { br, &AppLocalizations::boostRelaunchForMore, 2, "Reiniciar como administrador para mais 2" },
    });
    EXPECT_TRUE(
        portuguese.storageSnapshotsExplain(0).startsWith(QString::fromUtf8("0 instantâneo local do Time Machine. ")));
    EXPECT_TRUE(
        brazilian.storageSnapshotsExplain(1).startsWith(QString::fromUtf8("1 snapshot local do Time Machine. ")));
    EXPECT_TRUE(
        brazilian.storageSnapshotsExplain(2).startsWith(QString::fromUtf8("2 snapshots locais do Time Machine. ")));
}

// Counts that meet a noun on the screens: Russian takes one for 1 and 21, few for 2 to 4, many for 5 and the
// teens; German and Turkish keep their one form for 1 only or not at all.
TEST(TranslationPlurals, CountedNounsOnScreensFollowEachLanguagesRule)
{
    const AppLocalizationsRu russian;
    const AppLocalizationsDe german;
    const AppLocalizationsTr turkish;
    const AppLocalizations *ru = &russian;
    const AppLocalizations *de = &german;
    const AppLocalizations *tr = &turkish;
    expectPlurals({
        { ru, &AppLocalizations::deskPathHopCount, 1, "1 узел" },
        { ru, &AppLocalizations::deskPathHopCount, 2, "2 узла" },
        { ru, &AppLocalizations::deskPathHopCount, 5, "5 узлов" },
        { ru, &AppLocalizations::deskPathHopCount, 11, "11 узлов" },
        { ru, &AppLocalizations::deskPathHopCount, 21, "21 узел" },
        { ru, &AppLocalizations::reportsHeroMeta, 3, "3 теста" },
        { ru, &AppLocalizations::reportsHeroMetaIncidents, 12, "12 инцидентов" },
        { ru, &AppLocalizations::lookoutHeroMetaIncidents, 22, "22 инцидента" },
        { ru, &AppLocalizations::deskPathRouteChanges, 2, "2 смены маршрута" },
        { ru, &AppLocalizations::deskHopCountTo, 14, "До 1.1.1.1: 14 узлов" },
        { de, &AppLocalizations::deskPathHopCount, 1, "1 Hop" },
        { de, &AppLocalizations::deskPathHopCount, 2, "2 Hops" },
        { de, &AppLocalizations::overviewMetaTestsBehind, 1, "1 Test als Grundlage" },
        { de, &AppLocalizations::lookoutSamplesKept, 1, "1 Messwert mit Zeitstempel gespeichert." },
        { de, &AppLocalizations::lookoutHeadlineOneIncident, 1,
            "Diese Woche lief 1 Minute schief, und es wurde aufgezeichnet." },
        { de, &AppLocalizations::deskMonitoringChecks, 3, "3 geplante Prüfungen" },
        { tr, &AppLocalizations::deskPathHopCount, 1, "1 atlama" },
        { tr, &AppLocalizations::reportsHeroMeta, 7, "7 test" },
        { ru, &AppLocalizations::overviewCitySubtitleTests, 3, "3 теста" },
    });
    const AppLocalizationsEn english;
    EXPECT_EQ(english.overviewCitySubtitle(english.overviewCitySubtitleTests(1), "Lyon"),
        "Median of 1 test in Lyon, last 30 days.");
}

// Counts that read "1 of 1 seats", "checked 1 times" and "1 minutes went wrong": the
// noun that meets a count follows that count, and the message around it keeps its words.
TEST(TranslationPlurals, ACountOfOneMeetsItsNounInTheSingular)
{
    const AppLocalizationsEn en;
    const AppLocalizationsDe de;
    const AppLocalizationsRu ru;
    const AppLocalizationsPtBr br;
    struct Case {
        QString text;
        const char *expected;
    };
    const Case cases[] = {
        { en.deskSeatsAndRole(1, en.deskSeatsAndRoleSeats(1), "Owner"), "1 of 1 seat · Owner" },
        { en.deskSeatsAndRole(1200, en.deskSeatsAndRoleSeats(1500), "Admin"), "1200 of 1500 seats · Admin" },
        { en.deskRouterStallNoneBody(1), "Each router was checked 1 time and none answered late." },
        { en.deskRouterStallNoneBody(60), "Each router was checked 60 times and none answered late." },
        { en.lookoutHeadlineManyIncidents(en.lookoutHeadlineManyIncidentsMinutes(1), 2),
            "1 minute went wrong this week, across 2 incidents — and each one was recorded." },
        { en.lookoutHeadlineManyIncidents(en.lookoutHeadlineManyIncidentsMinutes(14), 3),
            "14 minutes went wrong this week, across 3 incidents — and each one was recorded." },
        { de.deskSeatsAndRole(2, de.deskSeatsAndRoleSeats(5), "Admin"), "2 von 5 Plätzen · Admin" },
        { de.lookoutHeadlineManyIncidents(de.lookoutHeadlineManyIncidentsMinutes(1), 2),
            "Diese Woche lief 1 Minute schief, verteilt auf 2 Vorfälle – und jeder wurde aufgezeichnet." },
        { de.lookoutHeadlineManyIncidents(de.lookoutHeadlineManyIncidentsMinutes(30), 2),
            "Diese Woche liefen 30 Minuten schief, verteilt auf 2 Vorfälle – und jeder wurde aufgezeichnet." },
        { ru.deskRouterStallNoneBody(1), "Каждый маршрутизатор проверен 1 раз, и ни один не ответил с опозданием." },
        { ru.deskRouterStallNoneBody(3), "Каждый маршрутизатор проверен 3 раза, и ни один не ответил с опозданием." },
        { ru.deskRouterStallNoneBody(60), "Каждый маршрутизатор проверен 60 раз, и ни один не ответил с опозданием." },
        { ru.lookoutHeadlineManyIncidents(ru.lookoutHeadlineManyIncidentsMinutes(1), 2),
            "За эту неделю проблемы длились 1 минуту, инцидентов: 2 — и каждый записан." },
        { ru.lookoutHeadlineManyIncidents(ru.lookoutHeadlineManyIncidentsMinutes(5), 2),
            "За эту неделю проблемы длились 5 минут, инцидентов: 2 — и каждый записан." },
        { br.deskRouterStallNoneBody(1), "Cada roteador foi verificado 1 vez e nenhum respondeu com atraso." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
    }
}

// These messages have no plural forms: in every language a count of 1 is written into the same words as
// any other count, so English reads "1 samples" and "1 of 1 tests".
TEST(TranslationPlurals, MessagesWithoutPluralFormsKeepTheirWordsForOne)
{
    using Text = std::function<QString(const AppLocalizations &, qint64)>;
    struct Case {
        const char *key;
        Text text;
        const char *englishForOne;
    };
    const Case cases[] = {
        { "speedTrendMeta", [](const AppLocalizations &s, qint64 n) { return s.speedTrendMeta(n); }, "1 samples" },
        { "careHeroMeta", [](const AppLocalizations &s, qint64 n) { return s.careHeroMeta(n, 90, "10:15"); },
            "1 findings · 90% confidence · scanned 10:15" },
        { "overviewInterpLossSome", [](const AppLocalizations &s, qint64 n) { return s.overviewInterpLossSome(n, n); },
            "1 of 1 tests dropped packets." },
        { "acctTeamsSeats", [](const AppLocalizations &s, qint64 n) { return s.acctTeamsSeats(n, n); },
            "1 of 1 seats used" },
        { "diagTracerouteHops", [](const AppLocalizations &s, qint64 n) { return s.diagTracerouteHops(n); },
            "1 hops observed to 1.1.1.1." },
        { "storageDiagSnapshotsBody", [](const AppLocalizations &s, qint64 n) { return s.storageDiagSnapshotsBody(n); },
            "Found 1 Data-volume snapshots. Their physical size was not reported. They are recovery points, not "
            "automatically disposable files; macOS manages Time Machine snapshot retention." },
        { "storageDiagUpdateSnapshotsBody",
            [](const AppLocalizations &s, qint64 n) { return s.storageDiagUpdateSnapshotsBody(n); },
            "Found 1 OS-update snapshots on the System volume. These are separate from Time Machine backups. Their "
            "reclaimable size is unknown. Leave them to Software Update; do not delete them manually." },
        { "storageDiagUnavailableBody",
            [](const AppLocalizations &s, qint64 n) { return s.storageDiagUnavailableBody(n); },
            "The simulator inventory marks 1 devices unavailable. Their runtime may have been removed or become "
            "unusable. Review these devices in Xcode’s Devices and Simulators window. Removing them deletes their "
            "test apps and data. This size is already included in simulator storage; it is not additional savings." },
    };
    const AppLocalizationsEn en;
    const AppLocalizationsDe de;
    const AppLocalizationsEs es;
    const AppLocalizationsFr fr;
    const AppLocalizationsId id;
    const AppLocalizationsIt it;
    const AppLocalizationsPt pt;
    const AppLocalizationsPtBr br;
    const AppLocalizationsRu ru;
    const AppLocalizationsTr tr;
    const AppLocalizations *catalogs[] = { &en, &de, &es, &fr, &id, &it, &pt, &br, &ru, &tr };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.text(en, 1), QString::fromUtf8(c.englishForOne));
        // 47 falls in another plural category than 1 in every language that has more than one.
        for (const AppLocalizations *catalog : catalogs) {
            SCOPED_TRACE(catalog->localeName().toStdString());
            EXPECT_EQ(c.text(*catalog, 1), c.text(*catalog, 47).replace(QStringLiteral("47"), QStringLiteral("1")));
        }
    }
}

TEST(TranslationReadThrough, BrazilianTextsOverrideOnlyWhereTheyDiffer)
{
    const AppLocalizationsPt portuguese;
    const AppLocalizationsPtBr brazilian;
    EXPECT_EQ(portuguese.navSettings(), QString::fromUtf8("Definições"));
    EXPECT_EQ(brazilian.navSettings(), QString::fromUtf8("Configurações"));
    EXPECT_EQ(brazilian.deskPathHop(), portuguese.deskPathHop());
    EXPECT_EQ(brazilian.deskAiPanelOpenedFrom("Início"), portuguese.deskAiPanelOpenedFrom("Início"));
    // The confirmation word stays the one the field accepts.
    EXPECT_TRUE(portuguese.accountDeleteConfirmTypePrompt().contains("DELETE"));
    EXPECT_TRUE(brazilian.accountDeleteConfirmTypePrompt().contains("DELETE"));
    EXPECT_NE(brazilian.accountDeleteConfirmTypePrompt(), portuguese.accountDeleteConfirmTypePrompt());
}

} // namespace
} // namespace lagwarden
