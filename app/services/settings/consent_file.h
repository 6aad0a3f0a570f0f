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

// One decision as the file holds it.
struct ConsentDecision {
    std::optional<QString> consent; // as written, case and all; none when the file's "consent" is no text
    Instant decidedAt; // not read back: only written
};

// The file's codec for JsonFileStore: an object is this file whatever it names; anything else is not.
struct ConsentFileCodec {
    using Value = ConsentDecision;
    static Json encode(const ConsentDecision &decision);
    static std::optional<ConsentDecision> decode(const Json &content, bool &whole);
};

// The stored consent name as written (case and all); nothing when the file is missing, cannot be read, is
// not a JSON object or its "consent" is not a text. Every owner reads nothing as undecided.
std::optional<QString> readConsentFile(const QString &path);
// The same for a file already read.
std::optional<QString> consentNameOf(const JsonFileRead &file);

Json consentFileJson(const QString &consent, Instant decidedAt);

} // namespace lagwarden
