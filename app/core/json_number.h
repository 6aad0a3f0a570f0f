#pragma once

#include <optional>

#include <QtGlobal>

#include "core/json.h"

namespace lagwarden::json {

// A JSON number as a whole number: an integer as it is, a real truncated toward zero (12.7 -> 12). None
// for anything else, NaN, and a value outside the qint64 range (1e300, 2^64 - 1), which no cast may take.
std::optional<qint64> wholeNumber(const Json &value);

} // namespace lagwarden::json
