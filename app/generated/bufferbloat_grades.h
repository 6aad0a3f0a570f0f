#pragma once

#include <array>
#include <limits>

// The grade limits and the score curve, kept apart from the code that walks them: every grade and score
// the program shows, stores or sends comes from these two tables.

namespace lagwarden {

// A grade and the largest rise of latency under load (ms) that still earns it.
struct BufferbloatGradeThreshold {
    const char *label;
    double maxIncreaseMs;
};

// In BufferbloatGrade order, best first; the last row catches everything.
inline constexpr std::array<BufferbloatGradeThreshold, 6> bufferbloatGradeThresholds { {
    { "A+", 5.0 },
    { "A", 30.0 },
    { "B", 60.0 },
    { "C", 200.0 },
    { "D", 400.0 },
    { "F", std::numeric_limits<double>::infinity() },
} };

// One point of the score curve: a rise of latency under load (ms) and the score there.
struct BufferbloatScoreAnchor {
    double increaseMs;
    double score;
};

inline constexpr std::array<BufferbloatScoreAnchor, 6> bufferbloatScoreAnchors { {
    { 5.0, 90.0 },
    { 30.0, 80.0 },
    { 60.0, 70.0 },
    { 200.0, 40.0 },
    { 400.0, 20.0 },
    { 1000.0, 0.0 },
} };

} // namespace lagwarden
