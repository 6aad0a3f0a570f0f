#pragma once

#include <optional>

#include <QString>

#include "core/atomic_file.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// The small on/off preference file {"enabled": Boolean, "updatedAt": UTC ISO-8601 text} that several
// switches keep in the application-support folder. Its owners read and write it through JsonFileStore,
// like every other store: atomically, and never over a file they have not read.

struct OnOffPreference {
    bool enabled = false;
    Instant updatedAt; // not read back: only written
};

// The file's codec for JsonFileStore. Content that is no object reads as off, and is not this file.
struct OnOffPreferenceCodec {
    using Value = OnOffPreference;
    static Json encode(const OnOffPreference &preference);
    static std::optional<OnOffPreference> decode(const Json &content, bool &whole);
};

// The stored switch: nothing when the file is missing (the owner's default applies); false when it
// cannot be read, is not JSON, or its "enabled" is not a Boolean (a broken file never switches anything
// on).
std::optional<bool> readOnOffPreferenceFile(const QString &path);
// The same for a file already read.
std::optional<bool> onOffPreferenceOf(const JsonFileRead &file);

Json onOffPreferenceJson(bool enabled, Instant updatedAt);

} // namespace lagwarden
