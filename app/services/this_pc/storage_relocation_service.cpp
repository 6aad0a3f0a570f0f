#include "services/this_pc/storage_relocation_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "core/atomic_file.h"
#include "core/json.h"
#include "services/app_data/json_file_store.h"

#include "services/this_pc/storage_file_system.h"
#include "services/this_pc/storage_reclaim_service.h"

namespace lagwarden {

namespace {

const QByteArray sourceName = QByteArrayLiteral("DerivedData");
const QByteArray lagwardenName = QByteArrayLiteral("Lagwarden");
const QByteArray probeName = QByteArrayLiteral(".lagwarden-write-test");

bool copyContentReally(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(to, buffer.data() + written, std::size_t(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += put;
        }
    }
}

bool makeLinkReally(const QByteArray &target, int folder, const QByteArray &name)
{
    return ::symlinkat(target.constData(), folder, name.constData()) == 0;
}

std::optional<QByteArray> readLinkAt(int folder, const QByteArray &name, qint64 size)
{
    QByteArray target(std::max<qint64>(size, 255) + 1, '\0');
    const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), std::size_t(target.size()));
    if (length < 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return target;
}

// One entry of a tree, as the verification compares them.
struct TreeEntry {
    mode_t kind = 0;
    qint64 size = 0; // regular files
    QByteArray linkTarget;
    friend bool operator==(const TreeEntry &, const TreeEntry &) = default;
};
using TreeListing = std::map<QByteArray, TreeEntry>;

bool listTree(int folder, const QByteArray &prefix, const storage::StopSignal &stop, TreeListing &listing)
{
    std::vector<QByteArray> names;
    const auto mount = storage::mountOf(folder);
    if (!mount || !storage::listFolder(folder, names))
        return false;
    for (const QByteArray &name : names) {
        if (stop.requested())
            return false;
        struct stat status { };
        // Another mount inside (a bind mount of a folder of the same disk too) is not part of the tree.
        if (!storage::statAt(folder, name, status) || storage::mountAt(folder, name) != mount)
            return false;
        TreeEntry entry { mode_t(status.st_mode & S_IFMT), 0, {} };
        if (S_ISREG(status.st_mode))
            entry.size = qint64(status.st_size);
        if (S_ISLNK(status.st_mode)) {
            const auto target = readLinkAt(folder, name, qint64(status.st_size));
            if (!target)
                return false;
            entry.linkTarget = *target;
        }
        const QByteArray relative = prefix + name;
        listing.emplace(relative, entry);
        if (S_ISDIR(status.st_mode)) {
            const storage::Descriptor child = storage::openFolderWithin(folder, name);
            if (!child.isOpen() || !listTree(child.get(), relative + '/', stop, listing))
                return false;
        }
    }
    return true;
}

void applyTimes(int fd, const struct stat &status)
{
#if defined(__APPLE__)
    const struct timespec times[2] = { status.st_atimespec, status.st_mtimespec };
#else
    const struct timespec times[2] = { status.st_atim, status.st_mtim };
#endif
    ::futimens(fd, times);
}

struct Copier {
    const RelocationOperations &operations;
    const storage::StopSignal &stop;
    quint64 sourceMount;
    qint64 moved = 0;

