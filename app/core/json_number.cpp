#include "core/json_number.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace lagwarden::json {

std::optional<qint64> wholeNumber(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (!value.is_number_float())
        return std::nullopt;
    const double truncated = std::trunc(value.get<double>());
    // -2^63 and 2^63 are exact doubles: the range is [-2^63, 2^63). NaN fails both comparisons.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        return std::nullopt;
    return qint64(truncated);
}

} // namespace lagwarden::json
