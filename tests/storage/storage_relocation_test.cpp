#include "services/storage_relocation_service.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/storage_tree.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// The content of `from` into `to`, at most `limit` bytes (-1: all).
bool copyBytes(int from, int to, qint64 limit = -1)
{
    char buffer[4096];
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0)
            return got == 0;
        const qint64 take = limit < 0 ? got : std::min<qint64>(got, limit - copied);
        if (take > 0 && ::write(to, buffer, std::size_t(take)) != take)
            return false;
        copied += take;
    }
}

// A derived-data folder in the test's home and a volume "Ext" in its volumes folder. Unless a test mounts
// a second file system, the volume is told apart by an injected device lookup.
class StorageRelocation : public ::testing::Test {
protected:
    StorageRelocation()
    {
        const QString source = QStringLiteral("home/Library/Developer/Xcode/DerivedData");
        tree.writeFile(source + QStringLiteral("/App-abc/Build/Products/App.app/App"), QByteArray(10 * 1024, 'x'));
        tree.writeFile(source + QStringLiteral("/App-abc/Index.noindex/store.db"), QByteArray(5 * 1024, 'i'));
        tree.writeFile(source + QStringLiteral("/ModuleCache.noindex/empty"), QByteArray());
        tree.makeLink(source + QStringLiteral("/App-abc/latest"), QStringLiteral("Build/Products"));
        tree.makeLink(source + QStringLiteral("/outside-link"), tree.path(QStringLiteral("outside")));
        tree.writeFile(QStringLiteral("outside/keep.txt"), "not ours");
        ::chmod(
            QFile::encodeName(tree.path(source + QStringLiteral("/App-abc/Build/Products/App.app/App"))).constData(),
            0755);
        tree.makeFolder(QStringLiteral("Volumes/Ext"));
    }

    StoragePlatform platform(bool injectDevices = true) const
    {
        StoragePlatform platform = tree.platform();
        if (injectDevices) {
            platform.deviceOf = [volumes = tree.volumes()](const QString &path) {
                return DeviceLookup { path.startsWith(volumes) ? 2u : 1u, 0 };
            };
        }
        return platform;
    }
    StorageFinding derivedData() const
    {
        StorageFinding finding;
        finding.category = StorageCategory::developerTools;
        finding.safety = ReclaimSafety::safeToDelete;
        finding.path = tree.home() + QStringLiteral("/Library/Developer/Xcode/DerivedData");
        return finding;
    }
    RelocationOutcome relocate(
        StoragePlatform volumes, StorageFinding finding, const QString &target, RelocationOperations operations = {})
    {
        StorageRelocationService service(std::move(volumes), record(), clock, std::move(operations));
        return test::waitFor(service.relocate(std::move(finding), target));
    }
    QString ext() const { return tree.volumes() + QStringLiteral("/Ext"); }
    // Where a move under way is recorded: beside the tree, as the application's folder is.
    QString record() const { return support.filePath(QStringLiteral("storage-move.json")); }
    static QString sourceFolder() { return QStringLiteral("home/Library/Developer/Xcode/DerivedData"); }

