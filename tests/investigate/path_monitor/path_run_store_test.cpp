#include <limits>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "services/investigate/path_run_store.h"
#include "support/fake_clock.h"
#include "support/path_run_fixtures.h"
#include "support/read_only_folder.h"
#include "support/storage_tree.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeClock;
using test::TempAppDirectories;

const Instant dayStart = *parseIsoInstant(QStringLiteral("2026-01-01T00:00:00Z"));

std::shared_ptr<PathRun> dayLongRun(int index, int hops = 15)
{
    return test::dayLongPathRun(index, hops);
}

std::shared_ptr<PathRun> smallRun(int index)
{
    auto run = std::make_shared<PathRun>();
    run->id = QStringLiteral("path-%1").arg(index);
    run->target = QStringLiteral("192.0.2.%1").arg(index);
    run->startedAt = dayStart.addSeconds(index);
    run->hops = { HopSeries { PathHop { 1, QStringLiteral("192.0.2.1") }, { { run->startedAt, 1.5 } }, {} } };
    return run;
}

std::vector<std::shared_ptr<const PathRun>> constRuns(const std::vector<std::shared_ptr<PathRun>> &runs)
{
    return { runs.begin(), runs.end() };
}

QStringList idsOf(const std::vector<PathRun> &runs)
{
    QStringList ids;
    for (const PathRun &run : runs)
        ids << run.id;
    return ids;
}

class PathRunStoreTest : public ::testing::Test {
protected:
    QString file() const { return folders.directories().supportFile(FilePathRunStore::fileName); }
    QStringList keptAside() const
    {
        return QDir(folders.directories().applicationSupport())
            .entryList({ FilePathRunStore::fileName + ".unreadable-*" }, QDir::Files);
    }

    TempAppDirectories folders;
    FakeClock clock;
};

TEST_F(PathRunStoreTest, KeepsTheLastTenRunsAndReadsThemBack)
{
    FilePathRunStore store(folders.directories(), clock);
    EXPECT_TRUE(test::waitFor(store.load()).empty());
    std::vector<std::shared_ptr<PathRun>> runs;
    for (int i = 1; i <= 12; ++i)
        runs.push_back(smallRun(i));
    ASSERT_TRUE(test::waitFor(store.save(constRuns(runs))));
    const QByteArray bytes = folders.readSupportFile(FilePathRunStore::fileName);
    EXPECT_TRUE(bytes.startsWith("[{\"version\":1,\"id\":\"path-3\"")) << bytes.left(80).toStdString();
    EXPECT_FALSE(bytes.contains('\n'));

    FilePathRunStore again(folders.directories(), clock);
    const auto loaded = test::waitFor(again.load());
    ASSERT_EQ(loaded.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(loaded[i], *runs[i + 2]);
}

TEST_F(PathRunStoreTest, SavesTheActiveRunAsItStandsAtEachSave)
{
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    const auto ended = smallRun(1);
    ended->endedAt = ended->startedAt.addSeconds(60);
    const auto active = smallRun(2);
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ ended, active }))));
    active->hops[0].samples.push_back(HopSample { active->startedAt.addSeconds(1), 2.5 });
    active->routeChanges = 1;
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ ended, active }))));
    FilePathRunStore again(folders.directories(), clock);
    const auto loaded = test::waitFor(again.load());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], *ended);
    EXPECT_EQ(loaded[1], *active);
}

TEST_F(PathRunStoreTest, EachSaveOfARunThatGoesOnIsWhatEarlierVersionsWrote)
{
    // A file as earlier versions wrote it (the runs' JSON dumped whole), then the saves of an active run every
    // 30 rounds, which encode only what changed, and the save of it stopped: each file is the one the runs'
    // JSON gives, and reads back as the runs.
    const auto old = dayLongRun(0, 2);
    folders.writeSupportFile(FilePathRunStore::fileName, json::dump(Json::array({ old->toJson() })));
    FilePathRunStore store(folders.directories(), clock);
    const auto loaded = test::waitFor(store.load());
    ASSERT_EQ(loaded.size(), 1u);
    const auto restored = std::make_shared<PathRun>(loaded[0]);
    const auto active = dayLongRun(1, 2);
    active->endedAt.reset();
    Instant now = active->startedAt.addSeconds(86'400);
    for (int save = 0; save <= 4; ++save) {
        SCOPED_TRACE(save);
        if (save == 4) {
            active->endedAt = now;
        }
        for (int round = 0; round < 30 && save < 4; ++round) {
            now = now.addSeconds(1);
            for (HopSeries &series : active->hops) {
                series.samples.push_back(HopSample { now, round % 9 == 0 ? std::nullopt : std::optional(1.5 * round) });
                series.compact(now);
            }
        }
        ASSERT_TRUE(test::waitFor(store.save(constRuns({ restored, active }))));
        EXPECT_TRUE(folders.readSupportFile(FilePathRunStore::fileName)
            == json::dump(Json::array({ restored->toJson(), active->toJson() })));
    }
    FilePathRunStore again(folders.directories(), clock);
    const auto read = test::waitFor(again.load());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], *old);
    EXPECT_EQ(read[1], *active);
}

