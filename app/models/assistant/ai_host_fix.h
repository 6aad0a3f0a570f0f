#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/json.h"

namespace lagwarden {

// The operation ids the AI analysis may suggest as host fixes, in order. On macOS only the three "macos-"
// ids act; the others belong to the Windows optimizer.
const QStringList &aiHostFixOperationIds();

// An operating-system fix the assistant suggests: one of aiHostFixOperationIds() and why it helps. The
// rationale is the service's text: shown as plain text, never acted on.
struct AiHostFix {
    QString operationId;
    QString rationale; // trimmed, never empty
    friend bool operator==(const AiHostFix &, const AiHostFix &) = default;
};

// The suggested fixes of an analysis answer, in order: an entry counts only when it is an object with
// text "operationId" and "rationale", its id is allowed and known to an optimizer, its trimmed rationale
// is not empty and no earlier entry gave the same id. Anything but a list gives none.
QList<AiHostFix> parseHostFixes(const Json &value);

} // namespace lagwarden
