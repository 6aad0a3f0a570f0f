#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/gaming/game_endpoint_consent_store.h"
#include "services/settings/admin_launch_preference_store.h"
#include "services/settings/consent_file.h"
#include "services/settings/machine_consent_store.h"
#include "services/settings/on_off_preference_file.h"
#include "services/settings/telemetry_preference_store.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString systemLogFile = QStringLiteral("system-event-log-consent.json");

TEST(FileMachineConsentStore, ReadsOnlyTheExactNames)
{
    struct Case {
        const char *content; // nullptr: no file
        MachineConsent expected;
    };
    const Case cases[] = {
        { nullptr, MachineConsent::undecided },
        { R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})", MachineConsent::granted },
        { R"({"consent":"denied"})", MachineConsent::denied },
        { R"({"consent":"GRANTED"})", MachineConsent::undecided },
        { R"({"consent":"Granted"})", MachineConsent::undecided },
        { R"({"consent":" granted"})", MachineConsent::undecided },
        { R"({"consent":"undecided"})", MachineConsent::undecided },
        { R"({"consent":true})", MachineConsent::undecided },
        { R"({"consent":null})", MachineConsent::undecided },
        { R"({"decidedAt":"2026-01-01T00:00:00.000Z"})", MachineConsent::undecided },
        { R"(["granted"])", MachineConsent::undecided },
        { R"("granted")", MachineConsent::undecided },
        { "{\"consent\":\"granted\"", MachineConsent::undecided },
        { "", MachineConsent::undecided },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        test::TempAppDirectories dirs;
        test::FakeClock clock;
        if (c.content)
            dirs.writeSupportFile(systemLogFile, c.content);
        FileMachineConsentStore store(dirs.directories(), MachineCapability::systemEventLog, clock);
        EXPECT_EQ(test::waitFor(store.read()), c.expected);
    }
}

TEST(FileMachineConsentStore, EachKindHasItsOwnFile)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    dirs.writeSupportFile(QStringLiteral("network-stack-status-consent.json"), R"({"consent":"granted"})");
    FileMachineConsentStore systemLog(dirs.directories(), MachineCapability::systemEventLog, clock);
    FileMachineConsentStore networkStack(dirs.directories(), MachineCapability::networkStackStatus, clock);
    EXPECT_EQ(test::waitFor(systemLog.read()), MachineConsent::undecided);
    EXPECT_EQ(test::waitFor(networkStack.read()), MachineConsent::granted);
}

TEST(FileMachineConsentStore, WritesTheDecisionWithItsTimeAndCachesIt)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock(*parseIsoInstant("2026-03-04T05:06:07.089Z"));
    FileMachineConsentStore store(dirs.directories(), MachineCapability::systemEventLog, clock);
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::undecided);

    // Read once per run: a file that appears later is not looked at.
    dirs.writeSupportFile(systemLogFile, R"({"consent":"granted"})");
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::undecided);

    test::waitFor(store.write(MachineConsent::denied));
    EXPECT_EQ(dirs.readSupportFile(systemLogFile), R"({"consent":"denied","decidedAt":"2026-03-04T05:06:07.089Z"})");
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::denied);
    clock.advanceSeconds(60);
    test::waitFor(store.write(MachineConsent::granted));
    EXPECT_EQ(dirs.readSupportFile(systemLogFile), R"({"consent":"granted","decidedAt":"2026-03-04T05:07:07.089Z"})");
    EXPECT_TRUE(test::temporaryFilesOf(dirs.directories().supportFile(systemLogFile)).isEmpty());

    // A store of the next run reads what this one wrote.
    FileMachineConsentStore next(dirs.directories(), MachineCapability::systemEventLog, clock);
    EXPECT_EQ(test::waitFor(next.read()), MachineConsent::granted);
}

TEST(FileMachineConsentStore, AFailedWriteStillHoldsForTheRun)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    // The application-support folder is a plain file: nothing under it can be read or written.
    QDir(dirs.directories().applicationSupport()).removeRecursively();
    QFile blocker(dirs.directories().applicationSupport());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FileMachineConsentStore store(dirs.directories(), MachineCapability::systemEventLog, clock);
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::undecided);
    test::waitFor(store.write(MachineConsent::granted));
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::granted);
}

TEST(ConsentFile, ReadsTheStoredNameAsWritten)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("consent.json"));
    EXPECT_EQ(readConsentFile(path), std::nullopt);
    // Owners with more names than granted and denied keep them.
    dirs.writeSupportFile(QStringLiteral("consent.json"),
        json::dump(consentFileJson(QStringLiteral("undecided"), Instant::fromMilliseconds(0))));
    EXPECT_EQ(readConsentFile(path), QStringLiteral("undecided"));
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("consent.json")),
        R"({"consent":"undecided","decidedAt":"1970-01-01T00:00:00.000Z"})");
}

// The names of the files in the application-support folder that a store kept aside.
QStringList keptAside(const test::TempAppDirectories &dirs)
{
    return QDir(dirs.directories().applicationSupport()).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files);
}

