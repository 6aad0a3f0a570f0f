#include "models/investigate/network_health_score.h"

#include <gtest/gtest.h>

#include "core/number_format.h"
#include "models/home/connection_test_result.h"
#include "models/home/quick_stats.h"
#include "models/home/result_scoring.h"

namespace lagwarden {
namespace {

TEST(NetworkHealthScore, PartScoresFollowLatencyJitterAndTheGradesBand)
{
    struct Case {
        const char *name;
        std::optional<QString> grade;
        double latencyMs;
        double jitterMs;
        HealthScoreBreakdown parts;
    };
    const Case cases[] = {
        { "A+ at 10 ms and 2 ms", QStringLiteral("A+"), 10.0, 2.0, { 95, 93, 100 } },
        { "B in capitals", QStringLiteral("B"), 20.0, 1.0, { 90, 97, 75 } },
        { "b in lower case scores like B", QStringLiteral("b"), 20.0, 1.0, { 90, 97, 75 } },
        { "no grade is a 60 ms rise", std::nullopt, 20.0, 1.0, { 90, 97, 70 } },
        { "an unknown grade is a 60 ms rise", QStringLiteral("Z"), 20.0, 1.0, { 90, 97, 70 } },
        { "F is taken at 600 ms", QStringLiteral("F"), 20.0, 1.0, { 90, 97, 13 } },
        { "parts never go below 0", QStringLiteral("A"), 250.0, 40.0, { 0, 0, 85 } },
        { "a half rounds away from zero: 55.5 gives 56", QStringLiteral("A"), 89.0, 0.0, { 56, 100, 85 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkHealthScore health
            = NetworkHealthScore::compute(c.grade, 200.0, c.jitterMs, c.latencyMs, 0.0, 50.0);
        EXPECT_EQ(health.breakdown, c.parts);
        EXPECT_GE(health.score, 0);
        EXPECT_LE(health.score, 100);
    }
}

TEST(NetworkHealthScore, IsTheGamingReadinessOfTheFigures)
{
    const NetworkHealthScore good = NetworkHealthScore::compute(QStringLiteral("A+"), 300.0, 1.0, 8.0, 0.0, 100.0);
    const NetworkHealthScore bloated = NetworkHealthScore::compute(QStringLiteral("F"), 300.0, 1.0, 8.0, 0.0, 100.0);
    const NetworkHealthScore lossy = NetworkHealthScore::compute(QStringLiteral("A+"), 300.0, 1.0, 8.0, 5.0, 100.0);
    // The figures go in as they are, with the grade's part score; download and upload are not swapped.
    ReadinessInputs inputs;
    inputs.downloadMbps = 300.0;
    inputs.uploadMbps = 100.0;
    inputs.latencyMs = 8.0;
    inputs.jitterMs = 1.0;
    inputs.packetLossPercent = 0.0;
    inputs.bufferbloatScore = 100.0;
    EXPECT_EQ(good.score, roundHalfAwayFromZero(gamingScore(inputs)));
    EXPECT_LT(bloated.score, good.score);
    EXPECT_LT(lossy.score, good.score);
}

// The loss part is the one the gaming profile weighs: 20 points a percent, never below 0. The other parts
// and the breakdown do not move with the loss.
TEST(NetworkHealthScore, CarriesTheLossPartTheScoreWeighs)
{
    const std::pair<double, int> cases[] = {
        { 0.0, 100 },
        { 0.5, 90 },
        { 1.0, 80 },
        { 1.5, 70 },
        { 2.49, 50 },
        { 5.0, 0 },
        { 42.39, 0 },
        { 100.0, 0 },
    };
    const NetworkHealthScore none = NetworkHealthScore::compute(QStringLiteral("A+"), 300.0, 1.0, 8.0, 0.0, 100.0);
    for (const auto &[lossPercent, part] : cases) {
        SCOPED_TRACE(lossPercent);
        const NetworkHealthScore health
            = NetworkHealthScore::compute(QStringLiteral("A+"), 300.0, 1.0, 8.0, lossPercent, 100.0);
        EXPECT_EQ(health.loss, part);
        EXPECT_EQ(health.breakdown, none.breakdown);
        ReadinessInputs inputs;
        inputs.downloadMbps = 300.0;
        inputs.uploadMbps = 100.0;
        inputs.latencyMs = 8.0;
        inputs.jitterMs = 1.0;
        inputs.packetLossPercent = lossPercent;
        inputs.bufferbloatScore = 100.0;
        EXPECT_EQ(health.score, roundHalfAwayFromZero(gamingScore(inputs)));
        // What the loss takes off the score is its weight of what the part lacks.
        EXPECT_NEAR(none.score - health.score, gamingScoring.weights.loss * (100 - part), 1.0);
    }
}

TEST(QuickStats, CopiesTheFiguresAndTheGradeOfAResult)
{
    ConnectionTestResult result;
    result.idleLatencyMs = 12.0;
    result.loadedLatencyDownMs = 32.5; // a rise of 20.5 ms: grade A
    result.loadedLatencyUpMs = 14.0;
    result.packetLossPercent = 0.5;
    result.downloadMbps = 245.31;
    result.uploadMbps = 40.0;
    result.jitterMs = 1.5;
    const QuickStats stats = quickStatsFromConnectionTest(result);
    EXPECT_DOUBLE_EQ(stats.latencyMs, 12.0);
    EXPECT_DOUBLE_EQ(stats.packetLossPercent, 0.5);
    EXPECT_DOUBLE_EQ(stats.bandwidthMbps, 245.31);
    EXPECT_DOUBLE_EQ(stats.uploadMbps, 40.0);
    EXPECT_DOUBLE_EQ(stats.jitterMs, 1.5);
    EXPECT_DOUBLE_EQ(stats.loadedLatencyDownMs, 32.5);
    EXPECT_DOUBLE_EQ(stats.loadedLatencyUpMs, 14.0);
    EXPECT_EQ(stats.bufferbloatGrade, QStringLiteral("A"));
}

} // namespace
} // namespace lagwarden
