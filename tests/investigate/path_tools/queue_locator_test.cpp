#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "models/investigate/queue_rise.h"
#include "scripted_tos_probe.h"
#include "services/investigate/queue_locator/queue_locator.h"
#include "support/fake_clock.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTosProbe;

// A hop with `idle` round trips of 10 ms and `loaded` ones of 10 + rise ms in both directions (none: no
// samples there).
QueueHop hop(int ttl, QString address, std::optional<double> downloadRise, bool isTarget = false,
    std::optional<int> dscp = std::nullopt, int idleAnswers = 3)
{
    QueueHop made { ttl, std::move(address), isTarget, false, dscp, {}, {}, {} };
    for (int i = 0; i < idleAnswers; ++i)
        made.idleRttsMs.append(10.0);
    if (downloadRise) {
        made.downloadRttsMs = { 10.0 + *downloadRise, 10.0 + *downloadRise, 10.0 + *downloadRise };
        made.uploadRttsMs = made.downloadRttsMs;
    }
    return made;
}

// A finding with the fields a case names; the rest stay unset.
QueueFinding finding(QueueLoadDirection direction, QueueLocus locus, std::optional<double> endRiseMs = std::nullopt,
    std::optional<int> lastFlatTtl = std::nullopt, std::optional<int> firstRiseTtl = std::nullopt)
{
    return QueueFinding { direction, locus, endRiseMs, lastFlatTtl, firstRiseTtl };
}

TEST(QueueAnalysis, PlacesTheQueueAfterTheLastFlatRouter)
{
    struct Case {
        const char *name;
        QList<QueueHop> hops;
        QueueFinding expected;
    };
    const auto download = QueueLoadDirection::download;
    const Case cases[] = {
        { "access link: a home router flat, a public one rising",
            { hop(1, "192.168.1.1", 2), hop(2, "10.0.0.1", 3), hop(3, "198.51.100.1", 40),
                hop(4, "203.0.113.10", 42, true) },
            { download, QueueLocus::accessLink, 42.0, 2, 3 } },
        { "already there at the first router", { hop(1, "192.168.1.1", 30), hop(2, "203.0.113.10", 32, true) },
            { download, QueueLocus::local, 32.0, std::nullopt, 1 } },
        { "a rise below 15 ms is no queue", { hop(1, "192.168.1.1", 1), hop(2, "203.0.113.10", 14.9, true) },
            { download, QueueLocus::none, (10.0 + 14.9) - 10.0, std::nullopt, std::nullopt } },
        { "exactly 15 ms is searched", { hop(1, "192.168.1.1", 1), hop(2, "203.0.113.10", 15, true) },
            { download, QueueLocus::accessLink, 15.0, 1, 2 } },
        { "inside the home network",
            { hop(1, "192.168.1.1", 1), hop(2, "10.0.0.1", 30), hop(3, "203.0.113.10", 31, true) },
            { download, QueueLocus::homeNetwork, 31.0, 1, 2 } },
        { "past a public router that stayed flat",
            { hop(1, "192.168.1.1", 1), hop(2, "198.51.100.1", 1), hop(3, "198.51.100.9", 50),
                hop(4, "203.0.113.10", 50, true) },
            { download, QueueLocus::provider, 50.0, 2, 3 } },
        { "a carrier-NAT router that stayed flat is the provider's",
            { hop(1, "100.64.0.1", 1), hop(2, "203.0.113.10", 40, true) },
            { download, QueueLocus::provider, 40.0, 1, 2 } },
        { "the first router is the public target: unplaced", { hop(1, "203.0.113.10", 40, true) },
            { download, QueueLocus::unknown, 40.0, std::nullopt, 1 } },
        { "no hop with three idle answers", { hop(1, "192.168.1.1", 30, false, std::nullopt, 2) },
            { download, QueueLocus::unknown, std::nullopt, std::nullopt, std::nullopt } },
        { "without a target the last measured hop is the end",
            { hop(1, "192.168.1.1", 1), hop(2, "198.51.100.1", 30), hop(3, "198.51.100.9", std::nullopt) },
            { download, QueueLocus::accessLink, 30.0, 1, 2 } },
        { "a marked reply stays out while two clean hops remain",
            { hop(1, "192.168.1.1", 1), hop(2, "198.51.100.1", 1, false, 48), hop(3, "203.0.113.10", 40, true) },
            { download, QueueLocus::accessLink, 40.0, 1, 3 } },
        // It never counts as flat, but its rise places the queue: the rise it shows is real.
        { "a marked reply that rises is where the rise begins",
            { hop(1, "192.168.1.1", 1), hop(2, "198.51.100.1", 17.5, false, 48), hop(3, "198.51.100.9", 18),
                hop(4, "203.0.113.10", 18, true) },
            { download, QueueLocus::accessLink, 18.0, 1, 2 } },
        { "a marked reply that stays flat is not the last flat hop",
            { hop(1, "192.168.1.1", 1), hop(2, "198.51.100.1", 1, false, 48), hop(3, "198.51.100.9", 30),
                hop(4, "203.0.113.10", 30, true) },
            { download, QueueLocus::accessLink, 30.0, 1, 3 } },
        // The target never answered: flat routers say nothing of the path behind them.
        { "without the end's answers a small rise is no verdict",
            { hop(1, "192.168.1.1", 1), hop(2, "198.51.100.1", 2), hop(3, "203.0.113.10", std::nullopt, true) },
            { download, QueueLocus::unknown, 2.0, std::nullopt, std::nullopt } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyzeQueue(c.hops, download), c.expected);
    }
}

