#include "services/gaming/game_endpoint_consent_store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString consentFile = QStringLiteral("game-endpoint-consent.json");

// The files beside the consent file that hold what was kept aside.
QStringList keptAside(const test::TempAppDirectories &dirs)
{
    return QDir(dirs.directories().applicationSupport())
        .entryList({ consentFile + QStringLiteral(".unreadable-*") }, QDir::Files);
}

TEST(FileGameEndpointConsentStore, ReadsOnlyTheExactNames)
{
    struct Case {
        const char *content; // nullptr: no file
        GameEndpointConsent expected;
    };
    const Case cases[] = {
        { nullptr, GameEndpointConsent::undecided },
        { R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})", GameEndpointConsent::granted },
        { R"({"consent":"denied"})", GameEndpointConsent::denied },
        { R"({"consent":"GRANTED"})", GameEndpointConsent::undecided },
        { R"({"consent":"undecided"})", GameEndpointConsent::undecided },
        { R"({"consent":true})", GameEndpointConsent::undecided },
        { R"({})", GameEndpointConsent::undecided },
        { R"(["granted"])", GameEndpointConsent::undecided },
        { "{\"consent\":\"granted\"", GameEndpointConsent::undecided },
        { "", GameEndpointConsent::undecided },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        test::TempAppDirectories dirs;
        test::FakeClock clock;
        if (c.content)
            dirs.writeSupportFile(consentFile, c.content);
        FileGameEndpointConsentStore store(dirs.directories(), clock);
        EXPECT_EQ(test::waitFor(store.read()), c.expected);
        EXPECT_EQ(test::waitFor(store.isGranted()), c.expected == GameEndpointConsent::granted);
    }
}

TEST(FileGameEndpointConsentStore, WritesTheDecisionAtomicallyWithItsUtcTime)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock(*parseIsoInstant("2026-03-04T05:06:07.089Z"));
    FileGameEndpointConsentStore store(dirs.directories(), clock);
    EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::undecided);
    // The folder is made on the first read, as the file will lie in it.
    EXPECT_TRUE(QDir(dirs.directories().applicationSupport()).exists());

    // Read once per run: a file that appears later is not looked at.
    dirs.writeSupportFile(consentFile, R"({"consent":"granted"})");
    EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::undecided);

    test::waitFor(store.write(GameEndpointConsent::granted));
    EXPECT_EQ(dirs.readSupportFile(consentFile), R"({"consent":"granted","decidedAt":"2026-03-04T05:06:07.089Z"})");
    EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::granted);
    clock.advanceSeconds(90);
    test::waitFor(store.write(GameEndpointConsent::denied));
    EXPECT_EQ(dirs.readSupportFile(consentFile), R"({"consent":"denied","decidedAt":"2026-03-04T05:07:37.089Z"})");
    EXPECT_TRUE(test::temporaryFilesOf(dirs.directories().supportFile(consentFile)).isEmpty());
    EXPECT_TRUE(keptAside(dirs).isEmpty());

    // The next run reads what was written.
    FileGameEndpointConsentStore nextRun(dirs.directories(), clock);
    EXPECT_EQ(test::waitFor(nextRun.read()), GameEndpointConsent::denied);
}

TEST(FileGameEndpointConsentStore, ReadsTheFileBeforeItsFirstWrite)
{
    // A decision the store does not know ("GRANTED") was read and understood as undecided: the new one
    // replaces it without keeping it.
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    dirs.writeSupportFile(consentFile, R"({"consent":"GRANTED","decidedAt":"2025-01-01T00:00:00.000Z"})");
    FileGameEndpointConsentStore store(dirs.directories(), clock);
    test::waitFor(store.write(GameEndpointConsent::denied));
    EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::denied);
    EXPECT_TRUE(keptAside(dirs).isEmpty());
}

TEST(FileGameEndpointConsentStore, KeepsAFileItCouldNotMakeOutBeforeReplacingIt)
{
    for (const char *content : { "{\"consent\":\"granted\"", "[\"granted\"]", "\xff\xfe" }) {
        SCOPED_TRACE(content);
        test::TempAppDirectories dirs;
        test::FakeClock clock;
        dirs.writeSupportFile(consentFile, content);
        FileGameEndpointConsentStore store(dirs.directories(), clock);
        EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::undecided);
        test::waitFor(store.write(GameEndpointConsent::granted));

        const QStringList aside = keptAside(dirs);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(dirs.readSupportFile(aside.front()), QByteArray(content));
        EXPECT_EQ(json::parse(dirs.readSupportFile(consentFile)).value_or(Json())["consent"], "granted");
        // Kept once: the next write replaces the store's own file.
        test::waitFor(store.write(GameEndpointConsent::denied));
        EXPECT_EQ(keptAside(dirs).size(), 1);
    }
}

TEST(FileGameEndpointConsentStore, AWriteThatFailsReachesTheCallerAndChangesNothing)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    dirs.writeSupportFile(consentFile, R"({"consent":"denied"})");
    FileGameEndpointConsentStore store(dirs.directories(), clock);
    EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::denied);

    test::ReadOnlyFolder locked(dirs.directories().applicationSupport());
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system cannot keep root from writing";
    EXPECT_THROW(test::waitFor(store.write(GameEndpointConsent::granted)), StoreError);
    // Discovery must not read on a consent the file does not hold.
    EXPECT_EQ(test::waitFor(store.read()), GameEndpointConsent::denied);
    EXPECT_EQ(dirs.readSupportFile(consentFile), R"({"consent":"denied"})");
}

} // namespace
} // namespace lagwarden