    // Copies the entries of `from` into the empty folder `to`.
    bool copyFolder(int from, int to)
    {
        std::vector<QByteArray> names;
        if (!storage::listFolder(from, names))
            return false;
        for (const QByteArray &name : names) {
            if (stop.requested())
                return false;
            struct stat status { };
            if (!storage::statAt(from, name, status))
                return false;
            // A mount inside, also a bind mount of a folder of the same disk, is not part of the folder:
            // the folder cannot go without it, so it does not move.
            if (storage::mountAt(from, name) != sourceMount)
                return false;
            if (S_ISDIR(status.st_mode)) {
                if (::mkdirat(to, name.constData(), (status.st_mode & 07777) | S_IRWXU) != 0)
                    return false;
                const storage::Descriptor source = storage::openFolderWithin(from, name);
                const storage::Descriptor target = storage::openFolderAt(to, name);
                if (!source.isOpen() || !target.isOpen() || !copyFolder(source.get(), target.get()))
                    return false;
                applyTimes(target.get(), status);
                if (::fsync(target.get()) != 0)
                    return false;
            } else if (S_ISREG(status.st_mode)) {
                if (!copyFile(from, to, name, status))
                    return false;
            } else if (S_ISLNK(status.st_mode)) {
                // A link inside the tree stays a link, pointing where it did.
                const auto target = readLinkAt(from, name, qint64(status.st_size));
                if (!target || ::symlinkat(target->constData(), to, name.constData()) != 0)
                    return false;
            } else {
                // A socket, pipe or device cannot be copied: the folder must not go without it.
                return false;
            }
        }
        return true;
    }

    bool copyFile(int from, int to, const QByteArray &name, const struct stat &status)
    {
        const storage::Descriptor source(::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.isOpen())
            return false;
        const storage::Descriptor target(::openat(
            to, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777));
        if (!target.isOpen() || !operations.copyContent(source.get(), target.get()))
            return false;
        applyTimes(target.get(), status);
        // On the other volume before the source may go.
        if (::fsync(target.get()) != 0)
            return false;
        moved += qint64(status.st_size);
        return true;
    }
};

// The folders directly under the roots that are no links: the volumes.
std::vector<std::pair<QString, QString>> volumeFolders(const QStringList &roots)
{
    std::vector<std::pair<QString, QString>> volumes;
    for (const QString &root : roots) {
        const storage::Descriptor folder = storage::openFolderPath(root);
        std::vector<QByteArray> names;
        if (!folder.isOpen() || !storage::listFolder(folder.get(), names))
            continue;
        for (const QByteArray &name : names) {
            struct stat status { };
            if (storage::statAt(folder.get(), name, status) && S_ISDIR(status.st_mode))
                volumes.emplace_back(QFile::decodeName(name), root + QLatin1Char('/') + QFile::decodeName(name));
        }
    }
    return volumes;
}

std::optional<qint64> freeBytesOf(int folder)
{
    struct statvfs status { };
    if (::fstatvfs(folder, &status) != 0)
        return std::nullopt;
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

// Whether a new file can be written (and flushed) in the folder. The probe file is created exclusively:
// a file of that name that is already there is never truncated or deleted, and another name is tried.
bool canWriteIn(int folder)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray name = attempt == 0
            ? probeName
            : probeName + '-' + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(attempt);
        const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool flushed = ::fsync(fd) == 0;
        ::close(fd);
        ::unlinkat(folder, name.constData(), 0);
        return flushed;
    }
    return false;
}

QList<ExternalVolume> listVolumes(const QStringList &roots)
{
    QList<ExternalVolume> volumes;
    for (const auto &[name, path] : volumeFolders(roots)) {
        ExternalVolume volume { name, path, std::nullopt, false };
        const int slash = int(path.lastIndexOf(QLatin1Char('/')));
        const storage::Descriptor root = storage::openFolderPath(path.left(slash));
        const storage::Descriptor folder
            = root.isOpen() ? storage::openFolderAt(root.get(), QFile::encodeName(name)) : storage::Descriptor();
        if (folder.isOpen()) {
            volume.freeBytes = freeBytesOf(folder.get());
            volume.writable = canWriteIn(folder.get());
        }
        volumes.append(volume);
    }
    std::stable_sort(volumes.begin(), volumes.end(),
        [](const ExternalVolume &a, const ExternalVolume &b) { return a.name < b.name; });
    return volumes;
}

bool renameReally(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, unsigned flags)
{
    return ::renameat2(fromFolder, from.constData(), toFolder, to.constData(), flags) == 0;
}

