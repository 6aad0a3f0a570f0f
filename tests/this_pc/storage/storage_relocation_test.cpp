#include "services/this_pc/storage_relocation_service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/storage_tree.h"
#include "support/temp_app_directories.h"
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

// The derived-data folder every move test starts from, in `tree`'s home, and a volume "Ext".
void populate(const test::StorageTree &tree)
{
    const QString source = QStringLiteral("home/Library/Developer/Xcode/DerivedData");
    tree.writeFile(source + QStringLiteral("/App-abc/Build/Products/App.app/App"), QByteArray(10 * 1024, 'x'));
    tree.writeFile(source + QStringLiteral("/App-abc/Index.noindex/store.db"), QByteArray(5 * 1024, 'i'));
    tree.writeFile(source + QStringLiteral("/ModuleCache.noindex/empty"), QByteArray());
    tree.makeLink(source + QStringLiteral("/App-abc/latest"), QStringLiteral("Build/Products"));
    tree.makeLink(source + QStringLiteral("/outside-link"), tree.path(QStringLiteral("outside")));
    tree.writeFile(QStringLiteral("outside/keep.txt"), "not ours");
    ::chmod(
        QFile::encodeName(tree.path(source + QStringLiteral("/App-abc/Build/Products/App.app/App"))).constData(), 0755);
    tree.makeFolder(QStringLiteral("Volumes/Ext"));
}

// The platform of `home` and `volumes`, the volumes told apart from home by an injected device lookup.
StoragePlatform platformWithVolumes(const QString &home, const QString &volumes)
{
    StoragePlatform platform;
    platform.home = home;
    platform.dataVolume = home;
    platform.volumeRoots = { volumes };
    platform.macosHomeLayout = true;
    platform.deviceOf = [volumes](const QString &path) {
        return DeviceLookup { path.startsWith(volumes) ? 2u : 1u, 0 };
    };
    return platform;
}

StorageFinding derivedDataOf(const QString &home)
{
    StorageFinding finding;
    finding.category = StorageCategory::developerTools;
    finding.safety = ReclaimSafety::safeToDelete;
    finding.path = home + QStringLiteral("/Library/Developer/Xcode/DerivedData");
    return finding;
}

Json outcomeJson(const RelocationOutcome &outcome)
{
    return Json { { "movedBytes", outcome.movedBytes },
        { "newPath", outcome.newPath ? outcome.newPath->toStdString() : "" },
        { "refusal", outcome.refusal ? std::string(asciiNameOf(*outcome.refusal)) : "" },
        { "oldFolderLeft", outcome.oldFolderLeft } };
}

// In a child with mounts of its own: each of `binds` ([from, to]) bind-mounted, then the derived data of
// `home` moved to `target`.
LAGWARDEN_BED_ROUTINE(moveWithBindMounts)
{
    test::bindMounts(arguments.at("binds"));
    const QString home = QString::fromStdString(arguments.at("home"));
    test::FakeClock clock;
    StorageRelocationService service(platformWithVolumes(home, QString::fromStdString(arguments.at("volumes"))),
        QString::fromStdString(arguments.at("record")), clock);
    return outcomeJson(
        test::waitFor(service.relocate(derivedDataOf(home), QString::fromStdString(arguments.at("target")))));
}

// A move that this child process does not survive: it is killed (SIGKILL, no clean-up of any kind) as it
// is about to make its `dieAt`-th change to the disk (a file copied, a link made, a rename, a removal).
// Should the move make fewer changes, it ends and says so.
LAGWARDEN_BED_ROUTINE(moveAndDie)
{
    const QString home = QString::fromStdString(arguments.at("home"));
    const int dieAt = arguments.at("dieAt");
    auto changes = std::make_shared<std::atomic<int>>(0);
    const auto change = [changes, dieAt] {
        if (++*changes == dieAt)
            ::kill(::getpid(), SIGKILL);
    };
    RelocationOperations operations;
    operations.copyContent = [change](int from, int to) {
        change();
        return copyBytes(from, to);
    };
    operations.makeLink = [change](const QByteArray &target, int folder, const QByteArray &name) {
        change();
        return ::symlinkat(target.constData(), folder, name.constData()) == 0;
    };
    operations.rename
        = [change](int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, unsigned flags) {
              change();
              return ::renameat2(fromFolder, from.constData(), toFolder, to.constData(), flags) == 0;
          };
    operations.unlinkAt = [change](int folder, const char *name, int flags) {
        change();
        return ::unlinkat(folder, name, flags);
    };
    test::FakeClock clock;
    StorageRelocationService service(platformWithVolumes(home, QString::fromStdString(arguments.at("volumes"))),
        QString::fromStdString(arguments.at("record")), clock, operations);
    const RelocationOutcome outcome
        = test::waitFor(service.relocate(derivedDataOf(home), QString::fromStdString(arguments.at("target"))));
    return Json { { "changes", changes->load() }, { "outcome", outcomeJson(outcome) } };
}

