#include <chrono>

#include <gtest/gtest.h>

#include "scripted_hop_probe.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/path_run_store.h"
#include "services/investigate/path_trace.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/icmp_probe.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono;
using test::FakeCommandResponse;
using test::spinUntil;

const QString r1 = QStringLiteral("192.0.2.1");
const QString r2 = QStringLiteral("198.51.100.2");
const QString r3 = QStringLiteral("198.51.100.10");
const QString r5 = QStringLiteral("198.51.100.66");
const QString target = QStringLiteral("203.0.113.10");

QString tracerouteOutput(const QList<std::optional<QString>> &hops)
{
    QString text = QStringLiteral("traceroute to %1 (%1), 15 hops max, 60 byte packets\n").arg(target);
    for (int i = 0; i < hops.size(); ++i)
        text += hops[i] ? QStringLiteral(" %1  %2  0.512 ms\n").arg(i + 1).arg(*hops[i])
                        : QStringLiteral(" %1  * * *\n").arg(i + 1);
    return text;
}

QStringList pingArguments(const QString &address)
{
    return { "-n", "-c", "1", "-W", "2", address };
}

class PathMonitorTest : public ::testing::Test {
protected:
    PathMonitorTest()
    {
        probe->route = { r1, r2, r3 };
        settings.roundInterval = milliseconds(5);
        settings.rediscoveryInterval = hours(1);
        settings.persistenceInterval = hours(1);
    }

    // Probes still in flight when a test ends hold their frames: let them end, so nothing is left over.
    void TearDown() override
    {
        EXPECT_TRUE(spinUntil([&] { return probe->inFlight == 0; }));
        test::drainBackgroundWork();
    }

    std::unique_ptr<PathMonitorService> make()
    {
        auto monitor = std::make_unique<PathMonitorService>(clock, runner, NetworkPlatformAdapters::forTarget(),
            std::make_unique<FilePathRunStore>(folders.directories(), clock), probe, protocols, PingPlatform::linux,
            settings);
        QObject::connect(monitor.get(), &PathMonitorService::runs, monitor.get(),
            [this, raw = monitor.get()](std::shared_ptr<const PathRun> run) {
                emitted.push_back(run);
                revisions.push_back(run->revision.count);
                if (raw->isDiscovering())
                    ++discoveries;
            });
        return monitor;
    }

    // Every hop series of the active run has at least `count` samples.
    static bool everyHopHas(const PathMonitorService &monitor, size_t count)
    {
        const auto run = monitor.activeRun();
        if (!run || run->hops.empty())
            return false;
        return std::all_of(run->hops.begin(), run->hops.end(),
            [count](const HopSeries &series) { return series.samples.size() >= count; });
    }

    std::vector<PathRun> stored()
    {
        FilePathRunStore store(folders.directories(), clock);
        return test::waitFor(store.load());
    }

    test::TempAppDirectories folders;
    test::FakeClock clock;
    std::shared_ptr<test::FakeCommandRunner> runner = std::make_shared<test::FakeCommandRunner>();
    std::shared_ptr<test::ScriptedHopProbe> probe = std::make_shared<test::ScriptedHopProbe>();
    std::shared_ptr<test::ScriptedProtocolProbe> protocols = std::make_shared<test::ScriptedProtocolProbe>();
    PathMonitorSettings settings;
    std::vector<std::shared_ptr<const PathRun>> emitted;
    std::vector<quint64> revisions; // of each run as it was announced
    int discoveries = 0;
};

