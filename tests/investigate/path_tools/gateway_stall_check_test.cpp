#include <map>

#include <gtest/gtest.h>

#include "scripted_tos_probe.h"
#include "services/investigate/gateway_stall_check.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTosProbe;

// `rounds` entries of `baseMs`, with `stallMs` in the stalled rounds.
QList<std::optional<double>> rtts(int rounds, double baseMs, std::set<int> stalled = {}, double stallMs = 150.0)
{
    QList<std::optional<double>> list;
    for (int round = 0; round < rounds; ++round)
        list.append(stalled.count(round) ? stallMs : baseMs);
    return list;
}

StallPoint router(int ttl, QString address, QList<std::optional<double>> list)
{
    return StallPoint { std::move(address), ttl, false, std::move(list) };
}

StallPoint target(QList<std::optional<double>> list)
{
    return StallPoint { QStringLiteral("1.1.1.1"), 64, true, std::move(list) };
}

TEST(StallClassification, BlamesTheFirstRouterThatSharesTheTargetsStalls)
{
    const std::set<int> three { 10, 30, 50 };
    const std::set<int> four { 10, 20, 30, 40 };
    struct Case {
        const char *name;
        QList<StallPoint> points;
        StallLocus locus;
        int rounds;
        int stalledRounds;
        std::optional<int> blamedTtl;
    };
    const Case cases[] = {
        { "the own router stalls with the target",
            { router(1, "192.168.1.1", rtts(60, 2, three)), target(rtts(60, 20, three)) }, StallLocus::ownRouter, 60, 3,
            1 },
        { "two stalls are no pattern",
            { router(1, "192.168.1.1", rtts(60, 2, { 10, 30 })), target(rtts(60, 20, { 10, 30 })) }, StallLocus::none,
            60, 2, std::nullopt },
        { "100 stalls in 7200 rounds are under 3 %",
            { target(rtts(7200, 20,
                [] {
                    std::set<int> s;
                    for (int i = 0; i < 100; ++i)
                        s.insert(i * 72);
                    return s;
                }())) },
            StallLocus::none, 7200, 100, std::nullopt },
        { "a customer-address gateway",
            { router(1, "192.168.1.1", rtts(60, 2)), router(2, "10.0.0.1", rtts(60, 5, three)),
                target(rtts(60, 20, three)) },
            StallLocus::ispGateway, 60, 3, 2 },
        { "a public router",
            { router(1, "192.168.1.1", rtts(60, 2)), router(2, "198.51.100.1", rtts(60, 5, three)),
                target(rtts(60, 20, three)) },
            StallLocus::provider, 60, 3, 2 },
        { "carrier NAT is the provider's",
            { router(1, "192.168.1.1", rtts(60, 2)), router(2, "100.64.0.1", rtts(60, 5, three)),
                target(rtts(60, 20, three)) },
            StallLocus::provider, 60, 3, 2 },
        { "shared by no router", { router(1, "192.168.1.1", rtts(60, 2)), target(rtts(60, 20, four)) },
            StallLocus::beyond, 60, 4, 64 },
        { "shared in one of four rounds only",
            { router(1, "192.168.1.1", rtts(60, 2, { 10 })), target(rtts(60, 20, four)) }, StallLocus::beyond, 60, 4,
            64 },
        { "no target", { router(1, "192.168.1.1", rtts(60, 2)) }, StallLocus::none, 0, 0, std::nullopt },
        { "a target that never answered", { target(QList<std::optional<double>>(60, std::nullopt)) }, StallLocus::none,
            60, 0, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GatewayStallResult result = classifyStall(c.points);
        EXPECT_EQ(result.locus, c.locus);
        EXPECT_EQ(result.rounds, c.rounds);
        EXPECT_EQ(result.stalledRounds, c.stalledRounds);
        EXPECT_EQ(result.blamedPoint ? std::optional<int>(result.blamedPoint->ttl) : std::nullopt, c.blamedTtl);
        EXPECT_TRUE(result.supported);
        EXPECT_EQ(result.points, c.points);
    }
}

TEST(StallClassification, MeasuresEachPointAgainstItsOwnMedian)
{
    StallPoint point = router(1, "192.168.1.1", { 450.0, 450.0, 500.0, std::nullopt, 530.0, 400.0 });
    EXPECT_EQ(point.medianMs(), 450.0);
    // 500 is not 80 above 450; 530 is. A lost reply is never a stall.
    EXPECT_EQ(point.stalledRounds(), (std::set<int> { 4 }));
    EXPECT_EQ(point.worstMs(), 530.0);
    const StallPoint silent = router(2, "10.0.0.1", { std::nullopt, std::nullopt });
    EXPECT_FALSE(silent.medianMs());
    EXPECT_TRUE(silent.stalledRounds().empty());
    EXPECT_FALSE(silent.worstMs());
    EXPECT_EQ(router(1, "a", { 1.0, 3.0, 2.0, 10.0 }).medianMs(), 2.5);
}

TEST(StallClassification, SummarisesTheBlamedPoint)
{
    const std::set<int> four { 10, 20, 30, 40 };
    const GatewayStallResult beyond
        = classifyStall({ router(1, "192.168.1.1", rtts(60, 2)), target(rtts(60, 20, four, 150.4)) });
    EXPECT_EQ(beyond.summary(), (SessionStallSummary { StallLocus::beyond, 60, 4, 150 }));
    EXPECT_EQ(json::dump(beyond.toTelemetry()),
        R"({"locus":"beyond","rounds":60,"stalledRounds":4,"points":2,"worstMs":150})");
    const GatewayStallResult none = classifyStall({ target(rtts(60, 20)) });
    EXPECT_EQ(none.summary(), (SessionStallSummary { StallLocus::none, 60, 0, std::nullopt }));
    EXPECT_EQ(json::dump(GatewayStallResult::unsupported().toTelemetry()),
        R"({"locus":"none","rounds":0,"stalledRounds":0,"points":0,"worstMs":null})");
}

GatewayStallSettings quick(int rounds, std::chrono::milliseconds interval = 1ms)
{
    GatewayStallSettings settings;
    settings.rounds = rounds;
    settings.interval = interval;
    return settings;
}

// Router 1 answers its own echo, router 2 does not, TTL 3 reaches the target.
std::shared_ptr<ScriptedTosProbe> shortPath()
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = [](const ScriptedTosProbe::Call &call) {
        if (call.target == "192.168.1.1")
            return test::echoed("192.168.1.1", 1.0);
        if (call.target == "1.1.1.1" && call.ttl == 1)
            return test::exceeded("192.168.1.1", 1.0);
        if (call.target == "1.1.1.1" && call.ttl == 2)
            return test::exceeded("100.64.0.1", 4.0);
        if (call.target == "1.1.1.1")
            return test::echoed("1.1.1.1", 12.0);
        return HopReply::timedOut();
    };
    return probe;
}