// The names a move gives what it makes: the copy on the volume until it is complete and in place, and the
// link beside the source that then changes places with it (and so becomes the old folder).
QByteArray copyNameFor(const QByteArray &token)
{
    return QByteArrayLiteral(".DerivedData.lagwarden-copy-") + token;
}
QByteArray asideNameFor(const QByteArray &token)
{
    return QByteArrayLiteral(".DerivedData.lagwarden-moving-") + token;
}

// What the record of a move under way says: the volume it goes to, the token of the names it makes, and
// whether it made the volume's Lagwarden folder.
struct MoveRecord {
    QString volume;
    QByteArray token;
    bool createdParent = false;

    Json toJson() const
    {
        return Json { { "volume", volume.toStdString() }, { "token", token.toStdString() },
            { "createdParent", createdParent } };
    }
    static std::optional<MoveRecord> fromJson(const Json &json)
    {
        const auto volume = json::readString(json, "volume");
        const auto token = json::readString(json, "token");
        const auto createdParent = json::readBool(json, "createdParent");
        static const QRegularExpression tokenForm(QStringLiteral("^[0-9a-f]{16}$"));
        if (!volume || !token || !createdParent || !tokenForm.match(*token).hasMatch())
            return std::nullopt;
        return MoveRecord { *volume, token->toLatin1(), *createdParent };
    }
};

// The record's file: the move's volume, token and whether it made the volume's folder.
struct MoveRecordCodec {
    using Value = MoveRecord;
    static QByteArray encode(const MoveRecord &record) { return QByteArray::fromStdString(record.toJson().dump()); }
    static std::optional<MoveRecord> decode(const Json &content, bool &) { return MoveRecord::fromJson(content); }
};

// Owner-only, as everything of the move it names.
using MoveRecordFile = JsonFileStore<MoveRecordCodec>;
MoveRecordFile moveRecordFile(const QString &recordPath, const Clock &clock)
{
    return MoveRecordFile(recordPath, clock,
        { .maxBytes = std::nullopt, .unread = UnreadFile::keepAside, .fileMode = 0600, .folderMode = 0700 });
}

bool exists(int folder, const QByteArray &name)
{
    struct stat status { };
    return storage::statAt(folder, name, status);
}

// The volume folder `volumePath` when it is one of the volumes, reached without a link.
storage::Descriptor openVolume(const StoragePlatform &platform, const QString &volumePath)
{
    const auto volumes = volumeFolders(platform.volumeRoots);
    const auto listed
        = std::find_if(volumes.begin(), volumes.end(), [&](const auto &volume) { return volume.second == volumePath; });
    if (listed == volumes.end())
        return {};
    const storage::Descriptor root = storage::openFolderPath(volumePath.left(volumePath.lastIndexOf(QLatin1Char('/'))));
    return root.isOpen() ? storage::openFolderAt(root.get(), QFile::encodeName(listed->first)) : storage::Descriptor();
}

QString newPathOn(const QString &volumePath)
{
    return volumePath + QStringLiteral("/Lagwarden/DerivedData");
}

void dropRecord(const QString &recordPath)
{
    ::unlink(QFile::encodeName(recordPath).constData());
}

