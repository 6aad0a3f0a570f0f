#include <memory>
#include <typeinfo>

#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "l10n/app_localizations_delegate.h"
#include "l10n/app_strings.h"
#include "l10n/catalog_runtime.h"
#include "l10n/localization_scope.h"

namespace lagwarden {
namespace {

AppLocale locale(const char *name)
{
    return AppLocale::fromName(QString::fromLatin1(name));
}

QList<AppLocale> locales(std::initializer_list<const char *> names)
{
    QList<AppLocale> list;
    for (const char *name : names)
        list.append(locale(name));
    return list;
}

TEST(AppLocaleNames, ParsesPlatformAndFileNames)
{
    struct Case {
        const char *name;
        AppLocale expected;
    };
    const Case cases[] = {
        { "pt_BR", { "pt", "BR" } },
        { "pt-br", { "pt", "BR" } },
        { "en", { "en", "" } },
        { "zh-Hans-CN", { "zh", "CN" } },
        { "en_US.UTF-8", { "en", "US" } },
        { "es-419", { "es", "419" } },
        { "sr-Latn", { "sr", "" } },
        { "", { "", "" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(locale(c.name), c.expected);
    }
    EXPECT_EQ(locale("iw_DD").currentForm(), (AppLocale { "he", "DE" }));
    EXPECT_EQ(locale("in").currentForm().toString(), "id");
}

TEST(ResolveAppLocale, PicksTheCatalogForThePlatformList)
{
    struct Case {
        QList<AppLocale> preferred;
        const char *expectedName;
    };
    const Case cases[] = {
        { locales({ "zh_CN", "de_DE" }), "de" },
        { locales({ "zh_CN" }), "en" },
        { {}, "en" },
        { locales({ "pt_PT" }), "pt" },
        { locales({ "pt_BR" }), "pt_BR" },
        { locales({ "pt" }), "pt" },
        { locales({ "in_ID" }), "id" },
        { locales({ "en-GB", "de" }), "en" },
        { locales({ "ja" }), "en" },
        { locales({ "de_AT" }), "de" },
        // A language match of an earlier preference wins over an exact match of a later one.
        { locales({ "pt_PT", "pt_BR" }), "pt" },
        { locales({ "fr_CA", "pt_BR" }), "fr" },
    };
    for (const Case &c : cases) {
        QStringList trace;
        for (const AppLocale &l : c.preferred)
            trace << l.toString();
        SCOPED_TRACE(trace.join(u',').toStdString());
        EXPECT_EQ(resolveAppLocale(c.preferred, supportedAppLocales()).toString(), c.expectedName);
        EXPECT_EQ(appStringsFor(std::nullopt, c.preferred).localeName(), c.expectedName);
    }
}

TEST(ResolveAppLocale, ChosenLanguageOverridesThePlatformList)
{
    EXPECT_EQ(appStringsFor(AppLocale { "tr", {} }, locales({ "de_DE" })).localeName(), "tr");
    EXPECT_EQ(appStringsFor(AppLocale { "pt", "BR" }, locales({ "pt_PT" })).localeName(), "pt_BR");
    EXPECT_EQ(appStringsFor(std::nullopt, locales({ "de_DE" })).localeName(), "de");
}

TEST(LookupAppLocalizations, MakesTheCatalogOfTheLanguage)
{
    struct Case {
        const char *locale;
        const std::type_info &type;
    };
    const Case cases[] = {
        { "de_DE", typeid(AppLocalizationsDe) },
        { "en", typeid(AppLocalizationsEn) },
        { "es_MX", typeid(AppLocalizationsEs) },
        { "fr", typeid(AppLocalizationsFr) },
        { "in_ID", typeid(AppLocalizationsId) },
        { "it", typeid(AppLocalizationsIt) },
        { "pt_PT", typeid(AppLocalizationsPt) },
        { "pt", typeid(AppLocalizationsPt) },
        { "pt_BR", typeid(AppLocalizationsPtBr) },
        { "ru_UA", typeid(AppLocalizationsRu) },
        { "tr", typeid(AppLocalizationsTr) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        const std::unique_ptr<AppLocalizations> catalog = lookupAppLocalizations(locale(c.locale));
        ASSERT_TRUE(catalog);
        EXPECT_EQ(typeid(*catalog), c.type);
    }
    EXPECT_EQ(lookupAppLocalizations(locale("pt_BR"))->localeName(), "pt_BR");
    EXPECT_EQ(lookupAppLocalizations(locale("in_ID"))->localeName(), "id");
    EXPECT_EQ(lookupAppLocalizations(locale("es_MX"))->localeName(), "es");
    EXPECT_TRUE(dynamic_cast<AppLocalizationsPt *>(lookupAppLocalizations(locale("pt_BR")).get()));
}

TEST(LookupAppLocalizations, RefusesAnUnsupportedLanguageNamingIt)
{
    const char *const prefix = "AppLocalizations.delegate failed to load unsupported locale ";
    struct Case {
        AppLocale locale;
        std::string quoted;
    };
    const Case cases[] = {
        { { "xx", {} }, "\"xx\"." },
        { { "iw", "IL" }, "\"he_IL\"." }, // written in its current form
        { { "zh", "CN" }, "\"zh_CN\"." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.toString().toStdString());
        try {
            lookupAppLocalizations(c.locale);
            ADD_FAILURE() << "no error";
        } catch (const UnsupportedLocaleError &error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(prefix + c.quoted, 0), 0u) << message;
            EXPECT_GT(message.size(), std::string(prefix).size() + c.quoted.size() + 20) << "no advice follows";
        }
    }
}

TEST(AppLocalizationsDelegate, SupportsTheNineLanguagesWhateverTheCountry)
{
    const AppLocalizationsDelegate &delegate = AppLocalizations::delegate();
    EXPECT_EQ(&delegate, &AppLocalizations::delegate());
    for (const char *name : { "de", "en_ZA", "es", "fr_CH", "id", "in", "in_ID", "it", "pt_XX", "pt_BR", "ru", "tr" })
        EXPECT_TRUE(delegate.isSupported(locale(name))) << name;
    for (const char *name : { "xx", "zh_CN", "he", "" })
        EXPECT_FALSE(delegate.isSupported(locale(name))) << name;
    EXPECT_EQ(delegate.load(locale("pt_BR"))->localeName(), "pt_BR");
    EXPECT_FALSE(delegate.shouldReload(delegate));
}

std::vector<std::unique_ptr<AppLocalizations>> everyCatalog()
{
    std::vector<std::unique_ptr<AppLocalizations>> catalogs;
    for (const AppLocale &supported : supportedAppLocales())
        catalogs.push_back(lookupAppLocalizations(supported));
    return catalogs;
}

TEST(AppLocalizationsPlurals, ChoosesTheFormByCountAndLocale)
{
    const AppLocalizationsEn english;
    EXPECT_EQ(english.changesChipActive(0), "0 active changes");
    EXPECT_EQ(english.changesChipActive(1), "1 active change");
    EXPECT_EQ(english.changesChipActive(2), "2 active changes");
    EXPECT_EQ(english.boostItemsWillRun(0), "Nothing will be boosted");
    EXPECT_EQ(english.boostItemsWillRun(1), "1 item will be boosted");
    EXPECT_EQ(english.boostItemsWillRun(7), "7 items will be boosted");
    EXPECT_EQ(english.boostRelaunchForMore(1), "Relaunch as admin for 1 more");
    // Both Portuguese rules put 0 in "one" when the message has no zero form.
    const AppLocalizationsPt portuguese;
    const AppLocalizationsPtBr brazilian;
    EXPECT_EQ(portuguese.changesChipActive(0), portuguese.changesChipActive(1).replace(u'1', u'0'));
    EXPECT_EQ(brazilian.changesChipActive(0), brazilian.changesChipActive(1).replace(u'1', u'0'));
    EXPECT_NE(portuguese.changesChipActive(0), portuguese.changesChipActive(2).replace(u'2', u'0'));
    // The zero form wins for 0 in every catalog, Indonesian and Turkish included.
    for (const auto &catalog : everyCatalog()) {
        SCOPED_TRACE(catalog->localeName().toStdString());
        EXPECT_FALSE(catalog->changesChipAttention(0).contains(u'0'));
        // The interval in the catalog's own words: it goes into a sentence of the same language.
        EXPECT_TRUE(catalog->deskIntervalHours(6).startsWith("6 "));
        EXPECT_EQ(catalog->deskIntervalHours(6).contains("hour"), catalog->localeName() == "en");
    }
    EXPECT_EQ(english.deskIntervalHours(1), "1 hour");
    EXPECT_EQ(english.deskIntervalHours(6), "6 hours");
    EXPECT_EQ(english.changesChipAttention(0), "A change needs attention");
    EXPECT_EQ(english.changesChipAttention(3), "3 active changes, some need attention");
}

TEST(AppLocalizationsPlurals, FixedTextFollowsTheChosenForm)
{
    const AppLocalizationsEn english;
    EXPECT_TRUE(english.storageSnapshotsExplain(1).startsWith("1 local snapshot from Time Machine. "));
    EXPECT_TRUE(english.storageSnapshotsExplain(4).startsWith("4 local snapshots from Time Machine. "));
    EXPECT_TRUE(english.storageSnapshotsExplain(4).endsWith("their physical size was not measured."));
}

// The plural chooser on forms of its own, so each language's rule shows whatever the tables hold.
TEST(PluralMessage, FollowsTheCldrRuleOfTheLocale)
{
    const char16_t *const russian[] = { nullptr, u"{1} one", u"{1} few", u"{1} many", u"{1} other", nullptr };
    const char16_t *const twoForms[] = { nullptr, u"{1} one", nullptr, nullptr, u"{1} other", nullptr };
    const char16_t *const otherOnly[] = { u"zero", nullptr, nullptr, nullptr, u"{1} other", nullptr };
    struct Case {
        const char *locale;
        const char16_t *const *forms;
        qint64 count;
        const char *expected;
    };
    const Case cases[] = {
        { "ru", russian, 1, "1 one" }, { "ru", russian, 3, "3 few" }, { "ru", russian, 5, "5 many" },
        { "ru", russian, 11, "11 many" }, { "ru", russian, 21, "21 one" }, { "ru", russian, 0, "0 many" },
        { "ru", russian, 22, "22 few" }, { "ru", russian, 112, "112 many" }, { "en", twoForms, 0, "0 other" },
        { "de", twoForms, 1, "1 one" }, { "es", twoForms, 0, "0 other" }, { "it", twoForms, 21, "21 other" },
        { "fr", twoForms, 0, "0 one" }, { "pt", twoForms, 0, "0 one" }, { "pt_BR", twoForms, 0, "0 one" },
        { "tr", twoForms, 1, "1 one" }, { "tr", twoForms, 0, "0 other" }, { "id", twoForms, 1, "1 one" },
        { "id", twoForms, 21, "21 other" }, { "id", otherOnly, 1, "1 other" }, { "id", otherOnly, 0, "zero" },
        { "fr", twoForms, 1000000, "1000000 other" }, // category many, which the message lacks
        { "en", twoForms, -1, "-1 one" }, // CLDR rules read the absolute value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.count));
        EXPECT_EQ(l10n::pluralMessage(QString::fromLatin1(c.locale), c.forms, c.count), c.expected);
    }
    EXPECT_EQ(l10n::pluralCategory("fr", 1000000), l10n::PluralCategory::many);
    EXPECT_EQ(l10n::pluralCategory("id", 1), l10n::PluralCategory::other);
}

TEST(AppLocalizationsMessages, InsertsPlaceholdersInTheirPlaces)
{
    for (const auto &catalog : everyCatalog()) {
        SCOPED_TRACE(catalog->localeName().toStdString());
        EXPECT_TRUE(catalog->deskHopCountTo(12345).contains(QStringLiteral("12345")));
        EXPECT_FALSE(catalog->deskHopCountTo(12345).contains(QStringLiteral("12,345")));
    }
    const AppLocalizationsEn english;
    EXPECT_EQ(english.deskHopCountTo(-3), "Hop count to 1.1.1.1: -3 hops");
    EXPECT_EQ(
        english.deskNqDetail(35, "—", "—", "—"), "About 35 ms per round trip under load · idle — · — down, — up Mbps");
    EXPECT_EQ(english.storageDiagIncompleteBody("/a\n/b"),
        "Permission errors, time limits or unavailable commands prevented complete measurement of these "
        "paths:\n/a\n/b\nUnreadable space is unknown, not zero or reclaimable. Visible totals are lower "
        "bounds.");
    // A text argument that looks like a placeholder is inserted as it stands.
    EXPECT_EQ(english.deskNqDetail(1, "{2}", "{1}", "x"),
        "About 1 ms per round trip under load · idle {2} · {1} "
        "down, x up Mbps");
    EXPECT_EQ(l10n::formatMessage(u"{2} before {1}", { "a", "b" }), "b before a");
    EXPECT_EQ(english.careAndConnector(), " and ");
    EXPECT_EQ(english.appTitle(), "Lagwarden");
}

TEST(AppLocalizationsMessages, MessageCanBeTakenBoundToItsCatalog)
{
    const AppLocalizationsEn english;
    const auto hops = std::bind_front(&AppLocalizations::deskHopCountTo, &english);
    EXPECT_EQ(hops(4), "Hop count to 1.1.1.1: 4 hops");
}

TEST(AppLocalizationsTexts, SiteHostIsWrittenIntoTheDownloadTexts)
{
    const QString text = AppLocalizationsEn().accountUpdateDownloadFailed();
    EXPECT_TRUE(text.endsWith("/download.")) << text.toStdString();
    EXPECT_FALSE(text.contains(u'{')) << text.toStdString();
}

TEST(AppStrings, TakesTheCatalogOfTheScopeAbove)
{
    QObject root;
    QObject middle(&root);
    QObject leaf(&middle);
    EXPECT_EQ(appStrings(&leaf).localeName(), "en");
    EXPECT_EQ(appStrings(nullptr).localeName(), "en");

    auto *scope = new LocalizationScope(&root);
    QSignalSpy changed(scope, &LocalizationScope::changed);
    scope->setLocale(AppLocale { "de", {} });
    EXPECT_EQ(appStrings(&leaf).localeName(), "de");
    EXPECT_EQ(appStrings(&root).localeName(), "de");
    const AppLocalizations *loaded = scope->catalog();
    scope->setLocale(AppLocale { "de", {} }); // unchanged: no reload
    EXPECT_EQ(scope->catalog(), loaded);
    EXPECT_EQ(changed.count(), 1);

    scope->setLocale(AppLocale { "pt", "BR" });
    EXPECT_EQ(appStrings(&leaf).localeName(), "pt_BR");
    EXPECT_EQ(changed.count(), 2);

    // A nearer scope wins.
    auto *inner = new LocalizationScope(&middle);
    inner->setLocale(AppLocale { "ru", {} });
    EXPECT_EQ(appStrings(&leaf).localeName(), "ru");
    EXPECT_EQ(appStrings(&root).localeName(), "pt_BR");

    // A scope without a catalog gives English.
    inner->setLocale(AppLocale { "xx", {} });
    scope->setLocale(AppLocale { "xx", {} });
    EXPECT_EQ(appStrings(&leaf).localeName(), "en");
}

} // namespace
} // namespace lagwarden
