#pragma once

#include <QStringList>

namespace lagwarden {

// The operation ids the AI analysis may suggest as host fixes, in order. On macOS only the three "macos-"
// ids act; the others belong to the Windows optimizer.
const QStringList &aiHostFixOperationIds();

} // namespace lagwarden