TEST_F(PathRunStoreTest, SavesTheActiveRunAsItStoodWhenTheSaveWasAsked)
{
    // The encoding is made away from the event loop while the monitor goes on adding to the live run.
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    const auto active = dayLongRun(0, 4);
    active->endedAt.reset();
    const PathRun asked = *active;
    auto saving = store.save(constRuns({ active }));
    active->hops[0].samples.push_back(HopSample { active->startedAt.addSeconds(86'400), 2.5 });
    active->hops.pop_back();
    active->routeChanges = 7;
    ASSERT_TRUE(test::waitFor(std::move(saving)));
    FilePathRunStore again(folders.directories(), clock);
    const auto loaded = test::waitFor(again.load());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], asked);
}

TEST_F(PathRunStoreTest, AClearAskedForDuringASaveLeavesNoFile)
{
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ smallRun(1) }))));
    auto saving = store.save(constRuns({ dayLongRun(0, 4) }));
    EXPECT_TRUE(test::waitFor(store.clear()));
    EXPECT_FALSE(test::waitFor(std::move(saving)));
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_TRUE(test::temporaryFilesOf(file()).isEmpty());
    // Saves asked for after the clear write again.
    EXPECT_TRUE(test::waitFor(store.save(constRuns({ smallRun(2) }))));
    FilePathRunStore again(folders.directories(), clock);
    EXPECT_EQ(idsOf(test::waitFor(again.load())), (QStringList { "path-2" }));
}

TEST_F(PathRunStoreTest, ASaveAskedForStillWritesWhenTheStoreGoes)
{
    auto store = std::make_unique<FilePathRunStore>(folders.directories(), clock);
    test::waitFor(store->load());
    auto saving = store->save(constRuns({ smallRun(1), dayLongRun(0, 4) }));
    store.reset();
    EXPECT_TRUE(test::waitFor(std::move(saving)));
    FilePathRunStore again(folders.directories(), clock);
    const auto loaded = test::waitFor(again.load());
    EXPECT_EQ(idsOf(loaded), (QStringList { "path-1", dayLongRun(0, 4)->id }));
}

TEST_F(PathRunStoreTest, WritesOneSaveAfterTheOtherInTheOrderAsked)
{
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    auto first = store.save(constRuns({ dayLongRun(0, 4) }));
    auto second = store.save(constRuns({ smallRun(1), smallRun(2) }));
    // The second was asked for while the first was writing: it lands after it, whatever finishes first.
    EXPECT_TRUE(test::waitFor(std::move(second)));
    EXPECT_TRUE(test::waitFor(std::move(first)));
    FilePathRunStore again(folders.directories(), clock);
    EXPECT_EQ(idsOf(test::waitFor(again.load())), (QStringList { "path-1", "path-2" }));
    EXPECT_TRUE(test::temporaryFilesOf(file()).isEmpty());
}

TEST_F(PathRunStoreTest, NeverWritesMoreThanItWouldReadBack)
{
    // Ten day-long runs of 15 hops encode to several times the read limit. Writing them whole would lose
    // every run at the next start; the oldest runs go instead, then the oldest buckets of the newest.
    std::vector<std::shared_ptr<PathRun>> runs;
    for (int i = 0; i < 10; ++i)
        runs.push_back(dayLongRun(i));
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    ASSERT_TRUE(test::waitFor(store.save(constRuns(runs))));
    const qint64 size = QFileInfo(file()).size();
    EXPECT_LE(size, FilePathRunStore::maxFileBytes);

    FilePathRunStore again(folders.directories(), clock);
    const auto loaded = test::waitFor(again.load());
    ASSERT_FALSE(loaded.empty());
    // The newest runs are kept whole, in order; only the oldest kept one may have lost its oldest buckets.
    const size_t kept = loaded.size();
    EXPECT_LT(kept, 10u);
    for (size_t i = 0; i < kept; ++i) {
        const PathRun &original = *runs[10 - kept + i];
        EXPECT_EQ(loaded[i].id, original.id);
        if (i > 0) {
            EXPECT_EQ(loaded[i], original);
        }
    }
    // And what fits is used: another whole run would not have.
    EXPECT_GT(size + json::dump(runs[0]->toJson()).size(), FilePathRunStore::maxFileBytes);
}