    void expectMoved(const RelocationOutcome &outcome, const std::map<QString, test::StorageTree::Entry> &original)
    {
        EXPECT_EQ(outcome.refusal, std::nullopt);
        EXPECT_EQ(outcome.movedBytes, 15 * 1024);
        EXPECT_EQ(outcome.newPath, ext() + QStringLiteral("/Lagwarden/DerivedData"));
        // The source is now a link to the copy, which holds everything, links as links.
        ASSERT_TRUE(tree.isLink(sourceFolder()));
        EXPECT_EQ(QFile::symLinkTarget(tree.path(sourceFolder())), ext() + QStringLiteral("/Lagwarden/DerivedData"));
        EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes/Ext/Lagwarden/DerivedData")), original);
        EXPECT_TRUE(tree.isLink(QStringLiteral("Volumes/Ext/Lagwarden/DerivedData/App-abc/latest")));
        struct stat status { };
        ASSERT_EQ(::stat(QFile::encodeName(
                             ext() + QStringLiteral("/Lagwarden/DerivedData/App-abc/Build/Products/App.app/App"))
                             .constData(),
                      &status),
            0);
        EXPECT_EQ(status.st_mode & 0777, 0755u);
        // Nothing set aside is left beside the link.
        EXPECT_EQ(QDir(tree.path(QStringLiteral("home/Library/Developer/Xcode")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "DerivedData" });
        EXPECT_EQ(tree.read(QStringLiteral("outside/keep.txt")), QByteArray("not ours"));
    }

    test::StorageTree tree;
    QTemporaryDir support;
    test::FakeClock clock;
};

TEST_F(StorageRelocation, MovesDerivedDataToTheVolumeAndLeavesALink)
{
    const auto original = tree.snapshot(sourceFolder());
    expectMoved(relocate(platform(), derivedData(), ext()), original);
    // Once moved, the source is the link.
    EXPECT_EQ(relocate(platform(), derivedData(), ext()), RelocationOutcome::refused(RelocationRefusal::alreadyLinked));
}

TEST_F(StorageRelocation, MovesOntoASecondFileSystem)
{
    test::ScopedTmpfs volume(ext());
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason().toStdString();
    const auto original = tree.snapshot(sourceFolder());
    expectMoved(relocate(platform(false), derivedData(), ext()), original);
}

TEST_F(StorageRelocation, RefusesBeforeTouchingTheDisk)
{
    tree.makeLink(QStringLiteral("Volumes/Linked"), tree.path(QStringLiteral("outside")));
    tree.makeFolder(QStringLiteral("Volumes/Full/Lagwarden/DerivedData"));
    tree.writeFile(QStringLiteral("Volumes/Full/Lagwarden/DerivedData/theirs"), "theirs");
    const auto before = tree.snapshot();

    StorageFinding caches = derivedData();
    caches.path = tree.home() + QStringLiteral("/Library/Caches");
    StorageFinding relocatable = derivedData();
    relocatable.safety = ReclaimSafety::relocatable;
    StorageFinding otherCategory = derivedData();
    otherCategory.category = StorageCategory::caches;
    struct Case {
        const char *name;
        StorageFinding finding;
        QString target;
        bool injectDevices;
        RelocationRefusal refusal;
    };
    const Case cases[] = {
        { "another folder", caches, ext(), true, RelocationRefusal::notEligible },
        { "a relocatable finding", relocatable, ext(), true, RelocationRefusal::notEligible },
        { "another category", otherCategory, ext(), true, RelocationRefusal::notEligible },
        { "a target outside the volumes folder", derivedData(), tree.path(QStringLiteral("outside")), true,
            RelocationRefusal::targetMissing },
        { "a link among the volumes", derivedData(), tree.volumes() + QStringLiteral("/Linked"), true,
            RelocationRefusal::targetMissing },
        { "a volume that is not there", derivedData(), tree.volumes() + QStringLiteral("/Gone"), true,
            RelocationRefusal::targetMissing },
        { "the same file system", derivedData(), ext(), false, RelocationRefusal::sameVolume },
        { "a volume that already holds one", derivedData(), tree.volumes() + QStringLiteral("/Full"), true,
            RelocationRefusal::targetOccupied },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relocate(platform(c.injectDevices), c.finding, c.target), RelocationOutcome::refused(c.refusal));
        EXPECT_EQ(tree.snapshot(), before);
    }

    QDir(tree.path(sourceFolder())).removeRecursively();
    EXPECT_EQ(relocate(platform(), derivedData(), ext()), RelocationOutcome::refused(RelocationRefusal::sourceMissing));
}