TEST_F(PathMonitorTest, DiscoversTheRouteAndProbesEveryHopEachRound)
{
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto run = monitor->activeRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->id, QStringLiteral("path-%1").arg(clock.now().millisecondsSinceEpoch()));
    EXPECT_EQ(run->probeMethod, "scripted-icmp");
    EXPECT_FALSE(run->vantage);
    EXPECT_TRUE(run->connections.empty());
    // Three time-exceeded replies and the target's echo reply: four hops, each TTL probed once.
    ASSERT_EQ(run->hops.size(), 4u);
    EXPECT_EQ(run->hops[0].hop, (PathHop { 1, r1 }));
    EXPECT_EQ(run->hops[3].hop, (PathHop { 4, target }));
    ASSERT_GE(probe->calls.size(), 4u);
    EXPECT_EQ(std::vector(probe->calls.begin(), probe->calls.begin() + 4),
        (std::vector<test::ScriptedHopProbe::Call> { { target, 1 }, { target, 2 }, { target, 3 }, { target, 4 } }));
    ASSERT_EQ(run->protocols.size(), 3u);
    EXPECT_EQ(run->protocols[1].endpoint, "443/tcp");
    EXPECT_EQ(run->protocols[2].endpoint, "53/udp");
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_FALSE(monitor->isDiscovering());

    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 3); }));
    for (const HopSeries &series : run->hops)
        EXPECT_EQ(series.recent().median, test::ScriptedHopProbe::rttOf(series.hop.ttl));
    ASSERT_TRUE(spinUntil([&] { return run->protocols[2].samples.size() >= 3; }));
    EXPECT_EQ(run->protocols[0].samples.front().ms, test::ScriptedHopProbe::rttOf(4));
    EXPECT_EQ(run->protocols[1].samples.front().ms, 12.0);
    EXPECT_EQ(run->protocols[2].samples.front().ms, 14.0);

    // An hour later the samples of the first minutes are folded into a bucket at the next round.
    clock.advanceSeconds(3601);
    ASSERT_TRUE(spinUntil([&] { return !run->hops[0].buckets.empty(); }));
    EXPECT_EQ(run->hops[0].buckets[0].stats.median, test::ScriptedHopProbe::rttOf(1));

    test::waitFor(monitor->stop());
    EXPECT_FALSE(monitor->activeRun());
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_EQ(run->endedAt, clock.now());
    ASSERT_EQ(monitor->history().size(), 1u);
    EXPECT_EQ(monitor->history()[0], run);
    EXPECT_EQ(emitted.back(), run);
    // Each announcement counted one more change of the run, so a screen can tell a new round from a
    // notification that brings nothing new; the count is no part of what is saved.
    ASSERT_EQ(revisions.size(), emitted.size());
    for (size_t i = 0; i < revisions.size(); ++i)
        EXPECT_EQ(revisions[i], i + 1) << i;
    const auto saved = stored();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], *run);
    // Nothing changes the run once it has ended.
    const size_t samples = run->hops[0].samples.size();
    test::spinFor(milliseconds(30));
    EXPECT_EQ(run->hops[0].samples.size(), samples);
}

TEST_F(PathMonitorTest, ProbesASilentTtlTwiceAndWatchesTheTargetWhenNoHopAnswers)
{
    probe->route = { std::nullopt, r2 };
    {
        const auto monitor = make();
        test::waitFor(monitor->start(target));
        ASSERT_GE(probe->calls.size(), 4u);
        const int ttls[] = { 1, 1, 2, 3 };
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(probe->calls[i].ttl, ttls[i]);
        ASSERT_EQ(monitor->activeRun()->hops.size(), 3u);
        EXPECT_EQ(monitor->activeRun()->hops[0].hop, (PathHop { 1, std::nullopt }));
        test::waitFor(monitor->stop());
    }
    probe->calls.clear();
    probe->route = { std::nullopt, std::nullopt, std::nullopt };
    probe->targetAnswers = false;
    settings.sweepMaxTtl = 5;
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    ASSERT_GE(probe->calls.size(), 10u);
    const auto run = monitor->activeRun();
    ASSERT_EQ(run->hops.size(), 1u);
    EXPECT_EQ(run->hops[0].hop, (PathHop { 0, target }));
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 2); }));
    EXPECT_EQ(run->hops[0].recent().answered, 0);
}

