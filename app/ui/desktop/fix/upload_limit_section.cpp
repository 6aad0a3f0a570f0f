#include "ui/desktop/fix/upload_limit_section.h"

#include <cmath>

#include "core/number_format.h"

namespace lagwarden::upload_limit {

QString formatMbps(double bitsPerSecond)
{
    const double megabits = bitsPerSecond / 1'000'000.0;
    // A value that is not a number counts as below 10.
    const int decimals = !std::isnan(megabits) && megabits >= 10.0 ? 0 : 1;
    return formatFixed(megabits, decimals);
}

} // namespace lagwarden::upload_limit
