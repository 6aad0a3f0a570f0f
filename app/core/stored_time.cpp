#include "core/stored_time.h"

namespace lagwarden {

namespace {

// Only called on text parseIsoInstant accepted: its first ten characters are the date, so a sign after
// them starts an offset.
bool hasZone(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.endsWith(QLatin1Char('Z')) || trimmed.endsWith(QLatin1Char('z')))
        return true;
    return trimmed.indexOf(QLatin1Char('+'), 10) >= 0 || trimmed.indexOf(QLatin1Char('-'), 10) >= 0;
}

} // namespace

std::optional<StoredTime> StoredTime::parse(const QString &text)
{
    const std::optional<Instant> instant = parseIsoInstant(text);
    if (!instant)
        return std::nullopt;
    return StoredTime { *instant, hasZone(text) };
}

QString StoredTime::toIso() const
{
    return utc ? formatIsoUtc(instant, IsoFraction::millisecondsOrMicroseconds)
               : formatIsoLocal(instant, IsoFraction::millisecondsOrMicroseconds);
}

} // namespace lagwarden