// The route is traced while the target keeps silent: the TTLs after the last router stay silent up to the
// sweep's end. When the target answers again, every one of them reaches it; the path ends at the first.
TEST_F(PathMonitorTest, ARouteTracedPastASilentTargetEndsAtItOnceItAnswers)
{
    probe->targetAnswers = false;
    settings.sweepMaxTtl = 8;
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto run = monitor->activeRun();
    ASSERT_EQ(run->hops.size(), 8u);
    EXPECT_EQ(run->hops[3].hop, (PathHop { 4, std::nullopt }));
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 2); }));

    probe->targetAnswers = true;
    ASSERT_TRUE(spinUntil([&] {
        return run->hops[3].hop.address && run->hops.size() == 4 && everyHopHas(*monitor, 4);
    })) << run->hops.size()
        << " hops";
    EXPECT_EQ(run->hops[3].hop, (PathHop { 4, target }));
    EXPECT_EQ(run->hops[3].samples.back().ms, test::ScriptedHopProbe::rttOf(4));
    // Later rounds probe the four hops only, and they stay four.
    const size_t calls = probe->calls.size();
    ASSERT_TRUE(spinUntil([&] { return probe->calls.size() >= calls + 20; }));
    for (size_t i = calls; i < probe->calls.size(); ++i)
        EXPECT_FALSE(probe->calls[i].ttl > 4 && probe->calls[i].ttl < 64) << "TTL " << probe->calls[i].ttl;
    EXPECT_EQ(run->hops.size(), 4u);
    test::waitFor(monitor->stop());
}

TEST_F(PathMonitorTest, CountsAnUnreachableReplyOnlyForTheHopThatSentIt)
{
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto run = monitor->activeRun();
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 1); }));
    // The link behind the first router goes down: it says so for everything beyond it.
    probe->unreachableAfter = 1;
    const size_t before = run->hops[3].samples.size();
    ASSERT_TRUE(spinUntil([&] { return run->hops[3].samples.size() >= before + 3; }));
    EXPECT_TRUE(run->hops[0].samples.back().ms);
    for (size_t hop = 1; hop < 4; ++hop)
        EXPECT_FALSE(run->hops[hop].samples.back().ms) << "TTL " << run->hops[hop].hop.ttl;
    test::waitFor(monitor->stop());

    // A route that ends at a router that cannot deliver: that router's own answers count.
    probe->unreachableAfter = 2;
    test::waitFor(monitor->start(target));
    const auto cut = monitor->activeRun();
    ASSERT_EQ(cut->hops.size(), 3u);
    EXPECT_EQ(cut->hops[2].hop, (PathHop { 3, r2 }));
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 2); }));
    EXPECT_EQ(cut->hops[1].samples.back().ms, test::ScriptedHopProbe::rttOf(2));
    EXPECT_EQ(cut->hops[2].samples.back().ms, test::ScriptedHopProbe::rttOf(2));
}

TEST_F(PathMonitorTest, RecordsTheConnectionAndVantageItIsGiven)
{
    const auto monitor = make();
    const auto wifi = [] {
        return std::optional<PathConnection>(PathConnection { {}, QStringLiteral("wifi"), true, true, std::nullopt });
    };
    test::waitFor(monitor->start(target, wifi));
    ASSERT_EQ(monitor->activeRun()->connections.size(), 1u);
    EXPECT_EQ(monitor->activeRun()->connections[0].at, clock.now());
    EXPECT_EQ(monitor->activeRun()->vantage, "wifi");
    test::waitFor(monitor->start(target, wifi, QStringLiteral("wired")));
    EXPECT_EQ(monitor->activeRun()->vantage, "wired");
    const auto vpn = [] {
        return std::optional<PathConnection>(
            PathConnection { {}, QStringLiteral("vpn"), true, std::nullopt, std::nullopt });
    };
    test::waitFor(monitor->start(target, vpn));
    EXPECT_FALSE(monitor->activeRun()->vantage);
}

TEST_F(PathMonitorTest, StartingAgainEndsTheActiveRunFirst)
{
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto first = monitor->activeRun();
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 1); }));
    clock.advanceSeconds(5);
    emitted.clear();
    test::waitFor(monitor->start(QStringLiteral("203.0.113.20")));
    const auto second = monitor->activeRun();
    ASSERT_NE(first, second);
    ASSERT_FALSE(emitted.empty());
    // The ended run comes through first, already in the history and in the file.
    EXPECT_EQ(emitted.front(), first);
    EXPECT_EQ(first->endedAt, clock.now());
    ASSERT_EQ(monitor->history().size(), 1u);
    EXPECT_EQ(monitor->history()[0], first);
    EXPECT_EQ(second->target, "203.0.113.20");
}

