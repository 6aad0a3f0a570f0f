#pragma once

#include <compare>
#include <optional>

#include <QDateTime>
#include <QString>

namespace lagwarden {

// A point in time with microsecond resolution (QDateTime keeps only milliseconds).
class Instant {
public:
    constexpr Instant() = default;
    static constexpr Instant fromMicroseconds(qint64 microseconds) { return Instant(microseconds); }
    static constexpr Instant fromMilliseconds(qint64 milliseconds) { return Instant(milliseconds * 1000); }
    static Instant fromDateTime(const QDateTime &dateTime);

    constexpr qint64 microsecondsSinceEpoch() const { return _micros; }
    // Whole milliseconds, rounded towards the past.
    qint64 millisecondsSinceEpoch() const;
    QDateTime toDateTimeUtc() const;
    QDateTime toDateTimeLocal() const;

    constexpr Instant addMicroseconds(qint64 microseconds) const { return Instant(_micros + microseconds); }
    constexpr Instant addMilliseconds(qint64 milliseconds) const { return Instant(_micros + milliseconds * 1000); }
    constexpr Instant addSeconds(qint64 seconds) const { return Instant(_micros + seconds * 1'000'000); }
    constexpr qint64 microsecondsTo(Instant later) const { return later._micros - _micros; }

    friend constexpr auto operator<=>(Instant, Instant) = default;

private:
    constexpr explicit Instant(qint64 micros)
        : _micros(micros)
    {
    }
    qint64 _micros = 0;
};

// How many digits of the second's fraction ISO-8601 text carries.
enum class IsoFraction {
    none,
    milliseconds,
    microseconds,
    // Three digits, or six when the microseconds within the millisecond are not zero.
    millisecondsOrMicroseconds,
};

// "2024-05-01T16:04:09.512Z"
QString formatIsoUtc(Instant instant, IsoFraction fraction = IsoFraction::milliseconds);
// "2024-05-01T18:04:09.512": the local wall-clock time without a zone designator.
QString formatIsoLocal(Instant instant, IsoFraction fraction = IsoFraction::millisecondsOrMicroseconds);

// Reads ISO-8601 date-time text: "YYYY-MM-DD", then optionally "T" or " " and "HH:MM[:SS[.fraction]]",
// then optionally "Z" or an offset (+HH:MM, +HHMM, +HH). Text without a zone is local time. Fractions
// beyond microseconds are dropped. Anything else gives no value.
std::optional<Instant> parseIsoInstant(const QString &text);

} // namespace lagwarden
