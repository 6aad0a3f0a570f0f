#include "services/this_pc/storage_reclaim_service.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/this_pc/storage_file_system.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/storage_tree.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

Json outcomeJson(const ReclaimOutcome &outcome)
{
    return Json { { "freedBytes", outcome.freedBytes }, { "skipped", outcome.skipped }, { "failed", outcome.failed },
        { "refusal", outcome.refusal ? std::string(asciiNameOf(*outcome.refusal)) : "" } };
}

// In a child with mounts of its own: each of `binds` ([from, to]) bind-mounted, then home/`folder`
// cleared as a caches finding, with the clock an hour on, so that every entry the test made is old unless its
// modification time says otherwise (no call sets a status change time back).
LAGWARDEN_BED_ROUTINE(clearWithBindMounts)
{
    test::bindMounts(arguments.at("binds"));
    const QString home = QString::fromStdString(arguments.at("home"));
    test::FakeClock clock(SystemClock().now().addSeconds(3600));
    StorageReclaimService service(home, clock);
    StorageFinding finding;
    finding.category = StorageCategory::caches;
    finding.path = home + QLatin1Char('/') + QString::fromStdString(arguments.at("folder"));
    finding.safety = ReclaimSafety::safeToDelete;
    return outcomeJson(test::waitFor(service.reclaim(finding)));
}

TEST(StorageReclaimAllowList, AcceptsAnAllowListedFolderInAnyFormThatIsThatFolder)
{
    test::StorageTree tree;
    for (const char *folder : { "home/Library/Caches/com.example", "home/.gradle/caches",
             "home/.local/share/Trash/files", "home/AppData/Local/Temp", "home/library/caches" })
        tree.makeFolder(QString::fromLatin1(folder));
    const QString home = tree.home();
    struct Case {
        QString path;
        bool reclaimable;
    };
    const Case cases[] = {
        { home + "/Library/Caches", true },
        { home + "/Library/Caches/", true },
        { home + "/Library/Caches/../Caches", true },
        { "/" + home + "//./Library//Caches", true },
        { QString(home + "/AppData/Local/Temp").replace('/', '\\'), true },
        { home + "/.gradle/caches", true },
        { home + "/.local/share/Trash/files", true },
        // Not there yet, but spelled as the list spells it: the reclaim then says it is missing.
        { home + "/.Trash", true },
        // The same letters in another case name another folder on this file system (here one that exists),
        // or none at all.
        { home + "/library/caches", false },
        { home + "/.TRASH", false },
        { home + "/Library/Caches/com.example", false },
        { home + "/Library", false },
        { tree.path("elsewhere/Library/Caches"), false },
        { "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(StorageReclaimService::isReclaimablePath(c.path, home), c.reclaimable);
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
    // An hour after the file system's now: every entry the test makes has an old status change time, so its
    // age is what the test sets as its modification time.
    test::FakeClock clock { tree.fileSystemNow().addSeconds(3600) };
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

    // A path that matches only as lower-cased text names a different folder on this case-sensitive file
    // system: it is not the allow-listed folder, so it is refused, and neither folder is touched.
    tree.writeFile(QStringLiteral("home/library/caches/lookalike.txt"), "mine");
    tree.writeFile(QStringLiteral("home/Library/Caches/cache.bin"), "cache");
    tree.setModifiedTree(QStringLiteral("home"), secondsAgo(1000));
    StorageReclaimService service(tree.home(), clock);
    EXPECT_EQ(
        service.refusalFor(finding(tree.home() + QStringLiteral("/library/caches"))), ReclaimRefusal::notReclaimable);
    EXPECT_EQ(reclaim(tree.home() + QStringLiteral("/library/caches")),
        ReclaimOutcome::refused(ReclaimRefusal::notReclaimable));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/library/caches/lookalike.txt")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/cache.bin")));
    // Without the look-alike, such a path names no folder at all.
    QDir(tree.path(QStringLiteral("home/library"))).removeRecursively();
    EXPECT_EQ(reclaim(tree.home() + QStringLiteral("/library/caches")),
        ReclaimOutcome::refused(ReclaimRefusal::notReclaimable));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/cache.bin")));
    // The folder itself, however its path is written, is emptied.
    EXPECT_EQ(reclaim(tree.home() + QStringLiteral("/Library/./Caches/")), (ReclaimOutcome { 5, 0, 0, std::nullopt }));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/cache.bin")));
}

