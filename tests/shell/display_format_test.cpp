#include "ui/desktop/display_format.h"

#include <cmath>
#include <limits>
#include <optional>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString dash = QStringLiteral("\u2014");

struct NumberCase {
    std::optional<double> value;
    const char *expected;
};

void expectAll(QString (*format)(std::optional<double>), std::initializer_list<NumberCase> cases)
{
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.value ? QString::number(*c.value, 'g', 17).toStdString() : std::string("absent"));
        EXPECT_EQ(format(c.value), QString::fromUtf8(c.expected));
    }
}

TEST(DisplayFormat, WholeMillisecondsRoundHalvesAwayFromZero)
{
    expectAll(formatMs,
        {
            { std::nullopt, "—" }, { 0.0, "0" }, { 0.49, "0" }, { 0.5, "1" }, { -0.5, "-1" },
            { -0.4, "0" }, // never "-0"
            { 12.5, "13" }, { -2.5, "-3" }, { 42.4, "42" }, { 123456.7, "123457" }, // no grouping separators
        });
}

// A hop, an idle line or the live ping under a millisecond keeps two decimals, so a fast line never reads
// "0 ms"; from 1 ms on the figure is formatMs's whole milliseconds.
TEST(DisplayFormat, ALatencyUnderAMillisecondKeepsTwoDecimals)
{
    expectAll(formatLatencyMs,
        {
            { std::nullopt, "—" },
            { std::numeric_limits<double>::quiet_NaN(), "—" },
            { 0.0, "0" },
            { 0.004, "< 0.01" },
            { 0.005, "0.01" },
            { 0.04, "0.04" },
            { 0.375, "0.38" }, // halves away from zero
            { 0.49, "0.49" },
            { 0.5, "0.50" },
            { 0.994, "0.99" },
            { 0.996, "1" }, // rounds to a whole millisecond, never "1.00"
            { 1.0, "1" },
            { 1.4, "1" },
            { 12.5, "13" },
            { 633.4, "633" },
            { -0.004, "< 0.01" },
        });
    const AppLocalizations de = appStringsFor(AppLocale::fromName("de"), {});
    EXPECT_EQ(formatLatencyMsWithUnit(0.04, de), QStringLiteral("0.04 ") + de.unitMilliseconds());
    EXPECT_EQ(formatLatencyMsWithUnit(20.4, de), QStringLiteral("20 ") + de.unitMilliseconds());
    EXPECT_EQ(formatLatencyMsWithUnit(std::nullopt, de), dash);
}

TEST(DisplayFormat, OneDecimalFiguresFollowTheStoredValue)
{
    expectAll(formatMbps,
        {
            { std::nullopt, "—" },
            { 0.0, "0.0" },
            { 250.0, "250.0" },
            { 94.25, "94.3" }, // an exact tie goes away from zero
            { 1.45, "1.4" }, // stored just below the tie
            { -94.25, "-94.3" },
            { -0.04, "0.0" },
            { 1234.56, "1234.6" },
        });
    expectAll(formatPercent,
        {
            { std::nullopt, "—" },
            { 0.0, "0.0%" },
            { 0.5, "0.5%" },
            { 12.345, "12.3%" },
            { 100.0, "100.0%" },
            { -2.25, "-2.3%" },
        });
}

TEST(DisplayFormat, SignedWholeMarksGainsOnly)
{
    expectAll(formatSignedWhole,
        {
            { std::nullopt, "—" },
            { 0.0, "0" },
            { 0.4, "0" },
            { -0.4, "0" },
            { 0.5, "+1" },
            { 12.0, "+12" },
            { -3.2, "-3" },
            { -2.5, "-3" },
        });
}

TEST(DisplayFormat, NonFiniteValuesShowAsMissing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (QString (*format)(std::optional<double>) : { formatMs, formatMbps, formatPercent, formatSignedWhole })
        expectAll(format, { { nan, "—" }, { inf, "—" }, { -inf, "—" } });
}

TEST(DisplayFormat, UnitsComeFromTheChosenLanguage)
{
    const AppLocalizations english = appStringsFor(AppLocale::fromName("en"), {});
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});

    EXPECT_EQ(formatMsWithUnit(42.4, english), QStringLiteral("42 ") + english.unitMilliseconds());
    EXPECT_EQ(formatMbpsWithUnit(94.25, english), QStringLiteral("94.3 ") + english.unitMbps());
    // The unit follows the language, the number does not: still ".", not ",".
    EXPECT_EQ(formatMbpsWithUnit(94.25, german), QStringLiteral("94.3 ") + german.unitMbps());
    EXPECT_NE(german.unitMbps(), english.unitMbps());

    for (const AppLocalizations *strings : { &english, &german }) {
        EXPECT_EQ(formatMsWithUnit(std::nullopt, *strings), dash);
        EXPECT_EQ(formatMbpsWithUnit(std::nullopt, *strings), dash);
    }
}

TEST(DisplayFormat, ClockShowsHoursAndMinutesAsGiven)
{
    struct Case {
        QTime time;
        const char *expected;
    };
    const Case cases[] = {
        { QTime(0, 0), "00:00" },
        { QTime(9, 5, 59), "09:05" }, // seconds dropped, not rounded
        { QTime(23, 59, 59, 999), "23:59" },
        { QTime(12, 30), "12:30" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatClock(QDateTime(QDate(2026, 3, 29), c.time)), QString::fromLatin1(c.expected));
        // No conversion: a time in another zone shows its own wall clock.
        EXPECT_EQ(
            formatClock(QDateTime(QDate(2026, 3, 29), c.time, QTimeZone(5 * 3600))), QString::fromLatin1(c.expected));
    }
}

TEST(DisplayFormat, MinutesTruncateTowardZero)
{
    struct Case {
        std::chrono::milliseconds duration;
        const char *expected;
    };
    const Case cases[] = {
        { 0ms, "0" },
        { 59s, "0" },
        { 119s, "1" },
        { -90s, "-1" },
        { 60min + 59s, "60" },
        { -59s, "0" },
        { 48h, "2880" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.duration.count());
        EXPECT_EQ(formatMinutes(c.duration), QString::fromLatin1(c.expected));
    }
}

} // namespace
} // namespace lagwarden
