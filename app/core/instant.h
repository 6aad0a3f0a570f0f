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

// The zone designator of a time's ISO-8601 text: none (local wall-clock time), "Z" (UTC) or a fixed offset
// from UTC ("+02:00"). It says only how the time is written: the instant is the same in every form, and
// times compare and are computed by their instants alone.
class IsoZone {
public:
    static constexpr IsoZone local() { return IsoZone(Kind::local, 0); }
    static constexpr IsoZone utc() { return IsoZone(Kind::utc, 0); }
    // Seconds east of UTC: "+02:00" is 7200.
    static constexpr IsoZone offset(int seconds) { return IsoZone(Kind::offset, seconds); }

    constexpr bool isLocal() const { return _kind == Kind::local; }
    constexpr bool isUtc() const { return _kind == Kind::utc; }
    // Only for an offset.
    constexpr std::optional<int> offsetSeconds() const
    {
        return _kind == Kind::offset ? std::optional<int>(_offsetSeconds) : std::nullopt;
    }

    friend constexpr bool operator==(IsoZone, IsoZone) = default;

private:
    enum class Kind { local, utc, offset };
    constexpr IsoZone(Kind kind, int offsetSeconds)
        : _kind(kind)
        , _offsetSeconds(offsetSeconds)
    {
    }
    Kind _kind;
    int _offsetSeconds;
};

// A time as ISO-8601 text gave it: the instant, and the form to write it back in.
struct IsoTime {
    Instant instant;
    IsoZone zone = IsoZone::local();
    friend bool operator==(const IsoTime &, const IsoTime &) = default;
};

// "2024-05-01T16:04:09.512Z"
QString formatIsoUtc(Instant instant, IsoFraction fraction = IsoFraction::milliseconds);
// "2024-05-01T18:04:09.512": the local wall-clock time without a zone designator.
QString formatIsoLocal(Instant instant, IsoFraction fraction = IsoFraction::millisecondsOrMicroseconds);

// The text of `instant` in `zone`'s form: local wall-clock time without a designator, UTC with "Z", or the
// wall-clock time at the offset followed by it as "+HH:MM" (or "-HH:MM").
QString formatIso(Instant instant, IsoZone zone, IsoFraction fraction = IsoFraction::millisecondsOrMicroseconds);

// Reads ISO-8601 date-time text: "YYYY-MM-DD", then optionally "T" or " " and "HH:MM[:SS[.fraction]]",
// then optionally "Z" or an offset (+HH:MM, +HHMM, +HH). Text without a zone is local time. Fractions
// beyond microseconds are dropped. Anything else gives no value.
std::optional<Instant> parseIsoInstant(const QString &text);
// The same, keeping the form the text was written in, so that a stored time can be written back as it was.
std::optional<IsoTime> parseIsoTime(const QString &text);

} // namespace lagwarden
