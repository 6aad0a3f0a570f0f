#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "services/admin_launch_preference_store.h"
#include "services/consent_file.h"
#include "services/machine_consent_store.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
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
    EXPECT_FALSE(QFile::exists(dirs.directories().supportFile(systemLogFile + QStringLiteral(".tmp"))));

    // A store of the next run reads what this one wrote.
    FileMachineConsentStore next(dirs.directories(), MachineCapability::systemEventLog, clock);
    EXPECT_EQ(test::waitFor(next.read()), MachineConsent::granted);
}

TEST(FileMachineConsentStore, AFailedWriteStillHoldsForTheRun)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    // A folder where the file should be: it can be neither read nor written.
    QDir().mkpath(dirs.directories().supportFile(systemLogFile));
    FileMachineConsentStore store(dirs.directories(), MachineCapability::systemEventLog, clock);
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::undecided);
    test::waitFor(store.write(MachineConsent::granted));
    EXPECT_EQ(test::waitFor(store.read()), MachineConsent::granted);
    EXPECT_FALSE(
        writeConsentFile(dirs.directories().supportFile(systemLogFile), QStringLiteral("granted"), clock.now()));
}

TEST(ConsentFile, ReadsTheStoredNameAsWritten)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("consent.json"));
    EXPECT_EQ(readConsentFile(path), std::nullopt);
    // Owners with more names than granted and denied keep them.
    ASSERT_TRUE(writeConsentFile(dirs.directories().supportFile(QStringLiteral("deeper/consent.json")),
        QStringLiteral("undecided"), Instant::fromMilliseconds(0)));
    EXPECT_EQ(readConsentFile(dirs.directories().supportFile(QStringLiteral("deeper/consent.json"))),
        QStringLiteral("undecided"));
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("deeper/consent.json")),
        R"({"consent":"undecided","decidedAt":"1970-01-01T00:00:00.000Z"})");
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

TEST(FileAdminLaunchPreferenceStore, WritesTheOnOffShapeInPlace)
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
