#pragma once

#include <QString>

namespace lagwarden {

// The temporary files writeFileAtomically makes beside a file: "<name>.tmp-" and six characters, one per
// write, so two writers of one file never share one.

// Whether `name` (in the same folder) is a temporary file of a write of `fileName`: "<fileName>.tmp-" and six
// characters, or "<fileName>.tmp" as earlier builds named it.
bool isTemporaryFileOf(const QString &fileName, const QString &name);

// Deletes the temporary files of writes of `path` that crashes left beside it, and any of a write under way
// in another process (which then fails). Throws StoreError when one stays.
void removeTemporaryFiles(const QString &path);

} // namespace lagwarden
