#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"

// The Russian and Turkish tables: plural forms by count, placeholders that Turkish word order moves, and
// the names and units that must read the same as elsewhere.
namespace lagwarden {
namespace {

TEST(RussianCatalog, ChoosesOneFewAndManyByTheCount)
{
    const AppLocalizationsRu russian;
    struct Case {
        qint64 count;
        const char *expected;
    };
    const Case chipCases[] = {
        { 1, "1 активное изменение" },
        { 3, "3 активных изменения" },
        { 5, "5 активных изменений" },
        { 11, "11 активных изменений" },
        { 21, "21 активное изменение" },
        { 22, "22 активных изменения" },
        { 0, "0 активных изменений" },
        { 112, "112 активных изменений" },
    };
    for (const Case &c : chipCases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(russian.changesChipActive(c.count), QString::fromUtf8(c.expected));
    }
    const Case deviceCases[] = {
        { 1, "Замечено 1 устройство." },
        { 3, "Замечено 3 устройства." },
        { 5, "Замечено 5 устройств." },
        { 21, "Замечено 21 устройство." },
    };
    for (const Case &c : deviceCases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(russian.intelDevicesObserved(c.count), QString::fromUtf8(c.expected));
    }
}

TEST(RussianCatalog, ZeroFormWinsAndEveryOtherFormShowsTheCount)
{
    const AppLocalizationsRu russian;
    EXPECT_EQ(russian.boostItemsWillRun(0), QString::fromUtf8("Ничего не будет применено"));
    EXPECT_EQ(russian.changesChipAttention(0), QString::fromUtf8("Изменение требует внимания"));
    // The one form also serves 21, 31 …, so it cannot spell out "1" the way English does.
    for (qint64 count : { 1, 3, 5, 11, 21, 101 }) {
        SCOPED_TRACE(count);
        const QString number = QString::number(count);
        EXPECT_TRUE(russian.boostItemsWillRun(count).contains(number));
        EXPECT_TRUE(russian.boostRelaunchForMore(count).contains(number));
        EXPECT_TRUE(russian.changesChipAttention(count).startsWith(number + u' '));
        EXPECT_TRUE(russian.deskSharedResults(count).startsWith(number + u' '));
        EXPECT_TRUE(russian.storageSnapshotsExplain(count).startsWith(number + u' '));
    }
    EXPECT_EQ(russian.boostItemsWillRun(21), QString::fromUtf8("Будет применён 21 пункт"));
    EXPECT_EQ(russian.boostRelaunchForMore(4), QString::fromUtf8("Перезапуск от имени администратора: ещё 4 пункта"));
    EXPECT_TRUE(russian.storageSnapshotsExplain(2).startsWith(QString::fromUtf8("2 локальных снимка Time Machine. ")));
}

TEST(TurkishCatalog, OtherOnlyMessagesUseOneFormForEveryCount)
{
    const AppLocalizationsTr turkish;
    EXPECT_EQ(turkish.changesChipActive(1), QString::fromUtf8("1 etkin değişiklik"));
    EXPECT_EQ(turkish.changesChipActive(7), QString::fromUtf8("7 etkin değişiklik"));
    EXPECT_EQ(turkish.changesChipAttention(0), QString::fromUtf8("Bir değişiklik ilgi gerektiriyor"));
    EXPECT_EQ(turkish.changesChipAttention(1), QString::fromUtf8("1 etkin değişiklik, ilgi gerekiyor"));
    EXPECT_EQ(turkish.boostItemsWillRun(0), QString::fromUtf8("Hiçbir şeye Boost uygulanmayacak"));
    EXPECT_EQ(turkish.boostItemsWillRun(1), QString::fromUtf8("1 öğeye Boost uygulanacak"));
    EXPECT_EQ(turkish.boostRelaunchForMore(1), QString::fromUtf8("1 öğe daha için yönetici olarak yeniden başlat"));
    // Plural messages outside that list carry one and other, and Turkish takes one for exactly 1.
    EXPECT_EQ(turkish.deskSharedResults(1), QString::fromUtf8("1 paylaşılan sonuç"));
    EXPECT_EQ(turkish.intelDevicesObserved(21), QString::fromUtf8("21 cihaz gözlendi."));
    EXPECT_TRUE(turkish.storageSnapshotsExplain(3).startsWith(
        QString::fromUtf8("Time Machine'den 3 yerel anlık görüntü var. ")));
}

TEST(TurkishCatalog, WordOrderMovesPlaceholdersButKeepsTheirNumbers)
{
    const AppLocalizationsTr turkish;
    struct Case {
        QString text;
        const char *first;
        const char *second;
    };
    const Case cases[] = {
        { turkish.deskRouterStallBeyondBody(3, 40), "40", "3" },
        { turkish.deskRouterStallOwnBody(3, 40, 250), "40", "3" },
        { turkish.boostGroupCount(2, 5), "5", "2" },
        { turkish.careChecksMeta(3, 5), "5", "3" },
        { turkish.deskSeatsAndRole(2, turkish.deskSeatsAndRoleSeats(10), "Owner"), "10", "2" },
        { turkish.acctTeamsSeats(2, 10), "10", "2" },
        { turkish.diagDnsProfilesResponded(2, 6), "6", "2" },
        { turkish.overviewCitySubtitle(turkish.overviewCitySubtitleTests(214), "Lyon"), "Lyon", "214" },
        { turkish.overviewInterpLossSome(2, 9), "9", "2" },
        { turkish.storageHeadlineMeasured("40 GB", "512 GB"), "512 GB", "40 GB" },
        { turkish.speedHeroBodyBloat("180 ms", "20 ms"), "20 ms", "180 ms" },
        { turkish.speedRailRunning(2, 4), "4", "2" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const qsizetype first = c.text.indexOf(QString::fromUtf8(c.first));
        const qsizetype second = c.text.indexOf(QString::fromUtf8(c.second), first + 1);
        EXPECT_GE(first, 0);
        EXPECT_GT(second, first);
    }
    EXPECT_EQ(turkish.overviewCitySubtitle(turkish.overviewCitySubtitleTests(214), "Lyon"),
        QString::fromUtf8("Lyon şehrinde 214 testin medyanı, son 30 gün."));
    // Percent signs go before the number in Turkish.
    EXPECT_TRUE(turkish.shaperFloorLabel("50").contains("%50"));
    EXPECT_TRUE(turkish.shaperAlwaysLimitHelp("30").contains("%30"));
}

TEST(RussianAndTurkishCatalogs, KeepNamesUnitsAndTheConfirmationWord)
{
    const AppLocalizationsRu russian;
    const AppLocalizationsTr turkish;
    for (const AppLocalizations *catalog :
        { static_cast<const AppLocalizations *>(&russian), static_cast<const AppLocalizations *>(&turkish) }) {
        SCOPED_TRACE(catalog->localeName().toStdString());
        EXPECT_EQ(catalog->appTitle(), "Lagwarden");
        EXPECT_EQ(catalog->changesSourceBoost(), "Boost");
        EXPECT_EQ(catalog->changesSourceAutoBoost(), "Auto-Boost");
        EXPECT_EQ(catalog->changesSourceAiDoctor(), "DE Vodezu");
        EXPECT_EQ(catalog->changesSourceShaper(), "Shaper");
        EXPECT_EQ(catalog->boostItemBbr2(), "BBR2");
        EXPECT_EQ(catalog->speedBufferbloatLabel(), "Bufferbloat");
        EXPECT_TRUE(catalog->lookoutThresholdsTitle().contains("Lookout"));
        EXPECT_TRUE(catalog->lookoutHeadlineNotWatching().contains("Lookout"));
        EXPECT_TRUE(catalog->accountDeleteConfirmTypePrompt().contains("DELETE"));
        EXPECT_EQ(catalog->diagToolListSeparator().front(), u' ');
        EXPECT_EQ(catalog->diagToolListSeparator().back(), u' ');
        EXPECT_TRUE(catalog->accountUpdateDownloadFailed().contains("lagwarden.com/download"));
        // The meta line of a running test is the text up to its first full stop.
        const qsizetype stop = catalog->speedHeroBodyRunning().indexOf(u'.');
        EXPECT_GT(stop, 0);
        EXPECT_LT(stop, 20);
    }
    EXPECT_EQ(russian.unitMilliseconds(), QString::fromUtf8("мс"));
    EXPECT_EQ(russian.unitMbps(), QString::fromUtf8("Мбит/с"));
    EXPECT_EQ(turkish.unitMilliseconds(), "ms");
    EXPECT_EQ(turkish.unitMbps(), "Mbps");
    EXPECT_EQ(russian.gamingTimelinePing("40 ms"), QString::fromUtf8("Пинг 40 ms"));
    EXPECT_EQ(turkish.gamingTimelinePing("40 ms"), "Ping 40 ms");
    EXPECT_NE(russian.speedLatencyPanelTitle(), russian.careLatencyThroughTestLabel());
    EXPECT_EQ(turkish.speedLatencyPanelTitle(), turkish.careLatencyThroughTestLabel());
    // Own texts, not the English fallback of a pending table.
    EXPECT_EQ(russian.deskNavHome(), QString::fromUtf8("Главная"));
    EXPECT_EQ(turkish.deskNavHome(), "Ana Sayfa");
}

} // namespace
} // namespace lagwarden