TEST_F(PathMonitorTest, OnlyTheLastOfTwoQuickStartsOpensARun)
{
    const auto monitor = make();
    auto one = monitor->start(target);
    auto two = monitor->start(QStringLiteral("203.0.113.20"));
    test::waitFor(std::move(one));
    test::waitFor(std::move(two));
    ASSERT_TRUE(monitor->activeRun());
    EXPECT_EQ(monitor->activeRun()->target, "203.0.113.20");
    EXPECT_TRUE(monitor->history().empty());
    EXPECT_TRUE(monitor->isMonitoring());
}

TEST_F(PathMonitorTest, RefusesATargetACommandCouldReadAsAnOption)
{
    const auto monitor = make();
    for (const QString bad : { "-n", "--help", "203.0.113.10 -c 9", "", "a;b", "010.1.1.1" }) {
        SCOPED_TRACE(bad.toStdString());
        test::waitFor(monitor->start(bad));
        EXPECT_FALSE(monitor->activeRun());
        EXPECT_EQ(monitor->lastError(), PathMonitorService::unsafeTargetError);
    }
    test::waitFor(monitor->start(QStringLiteral(" example.com ")));
    ASSERT_TRUE(monitor->activeRun());
    EXPECT_EQ(monitor->activeRun()->target, "example.com");
    EXPECT_FALSE(monitor->lastError());
    // A name goes to the native probe, which refuses it at every TTL: no route, the pseudo-hop.
    EXPECT_EQ(monitor->activeRun()->hops.size(), 1u);
    // A refused target leaves the running run alone.
    const auto running = monitor->activeRun();
    test::waitFor(monitor->start(QStringLiteral("-x")));
    EXPECT_EQ(monitor->activeRun(), running);
}

TEST_F(PathMonitorTest, RediscoveryRelabelsHopsAndCountsRouteChanges)
{
    settings.rediscoveryInterval = milliseconds(20);
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto run = monitor->activeRun();
    const auto rediscovered = [&] {
        const int seen = discoveries;
        return spinUntil([&] { return discoveries >= seen + 2 && !monitor->isDiscovering(); });
    };
    ASSERT_TRUE(rediscovered());
    EXPECT_EQ(run->routeChanges, 0);

    // The same addresses in another order are no change of route.
    probe->route = { r2, r1, r3 };
    ASSERT_TRUE(rediscovered());
    EXPECT_EQ(run->routeChanges, 0);
    EXPECT_EQ(run->hops[0].hop.address, r2);

    // A new address at TTL 2 relabels its series and keeps its samples.
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 2); }));
    const size_t before = run->hops[1].samples.size();
    probe->route = { r2, r5, r3 };
    ASSERT_TRUE(rediscovered());
    EXPECT_EQ(run->routeChanges, 1);
    ASSERT_EQ(run->hops.size(), 4u);
    EXPECT_EQ(run->hops[1].hop, (PathHop { 2, r5 }));
    EXPECT_GE(run->hops[1].samples.size(), before);

    // A TTL gone silent keeps the address its series had.
    probe->route = { r2, std::nullopt, r3 };
    ASSERT_TRUE(rediscovered());
    EXPECT_EQ(run->hops[1].hop, (PathHop { 2, r5 }));
}

