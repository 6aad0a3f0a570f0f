#pragma once

#include <optional>

#include <QString>

#include "core/instant.h"

namespace lagwarden {

// The small consent file {"consent": "granted" or "denied" (or another name its owner stores),
// "decidedAt": UTC ISO-8601 text} that the machine-data and game-endpoint consents keep in the
// application-support folder.

// The stored consent name as written (case and all); nothing when the file is missing, cannot be read, is
// not a JSON object or its "consent" is not a text. Every owner reads nothing as undecided.
std::optional<QString> readConsentFile(const QString &path);

// Writes the file directly over the old one (no temporary file), creating its folder. Answers whether it
// worked; the owners ignore a failure.
bool writeConsentFile(const QString &path, const QString &consent, Instant decidedAt);

} // namespace lagwarden
