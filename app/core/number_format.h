#pragma once

#include <QString>

namespace lagwarden {

// Fixed-point text of value with `digits` fraction digits, halves rounded away from zero, judged on the
// exact binary value: 0.125 -> "0.13", 94.25 -> "94.3", -2.5 -> "-3", but 1.005 -> "1.00" because the
// double nearest 1.005 lies below the tie. printf and std::to_chars round exact ties to even instead.
// A result that rounds to zero carries no minus sign. NaN and infinities give "NaN", "Infinity",
// "-Infinity".
QString formatFixed(double value, int digits);

// Nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3); saturates at the qint64 range,
// NaN gives 0.
qint64 roundHalfAwayFromZero(double value);

} // namespace lagwarden
