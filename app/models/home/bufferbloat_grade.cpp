#include "models/home/bufferbloat_grade.h"

#include <cmath>

#include "generated/bufferbloat_grades.h"

namespace lagwarden {

namespace {
// The table's rows are in the enumeration's order.
static_assert(bufferbloatGradeThresholds.size() == std::size_t(BufferbloatGrade::f) + 1);

// At or below this rise the score is full; above it the curve starts at the first anchor.
constexpr double fullScoreIncreaseMs = 5.0;
} // namespace

QString label(BufferbloatGrade grade)
{
    return QString::fromLatin1(bufferbloatGradeThresholds.at(std::size_t(grade)).label);
}

BufferbloatGrade gradeBufferbloat(double latencyIncreaseMs)
{
    if (!std::isfinite(latencyIncreaseMs))
        return BufferbloatGrade::f;
    const double increase = std::max(0.0, latencyIncreaseMs);
    for (std::size_t row = 0; row < bufferbloatGradeThresholds.size(); ++row) {
        if (increase <= bufferbloatGradeThresholds[row].maxIncreaseMs)
            return BufferbloatGrade(row);
    }
    return BufferbloatGrade::f;
}

double scoreBufferbloat(double latencyIncreaseMs)
{
    if (!std::isfinite(latencyIncreaseMs))
        return 0.0;
    const double increase = std::max(0.0, latencyIncreaseMs);
    if (increase <= fullScoreIncreaseMs)
        return 100.0;
    BufferbloatScoreAnchor previous = bufferbloatScoreAnchors.front();
    for (std::size_t i = 1; i < bufferbloatScoreAnchors.size(); ++i) {
        const BufferbloatScoreAnchor anchor = bufferbloatScoreAnchors[i];
        if (anchor.increaseMs >= increase) {
            return previous.score
                - (increase - previous.increaseMs) / (anchor.increaseMs - previous.increaseMs)
                * (previous.score - anchor.score);
        }
        previous = anchor;
    }
    return std::max(0.0, bufferbloatScoreAnchors.back().score);
}

} // namespace lagwarden
