#include "services/storage_reclaim_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/storage_tree.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(StorageReclaimAllowList, ComparesFoldersAsTheyAreWrittenInAnyForm)
{
    const QString home = QStringLiteral("/Users/alex");
    struct Case {
        const char *path;
        bool reclaimable;
    };
    const Case cases[] = {
        { "/Users/alex/Library/Caches", true },
        { "/Users/alex/Library/Caches/", true },
        { "/users/alex/library/caches", true },
        { "/Users/alex/Library/Caches/../Caches", true },
        { "//Users//alex/./Library/Caches", true },
        { "\\Users\\alex\\AppData\\Local\\Temp", true },
        { "/Users/alex/.gradle/caches", true },
        { "/Users/alex/.local/share/Trash/files", true },
        { "/Users/alex/Library/Caches/com.example", false },
        { "/Users/alex/Library", false },
        { "/Users/bob/Library/Caches", false },
        { "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(StorageReclaimService::isReclaimablePath(QString::fromLatin1(c.path), home), c.reclaimable);
    }
    EXPECT_FALSE(StorageReclaimService::isReclaimablePath(QStringLiteral("/Library/Caches"), QString()));
}

TEST(StorageReclaimRefusal, DecidesByTheAllowListThenBySafety)
{
    test::FakeClock clock;
    const StorageReclaimService service(QStringLiteral("/Users/alex"), clock);
    struct Case {
        const char *path;
        ReclaimSafety safety;
        std::optional<ReclaimRefusal> refusal;
    };
    const Case cases[] = {
        { "/Users/alex/Library/Caches", ReclaimSafety::safeToDelete, std::nullopt },
        { "/Users/alex/Library/Caches", ReclaimSafety::reviewFirst, ReclaimRefusal::userData },
        { "/Users/alex/Library/Caches", ReclaimSafety::systemManaged, ReclaimRefusal::systemManaged },
        { "/Users/alex/Library/Caches", ReclaimSafety::relocatable, ReclaimRefusal::moveInstead },
        { "/Users/alex/Downloads", ReclaimSafety::safeToDelete, ReclaimRefusal::notReclaimable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        StorageFinding finding;
        finding.path = QString::fromLatin1(c.path);
        finding.safety = c.safety;
        EXPECT_EQ(service.refusalFor(finding), c.refusal);
    }
}

// Reclaims in the test's tree, with the clock at a fixed time and every entry's time set by the test.
class StorageReclaim : public ::testing::Test {
protected:
    StorageReclaim()
    {
        tree.writeFile(QStringLiteral("outside/keep.txt"), "not ours");
        tree.makeFolder(QStringLiteral("home/Library/Caches"));
    }

    Instant secondsAgo(int seconds) const { return clock.now().addSeconds(-seconds); }

    static StorageFinding finding(const QString &path)
    {
        StorageFinding found;
        found.category = StorageCategory::caches;
        found.path = path;
        found.safety = ReclaimSafety::safeToDelete;
        return found;
    }
    ReclaimOutcome reclaim(const QString &path)
    {
        StorageReclaimService service(tree.home(), clock);
        return test::waitFor(service.reclaim(finding(path)));
    }
    QString caches() const { return tree.home() + QStringLiteral("/Library/Caches"); }

    test::StorageTree tree;
    test::FakeClock clock;
};

TEST_F(StorageReclaim, EmptiesTheFolderButWhatChangedInTheLastFiveMinutes)
{
    tree.writeFile(QStringLiteral("home/Library/Caches/old.bin"), QByteArray(1000, 'o'));
    tree.writeFile(QStringLiteral("home/Library/Caches/fresh.bin"), QByteArray(2000, 'f'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.old/a/b.bin"), QByteArray(300, 'b'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.old/c.bin"), QByteArray(40, 'c'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.busy/deep/in/use.db"), QByteArray(50, 'u'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.busy/stale.db"), QByteArray(60, 's'));
    tree.makeLink(QStringLiteral("home/Library/Caches/to-outside"), tree.path(QStringLiteral("outside")));
    tree.setModifiedTree(QStringLiteral("home/Library/Caches"), secondsAgo(301));
    tree.setModified(QStringLiteral("home/Library/Caches/fresh.bin"), secondsAgo(299));
    // A file deep inside: its folders' own times stay old, but the folder is in use.
    tree.setModified(QStringLiteral("home/Library/Caches/com.busy/deep/in/use.db"), secondsAgo(10));
    const auto outside = tree.snapshot(QStringLiteral("outside"));

    const ReclaimOutcome outcome = reclaim(caches());
    EXPECT_EQ(outcome, (ReclaimOutcome { 1000 + 300 + 40, 2, 0, std::nullopt }));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/old.bin")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.old")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/fresh.bin")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.busy/stale.db")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.busy/deep/in/use.db")));
    // The link went; what it pointed at did not.
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/to-outside")));
    EXPECT_EQ(tree.snapshot(QStringLiteral("outside")), outside);
}

