#pragma once

#include <optional>

#include <QString>

#include "core/instant.h"

namespace lagwarden {

// The small on/off preference file {"enabled": Boolean, "updatedAt": UTC ISO-8601 text} that several
// switches keep in the application-support folder.

// The stored switch: nothing when the file is missing (the owner's default applies); false when it
// cannot be read, is not JSON, or its "enabled" is not a Boolean (a broken file never switches anything
// on).
std::optional<bool> readOnOffPreferenceFile(const QString &path);

QByteArray encodeOnOffPreference(bool enabled, Instant updatedAt);

// Writes the file directly over the old one (no temporary file), creating its folder. Answers whether it
// worked; the owners ignore a failure.
bool writeOnOffPreferenceFile(const QString &path, bool enabled, Instant updatedAt);

} // namespace lagwarden
