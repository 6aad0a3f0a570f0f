#include "core/instant.h"

#include <cstdlib>

#include <QTimeZone>

namespace lagwarden {

namespace {

qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if ((value % divisor) != 0 && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

QString fractionText(qint64 microsOfSecond, IsoFraction fraction)
{
    switch (fraction) {
    case IsoFraction::none:
        return {};
    case IsoFraction::milliseconds:
        return QStringLiteral(".%1").arg(microsOfSecond / 1000, 3, 10, QLatin1Char('0'));
    case IsoFraction::microseconds:
        return QStringLiteral(".%1").arg(microsOfSecond, 6, 10, QLatin1Char('0'));
    case IsoFraction::millisecondsOrMicroseconds:
        if (microsOfSecond % 1000 == 0)
            return QStringLiteral(".%1").arg(microsOfSecond / 1000, 3, 10, QLatin1Char('0'));
        return QStringLiteral(".%1").arg(microsOfSecond, 6, 10, QLatin1Char('0'));
    }
    return {};
}

// "+02:00", "-05:30".
QString offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString format(Instant instant, IsoFraction fraction, IsoZone zone)
{
    const qint64 micros = instant.microsecondsSinceEpoch();
    const qint64 seconds = floorDiv(micros, 1'000'000);
    const qint64 microsOfSecond = micros - seconds * 1'000'000;
    // The wall-clock time at an offset is the UTC time moved by it; QTimeZone would refuse offsets beyond
    // fourteen hours.
    const QDateTime dateTime = zone.isLocal()
        ? QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime)
        : QDateTime::fromSecsSinceEpoch(seconds + zone.offsetSeconds().value_or(0), QTimeZone::utc());
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(date.year(), 4, 10, QLatin1Char('0'))
                       .arg(date.month(), 2, 10, QLatin1Char('0'))
                       .arg(date.day(), 2, 10, QLatin1Char('0'))
                       .arg(time.hour(), 2, 10, QLatin1Char('0'))
                       .arg(time.minute(), 2, 10, QLatin1Char('0'))
                       .arg(time.second(), 2, 10, QLatin1Char('0'));
    text += fractionText(microsOfSecond, fraction);
    if (zone.isUtc())
        text += QLatin1Char('Z');
    else if (const auto offset = zone.offsetSeconds())
        text += offsetText(*offset);
    return text;
}

// Reads exactly count ASCII digits at pos.
std::optional<int> digits(const QString &text, qsizetype pos, int count)
{
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(pos + i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

Instant Instant::fromDateTime(const QDateTime &dateTime)
{
    return Instant(dateTime.toMSecsSinceEpoch() * 1000);
}

qint64 Instant::millisecondsSinceEpoch() const
{
    return floorDiv(_micros, 1000);
}

QDateTime Instant::toDateTimeUtc() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), QTimeZone::utc());
}

QDateTime Instant::toDateTimeLocal() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), Qt::LocalTime);
}

QString formatIsoUtc(Instant instant, IsoFraction fraction)
{
    return format(instant, fraction, IsoZone::utc());
}

QString formatIsoLocal(Instant instant, IsoFraction fraction)
{
    return format(instant, fraction, IsoZone::local());
}

QString formatIso(Instant instant, IsoZone zone, IsoFraction fraction)
{
    return format(instant, fraction, zone);
}

std::optional<Instant> parseIsoInstant(const QString &text)
{
    const std::optional<IsoTime> time = parseIsoTime(text);
    return time ? std::optional<Instant>(time->instant) : std::nullopt;
}

std::optional<IsoTime> parseIsoTime(const QString &input)
{
    const QString text = input.trimmed();
    const auto year = digits(text, 0, 4);
    if (!year || text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return std::nullopt;
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!month || !day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    qsizetype pos = 10;
    int hour = 0, minute = 0, second = 0;
    qint64 micros = 0;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('T') || text.at(pos) == QLatin1Char(' '))) {
        const auto h = digits(text, pos + 1, 2);
        if (!h || pos + 3 >= text.size() || text.at(pos + 3) != QLatin1Char(':'))
            return std::nullopt;
        const auto m = digits(text, pos + 4, 2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        pos += 6;
        if (pos < text.size() && text.at(pos) == QLatin1Char(':')) {
            const auto s = digits(text, pos + 1, 2);
            if (!s)
                return std::nullopt;
            second = *s;
            pos += 3;
            if (pos < text.size() && (text.at(pos) == QLatin1Char('.') || text.at(pos) == QLatin1Char(','))) {
                ++pos;
                int count = 0;
                while (pos < text.size() && text.at(pos).isDigit() && text.at(pos).unicode() < 128) {
                    if (count < 6)
                        micros = micros * 10 + (text.at(pos).unicode() - '0');
                    ++count;
                    ++pos;
                }
                if (count == 0)
                    return std::nullopt;
                for (int i = count; i < 6; ++i)
                    micros *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }

    const QTime time(hour, minute, second);
    std::optional<int> offsetSeconds;
    IsoZone zone = IsoZone::local();
    if (pos < text.size()) {
        const QChar sign = text.at(pos);
        if ((sign == QLatin1Char('Z') || sign == QLatin1Char('z')) && pos + 1 == text.size()) {
            offsetSeconds = 0;
            zone = IsoZone::utc();
        } else if (sign == QLatin1Char('+') || sign == QLatin1Char('-')) {
            const auto oh = digits(text, pos + 1, 2);
            if (!oh)
                return std::nullopt;
            qsizetype next = pos + 3;
            int om = 0;
            if (next < text.size()) {
                if (text.at(next) == QLatin1Char(':'))
                    ++next;
                const auto m = digits(text, next, 2);
                if (!m || next + 2 != text.size())
                    return std::nullopt;
                om = *m;
            }
            if (*oh > 23 || om > 59)
                return std::nullopt;
            offsetSeconds = (sign == QLatin1Char('-') ? -1 : 1) * (*oh * 3600 + om * 60);
            zone = IsoZone::offset(*offsetSeconds);
        } else {
            return std::nullopt;
        }
    }

    const QDateTime dateTime
        = offsetSeconds ? QDateTime(date, time, QTimeZone(*offsetSeconds)) : QDateTime(date, time, Qt::LocalTime);
    if (!dateTime.isValid())
        return std::nullopt;
    return IsoTime { Instant::fromMicroseconds(dateTime.toSecsSinceEpoch() * 1'000'000 + micros), zone };
}

} // namespace lagwarden
