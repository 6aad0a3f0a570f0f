#pragma once

#include <QString>

namespace lagwarden::upload_limit {

// The short megabit figure of an upload rate in bits per second, for the sentences of the upload limit:
// one decimal below 10 Mbit/s, none from 10 on, the decimals chosen before rounding (9,960,000 gives
// "10.0"); halves round up, a point in every language, no unit. Not the shell's display formatter, which
// takes megabits and always shows one decimal.
QString formatMbps(double bitsPerSecond);

} // namespace lagwarden::upload_limit
