#include "models/home/bufferbloat_grade.h"

#include <cmath>
#include <limits>

#include <QStringList>

#include <gtest/gtest.h>

#include "models/home/result_scoring.h"

namespace lagwarden {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(BufferbloatGrade, LimitsAreInclusiveAndJustAboveIsTheNextGrade)
{
    struct Case {
        double increaseMs;
        const char *label;
    };
    const Case cases[] = {
        { 0, "A+" },
        { -3, "A+" },
        { 5, "A+" },
        { 5.01, "A" },
        { std::nextafter(5.0, 6.0), "A" },
        { 30, "A" },
        { 30.01, "B" },
        { 60, "B" },
        { 60.5, "C" },
        { 200, "C" },
        { 200.01, "D" },
        { 400, "D" },
        { 400.01, "F" },
        { 10000, "F" },
        { nan, "F" },
        { infinity, "F" },
        { -infinity, "F" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.increaseMs);
        EXPECT_EQ(label(gradeBufferbloat(c.increaseMs)), QString::fromLatin1(c.label));
    }
    const QStringList labels = { label(BufferbloatGrade::aPlus), label(BufferbloatGrade::a), label(BufferbloatGrade::b),
        label(BufferbloatGrade::c), label(BufferbloatGrade::d), label(BufferbloatGrade::f) };
    EXPECT_EQ(labels, (QStringList { "A+", "A", "B", "C", "D", "F" }));
}

TEST(BufferbloatScore, FollowsTheCurveBetweenItsAnchors)
{
    struct Case {
        double increaseMs;
        double score;
    };
    const Case cases[] = {
        { -10, 100 },
        { 0, 100 },
        { 5, 100 },
        { 5.0001, 89.99996 },
        { 10, 88 },
        { 30, 80 },
        { 30.01, 79.99666666 },
        { 45, 75 },
        { 60, 70 },
        { 130, 55 },
        { 200, 40 },
        { 300, 30 },
        { 400, 20 },
        { 400.01, 19.99966666 },
        { 700, 10 },
        { 1000, 0 },
        { 1500, 0 },
        { nan, 0 },
        { infinity, 0 },
        { -infinity, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.increaseMs);
        EXPECT_NEAR(scoreBufferbloat(c.increaseMs), c.score, 1e-6);
    }
}

TEST(ReadinessScore, WeighsSixPartsEachLimitedToTheScoreRange)
{
    struct Case {
        const char *name;
        ReadinessInputs inputs;
        double gaming;
        double streaming;
        double videoCall;
    };
    const Case cases[] = {
        { "good line", { 100, 20, 20, 2, 0, 90 }, 93.125, 98, 98.4 },
        { "poor line", { 10, 2, 60, 8, 1, 40 }, 47.125, 54.75, 68.45 },
        // Loss of 10 % empties the loss parts instead of going negative; 200 Mbps fills the download parts.
        { "heavy loss", { 200, 20, 0, 0, 10, 100 }, 85, 75, 80 },
        { "dead line", { 0, 0, 1000, 100, 100, 0 }, 0, 0, 0 },
        { "bufferbloat score out of range", { 25, 10, 0, 0, 0, 150 }, 100, 100, 100 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(gamingScore(c.inputs), c.gaming, 1e-9);
        EXPECT_NEAR(streamingScore(c.inputs), c.streaming, 1e-9);
        EXPECT_NEAR(videoCallScore(c.inputs), c.videoCall, 1e-9);
    }
}

} // namespace
} // namespace lagwarden
