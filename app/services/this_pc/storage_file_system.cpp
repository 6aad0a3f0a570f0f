#include "services/this_pc/storage_file_system.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace lagwarden::storage {

StopSignal::StopSignal()
    : _cancel(std::make_shared<std::atomic<bool>>(false))
{
}

StopSignal StopSignal::alsoOn(std::shared_ptr<std::atomic<bool>> shutdown) const
{
    StopSignal combined = *this;
    combined._shutdown = std::move(shutdown);
    return combined;
}

StorageWorkers::StorageWorkers(int threads)
    : _shutdown(std::make_shared<std::atomic<bool>>(false))
{
    _pool.setMaxThreadCount(threads);
}

StorageWorkers::~StorageWorkers()
{
    _shutdown->store(true);
    _pool.waitForDone();
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (_fd >= 0)
        ::close(_fd);
}

namespace {

void setError(int *error, int value)
{
    if (error)
        *error = value;
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isDotName(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

Descriptor openFolderPath(const QString &path, int *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), folderFlags);
    if (fd < 0)
        setError(error, errno);
    return Descriptor(fd);
}

Descriptor openFolderAt(int parent, const QByteArray &name, int *error)
{
    const int fd = ::openat(parent, name.constData(), folderFlags | O_NOFOLLOW);
    if (fd < 0)
        setError(error, errno);
    return Descriptor(fd);
}

#if defined(__linux__)
namespace {

// The mount id, or the device on a kernel that does not tell the mount.
quint64 mountIn(const struct statx &status)
{
    if (status.stx_mask & STATX_MNT_ID)
        return quint64(status.stx_mnt_id);
    return (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor;
}

} // namespace
#endif

std::optional<quint64> mountAt(int folder, const QByteArray &name)
{
#if defined(__linux__)
    struct statx status { };
    if (::statx(folder, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &status) != 0)
        return std::nullopt;
    return mountIn(status);
#else
    struct stat status { };
    if (!statAt(folder, name, status))
        return std::nullopt;
    return quint64(status.st_dev);
#endif
}

std::optional<quint64> mountOf(int descriptor)
{
#if defined(__linux__)
    struct statx status { };
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0)
        return std::nullopt;
    return mountIn(status);
#else
    struct stat status { };
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return quint64(status.st_dev);
#endif
}

Descriptor openFolderWithin(int parent, const QByteArray &name, int *error)
{
    Descriptor child = openFolderAt(parent, name, error);
    if (!child.isOpen())
        return child;
    const auto outer = mountOf(parent);
    const auto inner = mountOf(child.get());
    if (!outer || !inner || *outer != *inner) {
        setError(error, outer && inner ? EXDEV : errno);
        return Descriptor();
    }
    return child;
}

Descriptor openFolderBeneath(const QString &base, const QString &relative, int *error)
{
    Descriptor folder = openFolderPath(base, error);
    if (!folder.isOpen())
        return folder;
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            setError(error, EINVAL);
            return Descriptor();
        }
        Descriptor next = openFolderWithin(folder.get(), QFile::encodeName(segment), error);
        if (!next.isOpen())
            return next;
        folder = std::move(next);
    }
    return folder;
}

bool listFolder(int folder, std::vector<QByteArray> &names, int *error)
{
    // fdopendir takes the descriptor over; a duplicate keeps the caller's open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        setError(error, errno);
        return false;
    }
    DIR *listing = ::fdopendir(copy);
    if (!listing) {
        setError(error, errno);
        ::close(copy);
        return false;
    }
    // The duplicate shares its position with the original: start from the top whatever came before.
    ::rewinddir(listing);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) {
                setError(error, errno);
                ok = false;
            }
            break;
        }
        if (!isDotName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return ok;
}

bool statAt(int folder, const QByteArray &name, struct stat &status)
{
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<quint64> deviceOfPath(const QString &path, int *error)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        setError(error, errno);
        return std::nullopt;
    }
    return quint64(status.st_dev);
}

