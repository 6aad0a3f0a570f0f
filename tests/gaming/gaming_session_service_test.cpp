#include "services/gaming/gaming_session_service.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace lagwarden {
namespace {

class GamingSession : public ::testing::Test {
protected:
    GamingSession()
    {
        session.startSession(QStringLiteral("dota2"), QStringLiteral("Dota 2"), 0, QStringLiteral("gaming"));
    }

    // A sample `seconds` after the start (fractions allowed), lost when latency is none.
    void add(double seconds, std::optional<double> latency, double jitter = 0.0, double loss = 0.0)
    {
        session.addDataPoint(
            { start.addMicroseconds(qint64(seconds * 1e6)), latency.value_or(0.0), latency.has_value(), jitter, loss });
    }

    test::FakeClock clock;
    const Instant start = clock.now();
    GamingSessionService session { clock };
};

// A fifth sample that was lost is no reading: it leaves no 0 ms point, and the count goes on.
TEST_F(GamingSession, KeepsEveryFifthSampleThatAnsweredOnTheTimeline)
{
    for (int i = 1; i <= 16; ++i) {
        if (i == 15)
            add(i + 0.7, std::nullopt, 0.0, 10.0);
        else
            add(i + 0.7, 20.0 + i, 1.5, i == 10 ? 5.0 : 0.0);
    }
    EXPECT_EQ(session.liveTimeline(), (QList<SessionPingSnapshot> { { 5, 25.0, 1.5, 0.0 }, { 10, 30.0, 1.5, 5.0 } }));
    const auto report = session.endSession();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->pingTimeline.size(), 2);
    EXPECT_EQ(report->latencySpikeCount, 0);
}

TEST_F(GamingSession, GradesTheSessionFromItsSamples)
{
    for (double ms : { 20.0, 22.0, 24.0, 26.0, 100.0 })
        add(1, ms, 2.0);
    clock.advanceSeconds(90);
    const auto report = session.endSession();
    ASSERT_TRUE(report);
    EXPECT_DOUBLE_EQ(report->avgLatencyMs, 38.4);
    EXPECT_EQ(report->minLatencyMs, 20.0);
    EXPECT_EQ(report->maxLatencyMs, 100.0);
    EXPECT_EQ(report->p95LatencyMs, 100.0); // index ⌊5 × 0.95⌋ = 4
    EXPECT_EQ(report->avgJitterMs, 2.0);
    EXPECT_EQ(report->latencySpikeCount, 1); // 100 > 76.8
    EXPECT_EQ(report->totalPacketLossPercent, 0.0);
    EXPECT_EQ(report->packetLossEvents, 0);
    EXPECT_EQ(report->connectionGrade, QStringLiteral("B"));
    EXPECT_EQ(report->gameId, QStringLiteral("dota2"));
    EXPECT_EQ(report->gameName, QStringLiteral("Dota 2"));
    EXPECT_EQ(report->profileUsed, QStringLiteral("gaming"));
    EXPECT_EQ(report->startedAt, start);
    EXPECT_EQ(report->endedAt, start.addSeconds(90));
    EXPECT_EQ(report->pingTimeline.size(), 1);
    EXPECT_FALSE(session.isActive());
    // The session is over: a late sample is not added and a second end gives nothing.
    add(2, 10.0);
    EXPECT_EQ(session.endSession(), std::nullopt);
}

TEST_F(GamingSession, CountsRunsOfLostSamplesAsLossEvents)
{
    add(1, 20.0);
    add(2, std::nullopt);
    add(3, std::nullopt);
    add(4, 30.0);
    add(5, std::nullopt);
    const auto report = session.endSession();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->packetLossEvents, 2);
    EXPECT_DOUBLE_EQ(report->totalPacketLossPercent, 60.0);
    EXPECT_EQ(report->avgLatencyMs, 25.0);
    EXPECT_EQ(report->connectionGrade, QStringLiteral("F"));
}

TEST_F(GamingSession, GivesAnAllLostReportAndNoneWithoutSamples)
{
    add(1, std::nullopt);
    add(2, std::nullopt);
    const auto lost = session.endSession();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->avgLatencyMs, 0.0);
    EXPECT_EQ(lost->p95LatencyMs, 0.0);
    EXPECT_EQ(lost->totalPacketLossPercent, 100.0);
    EXPECT_EQ(lost->packetLossEvents, 1);
    EXPECT_EQ(lost->connectionGrade, QStringLiteral("F"));

    // A new session starts empty; without a sample it makes no report.
    session.startSession(QStringLiteral("valorant"), QStringLiteral("VALORANT"), 0, QStringLiteral("gaming"));
    EXPECT_TRUE(session.liveTimeline().isEmpty());
    EXPECT_EQ(session.endSession(), std::nullopt);
}

TEST_F(GamingSession, TakesTheNinetyFifthPercentileByIndex)
{
    // 20 samples 1..20 ms: index ⌊20 × 0.95⌋ = 19, the largest.
    for (int i = 1; i <= 20; ++i)
        add(i, double(i));
    EXPECT_EQ(session.endSession()->p95LatencyMs, 20.0);
    session.startSession(QStringLiteral("dota2"), QStringLiteral("Dota 2"), 0, QStringLiteral("gaming"));
    // 40 samples: index 38, the second largest.
    for (int i = 1; i <= 40; ++i)
        add(i, double(i));
    EXPECT_EQ(session.endSession()->p95LatencyMs, 39.0);
}

} // namespace
} // namespace lagwarden
