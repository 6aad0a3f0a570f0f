#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/settings/language_preference.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const char *const kFile = "language-preference.txt";
// Stamps a file kept aside.
const test::FakeClock clock;

TEST(LanguagePreference, ReadsTheChoiceFromItsFile)
{
    struct Case {
        std::optional<QByteArray> content; // nullopt: no file
        const char *selection;
    };
    const Case cases[] = {
        { QByteArray("pt_BR\n"), "pt_BR" },
        { QByteArray("  de  "), "de" },
        { QByteArray("tr"), "tr" },
        { QByteArray("pt_br"), "system" },
        { QByteArray("PT_BR"), "system" },
        { QByteArray("ja"), "system" },
        { QByteArray("system"), "system" },
        { QByteArray(""), "system" },
        { std::nullopt, "system" },
        { QByteArray("de\nfr"), "system" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content->toStdString() : "no file");
        test::TempAppDirectories directories;
        if (c.content)
            directories.writeSupportFile(kFile, *c.content);
        LanguagePreference preference(directories.directories(), clock);
        QSignalSpy changed(&preference, &LanguagePreference::changed);
        test::waitFor(preference.load());
        EXPECT_EQ(preference.selection(), c.selection);
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(LanguagePreference, LoadMakesTheSupportFolderAndUnreadableFileMeansSystem)
{
    test::TempAppDirectories directories;
    const QString support = directories.directories().applicationSupport();
    ASSERT_TRUE(QDir(support).removeRecursively());
    LanguagePreference preference(directories.directories(), clock);
    test::waitFor(preference.load());
    EXPECT_TRUE(QDir(support).exists());

    QDir().mkpath(support + "/" + kFile); // a folder where the file should be cannot be read
    test::waitFor(preference.load());
    EXPECT_EQ(preference.selection(), "system");
    EXPECT_FALSE(preference.chosenLocale());
}

// A file that holds no choice this version knows, or that was never read, is kept aside as it was by the
// next choice written over it; a choice read or written in this run is simply replaced.
TEST(LanguagePreference, SelectKeepsAsideAFileItCouldNotUseOrNeverRead)
{
    const auto keptAside = [](const test::TempAppDirectories &directories) {
        return QDir(directories.directories().applicationSupport())
            .entryList({ QString::fromLatin1(kFile) + QStringLiteral(".unreadable-*") }, QDir::Files);
    };
    for (const QByteArray &content : { QByteArray("ja"), QByteArray("de\nfr"), QByteArray("\xff\xfe") }) {
        SCOPED_TRACE(content.toStdString());
        test::TempAppDirectories directories;
        directories.writeSupportFile(kFile, content);
        LanguagePreference preference(directories.directories(), clock);
        test::waitFor(preference.load());
        test::waitFor(preference.select("de"));
        const QStringList aside = keptAside(directories);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(directories.readSupportFile(aside[0]), content);
        EXPECT_EQ(directories.readSupportFile(kFile), "de");
    }

    test::TempAppDirectories directories;
    directories.writeSupportFile(kFile, "fr");
    LanguagePreference unread(directories.directories(), clock);
    test::waitFor(unread.select("it"));
    ASSERT_EQ(keptAside(directories).size(), 1);
    EXPECT_EQ(directories.readSupportFile(keptAside(directories)[0]), "fr");

    for (const QByteArray &content : { QByteArray("system"), QByteArray("pt_BR\n") }) {
        test::TempAppDirectories read;
        read.writeSupportFile(kFile, content);
        LanguagePreference preference(read.directories(), clock);
        test::waitFor(preference.load());
        test::waitFor(preference.select("ru"));
        test::waitFor(preference.select("tr"));
        EXPECT_TRUE(keptAside(read).isEmpty()) << content.toStdString();
    }
}

// Files as this program has always written them (the bare code, or "system") read back as that choice,
// and choosing it again writes the same bytes, with nothing kept aside.
TEST(LanguagePreference, AStoredChoiceReadsBackAndIsWrittenAgainByteForByte)
{
    for (const char *stored : { "pt_BR", "de", "system" }) {
        SCOPED_TRACE(stored);
        const test::TempAppDirectories dirs;
        dirs.writeSupportFile(kFile, stored);
        LanguagePreference preference(dirs.directories(), clock);
        test::waitFor(preference.load());
        EXPECT_EQ(preference.selection(), QString::fromLatin1(stored));
        test::waitFor(preference.select(preference.selection()));
        EXPECT_EQ(dirs.readSupportFile(kFile), QByteArray(stored));
        EXPECT_TRUE(QDir(dirs.directories().applicationSupport())
                        .entryList({ QString::fromLatin1(kFile) + QStringLiteral(".unreadable-*") }, QDir::Files)
                        .isEmpty());
    }
}

TEST(LanguagePreference, SelectStoresTheCodeAndNotifies)
{
    test::TempAppDirectories directories;
    LanguagePreference preference(directories.directories(), clock);
    QSignalSpy changed(&preference, &LanguagePreference::changed);

    test::waitFor(preference.select("pt_BR"));
    EXPECT_EQ(directories.readSupportFile(kFile), "pt_BR");
    EXPECT_EQ(preference.selection(), "pt_BR");
    EXPECT_EQ(preference.chosenLocale(), (AppLocale { "pt", "BR" }));
    test::waitFor(preference.select("pt"));
    EXPECT_EQ(preference.selection(), "pt");
    EXPECT_EQ(preference.chosenLocale(), (AppLocale { "pt", {} }));
    test::waitFor(preference.select("system"));
    EXPECT_EQ(directories.readSupportFile(kFile), "system");
    EXPECT_EQ(preference.selection(), "system");
    EXPECT_EQ(changed.count(), 3);

    // A new instance reads what the last one stored.
    test::waitFor(preference.select("de"));
    LanguagePreference again(directories.directories(), clock);
    test::waitFor(again.load());
    EXPECT_EQ(again.selection(), "de");
}

TEST(LanguagePreference, RefusesAnUnsupportedCodeBeforeWriting)
{
    test::TempAppDirectories directories;
    LanguagePreference preference(directories.directories(), clock);
    test::waitFor(preference.select("fr"));
    QSignalSpy changed(&preference, &LanguagePreference::changed);
    for (const char *code : { "xx", "pt_br", "", "en_US" }) {
        SCOPED_TRACE(code);
        try {
            test::waitFor(preference.select(QString::fromLatin1(code)));
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgumentError &error) {
            EXPECT_EQ(error.argumentName(), "value");
            EXPECT_EQ(error.value(), code);
            EXPECT_TRUE(QString::fromStdString(error.what()).startsWith("Unsupported language"));
        }
    }
    EXPECT_EQ(directories.readSupportFile(kFile), "fr");
    EXPECT_EQ(preference.selection(), "fr");
    EXPECT_EQ(changed.count(), 0);
}

TEST(LanguagePreference, FailedWriteKeepsTheChoice)
{
    test::TempAppDirectories directories;
    LanguagePreference preference(directories.directories(), clock);
    test::waitFor(preference.select("it"));
    // A folder in the file's place makes the rename fail.
    const QString path = directories.directories().supportFile(kFile);
    QFile::remove(path);
    QDir().mkpath(path + "/blocker");
    EXPECT_THROW(test::waitFor(preference.select("ru")), StoreError);
    EXPECT_EQ(preference.selection(), "it");
}

TEST(LanguagePreference, ChoicesAreTheTenLanguagesInTheirOwnNames)
{
    const QList<LanguageChoice> &choices = LanguagePreference::choices();
    ASSERT_EQ(choices.size(), 10);
    EXPECT_EQ(choices.at(0).code, "en");
    EXPECT_EQ(choices.at(7).code, "pt_BR");
    EXPECT_EQ(choices.at(7).name, QStringLiteral("Português (Brasil)"));
    EXPECT_EQ(choices.at(8).name, QStringLiteral("Русский"));
    // Every choice has its catalog.
    for (const LanguageChoice &choice : choices) {
        test::TempAppDirectories directories;
        LanguagePreference preference(directories.directories(), clock);
        test::waitFor(preference.select(choice.code));
        EXPECT_EQ(appStringsFor(preference.chosenLocale(), { AppLocale { "fr", {} } }).localeName(), choice.code);
    }
}

// The handle that texts without a screen come from: the choice wins over the system's languages, which
// decide while the user follows the system; each call reads both as they are then.
TEST(LanguagePreference, ItsCatalogFollowsTheChoiceAndTheSystemAtEveryCall)
{
    test::TempAppDirectories directories;
    auto preference = std::make_unique<LanguagePreference>(directories.directories(), clock);
    QList<AppLocale> system { AppLocale { "fr", {} } };
    const AppCatalog catalog = preference->catalog([&system] { return system; });
    EXPECT_EQ(catalog.appStringsForSystemLocale().localeName(), "fr");

    test::waitFor(preference->select(QStringLiteral("de")));
    EXPECT_EQ(catalog.appStringsForSystemLocale().localeName(), "de");
    EXPECT_EQ(catalog.appStringsForSystemLocale().trayTestingTitle(), AppLocalizationsDe().trayTestingTitle());
    system = { AppLocale { "es", {} } };
    EXPECT_EQ(catalog.appStringsForSystemLocale().localeName(), "de");

    test::waitFor(preference->select(QStringLiteral("system")));
    EXPECT_EQ(catalog.appStringsForSystemLocale().localeName(), "es");
    test::waitFor(preference->select(QStringLiteral("pt_BR")));
    const AppCatalog copy = catalog;
    EXPECT_EQ(copy.appStringsForSystemLocale().localeName(), "pt_BR");

    // A handle that outlives its preference follows the system.
    preference.reset();
    EXPECT_EQ(catalog.appStringsForSystemLocale().localeName(), "es");
}

} // namespace
} // namespace lagwarden