TEST_F(PathRunStoreTest, WritesTheFileAsTheEncodingAChunkAtATime)
{
    // An ended run, whose text the store keeps, and the active run, which it encodes into the file as it
    // writes it: the file is byte for byte the encoding, whole, without the older run, or trimmed.
    const auto ended = dayLongRun(0, 1);
    const auto active = dayLongRun(1, 1);
    active->endedAt.reset();
    const auto runs = constRuns({ ended, active });
    const qint64 whole = FilePathRunStore::encode(runs, std::numeric_limits<qint64>::max()).size();
    const qint64 activeAlone = active->jsonTextSize() + 2;
    ASSERT_GT(activeAlone, 4 * ChunkedText::chunkBytes);
    struct Case {
        qint64 limit;
        QStringList ids;
    };
    for (const Case &c : { Case { whole, { ended->id, active->id } }, Case { whole - 1, { active->id } },
             Case { activeAlone - 10'000, { active->id } } }) {
        SCOPED_TRACE(c.limit);
        QFile::remove(file());
        FilePathRunStore store(folders.directories(), clock, c.limit);
        test::waitFor(store.load());
        ASSERT_TRUE(test::waitFor(store.save(runs)));
        const QByteArray bytes = folders.readSupportFile(FilePathRunStore::fileName);
        EXPECT_LE(bytes.size(), c.limit);
        EXPECT_TRUE(bytes == FilePathRunStore::encode(runs, c.limit));
        EXPECT_EQ(idsOf(FilePathRunStore::decode(bytes).runs), c.ids);
    }
}

TEST_F(PathRunStoreTest, AWriteThatRunsOutOfRoomPartWayKeepsThePreviousFile)
{
    // A file system with room for the previous file and a few chunks of the next.
    test::ScopedTmpfs volume(folders.directories().applicationSupport(), false, QStringLiteral("256k"));
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason().toStdString();
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ smallRun(1) }))));
    const QByteArray previous = folders.readSupportFile(FilePathRunStore::fileName);
    const auto active = dayLongRun(0, 4);
    active->endedAt.reset();
    ASSERT_GT(active->jsonTextSize(), 256 * 1024 + 4 * ChunkedText::chunkBytes);

    EXPECT_FALSE(test::waitFor(store.save(constRuns({ smallRun(1), active }))));
    EXPECT_EQ(folders.readSupportFile(FilePathRunStore::fileName), previous);
    EXPECT_TRUE(test::temporaryFilesOf(file()).isEmpty());
    // The half-written file is gone, and its room with it.
    EXPECT_TRUE(test::waitFor(store.save(constRuns({ smallRun(1), smallRun(2) }))));
    FilePathRunStore again(folders.directories(), clock);
    EXPECT_EQ(idsOf(test::waitFor(again.load())), (QStringList { "path-1", "path-2" }));
}

