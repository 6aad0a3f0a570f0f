#include "services/this_pc/storage_insight_service.h"

#include <limits>

#include <QStorageInfo>

#include <gtest/gtest.h>

#include "services/this_pc/storage_file_system.h"
#include "support/catalog_stand_in.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/storage_tree.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeCommandResponse;

constexpr qint64 mebibyte = 1 << 20;

AppCatalog english()
{
    return test::catalogIn({ QStringLiteral("en"), {} });
}

const StorageFinding *findingAt(const StorageInsight &insight, const QString &path)
{
    for (const StorageFinding &finding : insight.findings)
        if (finding.path == path)
            return &finding;
    return nullptr;
}

QStringList pathsOf(const StorageInsight &insight, StorageCategory category)
{
    QStringList paths;
    for (const StorageFinding &finding : insight.findings)
        if (finding.category == category)
            paths.append(finding.path);
    paths.sort();
    return paths;
}

// A scan of a real home folder in the test's tree, with the real du; the macOS tools are not on this
// machine and answer as unavailable through the real runner.
class StorageScan : public ::testing::Test {
protected:
    StorageInsight scan(bool deep, std::function<bool()> isCancelled = {}, DeepScanLimits limits = {})
    {
        StorageInsightService service(runner, tree.platform(), english(), clock, limits);
        return test::waitFor(service.inspect(deep, std::move(isCancelled)));
    }

    test::StorageTree tree;
    test::FakeClock clock;
    std::shared_ptr<const DesktopCommandRunner> runner = std::make_shared<ProcessDesktopCommandRunner>();
};