TEST_F(StorageRelocation, AFailedCopyVerifyOrLinkLeavesTheSourceWhole)
{
    const auto original = tree.snapshot(sourceFolder());
    const auto volumes = tree.snapshot(QStringLiteral("Volumes"));
    const auto copies = std::make_shared<int>(0);

    RelocationOperations failingCopy;
    failingCopy.copyContent = [copies](int from, int to) {
        if (++*copies == 2) {
            errno = EIO;
            return false;
        }
        return copyBytes(from, to);
    };
    EXPECT_EQ(relocate(platform(), derivedData(), ext(), failingCopy),
        RelocationOutcome::refused(RelocationRefusal::copyFailed));
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes")), volumes);

    RelocationOperations shortCopy;
    shortCopy.copyContent = [](int from, int to) { return copyBytes(from, to, 1000); };
    EXPECT_EQ(relocate(platform(), derivedData(), ext(), shortCopy),
        RelocationOutcome::refused(RelocationRefusal::verifyFailed));
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes")), volumes);

    RelocationOperations failingLink;
    failingLink.makeLink = [](const QByteArray &, int, const QByteArray &) {
        errno = EIO;
        return false;
    };
    EXPECT_EQ(relocate(platform(), derivedData(), ext(), failingLink),
        RelocationOutcome::refused(RelocationRefusal::linkFailed));
    // Back in its place, whole; the verified copy stays on the volume.
    EXPECT_FALSE(tree.isLink(sourceFolder()));
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes/Ext/Lagwarden/DerivedData")), original);
}

TEST_F(StorageRelocation, AnEntryThatCannotBeCopiedStopsTheMove)
{
    const QString fifo = tree.path(sourceFolder() + QStringLiteral("/App-abc/build.pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto original = tree.snapshot(sourceFolder());
    EXPECT_EQ(relocate(platform(), derivedData(), ext()), RelocationOutcome::refused(RelocationRefusal::copyFailed));
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
    EXPECT_FALSE(tree.exists(QStringLiteral("Volumes/Ext/Lagwarden")));
}

TEST_F(StorageRelocation, ListsTheVolumesThatCanTakeAFolder)
{
    tree.makeFolder(QStringLiteral("Volumes/Backup"));
    tree.makeLink(QStringLiteral("Volumes/Macintosh HD"), QStringLiteral("/"));
    tree.writeFile(QStringLiteral("Volumes/notes.txt"), "a file, no volume");
    // A file of the probe's name that is already there is never truncated or deleted.
    tree.writeFile(QStringLiteral("Volumes/Ext/.lagwarden-write-test"), "someone's file");
    const auto before = tree.snapshot(QStringLiteral("Volumes"));

    StorageRelocationService service(platform(), record(), clock);
    const QList<ExternalVolume> volumes = test::waitFor(service.externalVolumes());
    ASSERT_EQ(volumes.size(), 2);
    EXPECT_EQ(volumes[0].name, QStringLiteral("Backup"));
    EXPECT_EQ(volumes[0].path, tree.volumes() + QStringLiteral("/Backup"));
    EXPECT_EQ(volumes[1].name, QStringLiteral("Ext"));
    for (const ExternalVolume &volume : volumes) {
        EXPECT_TRUE(volume.writable) << volume.name.toStdString();
        ASSERT_TRUE(volume.freeBytes);
        EXPECT_GT(*volume.freeBytes, 0);
    }
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes")), before);

    test::ScopedTmpfs readOnly(tree.volumes() + QStringLiteral("/Sealed"), true);
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason().toStdString();
    const QList<ExternalVolume> withSealed = test::waitFor(service.externalVolumes());
    ASSERT_EQ(withSealed.size(), 3);
    EXPECT_EQ(withSealed[2].name, QStringLiteral("Sealed"));
    EXPECT_FALSE(withSealed[2].writable);
    EXPECT_TRUE(withSealed[2].freeBytes);
}

} // namespace
} // namespace lagwarden
