#include "models/home/latency_profile.h"

#include <cmath>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

QList<double> indices(int n)
{
    QList<double> samples;
    for (int i = 0; i < n; ++i)
        samples.append(double(i));
    return samples;
}

TEST(LatencyProfile, PercentileTakesTheNearestIndexOfASortedCopy)
{
    const QList<double> ten = { 7, 2, 10, 5, 1, 9, 3, 8, 6, 4 };
    struct Case {
        QList<double> samples;
        double fraction;
        double expected;
    };
    const Case cases[] = {
        { {}, 0.5, 0.0 }, { { 42 }, 0.95, 42.0 },
        { { 9, 3 }, 0.5, 9.0 }, // index 0.5 rounds away from zero: the larger one
        { { 9, 3 }, 0.25, 3.0 }, { ten, 0.0, 1.0 }, { ten, 0.25, 3.0 }, // index 2.25: the third smallest
        { ten, 0.5, 6.0 }, // index 4.5: the sixth smallest
        { ten, 0.95, 10.0 }, // index 8.55: the largest
        { ten, 1.0, 10.0 }, { indices(11), 0.95, 10.0 }, // 10 * 0.95 is 9.5 in floating point, which rounds up
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples.size() << " samples at " << c.fraction);
        EXPECT_EQ(LatencyProfile::percentile(c.samples, c.fraction), c.expected);
    }
    QList<double> unsorted = ten;
    LatencyProfile::percentile(unsorted, 0.5);
    EXPECT_EQ(unsorted, ten);
}

TEST(LatencyProfile, SummarisesOneListAndIsAllZeroForNone)
{
    EXPECT_EQ(LatencyProfile::fromSamples({ 7, 2, 10, 5, 1, 9, 3, 8, 6, 4 }), (LatencyProfile { 3, 6, 10, 10, 10 }));
    EXPECT_EQ(LatencyProfile::fromSamples({}), LatencyProfile {});
    EXPECT_EQ(json::dump(LatencyProfile { 12.5, 20, 31.25, 40, 4 }.toJson()),
        QByteArray(R"({"floorMs":12.5,"medianMs":20.0,"p95Ms":31.25,"maxMs":40.0,"sampleCount":4})"));
}

TEST(ThinSamples, KeepsShortListsAndSpreadsLongOnesOverSixty)
{
    struct Case {
        int length;
        QList<int> keptIndices; // empty: the list is kept whole
    };
    QList<int> even, ninety, thousand;
    for (int i = 0; i < 60; ++i) {
        even.append(2 * i);
        ninety.append(int(std::floor(1.5 * i)));
        thousand.append(int(std::floor(1000.0 / 60.0 * i)));
    }
    QList<int> sixtyOne;
    for (int i = 0; i < 60; ++i)
        sixtyOne.append(i); // 61/60 * i stays below i + 1 up to i = 59: only the last sample goes
    const Case cases[]
        = { { 0, {} }, { 1, {} }, { 60, {} }, { 61, sixtyOne }, { 90, ninety }, { 120, even }, { 1000, thousand } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const QList<double> samples = indices(c.length);
        const QList<double> thinned = thinSamples(samples);
        if (c.keptIndices.isEmpty()) {
            EXPECT_EQ(thinned, samples);
            continue;
        }
        QList<double> expected;
        for (int index : c.keptIndices)
            expected.append(double(index));
        EXPECT_EQ(thinned, expected);
        EXPECT_EQ(thinned.front(), samples.front());
        EXPECT_NE(thinned.back(), samples.back());
    }
    EXPECT_EQ(thousand.back(), 983);
}

} // namespace
} // namespace lagwarden