TEST_F(StorageScan, SizesTheKnownFoldersOfAMacHome)
{
    const AppLocalizations en = english().appStringsForSystemLocale();
    tree.writeFile(QStringLiteral("home/Library/Caches/com.example.app/cache.db"), QByteArray(300 * 1024, 'c'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.example.other/blob"), QByteArray(40 * 1024, 'o'));
    tree.writeFile(QStringLiteral("home/Library/Caches/loose-file"), QByteArray(8 * 1024, 'l'));
    tree.writeFile(QStringLiteral("home/.Trash/old-report.pdf"), QByteArray(120 * 1024, 't'));
    tree.writeFile(QStringLiteral("home/Downloads/Installers/setup.dmg"), QByteArray(200 * 1024, 'd'));
    const QString steam = QStringLiteral("home/Library/Application Support/Steam/steamapps");
    tree.writeFile(steam + QStringLiteral("/common/Game/data.pak"), QByteArray(64 * 1024, 's'));
    tree.writeFile(QStringLiteral("SteamLibrary/steamapps/common/Other/data.pak"), QByteArray(64 * 1024, 's'));
    // The main library, one more library twice (once written with doubled backslashes) and a path that
    // is not absolute, which never reaches du.
    const QString library = tree.path(QStringLiteral("SteamLibrary"));
    tree.writeFile(steam + QStringLiteral("/libraryfolders.vdf"),
        QStringLiteral(
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"%1\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"%2\"\n"
            "\t}\n\t\"2\"\n\t{\n\t\t\"path\"\t\t\"%3\"\n\t}\n\t\"3\"\n\t{\n\t\t\"path\"\t\t\"-rf\"\n\t}\n}\n")
            .arg(tree.path(QStringLiteral("home/Library/Application Support/Steam")), library, library)
            .toUtf8());

    const StorageInsight insight = scan(false);
    const QString home = tree.home();

    const StorageFinding *caches = findingAt(insight, home + QStringLiteral("/Library/Caches"));
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->category, StorageCategory::caches);
    EXPECT_EQ(caches->safety, ReclaimSafety::safeToDelete);
    EXPECT_EQ(caches->title, en.storageCachesTitle());
    EXPECT_EQ(caches->action, en.storageMacCachesAction());
    EXPECT_GE(caches->bytes, 348 * 1024);
    // Its folders, largest first (du lists folders, not loose files).
    QStringList items;
    for (const StorageItem &item : caches->items)
        items.append(item.name);
    EXPECT_EQ(items, (QStringList { "com.example.app", "com.example.other" }));
    EXPECT_GE(caches->items[0].bytes, 300 * 1024);

    const StorageFinding *downloads = findingAt(insight, home + QStringLiteral("/Downloads"));
    ASSERT_TRUE(downloads);
    EXPECT_EQ(downloads->safety, ReclaimSafety::reviewFirst);
    ASSERT_EQ(downloads->items.size(), 1);
    EXPECT_EQ(downloads->items[0].path, home + QStringLiteral("/Downloads/Installers"));

    const StorageFinding *trash = findingAt(insight, home + QStringLiteral("/.Trash"));
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->safety, ReclaimSafety::safeToDelete);
    EXPECT_TRUE(trash->items.isEmpty());

    EXPECT_EQ(pathsOf(insight, StorageCategory::games),
        (QStringList { library + QStringLiteral("/steamapps"),
            home + QStringLiteral("/Library/Application Support/Steam/steamapps") }));
    const StorageFinding *extra = findingAt(insight, library + QStringLiteral("/steamapps"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->title, en.storageSteamTitle() + QStringLiteral(" (") + library + QLatin1Char(')'));
    EXPECT_EQ(extra->safety, ReclaimSafety::relocatable);

    // Folders that are not there give nothing; tmutil is not on this machine: no snapshot finding.
    EXPECT_FALSE(findingAt(insight, home + QStringLiteral("/Library/Mail")));
    EXPECT_TRUE(pathsOf(insight, StorageCategory::snapshots).isEmpty());
    EXPECT_TRUE(std::is_sorted(insight.findings.begin(), insight.findings.end(),
        [](const StorageFinding &a, const StorageFinding &b) { return a.bytes > b.bytes; }));
    EXPECT_FALSE(insight.diagnostics.isEmpty());
    EXPECT_TRUE(insight.sawFilesystem);
    EXPECT_FALSE(insight.isDeepScan);
    EXPECT_EQ(insight.scannedAt, StorageTimestamp::local(clock.now()));
}

// The tree's home in the freedesktop layout, as the entry point gives it outside macOS: its cache and trash
// where the conventions put them, no macOS evidence, the home folder's volume measured by the scan.
StoragePlatform freedesktopPlatform(const test::StorageTree &tree)
{
    StoragePlatform platform = tree.platform();
    platform.macosHomeLayout = false;
    platform.readsMacosEvidence = false;
    platform.cacheFolder = tree.home() + QStringLiteral("/.cache");
    platform.trashFolder = tree.home() + QStringLiteral("/.local/share/Trash/files");
    return platform;
}

TEST_F(StorageScan, SizesTheCacheTrashAndFreeSpaceOfAFreedesktopHome)
{
    const AppLocalizations en = english().appStringsForSystemLocale();
    tree.writeFile(QStringLiteral("home/.cache/fontconfig/cache-1"), QByteArray(420 * 1024, 'c'));
    tree.writeFile(QStringLiteral("home/.cache/loose"), QByteArray(8 * 1024, 'l'));
    tree.writeFile(QStringLiteral("home/.local/share/Trash/files/old-report.pdf"), QByteArray(200 * 1024, 't'));
    tree.writeFile(QStringLiteral("home/.local/share/Trash/info/old-report.pdf.trashinfo"), QByteArray(64, 'i'));
    tree.writeFile(QStringLiteral("home/Downloads/film.mov"), QByteArray(500 * 1024, 'd'));
    StorageInsightService service(runner, freedesktopPlatform(tree), english(), clock);
    const StorageInsight insight = test::waitFor(service.inspect(false));
    const QString home = tree.home();

    const StorageFinding *caches = findingAt(insight, home + QStringLiteral("/.cache"));
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->category, StorageCategory::caches);
    EXPECT_EQ(caches->safety, ReclaimSafety::safeToDelete);
    EXPECT_EQ(caches->title, en.storageCachesTitle());
    EXPECT_GE(caches->bytes, 428 * 1024);
    ASSERT_EQ(caches->items.size(), 1);
    EXPECT_EQ(caches->items[0].path, home + QStringLiteral("/.cache/fontconfig"));
    const StorageFinding *trash = findingAt(insight, home + QStringLiteral("/.local/share/Trash/files"));
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->category, StorageCategory::trash);
    EXPECT_EQ(trash->safety, ReclaimSafety::safeToDelete);
    EXPECT_GE(trash->bytes, 200 * 1024);
    const StorageFinding *downloads = findingAt(insight, home + QStringLiteral("/Downloads"));
    ASSERT_TRUE(downloads);
    EXPECT_EQ(downloads->safety, ReclaimSafety::reviewFirst);
    EXPECT_EQ(downloads->explanation, en.storageDownloadsExplainOther());
    EXPECT_EQ(downloads->action, en.storageDownloadsActionOther());
    // The macOS folders are not there, and their tools are not asked.
    EXPECT_FALSE(findingAt(insight, home + QStringLiteral("/Library/Caches")));
    EXPECT_FALSE(findingAt(insight, home + QStringLiteral("/.Trash")));
    EXPECT_TRUE(insight.diagnostics.isEmpty());
    EXPECT_EQ(insight.safelyReclaimableBytes(), caches->bytes + trash->bytes);

    // The volume of the home folder, as statvfs gives it: its mount point, its size, what is left.
    ASSERT_EQ(insight.drives.size(), 1);
    const StorageDrive &drive = insight.drives[0];
    const QStorageInfo volume(home);
    EXPECT_TRUE(drive.isSystem);
    EXPECT_EQ(drive.letter, volume.rootPath());
    EXPECT_EQ(drive.totalBytes, volume.bytesTotal());
    EXPECT_GT(drive.freeBytes, 0);
    EXPECT_LE(drive.freeBytes, drive.totalBytes);
}

