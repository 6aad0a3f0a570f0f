#include <gtest/gtest.h>

#include "models/home/connection_test_config.h"
#include "services/home/connection_test_byte_counter.h"
#include "services/home/connection_test_transfer_pool.h"

namespace lagwarden {
namespace {

// A counter whose clock the test moves by hand (microseconds).
struct ManualCounter {
    qint64 now = 0;
    ByteCounter counter;
    ManualCounter(std::optional<qint64> cap, qint64 cut, qint64 warmup)
        : counter(cap, cut, warmup, [this] { return now; })
    {
    }
};

TEST(ByteCounter, LeavesTheWarmupOutOfTheRate)
{
    // 10 s phase, 1.5 s warm-up: 1 MB before the cut does not count towards the rate.
    ManualCounter manual(std::nullopt, 1'500'000, 1'500'000);
    manual.now = 1'000'000;
    manual.counter.add(1'000'000);
    manual.now = 2'500'000;
    manual.counter.add(500'000);
    manual.now = 3'500'000;
    manual.counter.add(500'000);
    EXPECT_EQ(manual.counter.bytesReceived, 2'000'000);
    EXPECT_DOUBLE_EQ(manual.counter.measuredBytes, 1'000'000.0);
    // 1 MB after the cut over the 2 s from the cut to the last byte: 4 Mbit/s.
    EXPECT_DOUBLE_EQ(manual.counter.measuredMbps(), 4.0);
    ASSERT_TRUE(manual.counter.warmupMark.has_value());
    EXPECT_EQ(*manual.counter.warmupMark, 2'500'000);
    EXPECT_EQ(manual.counter.bytesAtWarmup, 1'500'000);
}

TEST(ByteCounter, CountsOnlyTheShareOfAnUploadChunkAfterTheCut)
{
    ManualCounter manual(std::nullopt, 1'000'000, 1'000'000);
    // A 1 MB chunk that took 2 s and ended at 2.5 s began at 0.5 s: three quarters lie after the cut.
    manual.now = 2'500'000;
    manual.counter.addSpan(1'000'000, 2'000'000);
    EXPECT_DOUBLE_EQ(manual.counter.measuredBytes, 750'000.0);
    // A chunk that ended before the cut counts nothing; one of no measurable span counts whole.
    ManualCounter early(std::nullopt, 1'000'000, 1'000'000);
    early.now = 900'000;
    early.counter.addSpan(1'000, 500'000);
    EXPECT_DOUBLE_EQ(early.counter.measuredBytes, 0.0);
    early.now = 1'200'000;
    early.counter.addSpan(1'000, 0);
    EXPECT_DOUBLE_EQ(early.counter.measuredBytes, 1'000.0);
    EXPECT_EQ(early.counter.bytesReceived, 2'000);
}

TEST(ByteCounter, ShortDataAfterTheCutFallsBackToAllBytes)
{
    ManualCounter manual(std::nullopt, 1'000'000, 1'000'000);
    manual.now = 1'200'000; // only 0.2 s after the cut
    manual.counter.add(600'000);
    EXPECT_DOUBLE_EQ(manual.counter.measuredMbps(), 600'000 * 8.0 / 1'200'000);
    ManualCounter empty(std::nullopt, 1'000'000, 1'000'000);
    EXPECT_DOUBLE_EQ(empty.counter.measuredMbps(), 0.0);
    EXPECT_DOUBLE_EQ(empty.counter.wholeWindowMbps(), 0.0);
}

TEST(ByteCounter, ReportsItsCapOnce)
{
    ManualCounter manual(1'000, 0, 0);
    int reached = 0;
    manual.counter.onCapReached = [&reached] { ++reached; };
    manual.now = 10;
    manual.counter.add(600);
    EXPECT_FALSE(manual.counter.capped);
    manual.counter.add(600);
    manual.counter.add(600);
    EXPECT_TRUE(manual.counter.capped);
    EXPECT_EQ(reached, 1);
}

TEST(ConnectionTestConfig, LightCheckDiffersOnlyInItsOwnFields)
{
    const ConnectionTestConfig light = ConnectionTestConfig::light();
    ConnectionTestConfig expected;
    expected.byteCapPerCounter = 157'286'400;
    expected.downloadDuration = std::chrono::seconds(6);
    expected.uploadDuration = std::chrono::seconds(6);
    expected.combinedDuration = std::chrono::seconds(4);
    expected.warmupDuration = std::chrono::milliseconds(300);
    expected.downloadStreams = 8;
    expected.uploadStreams = 8;
    EXPECT_EQ(light, expected);
    EXPECT_EQ(ConnectionTestConfig().combinedLength(), std::chrono::seconds(10));
}

TEST(NextUploadChunkBytes, FollowsTheRateBetweenItsBounds)
{
    struct Case {
        bool first;
        double rate;
        double remaining;
        qint64 warmup;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        { true, 0, 5.0, 524'288, 524'288 },
        { true, 0, 5.0, 9'000'000, 4'194'304 }, // a warm-up chunk larger than the payload
        { false, 2'000'000, 5.0, 524'288, 2'000'000 },
        { false, 2'000'000, 0.5, 524'288, 1'000'000 },
        { false, 2'000'000, 0.1, 524'288, std::nullopt },
        { false, 100'000, 5.0, 524'288, 262'144 },
        { false, 10'000'000, 5.0, 524'288, 4'194'304 },
        { false, 0, 5.0, 524'288, 4'194'304 },
        { true, 0, 0.0, 524'288, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.rate << " " << c.remaining);
        EXPECT_EQ(nextUploadChunkBytes(4'194'304, c.first, 262'144, c.warmup, c.rate, c.remaining, 1.0), c.expected);
    }
}

TEST(PhaseDiagnostics, ContactIsLostOnlyWhenEveryDeathIsAConnectionFailure)
{
    struct Case {
        const char *name;
        QStringList pool;
        QStringList direct;
        bool lost;
    };
    const QString socket = QStringLiteral("SocketException");
    const Case cases[] = {
        { "no death", {}, {}, false },
        { "connections only", { socket, socket }, { socket }, true },
        { "direct connections only", {}, { socket }, true },
        { "a refusal among them", { socket }, { QStringLiteral("HTTP 503") }, false },
        { "time-outs", {}, { QStringLiteral("TimeoutException") }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PhaseDiagnostics diagnostics;
        for (const QString &reason : c.pool)
            diagnostics.recordPoolDeath(reason);
        for (const QString &reason : c.direct)
            diagnostics.recordDirectDeath(reason);
        EXPECT_EQ(diagnostics.lostContact(), c.lost);
    }
}

TEST(PhaseDiagnostics, SummarisesDeathsInOrder)
{
    PhaseDiagnostics diagnostics;
    EXPECT_EQ(diagnostics.causes(), QString());
    for (int i = 0; i < 4; ++i) {
        diagnostics.recordPoolDeath(QStringLiteral("HTTP 503"));
        diagnostics.recordDirectDeath(QStringLiteral("HTTP 503"));
    }
    diagnostics.recordDirectDeath(QStringLiteral("SocketException"));
    EXPECT_EQ(diagnostics.causes(), QStringLiteral("pool: HTTP 503 ×4; direct: HTTP 503 ×4, SocketException"));

    ByteCounter counter(std::nullopt, 0, 0, [] { return qint64(0); });
    diagnostics.directStreamsStarted = 4;
    EXPECT_EQ(json::dump(diagnostics.toMap(counter)),
        QByteArray(R"({"transport":"direct","poolIsolates":0,"poolStreamsStarted":0,"directStreamsStarted":4,)"
                   R"("fellBackToDirect":false,"firstByteSeen":false,"bytesReceived":0,)"
                   R"("poolStreamDeaths":"HTTP 503 ×4","directStreamDeaths":"HTTP 503 ×4, SocketException"})"));
}

} // namespace
} // namespace lagwarden
