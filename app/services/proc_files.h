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

// The process ids of the process table under `procRoot` (its numeric folders), in ascending order; none
// when the folder cannot be read.
std::optional<std::vector<qint64>> processIdsUnder(const QString &procRoot);

} // namespace lagwarden