// What a Clear would free: a folder that holds nothing is no finding, however many blocks its own list of
// names grew to while it was full.
TEST_F(StorageScan, AnEmptiedFolderIsNoFinding)
{
    tree.makeFolder(QStringLiteral("home/.cache"));
    tree.makeFolder(QStringLiteral("home/.local/share/Trash/files"));
    // Two thousand long names and then none: the folder keeps the blocks it grew to.
    const QString grown = tree.path(QStringLiteral("home/.local/share/Trash/files"));
    for (int i = 0; i < 2000; ++i)
        tree.writeFile(
            QStringLiteral("home/.local/share/Trash/files/") + QString(100, QLatin1Char('n')) + QString::number(i), {});
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(QFile::remove(grown + QLatin1Char('/') + QString(100, QLatin1Char('n')) + QString::number(i)));
    tree.makeFolder(QStringLiteral("home/Downloads/empty"));
    StorageInsightService service(runner, freedesktopPlatform(tree), english(), clock);
    const StorageInsight insight = test::waitFor(service.inspect(false));
    EXPECT_FALSE(findingAt(insight, tree.home() + QStringLiteral("/.cache")));
    EXPECT_FALSE(findingAt(insight, grown));
    // A folder inside still takes its block, which a Clear of it would free.
    const StorageFinding *downloads = findingAt(insight, tree.home() + QStringLiteral("/Downloads"));
    ASSERT_TRUE(downloads);
    EXPECT_GT(downloads->bytes, 0);
    EXPECT_EQ(insight.safelyReclaimableBytes(), 0);
}

// An XDG_CACHE_HOME elsewhere than ~/.cache is not a folder a Clear empties: the scan lists it for review.
TEST_F(StorageScan, ACacheOutsideTheClearableFolderIsForReview)
{
    const AppLocalizations en = english().appStringsForSystemLocale();
    tree.writeFile(QStringLiteral("elsewhere/cache/app/blob"), QByteArray(64 * 1024, 'c'));
    StoragePlatform platform = freedesktopPlatform(tree);
    platform.cacheFolder = tree.path(QStringLiteral("elsewhere/cache"));
    StorageInsightService service(runner, platform, english(), clock);
    const StorageInsight insight = test::waitFor(service.inspect(false));
    const StorageFinding *caches = findingAt(insight, platform.cacheFolder);
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->safety, ReclaimSafety::reviewFirst);
    EXPECT_EQ(caches->action, en.storageCachesActionReview());
    EXPECT_EQ(insight.safelyReclaimableBytes(), 0);
}

