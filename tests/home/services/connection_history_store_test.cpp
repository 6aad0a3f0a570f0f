#include "services/home/connection_history_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString historyFile = QStringLiteral("connection_history.json");
const test::FakeClock clock;

ConnectionTestResult resultAt(int minute, double downloadMbps = 100.0)
{
    ConnectionTestResult result;
    result.timestamp = parseIsoInstant(QStringLiteral("2024-05-01T18:00:00"))->addSeconds(60 * minute);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = downloadMbps;
    return result;
}

QList<ConnectionTestResult> resultsUpTo(int count)
{
    QList<ConnectionTestResult> results;
    for (int i = 0; i < count; ++i)
        results.append(resultAt(i, double(i)));
    return results;
}

QStringList asideFiles(const test::TempAppDirectories &dirs)
{
    return QDir(dirs.directories().applicationSupport())
        .entryList({ historyFile + QStringLiteral(".unreadable-*") }, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

QList<double> downloads(const QList<ConnectionTestResult> &results)
{
    QList<double> values;
    for (const ConnectionTestResult &result : results)
        values.append(result.downloadMbps);
    return values;
}

TEST(ConnectionHistoryStore, LoadsEveryStoredVersionItCanRead)
{
    const char *entries = R"([{"timestamp":"2024-05-01T18:00:00.000","downloadMbps":1.0},
                              {"timestamp":"2024-05-01T18:01:00","downloadMbps":2}])";
    struct Case {
        const char *name;
        QByteArray file;
        QList<double> expected;
    };
    const Case cases[] = {
        { "version 1", QByteArray(R"({"version":1,"entries":)") + entries + "}", { 1, 2 } },
        { "before versions", QByteArray(R"({"entries":)") + entries + "}", { 1, 2 } },
        { "version 1.9 counts as 1", QByteArray(R"({"version":1.9,"entries":)") + entries + "}", { 1, 2 } },
        { "version 0", QByteArray(R"({"version":0,"entries":)") + entries + "}", { 1, 2 } },
        { "newer version", QByteArray(R"({"version":2,"entries":)") + entries + "}", {} },
        { "a bare list", QByteArray(entries), {} },
        { "entries not a list", R"({"version":1,"entries":{"0":{}}})", {} },
        { "empty file", "", {} },
        { "cut off", R"({"version":1,"entries":[{"timestamp":"2024-05-01T18:00)", {} },
        { "not UTF-8", "{\"version\":1,\"entries\":[{\"timestamp\":\"\xff\"}]}", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories dirs;
        dirs.writeSupportFile(historyFile, c.file);
        ConnectionHistoryStore store(dirs.directories(), clock);
        EXPECT_EQ(downloads(test::waitFor(store.load())), c.expected);
    }
}

TEST(ConnectionHistoryStore, SkipsOnlyTheEntriesThatDoNotRead)
{
    test::TempAppDirectories dirs;
    dirs.writeSupportFile(historyFile, R"({"version":1,"entries":[
        {"timestamp":"2024-05-01T18:00:00","downloadMbps":1.0},
        {"downloadMbps":2.0},
        {"timestamp":"2024-05-01T18:02:00","downloadMbps":"fast"},
        "2024-05-01T18:03:00",
        null,
        {"timestamp":"2024-05-01T18:04:00","downloadMbps":5.0,"context":{"asn":"x"}},
        {"timestamp":"2024-05-01T18:05:00","downloadMbps":6.0}]})");
    ConnectionHistoryStore store(dirs.directories(), clock);
    EXPECT_EQ(downloads(test::waitFor(store.load())), (QList<double> { 1, 6 }));
}

TEST(ConnectionHistoryStore, NoFileAndAnUnreadableFileLoadAsEmpty)
{
    test::TempAppDirectories dirs;
    ConnectionHistoryStore store(dirs.directories(), clock);
    EXPECT_TRUE(test::waitFor(store.load()).isEmpty());

    // A folder in the file's place cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(dirs.directories().supportFile(historyFile)));
    EXPECT_TRUE(test::waitFor(store.load()).isEmpty());
}

