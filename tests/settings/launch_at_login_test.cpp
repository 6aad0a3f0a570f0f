#include "services/settings/launch_at_login_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "services/settings/launch_at_login_preference_store.h"
#include "support/fake_clock.h"
#include "support/redirected_user_folders.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const test::FakeClock clock;

QStringList preferencesAside(const test::TempAppDirectories &directories)
{
    return QDir(directories.directories().applicationSupport())
        .entryList({ QStringLiteral("launch-at-login.json.unreadable-*") }, QDir::Files);
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString &path, const QString &text)
{
    writeFileAtomically(path, text.toUtf8());
}

// The entry names the installed program when there is one: a program started from its build folder names
// the one the install rules put at the configured prefix, an installed one names itself. Over real files:
// a build folder's program, an installed tree elsewhere with its desktop entry, and the configured place.
TEST(LaunchAtLoginService, TheEntryNamesTheInstalledProgramWhenThereIsOne)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto program = [&](const QString &relative, bool executable) {
        const QString path = root.path() + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        writeText(path, QStringLiteral("#!/bin/sh\n"));
        QFile::setPermissions(path,
            executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner : QFile::ReadOwner | QFile::WriteOwner);
        return path;
    };
    const QString entry = QStringLiteral("../share/applications/com.lagwarden.app.desktop");
    const QString built = program(QStringLiteral("build/release/bin/Lagwarden"), true);
    const QString installed = program(QStringLiteral("usr/local/bin/Lagwarden"), true);
    program(QStringLiteral("usr/local/share/applications/com.lagwarden.app.desktop"), false);
    const QString moved = program(QStringLiteral("opt/lw/bin/Lagwarden"), true);
    program(QStringLiteral("opt/lw/share/applications/com.lagwarden.app.desktop"), false);
    const QString notExecutable = program(QStringLiteral("usr/other/bin/Lagwarden"), false);
    struct Case {
        const char *name;
        QString running;
        QString installed;
        QString expected;
    };
    const Case cases[] = {
        { "the build folder's program beside an installed one", built, installed, installed },
        { "the installed program itself", installed, installed, installed },
        { "an installed tree moved elsewhere names itself", moved, installed, moved },
        { "nothing installed at the configured place", built, root.path() + QStringLiteral("/nowhere/Lagwarden"),
            built },
        { "a file there that does not run", built, notExecutable, built },
        { "no configured place", built, QString(), built },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen = LaunchAtLoginService::programToStart(c.running, c.installed, entry);
        EXPECT_EQ(chosen, c.expected);
        const LaunchAtLoginService service(LaunchAtLoginPlatform::freedesktop, chosen, root.path());
        EXPECT_TRUE(service.autostartEntry().contains(QStringLiteral("Exec=\"") + c.expected + QStringLiteral("\" ")));
    }
}

TEST(LaunchAtLoginService, IsSupportedOnlyForAShippedExecutableAndAKnownHome)
{
    struct Case {
        const char *executable;
        const char *home;
        LaunchAtLoginSupport expected;
    };
    const Case cases[] = {
        { "/Applications/Lagwarden.app/Contents/MacOS/Lagwarden", "/Users/ana", LaunchAtLoginSupport::supported },
        { "/usr/bin/lagwarden", "/home/ana", LaunchAtLoginSupport::supported },
        { "C:\\Program Files\\Lagwarden\\Lagwarden.exe", "C:\\Users\\ana", LaunchAtLoginSupport::supported },
        { "/opt/x\\Lagwarden", "/home/ana", LaunchAtLoginSupport::supported }, // a backslash splits as well
        { "/opt/lagwarden2", "/home/ana", LaunchAtLoginSupport::unsupported },
        { "/opt/LAGWARDEN", "/home/ana", LaunchAtLoginSupport::unsupported },
        { "/opt/Lagwarden/", "/home/ana", LaunchAtLoginSupport::unsupported },
        { "/build/bin/settings_tests", "/home/ana", LaunchAtLoginSupport::unsupported },
        { "", "/home/ana", LaunchAtLoginSupport::unsupported },
        { "/usr/bin/lagwarden", "", LaunchAtLoginSupport::unsupported },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.executable) + " in " + c.home);
        for (const auto platform : { LaunchAtLoginPlatform::macos, LaunchAtLoginPlatform::freedesktop })
            EXPECT_EQ(LaunchAtLoginService(platform, c.executable, c.home).support(), c.expected);
    }
}