TEST(GatewayStallCheckRun, ProbesTheLeadingRoutersAndTheTargetEveryRound)
{
    auto probe = shortPath();
    GatewayStallCheck check(probe, quick(5));
    std::vector<std::pair<int, int>> progress;
    const GatewayStallResult result
        = test::waitFor(check.run([&](int done, int total) { progress.emplace_back(done, total); }));
    EXPECT_TRUE(result.supported);
    EXPECT_EQ(result.locus, StallLocus::none);
    EXPECT_EQ(result.rounds, 5);
    ASSERT_EQ(result.points.size(), 3);
    EXPECT_EQ(result.points[0], (StallPoint { "192.168.1.1", 1, false, QList<std::optional<double>>(5, 1.0) }));
    EXPECT_EQ(result.points[1], (StallPoint { "100.64.0.1", 2, false, QList<std::optional<double>>(5, 4.0) }));
    EXPECT_EQ(result.points[2], (StallPoint { "1.1.1.1", 64, true, QList<std::optional<double>>(5, 12.0) }));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>> { { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 }, { 5, 5 } }));
    // Router 1 by its own echo, router 2 by a probe towards the target with its TTL.
    int echoesToRouter1 = 0;
    int ttl2Probes = 0;
    for (const auto &call : probe->calls) {
        echoesToRouter1 += call.target == "192.168.1.1" && call.ttl == 64;
        ttl2Probes += call.target == "1.1.1.1" && call.ttl == 2;
    }
    EXPECT_EQ(echoesToRouter1, 1 + 5);
    EXPECT_EQ(ttl2Probes, 1 + 5);
}

TEST(GatewayStallCheckRun, EndsWithTheRoundsDoneWhenCancelled)
{
    GatewayStallCheck check(shortPath(), quick(7200, 5ms));
    // A cancel before the run does not reach it.
    check.cancel();
    const GatewayStallResult result = test::waitFor(check.run([&](int done, int) {
        if (done == 20)
            check.cancel();
    }));
    EXPECT_TRUE(result.supported);
    EXPECT_EQ(result.rounds, 20);
    for (const StallPoint &point : result.points)
        EXPECT_EQ(point.rttsMs.size(), 20);

    // Cancelled during the wait between rounds: it ends at once, not after the interval.
    GatewayStallCheck waiting(shortPath(), quick(3, std::chrono::hours(1)));
    QTimer::singleShot(50ms, [&] { waiting.cancel(); });
    EXPECT_EQ(test::waitFor(waiting.run(), 30s).rounds, 1);
}

TEST(GatewayStallCheckRun, IsUnsupportedWithoutAWorkingProbe)
{
    auto closed = std::make_shared<ScriptedTosProbe>();
    closed->isAvailable = false;
    GatewayStallCheck check(closed, quick(3));
    EXPECT_EQ(test::waitFor(check.run()), GatewayStallResult::unsupported());
    EXPECT_TRUE(closed->calls.empty());
    GatewayStallCheck none(nullptr, quick(3));
    EXPECT_EQ(test::waitFor(none.run()), GatewayStallResult::unsupported());
}

