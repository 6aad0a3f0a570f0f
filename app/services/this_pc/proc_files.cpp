#include "services/this_pc/proc_files.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace lagwarden {

std::optional<QByteArray> readKernelFile(const QString &path)
{
    return readKernelFileAt(AT_FDCWD, QFile::encodeName(path).constData());
}

namespace {

std::optional<QByteArray> readAt(int folder, const char *name, bool shortReadEnds)
{
    const int descriptor = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, got);
            if (shortReadEnds && size_t(got) < sizeof buffer) {
                ::close(descriptor);
                return content;
            }
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        ::close(descriptor);
        if (got < 0)
            return std::nullopt;
        return content;
    }
}

} // namespace

std::optional<QByteArray> readKernelFileAt(int folder, const char *name)
{
    return readAt(folder, name, false);
}

std::optional<QByteArray> readKernelRecordAt(int folder, const char *name)
{
    return readAt(folder, name, true);
}

std::optional<QByteArray> readLinkAt(int folder, const char *name)
{
    char target[4096];
    const ssize_t length = ::readlinkat(folder, name, target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return std::nullopt;
    return QByteArray(target, qsizetype(length));
}

std::optional<std::vector<qint64>> processIdsUnder(const QString &procRoot)
{
    const int folder = ::open(QFile::encodeName(procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return std::nullopt;
    std::optional<std::vector<qint64>> pids = processIdsIn(folder);
    ::close(folder);
    return pids;
}

std::optional<std::vector<qint64>> processIdsIn(int procRoot)
{
    // The listing takes a descriptor of its own, so the caller's keeps its place and stays open.
    const int own = ::openat(procRoot, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return std::nullopt;
    DIR *listing = ::fdopendir(own);
    if (!listing) {
        ::close(own);
        return std::nullopt;
    }
    std::vector<qint64> pids;
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        qint64 pid = 0;
        const char *digit = entry->d_name;
        for (; *digit >= '0' && *digit <= '9' && pid < (qint64(1) << 40); ++digit)
            pid = pid * 10 + (*digit - '0');
        if (*digit == '\0' && digit != entry->d_name && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(listing);
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace lagwarden
