#pragma once

#include <QString>

#include "core/atomic_file.h"

namespace lagwarden {

// Reads the file whole like readWholeFile, unless it is larger than `maxBytes`: then it is not read and is
// `malformed`, so its store keeps it aside like any file it cannot use. A file that grows past the bound while
// it is read counts as larger.
FileRead readWholeFile(const QString &path, qint64 maxBytes);

} // namespace lagwarden