qint64 modifiedMicros(const struct stat &status)
{
#if defined(__APPLE__)
    const struct timespec &time = status.st_mtimespec;
#else
    const struct timespec &time = status.st_mtim;
#endif
    return qint64(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
}

qint64 changedMicros(const struct stat &status)
{
#if defined(__APPLE__)
    const struct timespec &time = status.st_ctimespec;
#else
    const struct timespec &time = status.st_ctim;
#endif
    // A file moved or linked into place, or whose mode changed, keeps its old modification time; only its
    // status change time tells that it arrived just now.
    return std::max(modifiedMicros(status), qint64(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000);
}

namespace {

bool summarizeFolder(int folder, quint64 mount, const StopSignal &stop, TreeSummary &summary)
{
    std::vector<QByteArray> names;
    if (!listFolder(folder, names))
        return false;
    for (const QByteArray &name : names) {
        if (stop.requested())
            return false;
        struct stat status { };
        if (!statAt(folder, name, status) || mountAt(folder, name) != mount)
            return false;
        summary.newestModifiedMicros = std::max(summary.newestModifiedMicros, changedMicros(status));
        if (S_ISREG(status.st_mode))
            summary.fileBytes += qint64(status.st_size);
        if (S_ISDIR(status.st_mode)) {
            const Descriptor child = openFolderWithin(folder, name);
            if (!child.isOpen() || !summarizeFolder(child.get(), mount, stop, summary))
                return false;
        }
    }
    return true;
}

int unlinkWith(const RemovalRules &rules, int folder, const QByteArray &name, int flags)
{
    return rules.unlinkAt ? rules.unlinkAt(folder, name.constData(), flags)
                          : ::unlinkat(folder, name.constData(), flags);
}

void removeEntry(int folder, const QByteArray &name, quint64 mount, const StopSignal &stop, const RemovalRules &rules,
    RemovalResult &result);

// Removes what `child` (the folder `name` inside `folder`) holds, then the folder itself.
void removeFolder(int folder, const QByteArray &name, const Descriptor &child, quint64 mount, const StopSignal &stop,
    const RemovalRules &rules, RemovalResult &result)
{
    std::vector<QByteArray> names;
    if (!listFolder(child.get(), names)) {
        result.failed = true;
        return;
    }
    RemovalResult inside;
    for (const QByteArray &entry : names) {
        if (stop.requested()) {
            inside.failed = true;
            break;
        }
        removeEntry(child.get(), entry, mount, stop, rules, inside);
    }
    result.freedBytes += inside.freedBytes;
    result.keptRecent |= inside.keptRecent;
    result.failed |= inside.failed;
    if (!inside.complete())
        return;
    if (unlinkWith(rules, folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return;
    // Entries that came after the listing were written while the removal ran: recent by definition.
    if ((errno == ENOTEMPTY || errno == EEXIST) && rules.keepModifiedSince)
        result.keptRecent = true;
    else
        result.failed = true;
}

void removeEntry(int folder, const QByteArray &name, quint64 mount, const StopSignal &stop, const RemovalRules &rules,
    RemovalResult &result)
{
    // Judged now, just before it goes, through the folder that removes it.
    struct stat status { };
    if (!statAt(folder, name, status)) {
        if (errno != ENOENT)
            result.failed = true;
        return;
    }
    const auto own = mountAt(folder, name);
    if (!own || *own != mount) {
        // Another mount (a bind mount of a folder of the same disk too): not part of this tree.
        result.failed = true;
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        // A folder's own time moves whenever an entry inside goes, so its entries decide, not the folder.
        int error = 0;
        const Descriptor child = openFolderWithin(folder, name, &error);
        struct stat opened { };
        if (!child.isOpen() || ::fstat(child.get(), &opened) != 0 || opened.st_ino != status.st_ino
            || opened.st_dev != status.st_dev) {
            if (error != ENOENT)
                result.failed = true;
            return;
        }
        removeFolder(folder, name, child, mount, stop, rules, result);
        return;
    }
    if (rules.keepModifiedSince && changedMicros(status) >= *rules.keepModifiedSince) {
        result.keptRecent = true;
        return;
    }
    if (unlinkWith(rules, folder, name, 0) != 0) {
        if (errno != ENOENT)
            result.failed = true;
        return;
    }
    if (S_ISREG(status.st_mode))
        result.freedBytes += qint64(status.st_size);
}

} // namespace

bool summarizeTree(int folder, const QByteArray &name, const StopSignal &stop, TreeSummary &summary)
{
    struct stat status { };
    if (!statAt(folder, name, status))
        return false;
    summary.newestModifiedMicros = std::max(summary.newestModifiedMicros, changedMicros(status));
    if (S_ISREG(status.st_mode))
        summary.fileBytes += qint64(status.st_size);
    if (!S_ISDIR(status.st_mode))
        return true;
    const Descriptor child = openFolderWithin(folder, name);
    if (!child.isOpen())
        return false;
    const auto mount = mountOf(child.get());
    return mount && summarizeFolder(child.get(), *mount, stop, summary);
}

RemovalResult removeTree(int folder, const QByteArray &name, const StopSignal &stop, const RemovalRules &rules)
{
    RemovalResult result;
    const auto mount = mountOf(folder);
    if (!mount)
        result.failed = true;
    else
        removeEntry(folder, name, *mount, stop, rules, result);
    return result;
}

} // namespace lagwarden::storage
