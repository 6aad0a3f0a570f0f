#include "core/number_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(FormatFixed, RoundsHalvesAwayFromZeroOnTheExactBinaryValue)
{
    struct Case {
        double value;
        int digits;
        const char *text;
    };
    const Case cases[] = {
        { 0.125, 2, "0.13" },
        { 94.25, 1, "94.3" },
        { -2.5, 0, "-3" },
        { 2.5, 0, "3" },
        { 1.005, 2, "1.00" }, // the double is 1.00499999999999989...
        { 0.5, 0, "1" },
        { -0.5, 0, "-1" },
        { 1.45, 1, "1.4" }, // 1.4499999999999999556
        { 1.55, 1, "1.6" }, // 1.5500000000000000444
        { 9.995, 2, "9.99" },
        { 9.9951, 2, "10.00" },
        { 999.96, 1, "1000.0" },
        { 20.0, 1, "20.0" },
        { 0.0, 2, "0.00" },
        { -0.001, 2, "0.00" }, // rounds to zero: no sign
        { -0.0, 0, "0" },
        { 1234567.891, 0, "1234568" },
        { 1e21, 2, "1000000000000000000000.00" },
        { 5e-324, 3, "0.000" },
        { 0.0005, 3, "0.001" }, // 0.000500000000000000010408...
        { 12.0, 0, "12" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatFixed(c.value, c.digits), QString::fromLatin1(c.text));
    }
}

TEST(FormatFixed, NamesValuesThatAreNotNumbers)
{
    EXPECT_EQ(formatFixed(std::nan(""), 1), QStringLiteral("NaN"));
    EXPECT_EQ(formatFixed(std::numeric_limits<double>::infinity(), 1), QStringLiteral("Infinity"));
    EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 1), QStringLiteral("-Infinity"));
}

TEST(RoundHalfAwayFromZero, Table)
{
    EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
    EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
    EXPECT_EQ(roundHalfAwayFromZero(2.4999), 2);
    EXPECT_EQ(roundHalfAwayFromZero(std::nan("")), 0);
    EXPECT_EQ(roundHalfAwayFromZero(1e300), std::numeric_limits<qint64>::max());
}

} // namespace
} // namespace lagwarden