TEST_F(StorageReclaim, ActsOnTheAllowListedFolderItselfOnly)
{
    tree.writeFile(QStringLiteral("outside/precious/data.txt"), "data");
    tree.setModifiedTree(QStringLiteral("outside"), secondsAgo(1000));
    const auto outside = tree.snapshot(QStringLiteral("outside"));

    // The allow-listed folder replaced by a link to elsewhere.
    test::StorageTree linked;
    linked.makeFolder(QStringLiteral("home/Library"));
    linked.makeLink(QStringLiteral("home/Library/Caches"), tree.path(QStringLiteral("outside/precious")));
    StorageReclaimService linkedService(linked.home(), clock);
    EXPECT_EQ(test::waitFor(linkedService.reclaim(finding(linked.home() + QStringLiteral("/Library/Caches")))),
        ReclaimOutcome::refused(ReclaimRefusal::notReclaimable));

    // A link on the way from home.
    test::StorageTree onTheWay;
    onTheWay.makeFolder(QStringLiteral("elsewhere/Caches"));
    onTheWay.writeFile(QStringLiteral("elsewhere/Caches/x"), "x");
    onTheWay.setModifiedTree(QStringLiteral("elsewhere"), secondsAgo(1000));
    QDir(onTheWay.path(QStringLiteral("home/Library"))).removeRecursively();
    onTheWay.makeLink(QStringLiteral("home/Library"), onTheWay.path(QStringLiteral("elsewhere")));
    StorageReclaimService onTheWayService(onTheWay.home(), clock);
    EXPECT_EQ(test::waitFor(onTheWayService.reclaim(finding(onTheWay.home() + QStringLiteral("/Library/Caches")))),
        ReclaimOutcome::refused(ReclaimRefusal::notReclaimable));
    EXPECT_TRUE(onTheWay.exists(QStringLiteral("elsewhere/Caches/x")));
    EXPECT_EQ(tree.snapshot(QStringLiteral("outside")), outside);

    // A path that matches only as lower-cased text names a different folder on this file system: the
    // allow-listed one is emptied, the look-alike is not touched.
    tree.writeFile(QStringLiteral("home/library/caches/lookalike.txt"), "mine");
    tree.writeFile(QStringLiteral("home/Library/Caches/cache.bin"), "cache");
    tree.setModifiedTree(QStringLiteral("home"), secondsAgo(1000));
    const ReclaimOutcome outcome = reclaim(tree.home() + QStringLiteral("/library/caches"));
    EXPECT_EQ(outcome, (ReclaimOutcome { 5, 0, 0, std::nullopt }));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/library/caches/lookalike.txt")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/cache.bin")));
}

TEST_F(StorageReclaim, AMissingOrUnlistableFolderIsRefusedWithNothingCounted)
{
    EXPECT_EQ(reclaim(tree.home() + QStringLiteral("/.Trash")), ReclaimOutcome::refused(ReclaimRefusal::missing));
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists every folder: the unlistable case needs an ordinary user";
    tree.writeFile(QStringLiteral("home/Library/Caches/x"), "x");
    ASSERT_EQ(::chmod(QFile::encodeName(caches()).constData(), 0300), 0);
    const ReclaimOutcome outcome = reclaim(caches());
    ::chmod(QFile::encodeName(caches()).constData(), 0755);
    EXPECT_EQ(outcome, ReclaimOutcome::refused(ReclaimRefusal::unreadable));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/x")));
}

TEST_F(StorageReclaim, LeavesAFileSystemMountedInsideAlone)
{
    test::ScopedTmpfs mount(tree.path(QStringLiteral("home/Library/Caches/mounted")));
    if (!mount.mounted())
        GTEST_SKIP() << mount.reason().toStdString();
    tree.writeFile(QStringLiteral("home/Library/Caches/mounted/other-disk.bin"), "other disk");
    tree.writeFile(QStringLiteral("home/Library/Caches/own.bin"), "own");
    tree.setModifiedTree(QStringLiteral("home/Library/Caches"), secondsAgo(1000));
    const ReclaimOutcome outcome = reclaim(caches());
    EXPECT_EQ(outcome, (ReclaimOutcome { 3, 0, 1, std::nullopt }));
    EXPECT_EQ(tree.read(QStringLiteral("home/Library/Caches/mounted/other-disk.bin")), QByteArray("other disk"));
}

} // namespace
} // namespace lagwarden
