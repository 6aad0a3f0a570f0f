#pragma once

#include <optional>

#include <QString>

#include "core/atomic_file.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// The small consent file {"consent": "granted" or "denied" (or another name its owner stores),
// "decidedAt": UTC ISO-8601 text} that the machine-data and game-endpoint consents keep in the
// application-support folder. Its owners read and write it through their store mechanism, like every
// other store: atomically, and never over a file they have not read.

// The stored consent name as written (case and all); nothing when the file is missing, cannot be read, is
// not a JSON object or its "consent" is not a text. Every owner reads nothing as undecided.
std::optional<QString> readConsentFile(const QString &path);
// The same for a file already read.
std::optional<QString> consentNameOf(const JsonFileRead &file);

Json consentFileJson(const QString &consent, Instant decidedAt);

} // namespace lagwarden
