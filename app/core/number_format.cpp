#include "core/number_format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace lagwarden {

QString formatFixed(double value, int digits)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    digits = std::clamp(digits, 0, 100);

    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);

    // Enough fraction digits to write the double exactly: its lowest mantissa bit is 2^(exponent - 53),
    // whose decimal expansion has (53 - exponent) fraction digits.
    int exponent = 0;
    std::frexp(magnitude, &exponent);
    const int exactDigits = std::clamp(53 - exponent, digits + 1, 1100);

    std::string buffer(size_t(320 + exactDigits), '\0');
    const auto result
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed, exactDigits);
    buffer.resize(size_t(result.ptr - buffer.data()));

    // buffer is the exact decimal value; cut it after `digits` fraction digits and round the magnitude up
    // when the first dropped digit is 5 or more (the exact value is then at or above the half).
    const size_t point = buffer.find('.');
    std::string kept = buffer.substr(0, point + (digits > 0 ? size_t(digits) + 1 : 0));
    const char dropped = buffer[point + size_t(digits) + 1];
    if (dropped >= '5') {
        int i = int(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[size_t(i)] == '.')
                continue;
            if (kept[size_t(i)] == '9') {
                kept[size_t(i)] = '0';
            } else {
                ++kept[size_t(i)];
                break;
            }
        }
        if (i < 0)
            kept.insert(kept.begin(), '1');
    }

    const bool allZero = kept.find_first_not_of("0.") == std::string::npos;
    if (negative && !allZero)
        kept.insert(kept.begin(), '-');
    return QString::fromLatin1(kept.data(), qsizetype(kept.size()));
}

qint64 roundHalfAwayFromZero(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value); // std::round rounds halves away from zero
    if (rounded >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (rounded <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(rounded);
}

} // namespace lagwarden
