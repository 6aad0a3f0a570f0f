#pragma once

#include <optional>

#include <QString>

#include "core/json.h"

namespace lagwarden {

// Reads the XML property lists that diskutil prints. The top-level dictionary as a JSON object: "dict" as
// an object (keys in their order), "array" as a list, "string", "data" and "date" as their text,
// "integer" as a whole number, "true" and "false" as Booleans. Anything else ("real", for one), an odd
// dictionary, a value where a key belongs, a repeated key, a root other than one "plist" element with one
// child, or text that is not XML gives no value: the list is unreadable as a whole.
std::optional<Json> decodePlist(const QString &text);

} // namespace lagwarden