// Linux routers answer with type-of-service 0xc0 (DSCP 48). With every reply marked, too few clean hops
// remain, and all measured hops count: the queue is still placed.
TEST(QueueAnalysis, PlacesTheQueueWhenEveryRouterMarksItsReplies)
{
    const QList<QueueHop> hops { hop(1, "192.0.2.1", 1, false, 48), hop(2, "198.51.100.2", 1, false, 48),
        hop(3, "198.51.100.10", 45, false, 48), hop(4, "203.0.113.10", 46, true, 0) };
    EXPECT_EQ(analyzeQueue(hops, QueueLoadDirection::upload),
        (finding(QueueLoadDirection::upload, QueueLocus::provider, 46.0, 2, 3)));
}

// The one rule of which hops rose with the queue, which both the finding and the panel's marks follow.
TEST(QueueAnalysis, AHopRisesWithHalfTheEndsRiseOnceTheEndQueued)
{
    struct Case {
        const char *name;
        std::optional<double> hop;
        std::optional<double> end;
        bool rises;
    };
    const std::vector<Case> cases {
        { "the end rose, the hop by half", 20.0, 40.0, true },
        { "the hop just short of half", 19.99, 40.0, false },
        { "the end at the floor, the hop at half", 7.5, 15.0, true },
        { "the end just under the floor", 14.99, 14.99, false },
        { "the end itself", 40.0, 40.0, true },
        { "a hop above the end", 60.0, 40.0, true },
        { "a hop that fell", -5.0, 40.0, false },
        { "a hop without enough answers", std::nullopt, 40.0, false },
        { "no end rise", 20.0, std::nullopt, false },
        { "neither", std::nullopt, std::nullopt, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(hopRisesWithQueue(c.hop, c.end), c.rises) << c.name;
}

// The finding's flat and rising hops are those the rule says, at its edges too.
TEST(QueueAnalysis, PlacesTheRiseWhereTheRuleSaysAtItsEdges)
{
    // Half of the end's 30 ms is 15: hop 2 at 14.9 stays flat, hop 3 at exactly 15 rises.
    const QueueFinding placed = analyzeQueue(
        { hop(1, QStringLiteral("192.168.1.1"), 0.0), hop(2, QStringLiteral("203.0.113.1"), 14.9),
            hop(3, QStringLiteral("203.0.113.2"), 15.0), hop(4, QStringLiteral("198.51.100.7"), 30.0, true) },
        QueueLoadDirection::download);
    EXPECT_EQ(placed.lastFlatTtl, 2);
    EXPECT_EQ(placed.firstRiseTtl, 3);
    // Just under the floor at the end, nothing rose, whatever the routers did.
    const QueueFinding none = analyzeQueue(
        { hop(1, QStringLiteral("192.168.1.1"), 14.0), hop(2, QStringLiteral("198.51.100.7"), 14.9, true) },
        QueueLoadDirection::download);
    EXPECT_EQ(none.locus, QueueLocus::none);
    EXPECT_EQ(none.firstRiseTtl, std::nullopt);
}

TEST(QueueLocatorResultTest, HeadlinesAPlacedFindingThenTheLargerRise)
{
    struct Case {
        QueueFinding download;
        QueueFinding upload;
        QueueLoadDirection worst;
    };
    const auto d = QueueLoadDirection::download;
    const auto u = QueueLoadDirection::upload;
    const Case cases[] = {
        { finding(d, QueueLocus::none, 10.0), finding(u, QueueLocus::provider, 18.0), u },
        { finding(d, QueueLocus::accessLink, 30.0), finding(u, QueueLocus::provider, 30.0), d },
        { finding(d, QueueLocus::accessLink, 20.0), finding(u, QueueLocus::provider, 30.0), u },
        { finding(d, QueueLocus::local, 20.0), finding(u, QueueLocus::unknown, 90.0), d },
        { finding(d, QueueLocus::unknown), finding(u, QueueLocus::none, 3.0), u },
    };
    for (const Case &c : cases) {
        const QueueLocatorResult result { "203.0.113.10", {}, { c.download, c.upload }, true, {}, {} };
        ASSERT_TRUE(result.worst());
        EXPECT_EQ(result.worst()->direction, c.worst);
    }
    EXPECT_FALSE((QueueLocatorResult { "203.0.113.10", {}, {}, true, {}, {} }.worst()));
}

TEST(QueueLocatorResultTest, TellsTheAssistantWhereTheQueueIs)
{
    QueueLocatorResult result { "203.0.113.10",
        { hop(1, "192.168.1.1", 2), hop(2, "10.0.0.1", 3), hop(3, "198.51.100.1", 40),
            hop(4, "203.0.113.10", 42, true) },
        {}, true, {}, {} };
    result.findings = { analyzeQueue(result.hops, QueueLoadDirection::download),
        finding(QueueLoadDirection::upload, QueueLocus::none, 4.4) };
    const QStringList lines = queueAiEvidenceLines(result);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
        "Queue locator (each router on the path timed idle, then under a download and under an upload; only replies "
        "that travelled as ordinary traffic count as a hop staying flat): while downloading, latency rose 42 ms; hop 2 "
        "(inside the home network) stayed flat and hop 3 (public) rose, so the queue is on the access link between "
        "the home router and the provider, the one router queue management (SQM) controls; while uploading, latency "
        "to the end of the path rose only 4 ms, so no queue was found.");

    // Too few answers everywhere: both unplaced, with no rise to quote.
    result.findings = { finding(QueueLoadDirection::download, QueueLocus::unknown),
        finding(QueueLoadDirection::upload, QueueLocus::unknown) };
    EXPECT_TRUE(queueAiEvidenceLines(result)[0].contains(
        "while downloading, latency rose  but too few routers answered to place the queue; while uploading, latency "
        "rose  but too few routers answered to place the queue."));

    result.supported = false;
    EXPECT_TRUE(queueAiEvidenceLines(result).isEmpty());
    EXPECT_TRUE(queueAiEvidenceLines(std::nullopt).isEmpty());
    result.supported = true;
    result.findings.clear();
    EXPECT_TRUE(queueAiEvidenceLines(result).isEmpty());
}

TEST(QueueLocatorResultTest, WritesItsJsonAndTelemetryInOrder)
{
    QueueHop first = hop(1, "192.168.1.1", 2);
    first.viaEcho = true;
    first.replyDscp = 0;
    first.uploadRttsMs = { 11.0, 13.0 };
    const QueueLocatorResult result { "203.0.113.10", { first, hop(2, "203.0.113.10", 40, true) },
        { finding(QueueLoadDirection::download, QueueLocus::accessLink, 40.4, 1, 2),
            finding(QueueLoadDirection::upload, QueueLocus::unknown) },
        true, std::nullopt, Instant::fromMilliseconds(1) };
    EXPECT_EQ(json::dump(result.toJson()),
        R"({"target":"203.0.113.10","supported":true,"error":null,"findings":[{"direction":"download","locus":"accessLink",)"
        R"("endRiseMs":40.4,"lastFlatTtl":1,"firstRiseTtl":2},{"direction":"upload","locus":"unknown","endRiseMs":null,)"
        R"("lastFlatTtl":null,"firstRiseTtl":null}],"hops":[{"ttl":1,"address":"192.168.1.1","isTarget":false,)"
        R"("viaEcho":true,"replyDscp":0,"idleMs":10.0,"downloadMs":12.0,"uploadMs":12.0,"answers":[3,3,2]},)"
        R"({"ttl":2,"address":"203.0.113.10","isTarget":true,"viaEcho":false,"replyDscp":null,"idleMs":10.0,)"
        R"("downloadMs":50.0,"uploadMs":50.0,"answers":[3,3,3]}]})");
    EXPECT_EQ(json::dump(queueLocatorTelemetry(result)),
        R"({"supported":true,"hops":2,"hops_via_echo":1,"download_locus":"accessLink","download_rise_ms":40,)"
        R"("download_first_rise_ttl":2,"upload_locus":"unknown","upload_rise_ms":null,"upload_first_rise_ttl":null})");
}

QueueLocatorSettings quickSettings()
{
    QueueLocatorSettings settings;
    settings.idleRounds = 4;
    settings.loadedRounds = 4;
    settings.roundSpacing = 1ms;
    settings.loadWarmUp = 1ms;
    settings.phasePause = 1ms;
    return settings;
}

class QueueLocatorRun : public ::testing::Test {
protected:
    QueueLocatorResult run(std::shared_ptr<ScriptedTosProbe> probe, const QString &target = "203.0.113.10")
    {
        // Nothing listens there: the load's transfers fail and retry until stopped, which is all these
        // runs need of it.
        QueueLocator locator(probe, QStringLiteral("http://127.0.0.1:9"), clock, quickSettings());
        return test::waitFor(locator.run(target));
    }
    test::FakeClock clock;
};

// TTL n answered by route[n - 1] (none: silent); `targetTtl` gives the target's echo.
ScriptedTosProbe::Answer route(
    std::vector<std::optional<QString>> hops, std::optional<int> targetTtl = {}, std::optional<int> unreachableTtl = {})
{
    return [=](const ScriptedTosProbe::Call &call) {
        if (call.ttl == 64)
            return HopReply::timedOut();
        if (targetTtl && call.ttl >= *targetTtl)
            return test::echoed(call.target);
        if (unreachableTtl && call.ttl == *unreachableTtl)
            return test::unreachableFrom(*hops[std::size_t(call.ttl - 1)]);
        if (call.ttl > int(hops.size()) || !hops[std::size_t(call.ttl - 1)])
            return HopReply::timedOut();
        return test::exceeded(*hops[std::size_t(call.ttl - 1)]);
    };
}

std::vector<int> ttlsOf(const QueueLocatorResult &result)
{
    std::vector<int> ttls;
    for (const QueueHop &hop : result.hops)
        ttls.push_back(hop.ttl);
    return ttls;
}

TEST_F(QueueLocatorRun, EndsTheDiscoveryAfterFourSilentTtls)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = route({ "192.168.1.1", "10.0.0.1", "198.51.100.1", "198.51.100.9" });
    const QueueLocatorResult result = run(probe);
    EXPECT_EQ(ttlsOf(result), (std::vector<int> { 1, 2, 3, 4 }));
    int discoveryCallsPastFour = 0;
    for (const auto &call : probe->calls)
        discoveryCallsPastFour += call.ttl > 4 && call.ttl != 64;
    // TTLs 5 to 8, each tried twice for its time-out; nothing past 8.
    EXPECT_EQ(discoveryCallsPastFour, 8);
    ASSERT_EQ(result.findings.size(), 2);
    for (const QueueHop &hop : result.hops)
        EXPECT_EQ(hop.idleRttsMs.size(), 4) << hop.ttl;
    EXPECT_TRUE(result.at);
}

