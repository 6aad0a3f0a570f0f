#include "services/storage_file_system.h"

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
        Descriptor next = openFolderAt(folder.get(), QFile::encodeName(segment), error);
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

namespace {

bool summarizeFolder(int folder, dev_t device, const StopSignal &stop, TreeSummary &summary)
{
    std::vector<QByteArray> names;
    if (!listFolder(folder, names))
        return false;
    for (const QByteArray &name : names) {
        if (stop.requested())
            return false;
        struct stat status { };
        if (!statAt(folder, name, status))
            return false;
        summary.newestModifiedMicros = std::max(summary.newestModifiedMicros, modifiedMicros(status));
        if (S_ISREG(status.st_mode))
            summary.fileBytes += qint64(status.st_size);
        if (S_ISDIR(status.st_mode)) {
            if (status.st_dev != device)
                return false;
            const Descriptor child = openFolderAt(folder, name);
            if (!child.isOpen() || !summarizeFolder(child.get(), device, stop, summary))
                return false;
        }
    }
    return true;
}

bool removeFolderContents(int folder, dev_t device, const StopSignal &stop)
{
    std::vector<QByteArray> names;
    if (!listFolder(folder, names))
        return false;
    bool ok = true;
    for (const QByteArray &name : names) {
        if (stop.requested())
            return false;
        struct stat status { };
        if (!statAt(folder, name, status)) {
            ok = false;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // A file system mounted inside is not ours to empty.
            if (status.st_dev != device) {
                ok = false;
                continue;
            }
            const Descriptor child = openFolderAt(folder, name);
            if (!child.isOpen() || !removeFolderContents(child.get(), device, stop)) {
                ok = false;
                continue;
            }
            if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(folder, name.constData(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool summarizeTree(int folder, const QByteArray &name, const StopSignal &stop, TreeSummary &summary)
{
    struct stat status { };
    if (!statAt(folder, name, status))
        return false;
    summary.newestModifiedMicros = std::max(summary.newestModifiedMicros, modifiedMicros(status));
    if (S_ISREG(status.st_mode))
        summary.fileBytes += qint64(status.st_size);
    if (!S_ISDIR(status.st_mode))
        return true;
    const Descriptor child = openFolderAt(folder, name);
    return child.isOpen() && summarizeFolder(child.get(), status.st_dev, stop, summary);
}

bool removeTree(int folder, const QByteArray &name, const StopSignal &stop)
{
    struct stat status { };
    if (!statAt(folder, name, status))
        return false;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name.constData(), 0) == 0;
    const Descriptor child = openFolderAt(folder, name);
    if (!child.isOpen() || !removeFolderContents(child.get(), status.st_dev, stop))
        return false;
    return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace lagwarden::storage