TEST_F(StorageReclaim, JudgesEachEntryAgainAsItGoes)
{
    for (int i = 0; i < 20; ++i)
        tree.writeFile(QStringLiteral("home/Library/Caches/com.app/data/old-%1").arg(i), QByteArray(100, 'o'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.app/live/old"), QByteArray(10, 'l'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.other/old"), QByteArray(7, 'x'));
    tree.setModifiedTree(QStringLiteral("home/Library/Caches"), secondsAgo(1000));

    // Just as the deletion of its folder begins (at the first old file that goes), the application whose
    // cache this is writes again: new files in a folder the deletion has listed and in one it may not have
    // reached, and new content in every other old file. Its files get the injected now as their time.
    QByteArray first;
    const auto writeNow = [&](const QString &relative, const QByteArray &bytes) {
        tree.writeFile(relative, bytes);
        tree.setModified(relative, clock.now());
    };
    const storage::UnlinkAt unlinkAt = [&](int folder, const char *name, int flags) {
        if (first.isEmpty() && QByteArray(name).startsWith("old-")) {
            first = name;
            for (int i = 0; i < 200; ++i) {
                writeNow(QStringLiteral("home/Library/Caches/com.app/data/new-%1").arg(i), "new");
                writeNow(QStringLiteral("home/Library/Caches/com.app/live/new-%1").arg(i), "new");
            }
            for (int i = 0; i < 20; ++i)
                if (QByteArray("old-") + QByteArray::number(i) != first)
                    writeNow(QStringLiteral("home/Library/Caches/com.app/data/old-%1").arg(i), "rewritten");
        }
        return ::unlinkat(folder, name, flags);
    };
    StorageReclaimService service(tree.home(), clock, StorageReclaimService::defaultRecentChangeGuard, unlinkAt);
    const ReclaimOutcome outcome = test::waitFor(service.reclaim(finding(caches())));
    ASSERT_FALSE(first.isEmpty());
    // What was old when it went is gone; everything written meanwhile stayed, and the folder holding it
    // counts as skipped.
    EXPECT_EQ(outcome, (ReclaimOutcome { 100 + 10 + 7, 1, 0, std::nullopt }));
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.app/data/new-%1").arg(i))) << i;
        EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.app/live/new-%1").arg(i))) << i;
    }
    for (int i = 0; i < 20; ++i) {
        const QString old = QStringLiteral("home/Library/Caches/com.app/data/old-%1").arg(i);
        if (QByteArray("old-") + QByteArray::number(i) == first)
            EXPECT_FALSE(tree.exists(old));
        else
            EXPECT_EQ(tree.read(old), QByteArray("rewritten")) << i;
    }
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.app/live/old")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.other")));
}