TEST_F(PathMonitorTest, FallbackTracesThePathAndPingsEachHop)
{
    probe->isAvailable = false;
    settings.rediscoveryInterval = milliseconds(20);
    // The second router changes once and changes back; the route is then stable.
    runner->scriptAnyArguments("traceroute",
        { FakeCommandResponse::exits(0, tracerouteOutput({ r1, r2, target })),
            FakeCommandResponse::exits(0, tracerouteOutput({ r1, r3, target })),
            FakeCommandResponse::exits(0, tracerouteOutput({ r1, r3, target })),
            FakeCommandResponse::exits(0, tracerouteOutput({ r1, r2, target })) });
    for (const QString &address : { r1, r2, r3, target })
        runner->script("ping", pingArguments(address),
            FakeCommandResponse::exits(0,
                QStringLiteral("64 bytes from %1: icmp_seq=1 ttl=64 time=%2 ms\n")
                    .arg(address)
                    .arg(address == target ? 9.5 : 2.25)));
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto run = monitor->activeRun();
    EXPECT_EQ(run->probeMethod, "fallback");
    EXPECT_FALSE(run->isNative());
    ASSERT_EQ(run->hops.size(), 3u);
    EXPECT_TRUE(probe->calls.empty());

    ASSERT_TRUE(spinUntil([&] { return runner->callsOf("traceroute").size() >= 6 && !monitor->isDiscovering(); }));
    // Each address keeps exactly one series at its TTL, and only the two real changes count.
    ASSERT_EQ(run->hops.size(), 4u);
    EXPECT_EQ(run->hops[1].hop, (PathHop { 2, r2 }));
    EXPECT_EQ(run->hops[2].hop, (PathHop { 2, r3 }));
    EXPECT_EQ(run->routeChanges, 2);
    ASSERT_TRUE(spinUntil([&] { return run->hops[0].samples.size() >= 2 && run->protocols[0].samples.size() >= 2; }));
    EXPECT_EQ(run->hops[0].samples.back().ms, 2.25);
    EXPECT_EQ(run->protocols[0].samples.back().ms, 9.5);
}

TEST_F(PathMonitorTest, FallbackWithoutARouteWatchesTheTargetWithTheSystemPing)
{
    probe->isAvailable = false;
    runner->scriptAnyArguments("traceroute", FakeCommandResponse::unavailable());
    runner->script("ping", pingArguments(target), FakeCommandResponse::exits(1, "1 packets transmitted, 0 received"));
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    const auto run = monitor->activeRun();
    ASSERT_EQ(run->hops.size(), 1u);
    EXPECT_EQ(run->hops[0].hop, (PathHop { 0, target }));
    ASSERT_TRUE(spinUntil([&] { return run->hops[0].samples.size() >= 2; }));
    EXPECT_FALSE(run->hops[0].samples.back().ms);
}

TEST_F(PathMonitorTest, RoundsNeverOverlap)
{
    probe->delay = milliseconds(40);
    const auto monitor = make();
    test::waitFor(monitor->start(target));
    probe->maxInFlight = 0;
    ASSERT_TRUE(spinUntil([&] { return everyHopHas(*monitor, 3); }));
    // One probe per hop and the end-to-end echo: a tick during a round was dropped, not queued beside it.
    EXPECT_EQ(probe->maxInFlight, int(monitor->activeRun()->hops.size()) + 1);
}

TEST_F(PathMonitorTest, KeepsMarksOnTheActiveRunOnly)
{
    const auto monitor = make();
    monitor->annotate(PathAnnotation { clock.now(), QStringLiteral("symptom"), std::nullopt });
    EXPECT_TRUE(emitted.empty());
    test::waitFor(monitor->start(target));
    emitted.clear();
    const PathAnnotation load { clock.now(), QStringLiteral("load"), clock.now().addSeconds(20) };
    monitor->annotate(load);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0]->annotations, std::vector<PathAnnotation> { load });
    test::waitFor(monitor->stop());
    EXPECT_EQ(stored().at(0).annotations, std::vector<PathAnnotation> { load });
}