// A derived-data folder in the test's home and a volume "Ext" in its volumes folder. Unless a test mounts
// a second file system, the volume is told apart by an injected device lookup.
class StorageRelocation : public ::testing::Test {
protected:
    StorageRelocation() { populate(tree); }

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

// Another program renames a folder while the copy runs. The move checks the folder by its descriptor but
// deletes and links by name: it must neither delete a folder it never copied nor leave a link to nothing.
TEST_F(StorageRelocation, AFolderRenamedWhileTheCopyRunsIsNeitherDeletedNorLinkedToNothing)
{
    const auto original = tree.snapshot(sourceFolder());
    const auto onFirstCopy = [](std::function<void()> change) {
        RelocationOperations operations;
        operations.copyContent = [change, done = std::make_shared<bool>(false)](int from, int to) {
            if (!std::exchange(*done, true))
                change();
            return copyBytes(from, to);
        };
        return operations;
    };

    // The derived data renamed away and made anew: the new folder stays as it is, and so does the old one.
    const RelocationOutcome remade = relocate(platform(), derivedData(), ext(), onFirstCopy([this] {
        ASSERT_EQ(::rename(QFile::encodeName(tree.path(sourceFolder())).constData(),
                      QFile::encodeName(tree.path(sourceFolder() + QStringLiteral("-old"))).constData()),
            0);
        tree.writeFile(sourceFolder() + QStringLiteral("/new.txt"), "made while the copy ran");
    }));
    EXPECT_EQ(remade, RelocationOutcome::refused(RelocationRefusal::verifyFailed));
    EXPECT_FALSE(tree.isLink(sourceFolder()));
    EXPECT_EQ(tree.read(sourceFolder() + QStringLiteral("/new.txt")), QByteArray("made while the copy ran"));
    EXPECT_EQ(tree.snapshot(sourceFolder() + QStringLiteral("-old")), original);
    EXPECT_FALSE(tree.exists(QStringLiteral("Volumes/Ext/Lagwarden")));
    EXPECT_FALSE(QFile::exists(record()));
    EXPECT_EQ(QDir(tree.path(QStringLiteral("home/Library/Developer/Xcode")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList { "DerivedData", "DerivedData-old" }));
    QDir(tree.path(sourceFolder())).removeRecursively();
    ASSERT_EQ(::rename(QFile::encodeName(tree.path(sourceFolder() + QStringLiteral("-old"))).constData(),
                  QFile::encodeName(tree.path(sourceFolder())).constData()),
        0);

    // The volume's folder renamed: the link would name nothing, so the source stays the folder it was.
    const RelocationOutcome renamed = relocate(platform(), derivedData(), ext(), onFirstCopy([this] {
        ASSERT_EQ(::rename(QFile::encodeName(tree.path(QStringLiteral("Volumes/Ext/Lagwarden"))).constData(),
                      QFile::encodeName(tree.path(QStringLiteral("Volumes/Ext/Renamed"))).constData()),
            0);
    }));
    EXPECT_EQ(renamed, RelocationOutcome::refused(RelocationRefusal::linkFailed));
    EXPECT_FALSE(tree.isLink(sourceFolder()));
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
    EXPECT_TRUE(QDir(tree.path(QStringLiteral("Volumes/Ext/Renamed")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_FALSE(QFile::exists(record()));
    EXPECT_EQ(QDir(tree.path(QStringLiteral("home/Library/Developer/Xcode")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { "DerivedData" });
}

TEST_F(StorageRelocation, AnOldFolderThatCannotBeRemovedWhollyIsSaidAndRemovedLater)
{
    const auto original = tree.snapshot(sourceFolder());
    RelocationOperations stuck;
    stuck.unlinkAt = [](int folder, const char *name, int flags) {
        if (QByteArray(name) == "store.db") {
            errno = EACCES;
            return -1;
        }
        return ::unlinkat(folder, name, flags);
    };
    const RelocationOutcome outcome = relocate(platform(), derivedData(), ext(), stuck);
    EXPECT_EQ(outcome.refusal, std::nullopt);
    EXPECT_TRUE(outcome.oldFolderLeft);
    EXPECT_TRUE(tree.isLink(sourceFolder()));
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes/Ext/Lagwarden/DerivedData")), original);
    EXPECT_TRUE(QFile::exists(record()));
    // In the form every run has written and read: the volume, the move's token, whether it made the folder;
    // owner-only.
    QFile written(record());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString form = QStringLiteral(R"(\A\{"volume":"%1","token":"[0-9a-f]{16}","createdParent":true\}\z)")
                             .arg(QRegularExpression::escape(ext()));
    EXPECT_TRUE(QRegularExpression(form).match(QString::fromUtf8(written.readAll())).hasMatch());
    EXPECT_EQ(written.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    // The next start removes the rest, and only that.
    StorageRelocationService next(platform(), record(), clock);
    EXPECT_EQ(test::waitFor(next.recoverInterruptedMove()), MoveRecovery::settled);
    EXPECT_EQ(QDir(tree.path(QStringLiteral("home/Library/Developer/Xcode")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { "DerivedData" });
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes/Ext/Lagwarden/DerivedData")), original);
    EXPECT_FALSE(QFile::exists(record()));
    EXPECT_EQ(test::waitFor(next.recoverInterruptedMove()), MoveRecovery::nothingRecorded);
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

TEST_F(StorageRelocation, AFolderBindMountedInsideStopsTheMove)
{
    if (const auto reason = test::privateMountsUnavailable())
        GTEST_SKIP() << reason->toStdString();
    // A folder of the same disk, bind-mounted inside the derived data: the same device, another mount.
    tree.writeFile(QStringLiteral("scratch/precious.txt"), "precious");
    tree.writeFile(QStringLiteral("scratch/deep/more.txt"), "more");
    tree.makeFolder(sourceFolder() + QStringLiteral("/App-abc/bound"));
    const auto scratch = tree.snapshot(QStringLiteral("scratch"));
    const auto original = tree.snapshot(sourceFolder());
    const auto volumes = tree.snapshot(QStringLiteral("Volumes"));
    const Json binds = test::bindMountPairs(
        { { tree.path(QStringLiteral("scratch")), tree.path(sourceFolder() + QStringLiteral("/App-abc/bound")) } });
    const Json outcome = test::runInPrivateMounts(QStringLiteral("moveWithBindMounts"),
        { { "home", tree.home().toStdString() }, { "volumes", tree.volumes().toStdString() },
            { "record", record().toStdString() }, { "target", ext().toStdString() }, { "binds", binds } });
    // Refused: the folder cannot go without what is mounted in it. Nothing moved, nothing left behind.
    EXPECT_EQ(outcome, outcomeJson(RelocationOutcome::refused(RelocationRefusal::copyFailed)));
    EXPECT_EQ(tree.snapshot(QStringLiteral("scratch")), scratch);
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
    EXPECT_EQ(tree.snapshot(QStringLiteral("Volumes")), volumes);
    EXPECT_EQ(QDir(tree.path(QStringLiteral("home/Library/Developer/Xcode")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { "DerivedData" });
    EXPECT_FALSE(QFile::exists(record()));
}

// What the disk must look like once an interrupted move has been settled: either it never happened or
// it is complete, and nothing of it is left anywhere else.
enum class Settled { rolledBack, finished };
std::optional<Settled> settledState(const test::StorageTree &tree,
    const std::map<QString, test::StorageTree::Entry> &original,
    const std::map<QString, test::StorageTree::Entry> &volumesBefore)
{
    const QString source = QStringLiteral("home/Library/Developer/Xcode/DerivedData");
    const QStringList beside = QDir(tree.path(QStringLiteral("home/Library/Developer/Xcode")))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList { "DerivedData" })
        return std::nullopt;
    if (!tree.isLink(source))
        return tree.snapshot(source) == original && tree.snapshot(QStringLiteral("Volumes")) == volumesBefore
            ? std::optional(Settled::rolledBack)
            : std::nullopt;
    auto volumes = tree.snapshot(QStringLiteral("Volumes"));
    const QString copy = QStringLiteral("Ext/Lagwarden/DerivedData");
    if (tree.snapshot(QStringLiteral("Volumes/") + copy) != original)
        return std::nullopt;
    // Without the copy, the volumes are as they were but for the folder that holds it.
    std::erase_if(volumes, [&](const auto &entry) { return entry.first.startsWith(copy); });
    auto expected = volumesBefore;
    expected[QStringLiteral("Ext/Lagwarden")] = test::StorageTree::Entry { 'd', 0, {}, {} };
    return volumes == expected ? std::optional(Settled::finished) : std::nullopt;
}

// A record that names no move is kept aside as it was, never deleted; one that cannot be read waits, and so
// does every move, until it can.
TEST_F(StorageRelocation, ARecordThatNamesNoMoveIsKeptAsideAndOneThatCannotBeReadWaits)
{
    const auto keptAside = [this] {
        return QDir(support.path()).entryList({ QStringLiteral("storage-move.json.unreadable-*") }, QDir::Files);
    };
    for (const QByteArray &content : { QByteArray(R"({"volume":"/Volumes/Ext","token":"0123"})"),
             QByteArray(R"({"volume":"/Volumes/Ext","token":"0123456789abcdef")"), QByteArray("[]") }) {
        SCOPED_TRACE(content.toStdString());
        for (const QString &name : keptAside())
            QFile::remove(QDir(support.path()).filePath(name));
        test::writeFixtureFile(record(), content);
        StorageRelocationService service(platform(), record(), clock);
        EXPECT_EQ(test::waitFor(service.recoverInterruptedMove()), MoveRecovery::settled);
        EXPECT_FALSE(QFile::exists(record()));
        const QStringList aside = keptAside();
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QDir(support.path()).filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        EXPECT_EQ(test::waitFor(service.recoverInterruptedMove()), MoveRecovery::nothingRecorded);
    }

    // A folder in the record's place cannot be read: it stays, and no move starts over it.
    ASSERT_TRUE(QDir().mkpath(record() + QStringLiteral("/inside")));
    const auto original = tree.snapshot(sourceFolder());
    StorageRelocationService service(platform(), record(), clock);
    EXPECT_EQ(test::waitFor(service.recoverInterruptedMove()), MoveRecovery::pending);
    EXPECT_EQ(relocate(platform(), derivedData(), ext()), RelocationOutcome::refused(RelocationRefusal::copyFailed));
    EXPECT_TRUE(QFile::exists(record() + QStringLiteral("/inside")));
    EXPECT_EQ(tree.snapshot(sourceFolder()), original);
}

TEST_F(StorageRelocation, AMoveKilledAtAnyStepIsSettledAtTheNextStart)
{
    // A hidden copy left by some other move, which no record names: it is never touched.
    const auto decoyIn = [](const test::StorageTree &tree) {
        tree.writeFile(QStringLiteral("Volumes/Ext/Lagwarden/.DerivedData.lagwarden-copy-0123456789abcdef/theirs"),
            "not this move's");
    };
    std::set<Settled> seen;
    int dieAt = 1;
    for (; dieAt < 100; ++dieAt) {
        SCOPED_TRACE(dieAt);
        // Every other run with a Lagwarden folder already on the volume, holding the decoy.
        test::StorageTree run;
        populate(run);
        if (dieAt % 2 == 0)
            decoyIn(run);
        const auto original = run.snapshot(sourceFolder());
        const auto volumesBefore = run.snapshot(QStringLiteral("Volumes"));
        QTemporaryDir folder;
        const QString recordPath = folder.filePath(QStringLiteral("storage-move.json"));
        const Json arguments { { "home", run.home().toStdString() }, { "volumes", run.volumes().toStdString() },
            { "record", recordPath.toStdString() },
            { "target", (run.volumes() + QStringLiteral("/Ext")).toStdString() }, { "dieAt", dieAt } };

        QProcess child;
        test::prepareRoutine(child, QStringLiteral("moveAndDie"), arguments, folder.filePath(QStringLiteral("result")));
        child.start();
        ASSERT_TRUE(child.waitForFinished(60000));
        if (child.exitStatus() == QProcess::NormalExit) {
            // The move made fewer changes than that: it ran to its end, and every step has been tried.
            ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
            EXPECT_EQ(settledState(run, original, volumesBefore), Settled::finished);
            EXPECT_FALSE(QFile::exists(recordPath));
            break;
        }
        ASSERT_TRUE(QFile::exists(recordPath)) << "killed before the move recorded itself";

        // The next start: a new service settles what the record says was under way.
        test::FakeClock clock;
        const StoragePlatform platform = platformWithVolumes(run.home(), run.volumes());
        StorageRelocationService next(platform, recordPath, clock);
        EXPECT_EQ(test::waitFor(next.recoverInterruptedMove()), MoveRecovery::settled);
        EXPECT_FALSE(QFile::exists(recordPath));
        const std::optional<Settled> state = settledState(run, original, volumesBefore);
        ASSERT_TRUE(state) << "neither rolled back nor finished";
        seen.insert(*state);
        // And the user's next move works: no partial copy blocks it.
        const RelocationOutcome retry = test::waitFor(next.relocate(derivedDataOf(run.home()), run.volumes() + "/Ext"));
        if (*state == Settled::rolledBack)
            EXPECT_EQ(retry.refusal, std::nullopt);
        else
            EXPECT_EQ(retry, RelocationOutcome::refused(RelocationRefusal::alreadyLinked));
        EXPECT_EQ(settledState(run, original, volumesBefore), Settled::finished);
        if (dieAt % 2 == 0) {
            EXPECT_EQ(
                run.read(QStringLiteral("Volumes/Ext/Lagwarden/.DerivedData.lagwarden-copy-0123456789abcdef/theirs")),
                QByteArray("not this move's"));
        }
    }
    EXPECT_LT(dieAt, 100) << "the move never ran to its end";
    // Deaths before the link took the source's place were rolled back, later ones finished.
    EXPECT_EQ(seen, (std::set<Settled> { Settled::rolledBack, Settled::finished }));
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
