#pragma once

#include <optional>

#include <QString>

#include "core/instant.h"

namespace lagwarden {

// A time read from or written to a stored file, with the form it is written in: local wall-clock time
// without a zone designator (the form of new times), or UTC ending in "Z" (a time that was read with a
// zone keeps a zone when it is written back).
struct StoredTime {
    Instant instant;
    bool utc = false;

    static StoredTime local(Instant instant) { return { instant, false }; }
    // Any ISO-8601 date-time (parseIsoInstant); text with "Z" or an offset becomes the UTC form.
    static std::optional<StoredTime> parse(const QString &text);
    // Milliseconds, and microseconds when those are not zero.
    QString toIso() const;

    friend bool operator==(const StoredTime &, const StoredTime &) = default;
};

} // namespace lagwarden