TEST(LaunchAtLoginService, WritesTheLaunchAgentWithTheExecutableEscaped)
{
    const LaunchAtLoginService service(
        LaunchAtLoginPlatform::macos, R"(/Users/ana/My "Apps" & <Tools>/Lagwarden)", "/Users/ana");
    EXPECT_EQ(service.macosPlistPath(), "/Users/ana/Library/LaunchAgents/com.lagwarden.app.plist");
    EXPECT_EQ(service.macosPlist().toStdString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>Label</key>\n"
        "\t<string>com.lagwarden.app</string>\n"
        "\t<key>ProgramArguments</key>\n"
        "\t<array>\n"
        "\t\t<string>/Users/ana/My \"Apps\" &amp; &lt;Tools&gt;/Lagwarden</string>\n"
        "\t\t<string>--launched-at-login</string>\n"
        "\t</array>\n"
        "\t<key>RunAtLoad</key>\n"
        "\t<true/>\n"
        "</dict>\n"
        "</plist>\n");
    // "&lt;" must not turn into "&amp;lt;": ampersands are escaped first.
    EXPECT_FALSE(service.macosPlist().contains("&amp;lt;"));
}

TEST(LaunchAtLoginService, QuotesTheExecutableOfTheAutostartEntry)
{
    struct Case {
        const char *executable;
        const char *exec;
    };
    const Case cases[] = {
        { "/usr/bin/lagwarden", R"(Exec="/usr/bin/lagwarden" --launched-at-login)" },
        // A space, an ampersand and a quote: quoted, the quote backslashed, and that backslash escaped
        // once more as every string value's backslash is.
        { R"(/opt/My Apps & "Q"/Lagwarden)", R"(Exec="/opt/My Apps & \\"Q\\"/Lagwarden" --launched-at-login)" },
        { R"(/opt/a\b/Lagwarden)", R"(Exec="/opt/a\\\\b/Lagwarden" --launched-at-login)" },
        { "/opt/$HOME/`id`/Lagwarden", R"(Exec="/opt/\\$HOME/\\`id\\`/Lagwarden" --launched-at-login)" },
        { "/opt/100%/Lagwarden", R"(Exec="/opt/100%%/Lagwarden" --launched-at-login)" },
        { "/opt/a\tb\nc/Lagwarden", R"(Exec="/opt/a\tb\nc/Lagwarden" --launched-at-login)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.executable);
        const LaunchAtLoginService service(LaunchAtLoginPlatform::freedesktop, c.executable, "/home/ana");
        EXPECT_EQ(service.autostartEntry().toStdString(),
            std::string("[Desktop Entry]\nType=Application\nName=Lagwarden\n") + c.exec + "\n");
    }
    EXPECT_EQ(LaunchAtLoginService(LaunchAtLoginPlatform::freedesktop, "/usr/bin/lagwarden", "/home/ana")
                  .autostartEntryPath(),
        "/home/ana/.config/autostart/com.lagwarden.app.desktop");
    EXPECT_EQ(LaunchAtLoginService(LaunchAtLoginPlatform::freedesktop, "/usr/bin/lagwarden", "/home/ana", "/cfg")
                  .autostartEntryPath(),
        "/cfg/autostart/com.lagwarden.app.desktop");
}

// The desktop's own launcher reads the entry we write and starts the executable with exactly our
// arguments, however odd the folder's name. (Not a percent sign: this launcher looks for the program
// before it undoes "%%", so it cannot start a program whose path holds one, however it is written.)
TEST(LaunchAtLoginService, TheDesktopLauncherRunsTheEntryAsWritten)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    // The launcher keeps a cache in the user's folders: they are a temporary folder's for this test.
    const test::RedirectedUserFolders userFolders;
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/My Apps & \"Q\" $HOME `x` a\\b");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString executable = folder + QStringLiteral("/Lagwarden");
    const QString argumentsFile = root.path() + QStringLiteral("/arguments.txt");
    writeText(executable,
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '") + argumentsFile + QStringLiteral(".part' && mv '")
            + argumentsFile + QStringLiteral(".part' '") + argumentsFile + QStringLiteral("'\n"));
    ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const LaunchAtLoginService service(
        LaunchAtLoginPlatform::freedesktop, executable, root.path(), root.path() + QStringLiteral("/config"));
    ASSERT_TRUE(test::waitFor(service.setEnabled(true)));
    QProcess launcher;
    launcher.start(gio, { QStringLiteral("launch"), service.autostartEntryPath() });
    ASSERT_TRUE(launcher.waitForFinished(30'000));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(argumentsFile); }, std::chrono::seconds(30)));
    EXPECT_EQ(
        readText(argumentsFile).toStdString(), (executable + QStringLiteral("\n--launched-at-login\n")).toStdString());
}

class LaunchAtLoginFiles : public ::testing::TestWithParam<LaunchAtLoginPlatform> {
protected:
    LaunchAtLoginService service(const QString &executable = QStringLiteral("/opt/A & B/Lagwarden")) const
    {
        return LaunchAtLoginService(GetParam(), executable, home.path(), home.path() + QStringLiteral("/config"));
    }
    QString entryPath() const
    {
        const LaunchAtLoginService s = service();
        return GetParam() == LaunchAtLoginPlatform::macos ? s.macosPlistPath() : s.autostartEntryPath();
    }

    QTemporaryDir home;
};

TEST_P(LaunchAtLoginFiles, SwitchesTheEntryOnAndOff)
{
    EXPECT_FALSE(test::waitFor(service().isEnabled()));
    // Off while no entry exists is applied.
    EXPECT_TRUE(test::waitFor(service().setEnabled(false)));

    ASSERT_TRUE(test::waitFor(service().setEnabled(true))); // creates the missing folders
    const QString written = readText(entryPath());
    EXPECT_EQ(written.toStdString(),
        (GetParam() == LaunchAtLoginPlatform::macos ? service().macosPlist() : service().autostartEntry())
            .toStdString());
    EXPECT_TRUE(test::waitFor(service().isEnabled())); // found in its escaped form
    EXPECT_TRUE(test::temporaryFilesOf(entryPath()).isEmpty());

    // Another copy of the executable, even one whose path ends the same, is not this one's entry.
    EXPECT_FALSE(test::waitFor(service(QStringLiteral("/opt/B/Lagwarden")).isEnabled()));
    EXPECT_FALSE(test::waitFor(service(QStringLiteral("/B/opt/A & B/Lagwarden")).isEnabled()));
    EXPECT_FALSE(test::waitFor(service(QStringLiteral("/opt/A & B/lagwarden")).isEnabled()));
    ASSERT_TRUE(test::waitFor(service(QStringLiteral("/opt/B/Lagwarden")).setEnabled(true)));
    EXPECT_FALSE(test::waitFor(service().isEnabled()));
    EXPECT_TRUE(test::waitFor(service().setEnabled(true))); // overwrites the other copy's entry
    EXPECT_TRUE(test::waitFor(service().isEnabled()));

    EXPECT_TRUE(test::waitFor(service().setEnabled(false)));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(test::waitFor(service().isEnabled()));
}

TEST_P(LaunchAtLoginFiles, AnUnsupportedExecutableTouchesNothing)
{
    const LaunchAtLoginService unsupported = service(QStringLiteral("/opt/A/settings_tests"));
    EXPECT_FALSE(test::waitFor(unsupported.setEnabled(true)));
    EXPECT_FALSE(test::waitFor(unsupported.isEnabled()));
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

TEST_P(LaunchAtLoginFiles, AFolderThatCannotBeMadeAnswersNotApplied)
{
    // A file where the entry's folder should be.
    const QString folder = QFileInfo(entryPath()).path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    writeText(folder, QStringLiteral("in the way"));
    EXPECT_FALSE(test::waitFor(service().setEnabled(true)));
    EXPECT_FALSE(test::waitFor(service().isEnabled()));
}

INSTANTIATE_TEST_SUITE_P(Platforms, LaunchAtLoginFiles,
    ::testing::Values(LaunchAtLoginPlatform::macos, LaunchAtLoginPlatform::freedesktop),
    [](const auto &info) { return info.param == LaunchAtLoginPlatform::macos ? "macos" : "freedesktop"; });

TEST(LaunchAtLoginPreferenceStore, ReadsTolerantly)
{
    struct Case {
        std::optional<QByteArray> content; // nullopt: no file
        LaunchAtLoginPreference expected;
        bool keptAside = false; // the next save keeps the file aside: it was there but could not be used
    };
    const Instant defaulted = *parseIsoInstant("2025-11-03T08:00:00.250Z");
    const Case cases[] = {
        { std::nullopt, {} },
        { QByteArray(R"({"enabled":true,"defaultedAt":"2025-11-03T08:00:00.250Z"})"), { true, defaulted } },
        { QByteArray(R"({"enabled":false,"defaultedAt":null})"), { false, std::nullopt } },
        { QByteArray(R"({"enabled":null})"), {} },
        { QByteArray(R"({"enabled":"true"})"), {} },
        { QByteArray(R"({"enabled":1,"defaultedAt":"soon"})"), {} },
        { QByteArray(R"({"enabled":true,"defaultedAt":1762156800})"), { true, std::nullopt } },
        { QByteArray(R"([true])"), {}, true },
        { QByteArray("{not json"), {}, true },
        { QByteArray(""), {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content->toStdString() : "no file");
        test::TempAppDirectories directories;
        if (c.content)
            directories.writeSupportFile(QStringLiteral("launch-at-login.json"), *c.content);
        FileLaunchAtLoginPreferenceStore store(directories.directories(), clock);
        EXPECT_EQ(test::waitFor(store.load()), c.expected);

        const LaunchAtLoginPreference chosen { true, c.expected.defaultedAt };
        test::waitFor(store.save(chosen));
        EXPECT_EQ(test::waitFor(store.load()), chosen);
        const QStringList aside = preferencesAside(directories);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(directories.readSupportFile(aside.front()), *c.content);
        }
    }
}

// A save carries over the `defaultedAt` the caller loaded: before the store has read its file in this run,
// a save is dropped and the file stays as it was.
TEST(LaunchAtLoginPreferenceStore, DropsASaveUntilItHasReadTheFile)
{
    test::TempAppDirectories directories;
    const QByteArray stored = R"({"enabled":false,"defaultedAt":"2025-11-03T08:00:00.250Z"})";
    directories.writeSupportFile(QStringLiteral("launch-at-login.json"), stored);
    FileLaunchAtLoginPreferenceStore store(directories.directories(), clock);
    test::waitFor(store.save(LaunchAtLoginPreference { true, std::nullopt }));
    EXPECT_EQ(directories.readSupportFile(QStringLiteral("launch-at-login.json")), stored);

    LaunchAtLoginPreference preference = test::waitFor(store.load());
    preference.enabled = true;
    test::waitFor(store.save(preference));
    EXPECT_EQ(directories.readSupportFile(QStringLiteral("launch-at-login.json")),
        R"({"enabled":true,"defaultedAt":"2025-11-03T08:00:00.250Z"})");
    EXPECT_TRUE(preferencesAside(directories).isEmpty());
}

TEST(LaunchAtLoginPreferenceStore, SavesThroughATemporaryFile)
{
    test::TempAppDirectories directories;
    FileLaunchAtLoginPreferenceStore store(directories.directories(), clock);
    const LaunchAtLoginPreference preference { true, *parseIsoInstant("2025-11-03T08:00:00.250Z") };
    test::waitFor(store.save(preference));
    EXPECT_EQ(directories.readSupportFile(QStringLiteral("launch-at-login.json")),
        R"({"enabled":true,"defaultedAt":"2025-11-03T08:00:00.250Z"})");
    EXPECT_TRUE(test::temporaryFilesOf(directories.directories().supportFile(QStringLiteral("launch-at-login.json")))
                    .isEmpty());
    EXPECT_EQ(test::waitFor(store.load()), preference);

    test::waitFor(store.save(LaunchAtLoginPreference {}));
    EXPECT_EQ(
        directories.readSupportFile(QStringLiteral("launch-at-login.json")), R"({"enabled":null,"defaultedAt":null})");
}

} // namespace
} // namespace lagwarden