// Entries that arrive during a Clear with an old modification time: moved in from elsewhere, hard-linked in,
// or an old file whose mode changed. Each sets the status change time, which the age rule reads too.
TEST_F(StorageReclaim, KeepsWhatIsMovedOrLinkedInWhileItRuns)
{
    const qint64 guard = StorageReclaimService::defaultRecentChangeGuard.count();
    // The clock where the Clear will find it, give or take the set-up: the times set below are old then.
    clock.set(tree.fileSystemNow().addSeconds(guard));
    const auto caches = QStringLiteral("home/Library/Caches/com.app/");
    for (int i = 0; i < 20; ++i)
        tree.writeFile(caches + QStringLiteral("old-%1").arg(i), QByteArray(100, 'o'));
    for (int i = 0; i < 200; ++i)
        tree.writeFile(QStringLiteral("home/Downloads/moved-%1").arg(i), "moved");
    tree.writeFile(QStringLiteral("home/Documents/linked"), "linked");
    tree.setModifiedTree(QStringLiteral("home"), secondsAgo(1000));
    // From here on the file system's clock is the Clear's: a change from now on is recent.
    clock.set(tree.fileSystemNow().addSeconds(guard).addMicroseconds(-1));

    QByteArray first;
    const auto native = [&](const QString &relative) { return QFile::encodeName(tree.path(relative)); };
    const storage::UnlinkAt unlinkAt = [&](int folder, const char *name, int flags) {
        if (first.isEmpty() && QByteArray(name).startsWith("old-")) {
            first = name;
            for (int i = 0; i < 200; ++i)
                EXPECT_EQ(::rename(native(QStringLiteral("home/Downloads/moved-%1").arg(i)).constData(),
                              native(caches + QStringLiteral("moved-%1").arg(i)).constData()),
                    0);
            EXPECT_EQ(::link(native(QStringLiteral("home/Documents/linked")).constData(),
                          native(caches + QStringLiteral("linked")).constData()),
                0);
            for (int i = 0; i < 20; ++i) {
                if (QByteArray("old-") + QByteArray::number(i) != first) {
                    EXPECT_EQ(::chmod(native(caches + QStringLiteral("old-%1").arg(i)).constData(), 0600), 0);
                }
            }
        }
        return ::unlinkat(folder, name, flags);
    };
    StorageReclaimService service(tree.home(), clock, StorageReclaimService::defaultRecentChangeGuard, unlinkAt);
    const ReclaimOutcome outcome = test::waitFor(service.reclaim(finding(this->caches())));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(outcome, (ReclaimOutcome { 100, 1, 0, std::nullopt }));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(tree.read(caches + QStringLiteral("moved-%1").arg(i)), QByteArray("moved")) << i;
    EXPECT_EQ(tree.read(caches + QStringLiteral("linked")), QByteArray("linked"));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(
            tree.exists(caches + QStringLiteral("old-%1").arg(i)), QByteArray("old-") + QByteArray::number(i) != first)
            << i;
}

TEST_F(StorageReclaim, APartlyFailedDeletionCountsWhatItFreed)
{
    tree.writeFile(QStringLiteral("home/Library/Caches/com.app/a.bin"), QByteArray(1000, 'a'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.app/locked.bin"), QByteArray(20, 'l'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.app/sub/b.bin"), QByteArray(300, 'b'));
    tree.writeFile(QStringLiteral("home/Library/Caches/plain.bin"), QByteArray(4, 'p'));
    tree.setModifiedTree(QStringLiteral("home/Library/Caches"), secondsAgo(1000));
    // One file the system refuses to delete (root may delete anything, so the refusal is played here).
    const storage::UnlinkAt unlinkAt = [](int folder, const char *name, int flags) {
        if (QByteArray(name) == "locked.bin") {
            errno = EACCES;
            return -1;
        }
        return ::unlinkat(folder, name, flags);
    };
    StorageReclaimService service(tree.home(), clock, StorageReclaimService::defaultRecentChangeGuard, unlinkAt);
    EXPECT_EQ(
        test::waitFor(service.reclaim(finding(caches()))), (ReclaimOutcome { 1000 + 300 + 4, 0, 1, std::nullopt }));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.app/locked.bin")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.app/a.bin")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.app/sub")));
}