TEST_F(PathMonitorTest, SavesTheActiveRunWithTheHistoryAndRestoresTheSameRuns)
{
    settings.persistenceInterval = milliseconds(20);
    {
        const auto monitor = make();
        test::waitFor(monitor->restore());
        for (int i = 0; i < 12; ++i) {
            test::waitFor(monitor->start(target));
            clock.advanceSeconds(10);
        }
        ASSERT_TRUE(spinUntil([&] { return stored().size() == 10 && !stored().back().endedAt; }));
        EXPECT_EQ(stored().back().id, monitor->activeRun()->id);
        test::waitFor(monitor->stop());
        const auto history = monitor->history();
        ASSERT_EQ(history.size(), 10u);
        const auto saved = stored();
        ASSERT_EQ(saved.size(), 10u);
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(saved[i], *history[i]);
    }
    const auto restarted = make();
    const auto before = stored();
    test::waitFor(restarted->restore());
    const auto history = restarted->history();
    ASSERT_EQ(history.size(), before.size());
    for (size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(*history[i], before[i]);
}

TEST_F(PathMonitorTest, GivesARunLeftWithoutAnEndTheTimeOfItsLastRecord)
{
    const auto at = [](const char *text) { return *parseIsoInstant(QString::fromLatin1(text)); };
    PathRun withSamples;
    withSamples.id = "path-1";
    withSamples.target = target;
    withSamples.startedAt = at("2026-01-01T09:00:00Z");
    HopSeries series { PathHop { 1, r1 }, {}, {} };
    series.samples = { { at("2026-01-01T10:00:05Z"), 1.0 } };
    series.buckets = { { at("2026-01-01T09:58:00Z"), HopStats { 1, 0, {}, {}, {}, {} } } };
    withSamples.hops = { series };
    PathRun withBuckets = withSamples;
    withBuckets.id = "path-2";
    withBuckets.hops[0].samples.clear();
    PathRun empty = withSamples;
    empty.id = "path-3";
    empty.hops.clear();
    folders.writeSupportFile(FilePathRunStore::fileName,
        json::dump(Json::array({ withSamples.toJson(), withBuckets.toJson(), empty.toJson() })));
    const auto monitor = make();
    test::waitFor(monitor->restore());
    const auto history = monitor->history();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]->endedAt, at("2026-01-01T10:00:05Z"));
    EXPECT_EQ(history[1]->endedAt, at("2026-01-01T09:59:00Z"));
    EXPECT_EQ(history[2]->endedAt, at("2026-01-01T09:00:00Z"));
}

TEST(PathTraceParse, ReadsOneHopPerTtl)
{
    struct Case {
        const char *output;
        std::vector<PathHop> expected;
    };
    const Case cases[] = {
        { "traceroute to 10.0.0.1 (10.0.0.1), 64 hops max, 52 byte packets\n"
          " 1  192.168.1.1  1.234 ms\n"
          " 2  * * *\n"
          " 3  10.0.0.1  9.876 ms\n",
            { { 1, "192.168.1.1" }, { 2, std::nullopt }, { 3, "10.0.0.1" } } },
        // A later line of a TTL counts only when the first had no address; CRLF and trailing spaces too.
        { " 1  *\r\n 1  192.0.2.1  1 ms \r\n 2  198.51.100.2  2 ms\r\n 2  198.51.100.9  3 ms\r\n",
            { { 1, "192.0.2.1" }, { 2, "198.51.100.2" } } },
        { " 5?: [LOCALHOST]  pmtu 1500\n 0  192.0.2.1\n 65  192.0.2.1\n 7:  2001:db8::1  4 ms\n",
            { { 7, "2001:db8::1" } } },
        { "", {} },
        { "no hops here\n", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(PathTrace::parse(QString::fromLatin1(c.output)), c.expected);
    }
}

TEST(PathTraceDiscover, TakesTheFirstOutputThatNamesAHop)
{
    struct Case {
        FakeCommandResponse response;
        bool found;
    };
    const Case cases[] = {
        { FakeCommandResponse::exits(1, tracerouteOutput({ r1, std::nullopt })), true },
        { FakeCommandResponse::exits(0, tracerouteOutput({ std::nullopt, std::nullopt })), false },
        { FakeCommandResponse::unavailable(), false },
        { FakeCommandResponse::timesOut(), false },
        { FakeCommandResponse::undecodable(), false },
    };
    for (const Case &c : cases) {
        auto runner = std::make_shared<test::FakeCommandRunner>();
        runner->scriptAnyArguments("traceroute", c.response);
        const PathTrace trace(NetworkPlatformAdapters::forTarget(), runner);
        const auto hops = test::waitFor(trace.discover(target));
        EXPECT_EQ(hops.has_value(), c.found);
        ASSERT_EQ(runner->calls().size(), 1);
        EXPECT_EQ(runner->calls()[0].arguments, (QStringList { "-n", "-m", "15", "-w", "1", target }));
        EXPECT_EQ(runner->calls()[0].timeout, seconds(40));
    }
    auto runner = std::make_shared<test::FakeCommandRunner>();
    const PathTrace trace(NetworkPlatformAdapters::forTarget(), runner);
    EXPECT_FALSE(test::waitFor(trace.discover(QStringLiteral("-w"))));
    EXPECT_TRUE(runner->calls().isEmpty());
}

} // namespace
} // namespace lagwarden