// Finishes or rolls back the move the record in `file` says was under way. Only what the record names is
// ever removed: the hidden copy and the set-aside folder of its token.
MoveRecovery settleRecordedMove(
    const StoragePlatform &platform, const RelocationOperations &operations, MoveRecordFile &file)
{
    const QString &recordPath = file.path();
    const MoveRecordFile::Loaded loaded = file.load();
    if (loaded.status == FileReadStatus::missing)
        return MoveRecovery::nothingRecorded;
    if (loaded.status == FileReadStatus::unreadable)
        return MoveRecovery::pending;
    const std::optional<MoveRecord> &record = loaded.value;
    if (!record) {
        // It names nothing that could be settled; kept aside, so that nothing it held is lost.
        try {
            file.keepAsideNow();
        } catch (const StoreError &) {
            return MoveRecovery::pending;
        }
        return MoveRecovery::settled;
    }
    const QByteArray copyName = copyNameFor(record->token);
    const QByteArray asideName = asideNameFor(record->token);
    const storage::RemovalRules rules { std::nullopt, operations.unlinkAt };

    int error = 0;
    const storage::Descriptor xcode
        = storage::openFolderBeneath(platform.home, QStringLiteral("Library/Developer/Xcode"), &error);
    if (!xcode.isOpen() && error != ENOENT)
        return MoveRecovery::pending;
    const storage::Descriptor volume = openVolume(platform, record->volume);
    if (!volume.isOpen())
        return MoveRecovery::pending; // the copy may be there; it waits for the volume
    error = 0;
    const storage::Descriptor parent = storage::openFolderWithin(volume.get(), lagwardenName, &error);
    if (!parent.isOpen() && error != ENOENT)
        return MoveRecovery::pending;

    struct stat source { };
    const bool sourceThere = xcode.isOpen() && storage::statAt(xcode.get(), sourceName, source);
    const bool linked = sourceThere && S_ISLNK(source.st_mode)
        && readLinkAt(xcode.get(), sourceName, qint64(source.st_size)) == QFile::encodeName(newPathOn(record->volume));
    if (linked) {
        // The link stands in the source's place: finish. The copy takes its name, then the old folder goes.
        if (parent.isOpen() && exists(parent.get(), copyName)
            && !operations.rename(parent.get(), copyName, parent.get(), sourceName, RENAME_NOREPLACE))
            return MoveRecovery::pending;
        // The old folder goes only while the copy stands where the link points.
        struct stat copy { };
        if (!parent.isOpen() || !storage::statAt(parent.get(), sourceName, copy) || !S_ISDIR(copy.st_mode))
            return MoveRecovery::pending;
        if (exists(xcode.get(), asideName)
            && !storage::removeTree(xcode.get(), asideName, storage::StopSignal(), rules).complete())
            return MoveRecovery::pending;
    } else {
        // Roll back: the source is where it was; what the move made goes.
        struct stat aside { };
        if (xcode.isOpen() && storage::statAt(xcode.get(), asideName, aside)) {
            if (S_ISLNK(aside.st_mode)) {
                if (operations.unlinkAt(xcode.get(), asideName.constData(), 0) != 0)
                    return MoveRecovery::pending;
            } else if (!sourceThere) {
                // The old folder without anything in its place: it goes back.
                if (!operations.rename(xcode.get(), asideName, xcode.get(), sourceName, RENAME_NOREPLACE))
                    return MoveRecovery::pending;
            } else {
                return MoveRecovery::pending; // something else stands at the source: decide nothing
            }
        }
        if (parent.isOpen() && exists(parent.get(), copyName)
            && !storage::removeTree(parent.get(), copyName, storage::StopSignal(), rules).complete())
            return MoveRecovery::pending;
        if (parent.isOpen() && record->createdParent)
            ::unlinkat(volume.get(), lagwardenName.constData(), AT_REMOVEDIR); // only when empty
    }
    dropRecord(recordPath);
    return MoveRecovery::settled;
}

QByteArray newToken()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
}