TEST_F(StorageReclaim, NeverEntersABindMount)
{
    if (const auto reason = test::privateMountsUnavailable())
        GTEST_SKIP() << reason->toStdString();
    // A folder of the same disk, bind-mounted inside the caches: the same device, another mount.
    tree.writeFile(QStringLiteral("scratch/precious.txt"), "precious");
    tree.writeFile(QStringLiteral("scratch/deep/more.txt"), "more");
    tree.writeFile(QStringLiteral("home/.cache/own.bin"), "own");
    tree.makeFolder(QStringLiteral("home/.cache/app/bound"));
    tree.writeFile(QStringLiteral("home/.cache/app/beside.bin"), "beside");
    tree.setModifiedTree(QStringLiteral("scratch"), secondsAgo(1000));
    tree.setModifiedTree(QStringLiteral("home"), secondsAgo(1000));
    const auto scratch = tree.snapshot(QStringLiteral("scratch"));

    const Json inside = test::runInPrivateMounts(QStringLiteral("clearWithBindMounts"),
        { { "home", tree.home().toStdString() }, { "folder", ".cache" },
            { "binds",
                test::bindMountPairs({ { tree.path(QStringLiteral("scratch")),
                    tree.path(QStringLiteral("home/.cache/app/bound")) } }) } });
    // The entry holding the mount is left whole and counts as not cleared; the rest goes and is counted.
    EXPECT_EQ(inside, outcomeJson({ 3, 0, 1, std::nullopt }));
    EXPECT_EQ(tree.snapshot(QStringLiteral("scratch")), scratch);
    EXPECT_FALSE(tree.exists(QStringLiteral("home/.cache/own.bin")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/.cache/app/beside.bin")));

    // The allow-listed folder itself a bind mount of another folder: that is not the folder.
    const Json itself = test::runInPrivateMounts(QStringLiteral("clearWithBindMounts"),
        { { "home", tree.home().toStdString() }, { "folder", "Library/Caches" },
            { "binds", test::bindMountPairs({ { tree.path(QStringLiteral("scratch")), caches() } }) } });
    EXPECT_EQ(itself, outcomeJson(ReclaimOutcome::refused(ReclaimRefusal::notReclaimable)));
    EXPECT_EQ(tree.snapshot(QStringLiteral("scratch")), scratch);
}

// In a child with mounts of its own: a case-folding tmpfs on `root`, a home in it whose folders fold case,
// and its caches cleared through a path in other letter case. Says why when no such file system can be made.
LAGWARDEN_BED_ROUTINE(clearOnACaseBlindVolume)
{
    const std::string root = arguments.at("root");
    if (::mount("lagwarden-test", root.c_str(), "tmpfs", 0, "casefold,size=16m") != 0)
        return Json { { "unavailable", std::string("no case-folding tmpfs here: ") + std::strerror(errno) } };
    const QString home = QString::fromStdString(root) + QStringLiteral("/home");
    QDir().mkpath(home);
    const int fd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0
        || (flags |= FS_CASEFOLD_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0))
        return Json { { "unavailable", std::string("cannot fold case in a folder: ") + std::strerror(errno) } };
    ::close(fd);
    QDir().mkpath(home + QStringLiteral("/Library/Caches"));
    QFile file(home + QStringLiteral("/Library/Caches/cache.bin"));
    if (!file.open(QIODevice::WriteOnly) || file.write("cached") != 6)
        throw std::runtime_error("cannot write the cache file");
    file.close();
    test::FakeClock clock(SystemClock().now().addSeconds(3600)); // the file's status change time is old then
    const struct timespec old[2] = { { time_t(clock.now().microsecondsSinceEpoch() / 1'000'000 - 1000), 0 },
        { time_t(clock.now().microsecondsSinceEpoch() / 1'000'000 - 1000), 0 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(file.fileName()).constData(), old, 0);
    const QString otherCase = home + QStringLiteral("/library/CACHES");
    StorageReclaimService service(home, clock);
    StorageFinding finding;
    finding.category = StorageCategory::caches;
    finding.path = otherCase;
    finding.safety = ReclaimSafety::safeToDelete;
    return Json { { "reclaimable", StorageReclaimService::isReclaimablePath(otherCase, home) },
        { "outcome", outcomeJson(test::waitFor(service.reclaim(finding))) } };
}

TEST_F(StorageReclaim, OnACaseBlindVolumeAnotherSpellingIsTheSameFolder)
{
    if (const auto reason = test::privateMountsUnavailable())
        GTEST_SKIP() << reason->toStdString();
    tree.makeFolder(QStringLiteral("folding"));
    const Json result = test::runInPrivateMounts(
        QStringLiteral("clearOnACaseBlindVolume"), { { "root", tree.path(QStringLiteral("folding")).toStdString() } });
    if (result.contains("unavailable"))
        GTEST_SKIP() << result.at("unavailable").get<std::string>();
    EXPECT_EQ(result.at("reclaimable"), true);
    EXPECT_EQ(result.at("outcome"), outcomeJson({ 6, 0, 0, std::nullopt }));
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