TEST_F(StorageScan, TheDeepScanFindsLargeFilesAndFoldersOutsideLibraryAndTheProbes)
{
    const qint64 size = 600 * mebibyte;
    tree.writeSparseFile(QStringLiteral("home/Projects/disk.img"), size);
    tree.writeSparseFile(QStringLiteral("home/Library/huge.bin"), size);
    tree.writeSparseFile(QStringLiteral("home/Work/library/nested/huge.bin"), size);
    tree.writeSparseFile(QStringLiteral("home/Downloads/movie.mkv"), size);
    tree.writeSparseFile(QStringLiteral("home/.Trash/old.iso"), size);
    tree.writeSparseFile(QStringLiteral("home/.cache/model.bin"), size);
    tree.writeSparseFile(QStringLiteral("home/a/b/c/d/e/f/at-depth-six.bin"), size);
    tree.writeSparseFile(QStringLiteral("home/a/b/c/d/e/f/g/too-deep.bin"), size);
    tree.writeSparseFile(QStringLiteral("outside/elsewhere.bin"), size);
    // Links are never followed, also not in a loop or out of the home folder.
    tree.makeLink(QStringLiteral("home/loop"), tree.home());
    tree.makeLink(QStringLiteral("home/Projects/again"), QStringLiteral(".."));
    tree.makeLink(QStringLiteral("home/outside"), tree.path(QStringLiteral("outside")));
    const auto before = tree.snapshot();

    const StorageInsight insight = scan(true);
    const QString home = tree.home();
    EXPECT_TRUE(insight.isDeepScan);
    QStringList found = pathsOf(insight, StorageCategory::unclassified);
    QStringList expected;
    for (const char *path : { "Projects", "Projects/disk.img", ".cache", ".cache/model.bin", "a", "a/b", "a/b/c",
             "a/b/c/d", "a/b/c/d/e", "a/b/c/d/e/f", "a/b/c/d/e/f/at-depth-six.bin" })
        expected.append(home + QLatin1Char('/') + QLatin1String(path));
    expected.sort();
    EXPECT_EQ(found, expected);

    const StorageFinding *image = findingAt(insight, home + QStringLiteral("/Projects/disk.img"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, size);
    EXPECT_EQ(image->title, QStringLiteral("disk.img"));
    EXPECT_EQ(image->safety, ReclaimSafety::reviewFirst);
    EXPECT_FALSE(image->action);
    // An allow-listed folder the walk found is safe to delete; what lies inside it is not by itself.
    EXPECT_EQ(findingAt(insight, home + QStringLiteral("/.cache"))->safety, ReclaimSafety::safeToDelete);
    EXPECT_EQ(findingAt(insight, home + QStringLiteral("/.cache/model.bin"))->safety, ReclaimSafety::reviewFirst);
    // The scan only read.
    EXPECT_EQ(tree.snapshot(), before);
}

TEST_F(StorageScan, KeepsTheFiftyLargestCandidates)
{
    for (int i = 0; i < 60; ++i)
        tree.writeSparseFile(
            QStringLiteral("home/many/part-%1.bin").arg(i, 2, 10, QLatin1Char('0')), 500 * mebibyte + i * mebibyte);
    const StorageInsight insight = scan(true);
    const QStringList found = pathsOf(insight, StorageCategory::unclassified);
    ASSERT_EQ(found.size(), 50);
    // The folder holding them all is the largest; then the 49 largest files.
    EXPECT_EQ(insight.findings.first().path, tree.home() + QStringLiteral("/many"));
    EXPECT_TRUE(found.contains(tree.home() + QStringLiteral("/many/part-11.bin")));
    EXPECT_FALSE(found.contains(tree.home() + QStringLiteral("/many/part-10.bin")));

    // 49 candidates are all kept.
    test::StorageTree fewer;
    for (int i = 0; i < 49; ++i)
        fewer.writeSparseFile(QStringLiteral("home/f%1.bin").arg(i), 500 * mebibyte);
    StorageInsightService service(runner, fewer.platform(), english(), clock);
    EXPECT_EQ(pathsOf(test::waitFor(service.inspect(true)), StorageCategory::unclassified).size(), 49);
}

TEST(StorageDeepScan, StopsAtItsBudgets)
{
    test::StorageTree tree;
    tree.writeSparseFile(QStringLiteral("home/top.bin"), 600 * mebibyte);
    tree.writeSparseFile(QStringLiteral("home/sub/inner.bin"), 600 * mebibyte);
    tree.writeSparseFile(QStringLiteral("home/sub/deeper/inner.bin"), 600 * mebibyte);
    const QStringList roots { tree.home() };
    const storage::StopSignal go;

    DeepScanLimits oneFolder;
    oneFolder.maxDirectories = 1;
    DeepScanOutcome outcome = StorageInsightService::deepScan(roots, {}, oneFolder, go);
    EXPECT_EQ(outcome.listedDirectories, 1);
    // The folder that reached the count is not walked on.
    EXPECT_TRUE(outcome.candidates.empty());

    DeepScanLimits shallow;
    shallow.maxDepth = 1;
    outcome = StorageInsightService::deepScan(roots, {}, shallow, go);
    QStringList found;
    for (const DeepScanCandidate &candidate : outcome.candidates)
        found.append(candidate.path);
    found.sort();
    // "sub" is entered one level down; its own folder "deeper" is not.
    EXPECT_EQ(found,
        (QStringList { tree.home() + QStringLiteral("/sub"), tree.home() + QStringLiteral("/sub/inner.bin"),
            tree.home() + QStringLiteral("/top.bin") }));

    DeepScanLimits noTime;
    noTime.timeBudget = std::chrono::milliseconds(0);
    outcome = StorageInsightService::deepScan(roots, {}, noTime, go);
    EXPECT_EQ(outcome.listedDirectories, 0);
    EXPECT_TRUE(outcome.candidates.empty());

    DeepScanLimits smaller;
    smaller.maxFindings = 1;
    outcome = StorageInsightService::deepScan(roots, {}, smaller, go);
    EXPECT_EQ(outcome.candidates,
        (std::vector<DeepScanCandidate> { { tree.home() + QStringLiteral("/sub"), 1200 * mebibyte } }));

    storage::StopSignal stopped;
    stopped.request();
    EXPECT_TRUE(StorageInsightService::deepScan(roots, {}, {}, stopped).candidates.empty());
}

TEST_F(StorageScan, ACancelledScanReturnsWhatItHas)
{
    tree.writeFile(QStringLiteral("home/.Trash/a"), QByteArray(4096, 'a'));
    tree.writeSparseFile(QStringLiteral("home/Projects/disk.img"), 600 * mebibyte);
    const StorageInsight insight = scan(true, [] { return true; });
    EXPECT_TRUE(insight.findings.isEmpty());
    ASSERT_EQ(insight.diagnostics.size(), 1);
    EXPECT_EQ(insight.diagnostics[0].id, QStringLiteral("mac.cancelled"));
}

TEST_F(StorageScan, TellsWhetherItSawTheUsersFiles)
{
    // A Mac home without Library/Preferences, and a home inside an application's sandbox.
    test::StorageTree bare;
    StoragePlatform platform = bare.platform();
    platform.home = bare.path(QStringLiteral("Users/none"));
    bare.makeFolder(QStringLiteral("Users/none"));
    StorageInsightService withoutPreferences(runner, platform, english(), clock);
    EXPECT_FALSE(test::waitFor(withoutPreferences.inspect()).sawFilesystem);

    platform.home = tree.path(QStringLiteral("home/Library/Containers/com.lagwarden.app/Data"));
    tree.makeFolder(QStringLiteral("home/Library/Containers/com.lagwarden.app/Data/Library/Preferences"));
    StorageInsightService sandboxed(runner, platform, english(), clock);
    EXPECT_FALSE(test::waitFor(sandboxed.inspect()).sawFilesystem);

    // Elsewhere it is whether home can be listed at all.
    platform.macosHomeLayout = false;
    platform.home = bare.path(QStringLiteral("Users/none"));
    StorageInsightService listed(runner, platform, english(), clock);
    EXPECT_TRUE(test::waitFor(listed.inspect()).sawFilesystem);
    platform.home = bare.path(QStringLiteral("Users/gone"));
    StorageInsightService gone(runner, platform, english(), clock);
    EXPECT_FALSE(test::waitFor(gone.inspect()).sawFilesystem);
}

TEST(StorageScanCommands, ReadsLocalSnapshotsAndRunsNothingWithoutAHome)
{
    test::FakeClock clock;
    auto commands = std::make_shared<test::FakeCommandRunner>();
    StoragePlatform nowhere;
    StorageInsightService unsupported(commands, nowhere, english(), clock);
    EXPECT_FALSE(unsupported.isSupported());
    const StorageInsight empty = test::waitFor(unsupported.inspect(true));
    EXPECT_TRUE(empty.findings.isEmpty() && empty.diagnostics.isEmpty() && empty.drives.isEmpty());
    EXPECT_TRUE(empty.sawFilesystem);
    EXPECT_FALSE(empty.isDeepScan);
    EXPECT_EQ(empty.scannedAt, StorageTimestamp::local(clock.now()));
    EXPECT_TRUE(commands->calls().isEmpty());

    commands->setUnscripted(FakeCommandResponse::unavailable());
    commands->script(QStringLiteral("tmutil"), { QStringLiteral("listlocalsnapshots"), QStringLiteral("/") },
        FakeCommandResponse::exits(
            0, test::recordedOutput(QStringLiteral("macos/storage/tmutil-listlocalsnapshots.txt"))));
    commands->script(QStringLiteral("du"), { QStringLiteral("-sk"), QStringLiteral("/Users/alex/.Trash") },
        FakeCommandResponse::exits(1, QStringLiteral("12\t/Users/alex/.Trash\n"), QStringLiteral("du: denied\n")));
    commands->script(QStringLiteral("du"), { QStringLiteral("-sk"), QStringLiteral("/Users/alex/Library/Caches") },
        FakeCommandResponse::exits(0, QStringLiteral("100\t/Users/alex/Library/Caches\n")));
    StoragePlatform mac;
    mac.home = QStringLiteral("/Users/alex");
    mac.deviceOf = [](const QString &) { return DeviceLookup { 1, 0 }; };
    StorageInsightService service(commands, mac, english(), clock);
    const StorageInsight insight = test::waitFor(service.inspect());
    const AppLocalizations en = english().appStringsForSystemLocale();
    ASSERT_EQ(insight.findings.size(), 3);
    EXPECT_EQ(insight.findings[0].path, QStringLiteral("/Users/alex/Library/Caches"));
    // du's exit status does not matter for a probe's size.
    EXPECT_EQ(insight.findings[1].path, QStringLiteral("/Users/alex/.Trash"));
    EXPECT_EQ(insight.findings[1].bytes, 12 * 1024);
    // The snapshots, with no bytes, come last.
    const StorageFinding &snapshots = insight.findings[2];
    EXPECT_EQ(snapshots.category, StorageCategory::snapshots);
    EXPECT_EQ(snapshots.path, QStringLiteral("/"));
    EXPECT_EQ(snapshots.bytes, 0);
    EXPECT_EQ(snapshots.itemCount, 3);
    EXPECT_EQ(snapshots.safety, ReclaimSafety::systemManaged);
    EXPECT_EQ(snapshots.explanation, en.storageSnapshotsExplain(3));
    // The children of a probe are asked for with "-k -d 1": "-sk -d 1" is refused by both du's.
    bool childrenAsked = false;
    for (const test::FakeCommandCall &call : commands->callsOf(QStringLiteral("du")))
        childrenAsked
            = childrenAsked || call.arguments == QStringList { "-k", "-d", "1", "/Users/alex/Library/Caches" };
    EXPECT_TRUE(childrenAsked);
}

TEST(StorageScanParsing, SnapshotListsAndDuTotals)
{
    EXPECT_EQ(StorageInsightService::countSnapshots(
                  QStringLiteral("Snapshots for disk /:\n  com.apple.TimeMachine.2025-03-02-081512.local\n"
                                 "com.apple.os.update-ABC\ncom.apple.TimeMachine.x\n")),
        2);
    EXPECT_EQ(StorageInsightService::countSnapshots(QString()), 0);
    struct Case {
        const char *output;
        std::optional<qint64> bytes;
    };
    const Case cases[] = {
        { "\n  2048\t/Users/alex/.Trash\n", 2048 * 1024 },
        { "17 /x", 17 * 1024 },
        { "du: /x: Permission denied\n12\t/x", std::nullopt },
        { "", std::nullopt },
        // Absurd figures: kibibytes that fit a qint64 but not in bytes saturate; more does not read.
        { "9007199254740991\t/x", 9007199254740991 * 1024 },
        { "9007199254740992\t/x", std::numeric_limits<qint64>::max() },
        { "9223372036854775807\t/x", std::numeric_limits<qint64>::max() },
        { "9223372036854775808\t/x", std::nullopt },
        { "99999999999999999999999\t/x", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(StorageInsightService::parseDuKilobytes(QString::fromLatin1(c.output)), c.bytes);
    }
}

} // namespace
} // namespace lagwarden