// A switch or consent set before its file was read: the store reads the file first, and what it could not
// use is kept aside before the new file replaces it; a file it understood is simply replaced.
TEST(SettingsFiles, AWriteBeforeAnyReadReplacesNothingUnseen)
{
    struct Case {
        const char *content;
        bool keptAside;
    };
    const Case cases[] = {
        { R"({"enabled":false,"consent":"denied"})", false },
        { R"(["granted"])", true },
        { "{\"consent\":\"gran", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        test::TempAppDirectories dirs;
        test::FakeClock clock(*parseIsoInstant("2026-03-04T05:06:07.089Z"));
        dirs.writeSupportFile(QStringLiteral("telemetry-preference.json"), c.content);
        dirs.writeSupportFile(systemLogFile, c.content);
        FileTelemetryPreferenceStore telemetry(
            dirs.directories(), QStringLiteral("telemetry-preference.json"), true, clock);
        FileMachineConsentStore consent(dirs.directories(), MachineCapability::systemEventLog, clock);
        test::waitFor(telemetry.setEnabled(true));
        test::waitFor(consent.write(MachineConsent::granted));

        EXPECT_EQ(dirs.readSupportFile(QStringLiteral("telemetry-preference.json")),
            R"({"enabled":true,"updatedAt":"2026-03-04T05:06:07.089Z"})");
        EXPECT_EQ(
            dirs.readSupportFile(systemLogFile), R"({"consent":"granted","decidedAt":"2026-03-04T05:06:07.089Z"})");
        const QStringList aside = keptAside(dirs);
        ASSERT_EQ(aside.size(), c.keptAside ? 2 : 0);
        for (const QString &name : aside)
            EXPECT_EQ(dirs.readSupportFile(name), QByteArray(c.content));
        EXPECT_TRUE(test::temporaryFilesOf(dirs.directories().supportFile(systemLogFile)).isEmpty());
    }
}

// Each small settings file, written over and over through its own store by a process that is killed with
// SIGKILL at some point of a write, 200 times: every file left behind reads as one of the values written.
TEST(SettingsFiles, AKillDuringAWriteLeavesEveryFileReadable)
{
    // In memory where the machine has it: a kill tests the write's order of steps, not the disk, and the
    // syncs of 200 rounds on a disk would take most of a minute.
    const QString memory = QStringLiteral("/dev/shm");
    QTemporaryDir folder(
        (QDir(memory).exists() ? memory : QDir::tempPath()) + QStringLiteral("/lagwarden-settings-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    QProcess loop;
    loop.start(QStringLiteral(LAGWARDEN_SETTINGS_FILE_WRITER), { folder.path(), QStringLiteral("200") });
    // Each round forks a writer that starts its own event loop: on a machine loaded by other suites the
    // 200 rounds take minutes. The deadline stays inside the shard's own time limit.
    ASSERT_TRUE(loop.waitForFinished(270'000)) << loop.errorString().toStdString();
    ASSERT_EQ(loop.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(loop.exitCode(), 0);
    // "<file> <rounds it did not read>", one line per file.
    const QStringList lines
        = QString::fromUtf8(loop.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines,
        (QStringList { QStringLiteral("telemetry-preference.json 0"), QStringLiteral("performance-sharing.json 0"),
            QStringLiteral("game-port-sharing.json 0"), QStringLiteral("run-as-admin.json 0"),
            QStringLiteral("system-event-log-consent.json 0"), QStringLiteral("network-stack-status-consent.json 0"),
            QStringLiteral("game-endpoint-consent.json 0"), QStringLiteral("language-preference.txt 0") }));
    EXPECT_TRUE(QDir(folder.path()).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files).isEmpty());
}

TEST(FileAdminLaunchPreferenceStore, IsOnOnlyForALiteralTrue)
{
    struct Case {
        const char *content; // nullptr: no file
        bool expected;
    };
    const Case cases[] = {
        { nullptr, false },
        { R"({"enabled":true,"updatedAt":"2026-01-01T00:00:00.000Z"})", true },
        { R"({"enabled":true})", true },
        { R"({"enabled":false})", false },
        { R"({"enabled":"true"})", false },
        { R"({"enabled":1})", false },
        { R"({"enabled":null})", false },
        { R"([true])", false },
        { "{\"enabled\":tru", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        test::TempAppDirectories dirs;
        test::FakeClock clock;
        if (c.content)
            dirs.writeSupportFile(QStringLiteral("run-as-admin.json"), c.content);
        FileAdminLaunchPreferenceStore store(dirs.directories(), clock);
        EXPECT_EQ(test::waitFor(store.isEnabled()), c.expected);
    }
}

TEST(FileAdminLaunchPreferenceStore, WritesTheOnOffShape)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock(*parseIsoInstant("2026-03-04T05:06:07.089Z"));
    FileAdminLaunchPreferenceStore store(dirs.directories(), clock);
    test::waitFor(store.setEnabled(true));
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("run-as-admin.json")),
        R"({"enabled":true,"updatedAt":"2026-03-04T05:06:07.089Z"})");
    EXPECT_TRUE(test::waitFor(store.isEnabled()));
    FileAdminLaunchPreferenceStore next(dirs.directories(), clock);
    EXPECT_TRUE(test::waitFor(next.isEnabled()));
}

} // namespace
} // namespace lagwarden