TEST(ConnectionHistoryStore, SavesTheNewestEntriesCompactAndReadsThemBackInOrder)
{
    test::TempAppDirectories dirs;
    // The support folder does not exist yet: the store makes it.
    ASSERT_TRUE(QDir(dirs.directories().applicationSupport()).removeRecursively());
    ConnectionHistoryStore store(dirs.directories(), clock);
    const QList<ConnectionTestResult> results = resultsUpTo(150);
    test::waitFor(store.save(results));

    const QByteArray bytes = dirs.readSupportFile(historyFile);
    EXPECT_TRUE(bytes.startsWith(R"({"version":1,"entries":[{"timestamp":"2024-05-01T18:50:00.000",)"));
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(test::temporaryFilesOf(dirs.directories().supportFile(historyFile)).isEmpty());

    const QList<ConnectionTestResult> loaded = test::waitFor(store.load());
    EXPECT_EQ(loaded, results.mid(50));
    EXPECT_TRUE(asideFiles(dirs).isEmpty());

    // A smaller limit loads and keeps fewer; saving what was loaded replaces the good file without keeping
    // it aside.
    ConnectionHistoryStore small(dirs.directories(), clock, 3);
    EXPECT_EQ(test::waitFor(small.load()), loaded.mid(97));
    test::waitFor(small.save(loaded));
    EXPECT_EQ(test::waitFor(small.load()), results.mid(147));
    EXPECT_TRUE(asideFiles(dirs).isEmpty());
}

// An older build's history of thousands, a restored backup: only the newest the store keeps are decoded,
// and a file larger than any history of the store is not read at all but kept aside.
TEST(ConnectionHistoryStore, LoadsOnlyTheNewestEntriesAndKeepsAnOversizedFileAside)
{
    test::TempAppDirectories dirs;
    const QByteArray filler = "\"" + QByteArray(1000, 'x') + "\"";
    const auto historyOf = [&](int count) {
        QByteArray entries;
        for (int i = 0; i < count; ++i) {
            Json entry = resultAt(i, double(i)).toJson();
            entry["note"] = "";
            QByteArray text = json::dump(entry);
            text.replace("\"note\":\"\"", "\"note\":" + filler);
            entries += (i ? "," : "") + text;
        }
        return "{\"version\":1,\"entries\":[" + entries + "]}";
    };
    dirs.writeSupportFile(historyFile, historyOf(3000));
    ConnectionHistoryStore store(dirs.directories(), clock);
    EXPECT_EQ(downloads(test::waitFor(store.load())), downloads(resultsUpTo(3000).mid(2900)));
    EXPECT_FALSE(store.keptAside());
    EXPECT_TRUE(asideFiles(dirs).isEmpty());

    const QByteArray oversized = historyOf(9000); // about 10 MB
    ASSERT_GT(oversized.size(), 8 << 20);
    dirs.writeSupportFile(historyFile, oversized);
    ConnectionHistoryStore again(dirs.directories(), clock);
    EXPECT_TRUE(test::waitFor(again.load()).isEmpty());
    EXPECT_TRUE(again.keptAside());
    ASSERT_EQ(asideFiles(dirs).size(), 1);
    EXPECT_EQ(QFileInfo(dirs.directories().supportFile(asideFiles(dirs).first())).size(), oversized.size());
    EXPECT_FALSE(QFileInfo::exists(dirs.directories().supportFile(historyFile)));
}