TEST(GatewayStallCheckRun, KeepsOnlyTheRoutersThatAnsweredWithAnAddress)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = [](const ScriptedTosProbe::Call &call) {
        if (call.ttl == 1)
            return HopReply::timedOut(); // a silent first router
        if (call.ttl == 2)
            return test::exceeded("10.0.0.1", 3.0);
        return test::echoed("1.1.1.1", 12.0); // the target at TTL 3 ends the discovery
    };
    GatewayStallCheck check(probe, quick(2));
    const GatewayStallResult result = test::waitFor(check.run());
    ASSERT_EQ(result.points.size(), 2);
    EXPECT_EQ(result.points[0].ttl, 2);
    EXPECT_TRUE(result.points[1].isTarget);
}

TEST(GatewayStallCheckRun, CountsOnlyTheReplyOfTheKindAndSenderItAskedFor)
{
    // The short path, where in round 1 the first router answers for everything behind it (an outage
    // after it), and in round 2 each point gets a reply of another kind, or from another sender.
    auto probe = std::make_shared<ScriptedTosProbe>();
    int round = 0; // the discovery and round 0 answer as they should
    probe->answer = [&](const ScriptedTosProbe::Call &call) {
        if (round == 1 && call.target != "192.168.1.1")
            return test::unreachableFrom("192.168.1.1", 900.0);
        if (round == 2) {
            if (call.target == "192.168.1.1")
                return test::exceeded("192.168.1.1", 900.0); // not the echo asked for
            if (call.ttl == 2)
                return test::exceeded("192.168.1.1", 900.0); // another hop's answer
            return test::echoed("100.64.0.1", 900.0); // not the target
        }
        if (call.target == "192.168.1.1")
            return test::echoed("192.168.1.1", 1.0);
        if (call.target != "1.1.1.1")
            return test::echoed("1.1.1.1", 1.0); // router 2's own echo, answered by someone else
        if (call.ttl == 1)
            return test::exceeded("192.168.1.1", 1.0);
        if (call.ttl == 2)
            return test::exceeded("100.64.0.1", 4.0);
        return test::echoed("1.1.1.1", 12.0);
    };
    GatewayStallCheck check(probe, quick(4));
    const GatewayStallResult result = test::waitFor(check.run([&](int done, int) { round = done; }));
    ASSERT_EQ(result.points.size(), 3);
    using Rtts = QList<std::optional<double>>;
    EXPECT_EQ(result.points[0].rttsMs, (Rtts { 1.0, 1.0, std::nullopt, 1.0 }));
    EXPECT_EQ(result.points[1].rttsMs, (Rtts { 4.0, std::nullopt, std::nullopt, 4.0 }));
    EXPECT_EQ(result.points[2].rttsMs, (Rtts { 12.0, std::nullopt, std::nullopt, 12.0 }));
    // Router 2's own echo was answered from another address: it is timed by its TTL, as it answers.
    int ttl2Probes = 0;
    for (const auto &call : probe->calls)
        ttl2Probes += call.target == "1.1.1.1" && call.ttl == 2;
    EXPECT_EQ(ttl2Probes, 1 + 4);
}

TEST(GatewayStallCheckRun, AsksAnUnansweredTtlAgainBeforeTheRunAndKeepsWhatAnswered)
{
    struct Case {
        const char *name;
        int lostTries; // of TTL 2's discovery probes, from the first
        bool found;
    };
    const Case cases[]
        = { { "one lost answer", 1, true }, { "two lost answers", 2, true }, { "silent on every try", 3, false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<ScriptedTosProbe>();
        std::map<int, int> tries;
        probe->answer = [&](const ScriptedTosProbe::Call &call) {
            if (call.target != "1.1.1.1")
                return HopReply::timedOut(); // no router answers its own echo
            const int tried = ++tries[call.ttl];
            if (call.ttl == 1)
                return tried == 1 ? test::exceeded("192.168.1.1", 1.0) : HopReply::timedOut();
            if (call.ttl == 2 && tried <= c.lostTries)
                return HopReply::timedOut();
            if (call.ttl == 2)
                return test::exceeded("10.0.0.1", 3.0);
            return test::echoed("1.1.1.1", 12.0);
        };
        GatewayStallCheck check(probe, quick(1));
        const GatewayStallResult result = test::waitFor(check.run());
        QList<int> ttls;
        for (const StallPoint &point : result.points)
            ttls.append(point.ttl);
        // Router 1 answered the first try and is kept, although it is silent in the round.
        EXPECT_EQ(ttls, c.found ? (QList<int> { 1, 2, 64 }) : (QList<int> { 1, 64 }));
        // The target's TTL and router 1's are asked once; only TTL 2 again, at most three times in all.
        EXPECT_EQ(tries[3], 1);
        EXPECT_EQ(tries[1], 1 + 1);
        EXPECT_EQ(tries[2], std::min(c.lostTries + 1, 3) + (c.found ? 1 : 0));
    }
}

} // namespace
} // namespace lagwarden