// The move itself, on a worker thread. Eligibility of the finding has been checked.
RelocationOutcome moveDerivedData(const StoragePlatform &platform, const RelocationOperations &operations,
    const QString &recordPath, const Clock &clock, const QString &targetVolume, const storage::StopSignal &stop)
{
    using Refusal = RelocationRefusal;
    const QString sourcePath = StorageRelocationService::derivedDataFolder(platform.home);

    // A move an earlier run left under way is settled first; one that cannot be keeps the disk as it is.
    MoveRecordFile recordFile = moveRecordFile(recordPath, clock);
    if (!recordPath.isEmpty() && settleRecordedMove(platform, operations, recordFile) == MoveRecovery::pending)
        return RelocationOutcome::refused(Refusal::copyFailed);

    // The source: reached from home without passing a link or a mount point, and not a link itself.
    int error = 0;
    const storage::Descriptor xcode
        = storage::openFolderBeneath(platform.home, QStringLiteral("Library/Developer/Xcode"), &error);
    if (!xcode.isOpen())
        return RelocationOutcome::refused(error == ENOENT ? Refusal::sourceMissing : Refusal::notEligible);
    struct stat source { };
    if (!storage::statAt(xcode.get(), sourceName, source))
        return RelocationOutcome::refused(Refusal::sourceMissing);
    if (S_ISLNK(source.st_mode))
        return RelocationOutcome::refused(Refusal::alreadyLinked);
    if (!S_ISDIR(source.st_mode))
        return RelocationOutcome::refused(Refusal::notEligible);
    const storage::Descriptor from = storage::openFolderWithin(xcode.get(), sourceName);
    const std::optional<quint64> sourceMount = from.isOpen() ? storage::mountOf(from.get()) : std::nullopt;
    if (!sourceMount)
        return RelocationOutcome::refused(Refusal::notEligible); // a mount point itself cannot move

    // The target: one of the listed volumes, itself no link.
    const QString volumePath = QDir::cleanPath(targetVolume);
    const storage::Descriptor volume = openVolume(platform, volumePath);
    if (!volume.isOpen())
        return RelocationOutcome::refused(Refusal::targetMissing);

    // The same file system, told by its device, not by where its path begins.
    const DeviceLookup sourceDevice = platform.deviceOf(sourcePath);
    const DeviceLookup targetDevice = platform.deviceOf(volumePath);
    if (sourceDevice.device && targetDevice.device && *sourceDevice.device == *targetDevice.device)
        return RelocationOutcome::refused(Refusal::sameVolume);

    struct stat existing { };
    const bool parentThere = storage::statAt(volume.get(), lagwardenName, existing);
    if (parentThere && !S_ISDIR(existing.st_mode))
        return RelocationOutcome::refused(Refusal::targetOccupied);
    if (parentThere) {
        const storage::Descriptor parent = storage::openFolderWithin(volume.get(), lagwardenName);
        if (!parent.isOpen() || exists(parent.get(), sourceName))
            return RelocationOutcome::refused(Refusal::targetOccupied);
    }

    // From here on the disk changes: the record comes first, so that a crash can be settled.
    const MoveRecord record { volumePath, newToken(), !parentThere };
    try {
        recordFile.saveNow(record);
    } catch (const StoreError &) {
        return RelocationOutcome::refused(Refusal::copyFailed);
    }
    const QByteArray copyName = copyNameFor(record.token);
    const QByteArray asideName = asideNameFor(record.token);
    const storage::RemovalRules rules { std::nullopt, operations.unlinkAt };
    if (!parentThere && ::mkdirat(volume.get(), lagwardenName.constData(), 0755) != 0 && errno != EEXIST) {
        dropRecord(recordPath);
        return RelocationOutcome::refused(Refusal::copyFailed);
    }
    const storage::Descriptor parent = storage::openFolderWithin(volume.get(), lagwardenName);
    const auto dropCopy = [&] {
        if (parent.isOpen())
            storage::removeTree(parent.get(), copyName, storage::StopSignal(), rules);
        if (record.createdParent)
            ::unlinkat(volume.get(), lagwardenName.constData(), AT_REMOVEDIR);
        dropRecord(recordPath);
    };
    if (!parent.isOpen() || ::mkdirat(parent.get(), copyName.constData(), (source.st_mode & 07777) | S_IRWXU) != 0) {
        dropCopy();
        return RelocationOutcome::refused(Refusal::copyFailed);
    }

    const storage::Descriptor to = storage::openFolderWithin(parent.get(), copyName);
    Copier copier { operations, stop, *sourceMount, 0 };
    if (!to.isOpen() || !copier.copyFolder(from.get(), to.get())) {
        dropCopy();
        return RelocationOutcome::refused(Refusal::copyFailed);
    }
    applyTimes(to.get(), source);
    ::fsync(to.get());
    ::fsync(parent.get());

    // Every entry of the source is in the copy with its kind, size and link target, and nothing more.
    TreeListing original;
    TreeListing copy;
    if (!listTree(from.get(), {}, stop, original) || !listTree(to.get(), {}, stop, copy) || original != copy) {
        dropCopy();
        return RelocationOutcome::refused(Refusal::verifyFailed);
    }

    // The copy is whole. Should the link not take the source's place, the copy stays on the volume under
    // its own name.
    const QString newPath = newPathOn(volumePath);
    const auto keepCopy = [&] {
        if (operations.rename(parent.get(), copyName, parent.get(), sourceName, RENAME_NOREPLACE))
            dropRecord(recordPath);
    };
    if (!operations.makeLink(QFile::encodeName(newPath), xcode.get(), asideName)) {
        keepCopy();
        return RelocationOutcome::refused(Refusal::linkFailed);
    }
    // The link and the source change places in one step: the source path is never without either.
    if (!operations.rename(xcode.get(), asideName, xcode.get(), sourceName, RENAME_EXCHANGE)) {
        operations.unlinkAt(xcode.get(), asideName.constData(), 0);
        keepCopy();
        return RelocationOutcome::refused(Refusal::linkFailed);
    }
    ::fsync(xcode.get());
    // What now stands aside must be the folder that was copied: one renamed away and made anew while the
    // copy ran is another folder, never copied, which the deletion below would take. Its place is given back.
    struct stat copied { };
    struct stat setAside { };
    if (::fstat(from.get(), &copied) != 0 || !storage::statAt(xcode.get(), asideName, setAside)
        || setAside.st_dev != copied.st_dev || setAside.st_ino != copied.st_ino) {
        if (operations.rename(xcode.get(), asideName, xcode.get(), sourceName, RENAME_EXCHANGE)
            && operations.unlinkAt(xcode.get(), asideName.constData(), 0) == 0) {
            dropCopy();
            return RelocationOutcome::refused(Refusal::verifyFailed);
        }
        return RelocationOutcome::refused(Refusal::linkFailed); // the record stays for the next start
    }
    if (!operations.rename(parent.get(), copyName, parent.get(), sourceName, RENAME_NOREPLACE)) {
        // Something took the copy's name meanwhile: the source goes back and the copy goes.
        if (operations.rename(xcode.get(), asideName, xcode.get(), sourceName, RENAME_EXCHANGE)
            && operations.unlinkAt(xcode.get(), asideName.constData(), 0) == 0) {
            dropCopy();
            return RelocationOutcome::refused(Refusal::targetOccupied);
        }
        return RelocationOutcome::refused(Refusal::linkFailed); // the record stays for the next start
    }
    ::fsync(parent.get());
    // The link names the copy by path: a volume folder renamed while the copy ran leaves it naming nothing.
    // Only a link that reaches the copy lets the old folder go; else the old folder takes its place again.
    struct stat linked { };
    struct stat made { };
    if (::stat(QFile::encodeName(newPath).constData(), &linked) != 0 || ::fstat(to.get(), &made) != 0
        || linked.st_dev != made.st_dev || linked.st_ino != made.st_ino) {
        if (operations.rename(xcode.get(), asideName, xcode.get(), sourceName, RENAME_EXCHANGE)
            && operations.unlinkAt(xcode.get(), asideName.constData(), 0) == 0) {
            storage::removeTree(parent.get(), sourceName, storage::StopSignal(), rules);
            dropRecord(recordPath);
            return RelocationOutcome::refused(Refusal::linkFailed);
        }
        return RelocationOutcome::refused(Refusal::linkFailed); // the record stays for the next start
    }

    // The old folder goes last. What cannot be removed is said, and the record stays so the next start
    // tries again.
    RelocationOutcome moved { copier.moved, newPath, std::nullopt };
    if (storage::removeTree(xcode.get(), asideName, storage::StopSignal(), rules).complete())
        dropRecord(recordPath);
    else
        moved.oldFolderLeft = true;
    return moved;
}

} // namespace