TEST(ConnectionHistoryStore, KeepsAFileItCouldNotReadInFullAsideBeforeReplacingIt)
{
    struct Case {
        const char *name;
        QByteArray file;
        bool asideOnLoad; // no result read at all: kept aside by the load, which says so
    };
    const Case cases[] = {
        { "newer version", R"({"version":2,"entries":[{"timestamp":"2024-05-01T18:00:00","extra":{}}]})", true },
        { "malformed", R"({"version":1,"entries":[{"timestamp":"2024-05-01T18:00)", true },
        { "not an object", R"([{"timestamp":"2024-05-01T18:00:00"}])", true },
        { "an entry that does not read", R"({"version":1,"entries":[{"timestamp":"2024-05-01T18:00:00"},{"x":1}]})",
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories dirs;
        dirs.writeSupportFile(historyFile, c.file);
        ConnectionHistoryStore store(dirs.directories(), clock);
        QList<ConnectionTestResult> history = test::waitFor(store.load());
        EXPECT_EQ(store.keptAside(), c.asideOnLoad);
        EXPECT_EQ(asideFiles(dirs).size(), c.asideOnLoad ? 1 : 0);
        history.append(resultAt(30));
        test::waitFor(store.save(history));

        EXPECT_EQ(test::waitFor(store.load()), history);
        const QStringList aside = asideFiles(dirs);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(dirs.readSupportFile(aside.front()), c.file);

        // What was kept aside is not kept again: the file now reads in full.
        test::waitFor(store.save(history));
        EXPECT_EQ(asideFiles(dirs).size(), 1);
    }
}

TEST(ConnectionHistoryStore, KeepsAnUnreadableFileAsideAndFailsWhenItCannotWrite)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(historyFile);
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    ConnectionHistoryStore store(dirs.directories(), clock);
    EXPECT_TRUE(test::waitFor(store.load()).isEmpty());
    test::waitFor(store.save({ resultAt(1) }));
    EXPECT_EQ(test::waitFor(store.load()).size(), 1);
    ASSERT_EQ(asideFiles(dirs).size(), 1);
    EXPECT_TRUE(
        QFileInfo(dirs.directories().supportFile(asideFiles(dirs).front()) + QStringLiteral("/inside")).isDir());

    // A support "folder" that is a file: the save fails and reaches the caller.
    test::TempAppDirectories blocked;
    ASSERT_TRUE(QDir(blocked.directories().applicationSupport()).removeRecursively());
    QFile blocker(blocked.directories().applicationSupport());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ConnectionHistoryStore failing(blocked.directories(), clock);
    EXPECT_THROW(test::waitFor(failing.save({ resultAt(1) })), StoreError);
    EXPECT_TRUE(test::waitFor(failing.load()).isEmpty());
}

// A store that has not read the file in this run does not know what the caller's list leaves out: its save
// refuses and the stored results stay as they were, until a load has read them.
TEST(ConnectionHistoryStore, RefusesToReplaceAHistoryItHasNotRead)
{
    test::TempAppDirectories dirs;
    {
        ConnectionHistoryStore earlier(dirs.directories(), clock);
        test::waitFor(earlier.save(resultsUpTo(2)));
    }
    const QByteArray stored = dirs.readSupportFile(historyFile);
    ConnectionHistoryStore store(dirs.directories(), clock);
    EXPECT_THROW(test::waitFor(store.save({ resultAt(5) })), StoreError);
    EXPECT_EQ(dirs.readSupportFile(historyFile), stored);
    EXPECT_TRUE(asideFiles(dirs).isEmpty());

    QList<ConnectionTestResult> history = test::waitFor(store.load());
    ASSERT_EQ(history.size(), 2);
    history.append(resultAt(5));
    test::waitFor(store.save(history));
    EXPECT_EQ(test::waitFor(store.load()), history);

    // A clear is a reading of its own: nothing is left that the next save could lose.
    ConnectionHistoryStore clearing(dirs.directories(), clock);
    test::waitFor(clearing.clear());
    test::waitFor(clearing.save({ resultAt(6) }));
    EXPECT_EQ(test::waitFor(clearing.load()).size(), 1);
}

TEST(ConnectionHistoryStore, ClearDeletesTheFileAndToleratesNone)
{
    test::TempAppDirectories dirs;
    ConnectionHistoryStore store(dirs.directories(), clock);
    test::waitFor(store.clear());
    test::waitFor(store.save(resultsUpTo(3)));
    test::waitFor(store.clear());
    EXPECT_FALSE(QFileInfo::exists(dirs.directories().supportFile(historyFile)));
    EXPECT_TRUE(test::waitFor(store.load()).isEmpty());
}

} // namespace
} // namespace lagwarden
