#include "services/storage_relocation_service.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "services/storage_file_system.h"
#include "services/storage_reclaim_service.h"

namespace lagwarden {

QString relocationRefusalName(RelocationRefusal refusal)
{
    switch (refusal) {
    case RelocationRefusal::notEligible:
        return QStringLiteral("notEligible");
    case RelocationRefusal::sourceMissing:
        return QStringLiteral("sourceMissing");
    case RelocationRefusal::targetMissing:
        return QStringLiteral("targetMissing");
    case RelocationRefusal::targetOccupied:
        return QStringLiteral("targetOccupied");
    case RelocationRefusal::sameVolume:
        return QStringLiteral("sameVolume");
    case RelocationRefusal::alreadyLinked:
        return QStringLiteral("alreadyLinked");
    case RelocationRefusal::copyFailed:
        return QStringLiteral("copyFailed");
    case RelocationRefusal::verifyFailed:
        return QStringLiteral("verifyFailed");
    case RelocationRefusal::linkFailed:
        break;
    }
    return QStringLiteral("linkFailed");
}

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
    if (!storage::listFolder(folder, names))
        return false;
    for (const QByteArray &name : names) {
        if (stop.requested())
            return false;
        struct stat status { };
        if (!storage::statAt(folder, name, status))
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
            const storage::Descriptor child = storage::openFolderAt(folder, name);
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
    dev_t sourceDevice;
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
            if (S_ISDIR(status.st_mode)) {
                // A file system mounted inside is not part of the folder.
                if (status.st_dev != sourceDevice
                    || ::mkdirat(to, name.constData(), (status.st_mode & 07777) | S_IRWXU) != 0)
                    return false;
                const storage::Descriptor source = storage::openFolderAt(from, name);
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

// The move itself, on a worker thread. Eligibility of the finding has been checked.
RelocationOutcome moveDerivedData(const StoragePlatform &platform, const RelocationOperations &operations,
    const QString &targetVolume, const storage::StopSignal &stop)
{
    using Refusal = RelocationRefusal;
    const QString sourcePath = StorageRelocationService::derivedDataFolder(platform.home);

    // The source: reached from home without passing a link, and not a link itself.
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

    // The target: one of the listed volumes, itself no link.
    const QString volumePath = QDir::cleanPath(targetVolume);
    const auto volumes = volumeFolders(platform.volumeRoots);
    const auto listed
        = std::find_if(volumes.begin(), volumes.end(), [&](const auto &volume) { return volume.second == volumePath; });
    if (listed == volumes.end())
        return RelocationOutcome::refused(Refusal::targetMissing);
    const storage::Descriptor root = storage::openFolderPath(volumePath.left(volumePath.lastIndexOf(QLatin1Char('/'))));
    const storage::Descriptor volume
        = root.isOpen() ? storage::openFolderAt(root.get(), QFile::encodeName(listed->first)) : storage::Descriptor();
    if (!volume.isOpen())
        return RelocationOutcome::refused(Refusal::targetMissing);

    // The same file system, told by its device, not by where its path begins.
    const DeviceLookup sourceDevice = platform.deviceOf(sourcePath);
    const DeviceLookup targetDevice = platform.deviceOf(volumePath);
    if (sourceDevice.device && targetDevice.device && *sourceDevice.device == *targetDevice.device)
        return RelocationOutcome::refused(Refusal::sameVolume);

    struct stat existing { };
    bool createdParent = false;
    if (storage::statAt(volume.get(), lagwardenName, existing)) {
        if (!S_ISDIR(existing.st_mode))
            return RelocationOutcome::refused(Refusal::targetOccupied);
    } else if (::mkdirat(volume.get(), lagwardenName.constData(), 0755) == 0) {
        createdParent = true;
    } else {
        return RelocationOutcome::refused(Refusal::copyFailed);
    }
    const storage::Descriptor parent = storage::openFolderAt(volume.get(), lagwardenName);
    if (!parent.isOpen())
        return RelocationOutcome::refused(Refusal::targetOccupied);
    const auto dropParent = [&] {
        if (createdParent)
            ::unlinkat(volume.get(), lagwardenName.constData(), AT_REMOVEDIR);
    };
    if (storage::statAt(parent.get(), sourceName, existing))
        return RelocationOutcome::refused(Refusal::targetOccupied);
    if (::mkdirat(parent.get(), sourceName.constData(), (source.st_mode & 07777) | S_IRWXU) != 0) {
        dropParent();
        return RelocationOutcome::refused(errno == EEXIST ? Refusal::targetOccupied : Refusal::copyFailed);
    }
    const auto dropCopy = [&] {
        storage::removeTree(parent.get(), sourceName, storage::StopSignal());
        dropParent();
    };

    const storage::Descriptor from = storage::openFolderAt(xcode.get(), sourceName);
    const storage::Descriptor to = storage::openFolderAt(parent.get(), sourceName);
    Copier copier { operations, stop, source.st_dev, 0 };
    if (!from.isOpen() || !to.isOpen() || !copier.copyFolder(from.get(), to.get())) {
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

    // The source goes aside, the link takes its place, and only then is the source deleted.
    QByteArray aside = QByteArrayLiteral(".DerivedData.lagwarden-moving");
    struct stat taken { };
    for (int n = 2; storage::statAt(xcode.get(), aside, taken); ++n)
        aside = QByteArrayLiteral(".DerivedData.lagwarden-moving-") + QByteArray::number(n);
    if (::renameat(xcode.get(), sourceName.constData(), xcode.get(), aside.constData()) != 0)
        return RelocationOutcome::refused(Refusal::linkFailed);
    const QString newPath = volumePath + QStringLiteral("/Lagwarden/DerivedData");
    if (!operations.makeLink(QFile::encodeName(newPath), xcode.get(), sourceName)) {
        // Back in its place; the verified copy stays on the volume.
        ::renameat(xcode.get(), aside.constData(), xcode.get(), sourceName.constData());
        return RelocationOutcome::refused(Refusal::linkFailed);
    }
    ::fsync(xcode.get());
    storage::removeTree(xcode.get(), aside, storage::StopSignal());
    return { copier.moved, newPath, std::nullopt };
}

} // namespace

StorageRelocationService::StorageRelocationService(StoragePlatform platform, RelocationOperations operations)
    : _platform(std::move(platform))
    , _operations(std::move(operations))
    , _workers(std::make_shared<storage::StorageWorkers>(1))
{
    if (!_platform.deviceOf)
        _platform.deviceOf = StoragePlatform::nativeDeviceOf;
    if (!_operations.copyContent)
        _operations.copyContent = copyContentReally;
    if (!_operations.makeLink)
        _operations.makeLink = makeLinkReally;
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
        = [platform = _platform, operations = _operations, targetVolume](
              const storage::StopSignal &stop) { return moveDerivedData(platform, operations, targetVolume, stop); };
    RelocationOutcome outcome = co_await storage::runOnWorkers<RelocationOutcome>(*workers, std::move(job));
    co_return outcome;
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
