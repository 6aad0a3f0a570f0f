#include "services/home/verdict_service.h"

#include <algorithm>
#include <ostream>

#include <QDateTime>

#include <gtest/gtest.h>

namespace lagwarden {

void PrintTo(VerdictCause cause, std::ostream *out)
{
    *out << nameOf(cause).toStdString();
}

void PrintTo(TrendDirection direction, std::ostream *out)
{
    *out << nameOf(direction).toStdString();
}

namespace {

// Noon local time, so every test day is its own calendar date whatever the zone. No zone changes its clocks
// in the three weeks before, so whole days back are whole weeks of seconds back.
const QDateTime noon(QDate(2026, 1, 28), QTime(12, 0), Qt::LocalTime);
const Instant now = Instant::fromDateTime(noon);

Instant daysAgo(int days, int minutes = 0)
{
    return Instant::fromDateTime(noon.addDays(-days)).addSeconds(-60 * minutes);
}

// A result on a good line unless a field says otherwise. The rise under load is the given gap over the idle
// latency.
struct Measured {
    double down = 100.0;
    double up = 20.0;
    double idle = 20.0;
    double gap = 10.0;
    double jitter = 2.0;
    double loss = 0.0;
};

ConnectionTestResult resultAt(Instant at, Measured m = {})
{
    ConnectionTestResult result;
    result.timestamp = at;
    result.downloadMbps = m.down;
    result.uploadMbps = m.up;
    result.idleLatencyMs = m.idle;
    result.loadedLatencyDownMs = m.idle + m.gap;
    result.loadedLatencyUpMs = m.idle;
    result.jitterMs = m.jitter;
    result.packetLossPercent = m.loss;
    return result;
}

// One result a day at noon, the last of `gaps` today.
QList<ConnectionTestResult> dailyGaps(const QList<double> &gaps)
{
    QList<ConnectionTestResult> results;
    for (qsizetype i = 0; i < gaps.size(); ++i)
        results.append(resultAt(daysAgo(int(gaps.size() - 1 - i)), { .gap = gaps[i] }));
    return results;
}

TEST(VerdictThresholds, FollowTheGradeTable)
{
    EXPECT_EQ(VerdictThresholds::gapMs, 60.0);
    EXPECT_FALSE(VerdictThresholds::riseIsFault(60.0)); // still grade B
    EXPECT_TRUE(VerdictThresholds::riseIsFault(60.01));
    EXPECT_TRUE(VerdictThresholds::riseIsFault(5000.0));
    EXPECT_FALSE(VerdictThresholds::riseIsFault(0.0));
}

TEST(ConnectionVerdict, EmptyHistoryIsNotMeasuredAndHasNoTrends)
{
    const ConnectionVerdict verdict = deriveConnectionVerdict({}, now, now);
    EXPECT_EQ(verdict, ConnectionVerdict::notMeasured());
    EXPECT_EQ(verdict.status, VerdictStatus::notMeasured);
    EXPECT_FALSE(verdict.scannedAt.has_value()); // the constant, check-up time included
    EXPECT_FALSE(verdict.cause().has_value());
    for (TrendMetric metric : allTrendMetrics) {
        SCOPED_TRACE(nameOf(metric).toStdString());
        const auto trend = deriveMetricTrend(
            higherIsBetter(metric), {}, [metric](const ConnectionTestResult &r) { return read(metric, r); }, now);
        EXPECT_EQ(trend, MetricTrend::empty());
        EXPECT_EQ(trend.direction, TrendDirection::unknown);
    }
}

TEST(ConnectionVerdict, NewestResultAloneGivesItsCausesInOrder)
{
    struct Case {
        const char *name;
        Measured newest;
        QList<VerdictCause> causes;
        bool belowUsable;
    };
    using enum VerdictCause;
    const Case cases[] = {
        { "good line", {}, {}, false },
        { "rise of 61 ms", { .gap = 61.0 }, { riseUnderLoad }, false },
        { "rise of exactly 60 ms", { .gap = 60.0 }, {}, false },
        { "loss of exactly 1 %", { .loss = 1.0 }, {}, false },
        { "loss of 1.01 %", { .loss = 1.01 }, { packetLoss }, false },
        { "idle of exactly 50 ms", { .idle = 50.0 }, {}, false },
        { "idle of 50.5 ms", { .idle = 50.5 }, { highIdleLatency }, false },
        { "jitter of 10.5 ms", { .idle = 20.0, .jitter = 10.5 }, { highIdleLatency }, false },
        { "jitter of exactly 10 ms", { .jitter = 10.0 }, {}, false },
        { "download of 24.9", { .down = 24.9 }, { slowDownload }, true },
        { "download of exactly 25", { .down = 25.0 }, {}, false },
        { "upload of 4.9", { .up = 4.9 }, { slowUpload }, true },
        { "upload of exactly 5", { .up = 5.0 }, {}, false },
        { "everything wrong", { .down = 10.0, .up = 1.0, .idle = 80.0, .gap = 300.0, .jitter = 30.0, .loss = 5.0 },
            { riseUnderLoad, packetLoss, highIdleLatency, slowDownload, slowUpload }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionVerdict verdict = deriveConnectionVerdict({ resultAt(daysAgo(1), c.newest) }, now);
        EXPECT_EQ(verdict.causes, c.causes);
        EXPECT_EQ(verdict.status, c.causes.isEmpty() ? VerdictStatus::allClear : VerdictStatus::needsAttention);
        EXPECT_EQ(verdict.belowUsable, c.belowUsable);
        EXPECT_EQ(verdict.isSlow(), c.causes.contains(slowDownload) || c.causes.contains(slowUpload));
        // One result that agrees with itself.
        EXPECT_EQ(verdict.confidence, 62);
    }
}

TEST(ConnectionVerdict, SingleGoodTestIsAllClearWithItsFigures)
{
    const Instant scanned = daysAgo(3);
    const ConnectionVerdict verdict = deriveConnectionVerdict(
        { resultAt(daysAgo(0, 30), { .down = 30.0, .up = 10.0, .idle = 20.0, .gap = 0.0, .jitter = 2.0 }) }, now,
        scanned);

    ConnectionVerdict expected;
    expected.status = VerdictStatus::allClear;
    expected.confidence = 62;
    expected.testCount = 1;
    expected.latestTestAt = daysAgo(0, 30);
    expected.scannedAt = scanned;
    expected.idleLatencyMs = 20.0;
    expected.loadedLatencyMs = 20.0;
    expected.gapMs = 0.0;
    expected.downloadMbps = 30.0;
    expected.uploadMbps = 10.0;
    expected.packetLossPercent = 0.0;
    expected.usualDownloadMbps = 30.0;
    EXPECT_EQ(verdict, expected);
}

TEST(ConnectionVerdict, SteadyWeekIsAllClearAndIgnoresTheOrderOfTheHistory)
{
    QList<ConnectionTestResult> week;
    for (int day = 6; day >= 0; --day)
        week.append(resultAt(daysAgo(day), { .down = 90.0 + day, .gap = 12.0 }));
    // An old bad result takes no part while the week holds results.
    week.prepend(resultAt(daysAgo(9), { .down = 5.0, .gap = 400.0, .loss = 10.0 }));
    const QList<ConnectionTestResult> original = week;

    const ConnectionVerdict verdict = deriveConnectionVerdict(week, now);
    EXPECT_EQ(week, original);
    EXPECT_EQ(verdict.status, VerdictStatus::allClear);
    EXPECT_EQ(verdict.testCount, 7);
    EXPECT_EQ(verdict.confidence, 74); // 100 × 7/7 × (0.6 + 0.4 × 7/20)
    EXPECT_EQ(verdict.latestTestAt, daysAgo(0));
    EXPECT_EQ(verdict.downloadMbps, 90.0);
    EXPECT_EQ(verdict.usualDownloadMbps, 93.0);
    EXPECT_FALSE(verdict.previousGapMs.has_value());
    EXPECT_EQ(verdict.wideningDays, 0);

    QList<ConnectionTestResult> shuffled = week;
    std::reverse(shuffled.begin(), shuffled.end());
    std::swap(shuffled[2], shuffled[5]);
    EXPECT_EQ(deriveConnectionVerdict(shuffled, now), verdict);
}

TEST(ConnectionVerdict, WithNothingThisWeekEveryResultIsConsidered)
{
    const QList<ConnectionTestResult> old { resultAt(daysAgo(30)), resultAt(daysAgo(8), { .up = 2.0 }),
        resultAt(daysAgo(7)), resultAt(daysAgo(12)) };
    const ConnectionVerdict verdict = deriveConnectionVerdict(old, now);
    EXPECT_EQ(verdict.testCount, 4);
    // Exactly 7 days old is not within the week, and is the newest of all.
    EXPECT_EQ(verdict.latestTestAt, daysAgo(7));
    EXPECT_EQ(verdict.status, VerdictStatus::allClear);
    EXPECT_EQ(verdict.confidence, 51); // 3 of 4 clear: 75 × (0.6 + 0.4 × 4/20)
}

TEST(ConnectionVerdict, DownloadWellBelowTheUsualIsSlowWithoutBeingBelowUsable)
{
    const ConnectionVerdict verdict = deriveConnectionVerdict(
        { resultAt(daysAgo(2), { .down = 80.0, .up = 10.0 }), resultAt(daysAgo(1), { .down = 80.0, .up = 10.0 }),
            resultAt(daysAgo(0), { .down = 40.0, .up = 10.0 }) },
        now);
    EXPECT_EQ(verdict.status, VerdictStatus::needsAttention);
    EXPECT_EQ(verdict.causes, QList<VerdictCause> { VerdictCause::slowDownload }); // 40 is below 0.6 × 80
    EXPECT_EQ(verdict.cause(), VerdictCause::slowDownload);
    EXPECT_TRUE(verdict.isSlow());
    EXPECT_FALSE(verdict.belowUsable);
    EXPECT_EQ(verdict.usualDownloadMbps, 80.0);
    EXPECT_EQ(verdict.confidence, 22); // only the newest of 3 agrees: 33.3 × 0.66
    EXPECT_FALSE(verdict.previousGapMs.has_value());
}

TEST(ConnectionVerdict, ConfidenceIsTheAgreeingShareDampedBelowTwentyResults)
{
    struct Case {
        int total;
        int agreeing; // the newest and the ones before it carry packet loss
        int confidence;
    };
    const Case cases[] = { { 10, 5, 40 }, { 10, 10, 80 }, { 20, 10, 50 }, { 30, 3, 10 }, { 40, 40, 100 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.agreeing << " of " << c.total);
        QList<ConnectionTestResult> results;
        for (int i = 0; i < c.total; ++i)
            results.append(resultAt(daysAgo(0, 10 * i), { .loss = i < c.agreeing ? 3.0 : 0.0 }));
        const ConnectionVerdict verdict = deriveConnectionVerdict(results, now);
        EXPECT_EQ(verdict.causes, QList<VerdictCause> { VerdictCause::packetLoss });
        EXPECT_EQ(verdict.testCount, c.total);
        EXPECT_EQ(verdict.confidence, c.confidence);
    }
}

TEST(ConnectionVerdict, CountsTheDaysOnWhichTheRiseWidened)
{
    struct Case {
        const char *name;
        QList<ConnectionTestResult> results;
        int wideningDays;
    };
    QList<ConnectionTestResult> twoADay = dailyGaps({ 100.0, 150.0, 250.0 });
    // A second result on each day moves each day's median: 100/120 -> 110, 150/190 -> 170, 250/310 -> 280.
    twoADay.append(resultAt(daysAgo(2, 60), { .gap = 120.0 }));
    twoADay.append(resultAt(daysAgo(1, 60), { .gap = 190.0 }));
    twoADay.append(resultAt(daysAgo(0, 60), { .gap = 310.0 }));
    const Case cases[] = {
        { "widening on three dates", dailyGaps({ 100.0, 150.0, 250.0 }), 2 },
        { "a single rise", dailyGaps({ 150.0, 100.0, 250.0 }), 0 },
        { "a widening week", dailyGaps({ 70.0, 80.0, 90.0, 120.0, 160.0, 220.0, 300.0 }), 6 },
        { "widening stopped a day before", dailyGaps({ 300.0, 100.0, 150.0, 250.0 }), 2 },
        { "equal medians do not widen", dailyGaps({ 100.0, 150.0, 150.0, 250.0 }), 0 },
        { "two results on each date", twoADay, 2 },
        { "the same rises on two dates",
            { resultAt(daysAgo(1, 60), { .gap = 100.0 }), resultAt(daysAgo(1), { .gap = 150.0 }),
                resultAt(daysAgo(0), { .gap = 250.0 }) },
            0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionVerdict verdict = deriveConnectionVerdict(c.results, now);
        ASSERT_EQ(verdict.status, VerdictStatus::needsAttention);
        EXPECT_EQ(verdict.causes.first(), VerdictCause::riseUnderLoad);
        EXPECT_EQ(verdict.wideningDays, c.wideningDays);
    }
}

TEST(ConnectionVerdict, AllClearRemembersAClearlyWorseEarlierRise)
{
    struct Case {
        const char *name;
        double older;
        double newest;
        std::optional<double> previousGapMs;
    };
    const Case cases[] = {
        { "older 100 against 20", 100.0, 20.0, 100.0 },
        { "older 50 is below the fault limit", 50.0, 20.0, std::nullopt },
        { "older 70 is not above twice 40", 70.0, 40.0, std::nullopt },
        { "older exactly 60 against 20", 60.0, 20.0, 60.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionVerdict verdict
            = deriveConnectionVerdict({ resultAt(daysAgo(3), { .gap = 30.0 }), resultAt(daysAgo(2), { .gap = c.older }),
                                          resultAt(daysAgo(0), { .gap = c.newest }) },
                now);
        EXPECT_EQ(verdict.status, VerdictStatus::allClear);
        EXPECT_EQ(verdict.previousGapMs, c.previousGapMs);
    }
    // With a worse rise in the newest result the verdict is not clear, and carries no earlier rise.
    const ConnectionVerdict attention = deriveConnectionVerdict(
        { resultAt(daysAgo(2), { .gap = 300.0 }), resultAt(daysAgo(0), { .gap = 100.0 }) }, now);
    EXPECT_EQ(attention.status, VerdictStatus::needsAttention);
    EXPECT_FALSE(attention.previousGapMs.has_value());
}

MetricTrend trendOf(TrendMetric metric, const QList<ConnectionTestResult> &results)
{
    return deriveMetricTrend(
        higherIsBetter(metric), results, [metric](const ConnectionTestResult &r) { return read(metric, r); }, now);
}

// This week's values of one metric against the previous week's (each list oldest first).
QList<ConnectionTestResult> twoWeeks(
    const QList<double> &previous, const QList<double> &recent, double Measured::*field)
{
    QList<ConnectionTestResult> results;
    for (qsizetype i = 0; i < previous.size(); ++i) {
        Measured m;
        m.*field = previous[i];
        results.append(resultAt(daysAgo(13, -int(i)), m));
    }
    for (qsizetype i = 0; i < recent.size(); ++i) {
        Measured m;
        m.*field = recent[i];
        results.append(resultAt(daysAgo(5, -int(i)), m));
    }
    return results;
}

TEST(MetricTrend, ComparesThisWeeksMedianWithTheWeekBefore)
{
    struct Case {
        const char *name;
        TrendMetric metric;
        double Measured::*field;
        QList<double> previous;
        QList<double> recent;
        TrendDirection direction;
    };
    using enum TrendDirection;
    using enum TrendMetric;
    const Case cases[] = {
        { "download 94 against 100", download, &Measured::down, { 100.0 }, { 90.0, 94.0, 98.0 }, worsening },
        { "idle 94 against 100", idleLatency, &Measured::idle, { 100.0 }, { 94.0 }, improving },
        { "download 97 against 100", download, &Measured::down, { 99.0, 101.0 }, { 97.0 }, steady },
        { "download exactly 5 % up", download, &Measured::down, { 100.0 }, { 105.0 }, improving },
        { "upload 120 against 100", upload, &Measured::up, { 100.0 }, { 120.0 }, improving },
        { "jitter 3 against 2", jitter, &Measured::jitter, { 2.0 }, { 3.0 }, worsening },
        { "loss from 0", packetLoss, &Measured::loss, { 0.0 }, { 2.0 }, unknown },
        { "no previous week", download, &Measured::down, {}, { 100.0, 80.0 }, unknown },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MetricTrend trend = trendOf(c.metric, twoWeeks(c.previous, c.recent, c.field));
        EXPECT_EQ(trend.values, c.recent);
        EXPECT_EQ(trend.direction, c.direction);
    }
}

TEST(MetricTrend, TakesOnlyThisWeekWhileItHoldsResults)
{
    // Newest first and out of order; one exactly at each boundary.
    const QList<ConnectionTestResult> results { resultAt(daysAgo(0), { .gap = 40.0 }),
        resultAt(daysAgo(7), { .gap = 90.0 }), resultAt(daysAgo(20), { .gap = 500.0 }),
        resultAt(daysAgo(2), { .gap = 20.0 }), resultAt(daysAgo(14), { .gap = 700.0 }),
        resultAt(daysAgo(10), { .gap = 110.0 }), resultAt(daysAgo(6, -1), { .gap = 30.0 }) };
    const MetricTrend trend = trendOf(TrendMetric::gap, results);
    EXPECT_EQ(trend.values, (QList<double> { 30.0, 20.0, 40.0 }));
    EXPECT_EQ(trend.recentMedian, 30.0);
    EXPECT_EQ(trend.previousMedian, 100.0); // 90 and 110; 14 days ago takes no part
    EXPECT_EQ(trend.direction, TrendDirection::improving);
    EXPECT_TRUE(trend.hasShape());
}

TEST(MetricTrend, AnEmptyWeekShowsTheNewestThirtyResults)
{
    QList<ConnectionTestResult> old;
    for (int i = 0; i < 35; ++i)
        old.append(resultAt(daysAgo(15 + i), { .down = double(i) })); // newest first: 0 is the newest
    const MetricTrend trend = trendOf(TrendMetric::download, old);
    ASSERT_EQ(trend.values.size(), 30);
    EXPECT_EQ(trend.values.first(), 29.0);
    EXPECT_EQ(trend.values.last(), 0.0);
    EXPECT_EQ(trend.recentMedian, 14.5);
    EXPECT_FALSE(trend.previousMedian.has_value());
    EXPECT_EQ(trend.direction, TrendDirection::unknown);

    const MetricTrend single = trendOf(TrendMetric::download, { resultAt(daysAgo(1)) });
    EXPECT_EQ(single.values, QList<double> { 100.0 });
    EXPECT_FALSE(single.hasShape());
}

TEST(VerdictEnumerations, PrintAsTypeAndValue)
{
    EXPECT_EQ(nameOf(VerdictCause::packetLoss), QStringLiteral("VerdictCause.packetLoss"));
    EXPECT_EQ(nameOf(VerdictStatus::needsAttention), QStringLiteral("VerdictStatus.needsAttention"));
    EXPECT_EQ(nameOf(TrendMetric::idleLatency), QStringLiteral("TrendMetric.idleLatency"));
    EXPECT_EQ(nameOf(TrendDirection::steady), QStringLiteral("TrendDirection.steady"));
}

} // namespace
} // namespace lagwarden
