#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace lagwarden {

// The whole of a file the kernel makes up as it is read (/proc): such files report a size of 0, so it is
// read to the end. None when it cannot be opened or read. Plain system calls: the process table is
// read every few seconds, a few files per process.
std::optional<QByteArray> readKernelFile(const QString &path);
// The same for `name` relative to the open folder `folder` (AT_FDCWD: the working folder).
std::optional<QByteArray> readKernelFileAt(int folder, const char *name);
// A file of one short record (comm, statm), which the kernel makes up whole at the first read: a read
// that does not fill its buffer ends it, which saves the read that would only find the end.
std::optional<QByteArray> readKernelRecordAt(int folder, const char *name);
// The target of the symbolic link `name` in the open folder `folder`; none when it is no link, cannot be
// read or is longer than a path may be.
std::optional<QByteArray> readLinkAt(int folder, const char *name);

// The process ids of the process table under `procRoot` (its numeric folders), in ascending order; none
// when the folder cannot be read.
std::optional<std::vector<qint64>> processIdsUnder(const QString &procRoot);
// The same for the open folder `procRoot`, which stays open and is not moved.
std::optional<std::vector<qint64>> processIdsIn(int procRoot);

} // namespace lagwarden