TEST_F(PathRunStoreTest, TrimsTheOnlyRunByItsOldestBucketsThenItsOldestSamples)
{
    const auto run = dayLongRun(0, 3);
    const qint64 whole = json::dump(Json::array({ run->toJson() })).size();
    struct Case {
        qint64 limit;
        bool bucketsLeft;
        bool allSamples;
    };
    // Just below the whole size, three quarters of it, and less than the raw samples alone.
    for (const Case c :
        { Case { whole - 1, true, true }, Case { whole - whole / 4, true, true }, Case { 200'000, false, false } }) {
        SCOPED_TRACE(c.limit);
        const QByteArray bytes = FilePathRunStore::encode(constRuns({ run }), c.limit);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_LE(bytes.size(), c.limit);
        const auto decoded = FilePathRunStore::decode(bytes);
        ASSERT_EQ(decoded.runs.size(), 1u);
        const PathRun &trimmed = decoded.runs[0];
        ASSERT_EQ(trimmed.hops.size(), 3u);
        for (size_t hop = 0; hop < 3; ++hop) {
            const auto &buckets = trimmed.hops[hop].buckets;
            const auto &original = run->hops[hop].buckets;
            EXPECT_EQ(!buckets.empty(), c.bucketsLeft);
            // What is left is the newest part.
            if (!buckets.empty()) {
                EXPECT_EQ(buckets.back(), original.back());
            }
            EXPECT_EQ(trimmed.hops[hop].samples.size() == run->hops[hop].samples.size(), c.allSamples);
            EXPECT_EQ(trimmed.hops[hop].samples.back(), run->hops[hop].samples.back());
        }
    }
    EXPECT_TRUE(FilePathRunStore::encode(constRuns({ run }), 100).isEmpty());
}

TEST_F(PathRunStoreTest, ReadsAHostileFileAsEmptyWithoutACrash)
{
    std::vector<std::pair<const char *, QByteArray>> files {
        { "an object", R"({"version":1})" },
        { "not JSON", "[{\"version\":1," },
        { "a number where hops belong",
            R"([{"version":1,"id":"path-1","target":"x","startedAt":"2026-01-01T00:00:00Z","hops":5}])" },
        { "a text where samples belong",
            R"([{"version":1,"id":"path-1","target":"x","startedAt":"2026-01-01T00:00:00Z","hops":[{"hop":{"ttl":1},"samples":"a"}]}])" },
        { "deep nesting", QByteArray(200'000, '[') + QByteArray(200'000, ']') },
        { "deep objects", QByteArray("[") + QByteArray(100'000, '{').replace("{", "{\"a\":") },
        { "invalid UTF-8", "[\"\xff\xfe\"]" },
    };
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        folders.writeSupportFile(FilePathRunStore::fileName, bytes);
        FilePathRunStore store(folders.directories(), clock);
        EXPECT_TRUE(test::waitFor(store.load()).empty());
    }
}

TEST_F(PathRunStoreTest, SkipsRunsThatDoNotReadAndKeepsTheOthers)
{
    Json file = Json::array({ smallRun(1)->toJson(), Json(7), smallRun(2)->toJson(), smallRun(3)->toJson() });
    file[2]["version"] = 2;
    folders.writeSupportFile(FilePathRunStore::fileName, json::dump(file));
    FilePathRunStore store(folders.directories(), clock);
    EXPECT_EQ(idsOf(test::waitFor(store.load())), (QStringList { "path-1", "path-3" }));
    // The run of a newer version is not lost by the next save: the old file is kept aside first, once.
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ smallRun(4) }))));
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ smallRun(4), smallRun(5) }))));
    ASSERT_EQ(keptAside().size(), 1);
    EXPECT_EQ(test::readFileOrEmpty(folders.directories().supportFile(keptAside()[0])), json::dump(file));
}

TEST_F(PathRunStoreTest, IgnoresAFileOverTheLimitUnreadAndKeepsItAside)
{
    const QByteArray huge = json::dump(Json::array({ smallRun(1)->toJson() })) + QByteArray(100, ' ');
    folders.writeSupportFile(FilePathRunStore::fileName, huge);
    FilePathRunStore store(folders.directories(), clock, huge.size() - 1);
    EXPECT_TRUE(test::waitFor(store.load()).empty());
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ smallRun(2) }))));
    EXPECT_EQ(keptAside().size(), 1);
    FilePathRunStore exact(folders.directories(), clock, huge.size());
    folders.writeSupportFile(FilePathRunStore::fileName, huge);
    EXPECT_EQ(idsOf(test::waitFor(exact.load())), QStringList { "path-1" });
}

TEST_F(PathRunStoreTest, RefusesToReplaceAFileItHasNotLoaded)
{
    folders.writeSupportFile(FilePathRunStore::fileName, json::dump(Json::array({ smallRun(1)->toJson() })));
    FilePathRunStore store(folders.directories(), clock);
    EXPECT_FALSE(test::waitFor(store.save(constRuns({ smallRun(2) }))));
    test::waitFor(store.load());
    EXPECT_TRUE(test::waitFor(store.save(constRuns({ smallRun(2) }))));
    EXPECT_TRUE(keptAside().isEmpty());
}

TEST_F(PathRunStoreTest, ReportsAFailedWriteAndKeepsThePreviousFile)
{
    FilePathRunStore store(folders.directories(), clock);
    test::waitFor(store.load());
    ASSERT_TRUE(test::waitFor(store.save(constRuns({ smallRun(1) }))));
    // A file nothing may replace makes the write fail.
    const test::ImmutableFile locked(file());
    ASSERT_TRUE(locked.immutable());
    EXPECT_FALSE(test::waitFor(store.save(constRuns({ smallRun(2) }))));
    FilePathRunStore again(folders.directories(), clock);
    EXPECT_EQ(idsOf(test::waitFor(again.load())), QStringList { "path-1" });
}

} // namespace
} // namespace lagwarden