StorageRelocationService::StorageRelocationService(
    StoragePlatform platform, QString moveRecord, const Clock &clock, RelocationOperations operations)
    : _platform(std::move(platform))
    , _moveRecord(std::move(moveRecord))
    , _clock(clock)
    , _operations(std::move(operations))
    , _workers(std::make_shared<storage::StorageWorkers>(1))
{
    if (!_platform.deviceOf)
        _platform.deviceOf = StoragePlatform::nativeDeviceOf;
    if (!_operations.copyContent)
        _operations.copyContent = copyContentReally;
    if (!_operations.makeLink)
        _operations.makeLink = makeLinkReally;
    if (!_operations.rename)
        _operations.rename = renameReally;
    if (!_operations.unlinkAt)
        _operations.unlinkAt = ::unlinkat;
}

StorageRelocationService::~StorageRelocationService()
{
    _workers->shutdown()->store(true);
}

QString StorageRelocationService::derivedDataFolder(const QString &home)
{
    return home + QStringLiteral("/Library/Developer/Xcode/DerivedData");
}

QCoro::Task<RelocationOutcome> StorageRelocationService::relocate(StorageFinding finding, QString targetVolume)
{
    // Only the derived build data the scan names may move: any other finding, also a relocatable one,
    // is refused before the disk is touched.
    if (finding.category != StorageCategory::developerTools || finding.safety != ReclaimSafety::safeToDelete
        || _platform.home.isEmpty()
        || StorageReclaimService::normalize(finding.path)
            != StorageReclaimService::normalize(derivedDataFolder(_platform.home)))
        co_return RelocationOutcome::refused(RelocationRefusal::notEligible);
    const std::shared_ptr<storage::StorageWorkers> workers = _workers;
    std::function<RelocationOutcome(const storage::StopSignal &)> job
        = [platform = _platform, operations = _operations, record = _moveRecord, clock = &_clock, targetVolume](
              const storage::StopSignal &stop) {
              return moveDerivedData(platform, operations, record, *clock, targetVolume, stop);
          };
    RelocationOutcome outcome = co_await storage::runOnWorkers<RelocationOutcome>(*workers, std::move(job));
    co_return outcome;
}

QCoro::Task<MoveRecovery> StorageRelocationService::recoverInterruptedMove()
{
    const std::shared_ptr<storage::StorageWorkers> workers = _workers;
    std::function<MoveRecovery(const storage::StopSignal &)> job
        = [platform = _platform, operations = _operations, record = _moveRecord, clock = &_clock](
              const storage::StopSignal &) {
              if (record.isEmpty())
                  return MoveRecovery::nothingRecorded;
              MoveRecordFile file = moveRecordFile(record, *clock);
              return settleRecordedMove(platform, operations, file);
          };
    MoveRecovery recovery = co_await storage::runOnWorkers<MoveRecovery>(*workers, std::move(job));
    co_return recovery;
}

QCoro::Task<QList<ExternalVolume>> StorageRelocationService::externalVolumes()
{
    const std::shared_ptr<storage::StorageWorkers> workers = _workers;
    std::function<QList<ExternalVolume>(const storage::StopSignal &)> job
        = [roots = _platform.volumeRoots](const storage::StopSignal &) { return listVolumes(roots); };
    QList<ExternalVolume> volumes = co_await storage::runOnWorkers<QList<ExternalVolume>>(*workers, std::move(job));
    co_return volumes;
}

} // namespace lagwarden
