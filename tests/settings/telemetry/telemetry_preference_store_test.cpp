#include "services/settings/telemetry_preference_store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "services/settings/on_off_preference_file.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString fileName = QStringLiteral("telemetry-preference.json");

TEST(OnOffPreferenceFile, OnlyAMissingFileGivesTheDefault)
{
    test::TempAppDirectories dirs;
    struct Case {
        const char *content; // nullptr: no file
        std::optional<bool> stored;
    };
    const Case cases[] = {
        { nullptr, std::nullopt },
        { R"({"enabled":true,"updatedAt":"2026-01-01T00:00:00.000Z"})", true },
        { R"({"enabled":false})", false },
        { R"({"enabled":"true"})", false },
        { R"({"enabled":"yes"})", false },
        { R"({"enabled":1})", false },
        { R"({"updatedAt":"2026-01-01T00:00:00.000Z"})", false },
        { R"([true])", false },
        { "not json", false },
        { "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        QFile::remove(dirs.directories().supportFile(fileName));
        if (c.content)
            dirs.writeSupportFile(fileName, c.content);
        EXPECT_EQ(readOnOffPreferenceFile(dirs.directories().supportFile(fileName)), c.stored);
    }
    // A file that exists but cannot be read (here a folder) is off, not the default.
    QDir().mkpath(dirs.directories().supportFile(QStringLiteral("folder.json")));
    EXPECT_EQ(readOnOffPreferenceFile(dirs.directories().supportFile(QStringLiteral("folder.json"))), false);
}

TEST(FileTelemetryPreferenceStore, ReadsOnceAndCachesWhatItWasTold)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    FileTelemetryPreferenceStore store(dirs.directories(), fileName, true, clock);

    EXPECT_TRUE(test::waitFor(store.isEnabled())); // no file: the default
    dirs.writeSupportFile(fileName, R"({"enabled":false})");
    EXPECT_TRUE(test::waitFor(store.isEnabled())); // read once per run

    clock.set(Instant::fromMicroseconds(1'767'225'600'123'456));
    test::waitFor(store.setEnabled(false));
    EXPECT_FALSE(test::waitFor(store.isEnabled()));
    EXPECT_EQ(dirs.readSupportFile(fileName), R"({"enabled":false,"updatedAt":"2026-01-01T00:00:00.123Z"})");

    FileTelemetryPreferenceStore offByDefault(
        dirs.directories(), QStringLiteral("performance-sharing.json"), false, clock);
    EXPECT_FALSE(test::waitFor(offByDefault.isEnabled()));
}

TEST(FileTelemetryPreferenceStore, AFailedWriteStillHoldsForTheRun)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    // The file's place is taken by a folder, so it can be neither read nor written.
    QDir().mkpath(dirs.directories().supportFile(fileName));
    FileTelemetryPreferenceStore store(dirs.directories(), fileName, true, clock);

    EXPECT_FALSE(test::waitFor(store.isEnabled())); // unreadable means off
    test::waitFor(store.setEnabled(true));
    EXPECT_TRUE(test::waitFor(store.isEnabled()));
}

TEST(FileTelemetryPreferenceStore, CreatesTheSupportFolderWhenMissing)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    QDir(dirs.directories().applicationSupport()).removeRecursively();
    FileTelemetryPreferenceStore store(dirs.directories(), fileName, true, clock);

    EXPECT_TRUE(test::waitFor(store.isEnabled()));
    EXPECT_TRUE(QDir(dirs.directories().applicationSupport()).exists());
    test::waitFor(store.setEnabled(true));
    EXPECT_EQ(readOnOffPreferenceFile(dirs.directories().supportFile(fileName)), true);
}

} // namespace
} // namespace lagwarden
