#pragma once

#include <QString>

namespace lagwarden {

// The letter grade of latency under load, best first.
enum class BufferbloatGrade { aPlus, a, b, c, d, f };

// "A+", "A", "B", "C", "D", "F": what results, uploads, reports and screens show and send.
QString label(BufferbloatGrade grade);

// The grade of a rise of latency under load in milliseconds. The limits are inclusive (5 ms is A+,
// 5.01 ms is A); a negative rise counts as 0, and a value that is not finite is F.
BufferbloatGrade gradeBufferbloat(double latencyIncreaseMs);

// The score of a rise of latency under load, 0 to 100: 100 up to 5 ms, then straight lines between the
// anchors down to 0 at 1000 ms and beyond. A negative rise counts as 0; a value that is not finite scores 0.
double scoreBufferbloat(double latencyIncreaseMs);

} // namespace lagwarden