TEST_F(QueueLocatorRun, MarksTheTargetAndNeverEchoTestsIt)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = route({ "192.168.1.1", "10.0.0.1", "198.51.100.1", "198.51.100.9", "198.51.100.17" }, 6);
    const QueueLocatorResult result = run(probe);
    EXPECT_EQ(ttlsOf(result), (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
    EXPECT_TRUE(result.hops.back().isTarget);
    EXPECT_EQ(result.hops.back().address, "203.0.113.10");
    for (const auto &call : probe->calls)
        EXPECT_FALSE(call.ttl == 64 && call.target == "203.0.113.10");
    // Every other router was asked for its own echo twice.
    int echoTests = 0;
    for (const auto &call : probe->calls)
        echoTests += call.ttl == 64;
    EXPECT_EQ(echoTests, 10);
}

TEST_F(QueueLocatorRun, KeepsAnUnreachableRouterThatCollectsNoSamples)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = route({ "192.168.1.1", "10.0.0.1", "198.51.100.1" }, std::nullopt, 3);
    const QueueLocatorResult result = run(probe);
    ASSERT_EQ(ttlsOf(result), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(result.hops[2].idleRttsMs.size(), 0);
    EXPECT_FALSE(result.hops[2].riseMs(QueueLoadDirection::download));
}

TEST_F(QueueLocatorRun, SaysWhyItCouldNotMeasure)
{
    auto failing = std::make_shared<ScriptedTosProbe>();
    failing->answer = [](const ScriptedTosProbe::Call &) { return HopReply::failed("icmp socket refused"); };
    EXPECT_EQ(run(failing),
        (QueueLocatorResult { "203.0.113.10", {}, {}, false, QStringLiteral("icmp socket refused"), std::nullopt }));

    auto closed = std::make_shared<ScriptedTosProbe>();
    closed->isAvailable = false;
    EXPECT_EQ(run(closed), (QueueLocatorResult { "203.0.113.10", {}, {}, false, std::nullopt, std::nullopt }));
    EXPECT_TRUE(closed->calls.empty());

    auto silent = std::make_shared<ScriptedTosProbe>();
    const QueueLocatorResult nobody = run(silent);
    EXPECT_TRUE(nobody.supported);
    EXPECT_EQ(nobody.error, "no router answered");
    EXPECT_TRUE(nobody.findings.isEmpty());
    EXPECT_TRUE(nobody.at);

    QueueLocator withoutProbe(nullptr, QStringLiteral("http://127.0.0.1:9"), clock, quickSettings());
    EXPECT_FALSE(test::waitFor(withoutProbe.run("203.0.113.10")).supported);
}

// Each probed point answers its first call (discovery, echo test) at once, then 4 idle rounds of 10 ms and
// 4 rounds under each load with its rise added.
TEST_F(QueueLocatorRun, TimesEveryRouterIdleAndUnderEachLoad)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    auto counts = std::make_shared<std::map<std::pair<QString, int>, int>>();
    probe->answer = [counts](const ScriptedTosProbe::Call &call) {
        const int index = (*counts)[{ call.target, call.ttl }]++;
        const int phase = index == 0 ? -1 : (index - 1) / 4; // 0 idle, 1 download, 2 upload
        const auto rtt = [&](double downloadRise, double uploadRise) {
            return 10.0 + (phase == 1 ? downloadRise : phase == 2 ? uploadRise : 0.0);
        };
        if (call.target == "192.168.1.1")
            return test::echoed("192.168.1.1", rtt(1, 2), 0);
        if (call.ttl == 64)
            return HopReply::timedOut(); // the public router does not answer its own echo
        if (call.ttl == 1)
            return test::exceeded("192.168.1.1", rtt(1, 2), std::nullopt, 0xc0);
        if (call.ttl == 2)
            return test::exceeded("198.51.100.1", rtt(60, 3), std::nullopt, 0xc0);
        if (call.ttl == 3)
            return test::exceeded("198.51.100.66", 99.0); // a foreign reply: not counted
        return test::echoed("203.0.113.10", rtt(62, 4), 0);
    };
    // The third TTL names another router than the one the discovery saw there.
    probe->answer = [inner = probe->answer, seen = std::make_shared<bool>(false)](const ScriptedTosProbe::Call &call) {
        if (call.ttl == 3 && !*seen) {
            *seen = true;
            return test::exceeded("198.51.100.9");
        }
        return inner(call);
    };
    const QueueLocatorResult result = run(probe);
    ASSERT_EQ(ttlsOf(result), (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_TRUE(result.hops[0].viaEcho);
    EXPECT_FALSE(result.hops[1].viaEcho);
    EXPECT_EQ(result.hops[0].idleRttsMs, (QList<double> { 10, 10, 10, 10 }));
    EXPECT_EQ(result.hops[1].downloadRttsMs, (QList<double> { 70, 70, 70, 70 }));
    EXPECT_EQ(result.hops[1].replyDscp, 48);
    EXPECT_TRUE(result.hops[2].idleRttsMs.isEmpty());
    EXPECT_EQ(result.hops[3].uploadRttsMs, (QList<double> { 14, 14, 14, 14 }));
    ASSERT_EQ(result.findings.size(), 2);
    // The second router's replies travelled marked (0xc0): with two clean hops left it cannot count as
    // flat, but its rise is a rise, and the queue is placed where it shows.
    EXPECT_EQ(result.findings[0], (finding(QueueLoadDirection::download, QueueLocus::accessLink, 62.0, 1, 2)));
    EXPECT_EQ(result.findings[1], (finding(QueueLoadDirection::upload, QueueLocus::none, 4.0)));
}

} // namespace
} // namespace lagwarden
