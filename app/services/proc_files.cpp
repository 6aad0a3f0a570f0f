#include "services/proc_files.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace lagwarden {

std::optional<QByteArray> readKernelFile(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, got);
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

std::optional<std::vector<qint64>> processIdsUnder(const QString &procRoot)
{
    DIR *listing = ::opendir(QFile::encodeName(procRoot).constData());
    if (!listing)
        return std::nullopt;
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
