#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/ip_literal.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_target.h"
#include "path_run_builder.h"
#include "services/platform/unsafe_command_argument.h"

namespace lagwarden {
namespace {

using test::PathRunBuilder;

const QString first = QStringLiteral("192.0.2.1");
const QString second = QStringLiteral("192.0.2.2");
const QString target = QStringLiteral("192.0.2.9");

Instant at(qint64 seconds)
{
    return test::pathRunStart().addSeconds(seconds);
}

// Hop 1 quiet at 5 ms; hop 2 (the rise) and the destination answer `hopBase`/`targetBase` outside the load
// test and `rise` more inside it; `inLoad` samples fall in the load test from second 10 on, which ends
// exactly on the last of them.
PathRun loadRun(double hopBase, double hopRise, double targetBase, double targetRise, int inLoad = 3)
{
    PathRunBuilder builder;
    builder.steadyHop(1, first, 5, 20);
    builder.hop(2, second, { hopBase, hopBase, hopBase });
    builder.hop(3, target, { targetBase, targetBase, targetBase });
    PathRun run = builder.build();
    for (int i = 0; i < inLoad; ++i) {
        run.hops[1].samples.push_back({ at(10 + i), hopBase + hopRise });
        run.hops[2].samples.push_back({ at(10 + i), targetBase + targetRise });
    }
    run.annotations.push_back({ at(10), QStringLiteral("load"), at(10 + std::max(inLoad, 1) - 1) });
    return run;
}

TEST(PathFinding, WordsTheFirstRiseAndWhetherItReachesTheTarget)
{
    struct Case {
        const char *name;
        PathRun run;
        std::optional<PathFinding> expected;
    };
    const Case cases[] = {
        { "no rise, whatever the load marks",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, target, 12, 5).load(0, 4).build(), std::nullopt },
        { "the rise is the destination itself",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, target, 60, 5).load(0, 4).build(),
            PathFinding { 2, true, std::nullopt, std::nullopt } },
        { "no destination: the last hop stands in, and the rise is on it",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, second, 60, 5).build(),
            PathFinding { 2, std::nullopt, std::nullopt, std::nullopt } },
        { "no destination: the last hop further on has a comparable median",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, second, 60, 5).steadyHop(3, first, 45, 5).build(),
            PathFinding { 2, true, std::nullopt, std::nullopt } },
        { "a first hop of 30 ms or more is a rise at 1",
            PathRunBuilder().steadyHop(1, first, 30, 5).steadyHop(2, target, 31, 5).build(),
            PathFinding { 1, true, std::nullopt, std::nullopt } },
        { "r 40, d 20 propagates", loadRun(50, 40, 55, 20), PathFinding { 2, true, 40.0, 20.0 } },
        { "r 50, d 24 does not", loadRun(50, 50, 55, 24), PathFinding { 2, false, 50.0, 24.0 } },
        { "r 19 falls back to the medians", loadRun(50, 19, 30, 0), PathFinding { 2, false, 19.0, 0.0 } },
        { "two in load give no rise: medians decide", loadRun(50, 40, 60, 40, 2),
            PathFinding { 2, true, std::nullopt, std::nullopt } },
        { "medians 80 and 60 propagate",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, second, 80, 5).steadyHop(3, target, 60, 5).build(),
            PathFinding { 2, true, std::nullopt, std::nullopt } },
        { "medians 81 and 60 do not",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, second, 81, 5).steadyHop(3, target, 60, 5).build(),
            PathFinding { 2, false, std::nullopt, std::nullopt } },
        { "only lost probes at the destination: undetermined",
            PathRunBuilder().steadyHop(1, first, 5, 5).steadyHop(2, second, 80, 5).hop(3, target, { {}, {} }).build(),
            PathFinding { 2, std::nullopt, std::nullopt, std::nullopt } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathFindingOf(c.run, at(3600)), c.expected);
    }
}

TEST(PathFinding, ARunningLoadTestCountsUpToTheMomentOfTheCall)
{
    PathRun run = loadRun(50, 40, 55, 30);
    run.annotations.back().until.reset();
    // At second 11 only two samples of each hop lie in the load test; at 12 all three do.
    EXPECT_EQ(pathFindingOf(run, at(11)), (PathFinding { 2, true, std::nullopt, std::nullopt }));
    EXPECT_EQ(pathFindingOf(run, at(12)), (PathFinding { 2, true, 40.0, 30.0 }));
}

TEST(PathFinding, ASampleOnEitherEndOfTheLoadWindowCountsAsInLoad)
{
    // Three samples in load: one exactly at the start, one inside, one exactly at the end.
    const PathRun inclusive = loadRun(50, 40, 55, 30);
    EXPECT_EQ(inclusive.annotations.back().at, inclusive.hops[1].samples[3].at);
    EXPECT_EQ(*inclusive.annotations.back().until, inclusive.hops[1].samples[5].at);
    EXPECT_EQ(pathFindingOf(inclusive, at(3600))->hopRiseMs, 40.0);
}

// Three routers and the target (TTL 4), one round a second for `seconds`: every hop answers in 0.1 ms,
// except that from TTL `slowFrom` on the hops answer in `slowMs` over the rounds [faultFrom, faultTo).
PathRun faultRun(int seconds, int faultFrom, int faultTo, int slowFrom = 3, double slowMs = 200, int slowTo = 4)
{
    PathRunBuilder builder;
    const QString addresses[] = { first, second, QStringLiteral("192.0.2.3"), target };
    for (int ttl = 1; ttl <= 4; ++ttl)
        builder.steadyHop(ttl, addresses[ttl - 1], 0.1, seconds);
    PathRun run = builder.build();
    for (int ttl = slowFrom; ttl <= slowTo; ++ttl)
        for (int i = faultFrom; i < faultTo && i < seconds; ++i)
            run.hops[size_t(ttl - 1)].samples[size_t(i)].ms = slowMs + (i % 7) * 10;
    return run;
}

PathVerdict verdictOf(const PathRun &run, Instant now, PathFindingRules rules = {})
{
    return pathReadingOf(run, now, false, rules).verdict;
}

// The verdict of a rise: its kind, where and when (the fields of loss and of a silent target left empty).
PathVerdict verdict(PathVerdictKind kind, std::optional<PathFinding> finding = std::nullopt,
    std::optional<Instant> since = std::nullopt, std::optional<Instant> until = std::nullopt)
{
    PathVerdict made;
    made.kind = kind;
    made.finding = finding;
    made.since = since;
    made.until = until;
    return made;
}

// A fault of a few minutes is named while it lasts and said to be over once it is, against each hop's own
// earlier level; the medians of the whole hour never see it.
TEST(PathVerdict, AFaultIsNamedWhileItLastsAndSaidToBeOverAfterwards)
{
    struct Case {
        const char *name;
        PathRun run;
        PathVerdict expected;
    };
    const Case cases[] = {
        { "five minutes at hops 3 and 4, two of them so far", faultRun(600, 480, 600),
            verdict(PathVerdictKind::riseNow, PathFinding { 3, true, std::nullopt, std::nullopt }, at(480)) },
        { "the same fault, ended four minutes ago", faultRun(1020, 480, 780),
            verdict(
                PathVerdictKind::riseEnded, PathFinding { 3, true, std::nullopt, std::nullopt }, at(480), at(779)) },
        { "the same fault, ended forty minutes ago: still said", faultRun(3180, 480, 780),
            verdict(
                PathVerdictKind::riseEnded, PathFinding { 3, true, std::nullopt, std::nullopt }, at(480), at(779)) },
        { "a slow middle hop that the target does not share", faultRun(600, 480, 600, 2, 200, 2),
            verdict(PathVerdictKind::riseNow, PathFinding { 2, false, std::nullopt, std::nullopt }, at(480)) },
        { "a rise at the first hop carries through", faultRun(600, 500, 600, 1),
            verdict(PathVerdictKind::riseNow, PathFinding { 1, true, std::nullopt, std::nullopt }, at(500)) },
        { "a fault since the start has no earlier level: the step between hops names it", faultRun(300, 0, 300),
            verdict(PathVerdictKind::rise, PathFinding { 3, true, std::nullopt, std::nullopt }) },
        { "nothing happened", faultRun(600, 0, 0), verdict(PathVerdictKind::noRise) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Instant now = at(qint64(c.run.hops[0].samples.size()));
        EXPECT_EQ(verdictOf(c.run, now), c.expected);
    }
    // What the monitor said before: the hour's medians show no hop above the one before it.
    EXPECT_EQ(faultRun(600, 480, 600).firstRiseTtl(), std::nullopt);
}

// The reading that keeps what it grouped from round to round against the reading of every sample, at every
// round of a generated run: two windows' worth of rounds kept, rises that come and end, a load test that
// runs and ends, loss at the final hop, a target that stops answering, and the changes a run goes through
// besides rounds (a hop added before the others, a hop relabelled, a sample put before the first, a round
// at the time of the newest, a sample taken out, a hop emptied, the clock set back, the rules changed,
// another run).
TEST(PathVerdict, TheReadingThatKeepsItsGroupsIsTheReadingOfEverySample)
{
    const QString hopTarget = QStringLiteral("192.0.2.200");
    const auto runOf = [&](int hops) {
        PathRun run;
        run.target = hopTarget;
        run.startedAt = at(0);
        for (int hop = 1; hop <= hops; ++hop)
            run.hops.push_back(
                { PathHop { hop, hop == hops ? hopTarget : QStringLiteral("192.0.2.%1").arg(hop) }, {}, {} });
        run.protocols.push_back({ ProbeTransport::icmp, QStringLiteral("icmp"), {} });
        return run;
    };
    PathRun run = runOf(6);
    PathFindingRules rules;
    rules.recentWindow = std::chrono::seconds(40); // stretches of 20 s, 600 rounds kept
    PathReadingMemory memory;
    std::set<PathVerdictKind> kinds;
    int rounds = 0;
    const auto compare = [&](Instant now, const char *after) {
        SCOPED_TRACE(testing::Message() << after << ", round " << rounds);
        const PathReading kept = pathReadingOf(run, now, false, rules, memory);
        const PathReading whole = pathReadingOf(run, now, false, rules);
        EXPECT_EQ(kept.verdict, whole.verdict);
        EXPECT_EQ(kept.hopStats, whole.hopStats);
        EXPECT_EQ(kept.protocolStats, whole.protocolStats);
        kinds.insert(whole.verdict.kind);
    };
    const auto round = [&](Instant time) {
        for (size_t index = 0; index < run.hops.size(); ++index) {
            HopSeries &series = run.hops[index];
            const int hop = int(index) + 1;
            double ms = 2 + hop * 3 + double((rounds * 7 + hop * 3) % 11) * 0.4;
            if (rounds >= 300 && rounds < 420 && hop >= 3)
                ms += 45; // a rise from hop 3 on that ends
            if (rounds >= 900 && rounds < 1000 && hop == 2)
                ms += 60; // a middle hop slow on its own
            if (rounds >= 650 && rounds < 700 && hop >= 4)
                ms += 35; // under the load test
            const bool lost = (rounds + hop) % 41 == 0 || (rounds >= 1100 && rounds < 1160 && hop == 6)
                || (rounds >= 1300 && rounds < 1500 && hop == 6 && rounds % 7 == 0);
            series.samples.push_back({ time, lost ? std::nullopt : std::optional<double>(ms) });
            while (series.samples.size() > 600)
                series.samples.pop_front();
        }
        run.protocols.front().samples.push_back(
            { time, rounds >= 1100 && rounds < 1160 ? std::nullopt : std::optional(9.0) });
        ++rounds;
    };
    qint64 second = 0;
    for (; second < 1700; ++second) {
        if (second == 640)
            run.annotations.push_back({ at(second), QStringLiteral("load"), std::nullopt });
        if (second == 700)
            run.annotations.back().until = at(second);
        round(at(second));
        compare(at(second).addMilliseconds(300), "a round");
    }
    // The run reaches the verdicts whose reading leans on the groups.
    for (const PathVerdictKind kind : { PathVerdictKind::riseNow, PathVerdictKind::riseUnderLoad,
             PathVerdictKind::riseEnded, PathVerdictKind::targetStopped, PathVerdictKind::noRise })
        EXPECT_TRUE(kinds.count(kind)) << int(kind);

    const auto change = [&](const char *what, const std::function<void()> &apply) {
        apply();
        compare(at(second), what);
        for (int i = 0; i < 30; ++i, ++second) {
            round(at(second));
            compare(at(second), what);
        }
    };
    change("a hop added before the others", [&] {
        run.hops.insert(run.hops.begin(), HopSeries { PathHop { 1, QStringLiteral("192.0.2.99") }, {}, {} });
        run.hops.front().samples.push_back({ at(second - 1), 4.0 });
    });
    change("a hop relabelled", [&] { run.hops[2].hop.address = QStringLiteral("192.0.2.77"); });
    change("a sample before the first", [&] {
        run.hops[3].samples.push_front({ run.hops[3].samples.front().at.addSeconds(-1), 90.0 });
    });
    change("a round at the time of the newest", [&] { round(at(second - 1)); });
    change("a sample taken out between the first and the newest",
        [&] { run.hops[2].samples.erase(run.hops[2].samples.begin() + 5); });
    change("a hop emptied", [&] { run.hops[4].samples.clear(); });
    change("the rules changed", [&] { rules.recentWindow = std::chrono::seconds(60); });
    change("the clock set back", [&] { second -= 45; });
    change("another run", [&] {
        run = runOf(4);
        run.startedAt = at(second);
    });
}

// Generated runs read as the path tools' controller reads the active run (after some rounds, not always
// after each), with what the reading before kept, against the reading of every sample at each reading.
// Each run draws its hops, window, history length, loss and rises from its seed; some have a silent target,
// a target that stops answering, round times off the whole second, or two routers answering at a TTL (a
// series for each, as without the native probe). Between rounds come, now and then, what a run goes
// through besides rounds: load tests that start, end or are marked afterwards, the oldest samples leaving
// in a burst, a round at the time of the newest, a round out of time order, a gap, the clock set back, a
// hop added, removed, relabelled or emptied, a round read when it had reached one hop only which then left
// the route, a sample put before the first (or in place of it), put in or taken out between the first and
// the newest, the rules changed, the memory told to forget, another run.
TEST(PathVerdict, TheReadingThatKeepsItsGroupsIsTheReadingOfEverySampleOverGeneratedRuns)
{
    const QString hopTarget = QStringLiteral("192.0.2.200");
    std::set<PathVerdictKind> kinds;
    int readings = 0;
    constexpr int steps = 450;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "run " << seed);
        std::mt19937 random(seed);
        const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
        const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const double twinChance = chance(0.3) ? 0.4 : 0.0;
        const auto runOf = [&](int hops) {
            PathRun run;
            run.target = hopTarget;
            run.startedAt = at(0);
            for (int hop = 1; hop <= hops; ++hop) {
                run.hops.push_back(
                    { PathHop { hop, hop == hops ? hopTarget : QStringLiteral("192.0.2.%1").arg(hop) }, {}, {} });
                if (hop < hops && chance(twinChance))
                    run.hops.push_back({ PathHop { hop, QStringLiteral("192.0.2.%1").arg(100 + hop) }, {}, {} });
            }
            run.protocols.push_back({ ProbeTransport::icmp, QStringLiteral("icmp"), {} });
            return run;
        };
        PathRun run = runOf(between(1, 7));
        PathFindingRules rules;
        const auto drawRules = [&] {
            rules.recentWindow = chance(0.5) ? std::chrono::milliseconds(between(4, 40) * 1000)
                                             : std::chrono::milliseconds(between(3000, 40000));
        };
        drawRules();
        const size_t held = size_t(between(40, 240)); // a hop's samples: the oldest leave
        const double lossChance = chance(0.3) ? 0.0 : double(between(1, 12)) / 100;
        const bool silent = chance(0.12);
        const int offWholeSeconds = chance(0.3) ? 1 : 0;
        struct Rise {
            int from;
            int to;
            int firstHop;
            int lastHop;
            double ms;
        };
        std::vector<Rise> rises;
        for (int i = between(0, 4); i > 0; --i) {
            const int from = between(0, 350);
            const int firstHop = between(1, 7);
            rises.push_back({ from, from + between(5, 200), firstHop, chance(0.5) ? 99 : between(firstHop, 7),
                double(between(15, 90)) });
        }
        const int stopFrom = chance(0.2) ? between(80, 300) : -1;
        const int stopTo = stopFrom + between(10, 150);
        PathReadingMemory memory;
        Instant time = at(0);
        int rounds = 0;
        const auto round = [&](Instant when) {
            const int hops = int(run.hops.size());
            for (int index = 0; index < hops; ++index) {
                HopSeries &series = run.hops[size_t(index)];
                const int hop = series.hop.ttl;
                const bool targetHop = series.hop.address == run.target;
                double ms = 2 + hop * 3 + double(between(0, 40)) * 0.25;
                for (const Rise &rise : rises)
                    if (rounds >= rise.from && rounds < rise.to && hop >= rise.firstHop && hop <= rise.lastHop)
                        ms += rise.ms;
                const bool stopped = targetHop && rounds >= stopFrom && rounds < stopTo;
                const bool lost = chance(lossChance) || (targetHop && silent) || stopped;
                series.samples.push_back({ when, lost ? std::nullopt : std::optional<double>(ms) });
                while (series.samples.size() > held)
                    series.samples.pop_front();
            }
            const bool answered = !silent && !(rounds >= stopFrom && rounds < stopTo) && !chance(lossChance);
            std::deque<HopSample> &e2e = run.protocols.front().samples;
            e2e.push_back({ when, answered ? std::optional(9.0 + between(0, 8)) : std::nullopt });
            while (e2e.size() > held)
                e2e.pop_front();
            ++rounds;
        };
        const auto someHop = [&]() -> HopSeries * {
            return run.hops.empty() ? nullptr : &run.hops[size_t(between(0, int(run.hops.size()) - 1))];
        };
        const char *last = "the first round";
        const auto read = [&](int step) {
            const Instant now = time.addMilliseconds(chance(0.5) ? 0 : between(0, 2000));
            const bool tracing = chance(0.05);
            const PathReading kept = pathReadingOf(run, now, tracing, rules, memory);
            const PathReading whole = pathReadingOf(run, now, tracing, rules);
            ++readings;
            kinds.insert(whole.verdict.kind);
            if (kept.verdict == whole.verdict && kept.hopStats == whole.hopStats
                && kept.protocolStats == whole.protocolStats)
                return true;
            ADD_FAILURE() << "at step " << step << ", the last change: " << last << "; verdict "
                          << int(kept.verdict.kind) << " against " << int(whole.verdict.kind);
            return false;
        };
        bool same = true;
        const auto newest = [&] {
            std::optional<Instant> newest;
            for (const HopSeries &series : run.hops)
                if (!series.samples.empty())
                    newest = std::max(newest.value_or(series.samples.back().at), series.samples.back().at);
            return newest.value_or(time);
        };
        std::vector<std::pair<const char *, std::function<void()>>> changes = {
            { "a load test started",
                [&] {
                    run.annotations.push_back({ time, QStringLiteral("load"), std::nullopt });
                } },
            { "a load test ended",
                [&] {
                    for (PathAnnotation &mark : run.annotations)
                        if (mark.kind == QLatin1String("load") && !mark.until)
                            mark.until = time;
                } },
            { "a load test marked afterwards",
                [&] {
                    const Instant from = time.addSeconds(-between(5, 300));
                    run.annotations.push_back({ from, QStringLiteral("load"), from.addSeconds(between(2, 60)) });
                } },
            { "another mark",
                [&] {
                    run.annotations.push_back({ time, QStringLiteral("note"), std::nullopt });
                } },
            { "the oldest samples left in a burst",
                [&] {
                    const size_t leaving = size_t(between(1, 80));
                    for (HopSeries &series : run.hops)
                        for (size_t i = 0; i < leaving && !series.samples.empty(); ++i)
                            series.samples.pop_front();
                } },
            { "a round at the time of the newest", [&] { round(newest()); } },
            { "a round out of time order", [&] { round(newest().addMilliseconds(-between(1, 3000))); } },
            { "a gap", [&] { time = time.addSeconds(between(2, 90)); } },
            { "the clock set back", [&] { time = time.addSeconds(-between(1, 120)); } },
            { "a hop added",
                [&] {
                    const auto place = run.hops.begin() + between(0, int(run.hops.size()));
                    HopSeries series { PathHop { between(1, 9), QStringLiteral("192.0.2.%1").arg(between(10, 60)) }, {},
                        {} };
                    for (int i = between(0, 5); i > 0; --i)
                        series.samples.push_back({ time.addSeconds(-i), double(between(1, 90)) });
                    run.hops.insert(place, std::move(series));
                } },
            { "a hop removed",
                [&] {
                    if (run.hops.size() > 1)
                        run.hops.erase(run.hops.begin() + between(0, int(run.hops.size()) - 1));
                } },
            { "a hop relabelled",
                [&] {
                    if (HopSeries *series = someHop())
                        series->hop.address = chance(0.2)
                            ? std::nullopt
                            : std::optional(QStringLiteral("192.0.2.%1").arg(between(61, 99)));
                } },
            { "a round read when it had reached one hop, which then left the route",
                [&] {
                    if (run.hops.size() < 2)
                        return;
                    time = time.addSeconds(1);
                    const auto leaving = run.hops.begin() + between(0, int(run.hops.size()) - 1);
                    leaving->samples.push_back({ time, double(between(1, 120)) });
                    same = same && read(-1);
                    run.hops.erase(leaving);
                } },
            { "a hop emptied",
                [&] {
                    if (HopSeries *series = someHop())
                        series->samples.clear();
                } },
            { "a sample before the first",
                [&] {
                    HopSeries *series = someHop();
                    if (series && !series->samples.empty())
                        series->samples.push_front(
                            { series->samples.front().at.addSeconds(-between(0, 2)), double(between(1, 120)) });
                } },
            { "the first sample put in place of an earlier one",
                [&] {
                    HopSeries *series = someHop();
                    if (series && !series->samples.empty()) {
                        const Instant before = series->samples.front().at.addSeconds(-1);
                        series->samples.pop_front();
                        series->samples.push_front(
                            { before, chance(0.5) ? std::nullopt : std::optional(double(between(1, 120))) });
                    }
                } },
            { "a sample put in between",
                [&] {
                    HopSeries *series = someHop();
                    if (series && series->samples.size() > 2) {
                        const auto place = series->samples.begin() + between(1, int(series->samples.size()) - 1);
                        series->samples.insert(place, { place->at, double(between(1, 120)) });
                    }
                } },
            { "a sample taken out between",
                [&] {
                    HopSeries *series = someHop();
                    if (series && series->samples.size() > 2)
                        series->samples.erase(series->samples.begin() + between(1, int(series->samples.size()) - 2));
                } },
            { "the rules changed", drawRules },
            { "the memory told to forget", [&] { memory.forget(); } },
            { "another run",
                [&] {
                    run = runOf(between(1, 7));
                    run.startedAt = time;
                } },
        };
        const double changeChance = double(between(1, 6)) / 100;
        const double readChance = chance(0.5) ? 1.0 : double(between(20, 90)) / 100;
        for (int step = 0; step < steps && same; ++step) {
            if (chance(changeChance)) {
                const auto &[what, apply] = changes[size_t(between(0, int(changes.size()) - 1))];
                last = what;
                apply();
                // What changed besides a round is read before the next one comes.
                same = same && read(step);
            }
            time = time.addSeconds(1).addMicroseconds(offWholeSeconds * between(-200'000, 200'000));
            round(time);
            if (same && chance(readChance))
                same = read(step);
        }
    }
    for (const PathVerdictKind kind :
        { PathVerdictKind::riseNow, PathVerdictKind::riseUnderLoad, PathVerdictKind::riseEnded, PathVerdictKind::rise,
            PathVerdictKind::targetSilent, PathVerdictKind::targetStopped, PathVerdictKind::noRise })
        EXPECT_TRUE(kinds.count(kind)) << "no reading was " << int(kind);
    EXPECT_GT(readings, 15'000);
}

TEST(PathVerdict, TheWindowScalesWithItsRule)
{
    // Eight seconds of window: a fault of ten rounds after thirty quiet ones is named, and over after it.
    const PathFindingRules rules { std::chrono::milliseconds(8000) };
    EXPECT_EQ(verdictOf(faultRun(40, 30, 40), at(40), rules),
        verdict(PathVerdictKind::riseNow, PathFinding { 3, true, std::nullopt, std::nullopt }, at(30)));
    EXPECT_EQ(verdictOf(faultRun(60, 30, 40), at(60), rules),
        verdict(PathVerdictKind::riseEnded, PathFinding { 3, true, std::nullopt, std::nullopt }, at(30), at(39)));
    // With the program's two minutes the same ten rounds are too short to be a fault.
    EXPECT_EQ(verdictOf(faultRun(60, 30, 40), at(60)).kind, PathVerdictKind::noRise);
}

// A load test that slowed every hop from the first one on: its verdict stays after the test, and while it
// runs, until a newer load test replaces it.
TEST(PathVerdict, ALoadTestsRiseIsKeptUntilANewerLoadTest)
{
    PathRun run = faultRun(900, 300, 330, 1, 330);
    run.annotations.push_back({ at(300), QStringLiteral("load"), at(329) });
    for (const qint64 later : { 350, 600, 900 }) {
        SCOPED_TRACE(later);
        PathRun sofar = run;
        for (HopSeries &series : sofar.hops)
            series.samples.resize(size_t(later));
        EXPECT_EQ(verdictOf(sofar, at(later)).kind, PathVerdictKind::riseUnderLoad);
        EXPECT_EQ(verdictOf(sofar, at(later)).finding->riseTtl, 1);
        EXPECT_EQ(verdictOf(sofar, at(later)).finding->propagates, true);
    }
    EXPECT_NEAR(*verdictOf(run, at(900)).finding->hopRiseMs, 360, 30);

    // While it runs, it is the verdict from its third slow answer on.
    PathRun running = faultRun(310, 300, 330, 1, 330);
    running.annotations.push_back({ at(300), QStringLiteral("load"), std::nullopt });
    EXPECT_EQ(verdictOf(running, at(310)).kind, PathVerdictKind::riseUnderLoad);

    // A newer load test under which nothing rose replaces it.
    run.annotations.push_back({ at(700), QStringLiteral("load"), at(729) });
    EXPECT_EQ(verdictOf(run, at(900)).kind, PathVerdictKind::noRise);
}

TEST(PathVerdict, LossThatReachesTheFinalHopIsLossOnThePath)
{
    // 69 % lost from hop 3 to the target.
    PathRun onPath = faultRun(100, 0, 0);
    for (size_t hop : { 2u, 3u })
        for (size_t i = 0; i < 69; ++i)
            onPath.hops[hop].samples[i].ms.reset();
    const PathVerdict path = verdictOf(onPath, at(100));
    EXPECT_EQ(path.lossOnPath, (PathLossOnPath { 3, 69.0 }));
    EXPECT_FALSE(path.middleHopLoss);

    // Hop 2 drops half its answers and nothing after it does: that router, not the path.
    PathRun middle = faultRun(100, 0, 0);
    for (size_t i = 0; i < 100; i += 2)
        middle.hops[1].samples[i].ms.reset();
    const PathVerdict router = verdictOf(middle, at(100));
    EXPECT_EQ(router.lossOnPath, std::nullopt);
    EXPECT_TRUE(router.middleHopLoss);

    const PathVerdict clean = verdictOf(faultRun(100, 0, 0), at(100));
    EXPECT_EQ(clean.lossOnPath, std::nullopt);
    EXPECT_FALSE(clean.middleHopLoss);
}

// The table's figures are those the verdict above them judges: a hop's times over the newest half of the
// window (where a rise is judged to go on or to be over), its loss over the whole window (the loss the
// verdict speaks of). Over the hour a fault of two minutes leaves every median where it was, a target that
// stopped answering a minute ago shows a tenth of its probes lost, and over the whole window a fault that
// began or ended 40 s ago shows the other side's median beside the verdict.
TEST(PathVerdict, TheTableAndTheLossAreThoseOfTheRecentWindow)
{
    // The target (TTL 4) answers nothing from round `from` on, or over the rounds [from, to).
    const auto silentTarget = [](int seconds, int from, int to) {
        PathRun run = faultRun(seconds, 0, 0);
        for (int i = from; i < to && i < seconds; ++i)
            run.hops[3].samples[size_t(i)].ms.reset();
        return run;
    };
    struct Case {
        const char *name;
        PathRun run;
        PathVerdictKind kind;
        std::vector<std::optional<double>> medians; // of TTL 1 to 4
        std::vector<int> lost; // of the 120 rounds of the window, TTL 1 to 4
        std::optional<PathLossOnPath> lossOnPath;
    };
    const Case cases[] = {
        { "the last two of ten minutes slow from hop 3 on", faultRun(600, 480, 600), PathVerdictKind::riseNow,
            { 0.1, 0.1, 230, 230 }, { 0, 0, 0, 0 }, std::nullopt },
        { "the same fault, ended four minutes ago", faultRun(1020, 480, 780), PathVerdictKind::riseEnded,
            { 0.1, 0.1, 0.1, 0.1 }, { 0, 0, 0, 0 }, std::nullopt },
        // Two thirds of the newest minute slow: its median is the lower third of the slow rounds.
        { "a fault that began 40 s ago", faultRun(600, 560, 600), PathVerdictKind::riseNow, { 0.1, 0.1, 210, 210 },
            { 0, 0, 0, 0 }, std::nullopt },
        { "a five-minute fault that ended 40 s ago", faultRun(600, 260, 560), PathVerdictKind::riseEnded,
            { 0.1, 0.1, 0.1, 0.1 }, { 0, 0, 0, 0 }, std::nullopt },
        { "the target silent for the last minute: no time where nothing answered", silentTarget(600, 540, 600),
            PathVerdictKind::targetStopped, { 0.1, 0.1, 0.1, std::nullopt }, { 0, 0, 0, 60 },
            PathLossOnPath { 4, 50.0 } },
        { "the target silent for the last 20 s: it still answered in the newest minute", silentTarget(600, 580, 600),
            PathVerdictKind::noRise, { 0.1, 0.1, 0.1, 0.1 }, { 0, 0, 0, 20 }, PathLossOnPath { 4, 100.0 / 6 } },
        { "the target silent for a minute, eight minutes ago", silentTarget(600, 60, 120), PathVerdictKind::noRise,
            { 0.1, 0.1, 0.1, 0.1 }, { 0, 0, 0, 0 }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PathReading reading = pathReadingOf(c.run, at(qint64(c.run.hops[0].samples.size())), false);
        EXPECT_EQ(reading.verdict.kind, c.kind);
        ASSERT_EQ(reading.hopStats.size(), 4u);
        for (size_t hop = 0; hop < 4; ++hop) {
            SCOPED_TRACE(hop + 1);
            EXPECT_EQ(reading.hopStats[hop].sent, 120);
            EXPECT_EQ(reading.hopStats[hop].sent - reading.hopStats[hop].answered, c.lost[hop]);
            ASSERT_EQ(reading.hopStats[hop].median.has_value(), c.medians[hop].has_value());
            if (c.medians[hop]) {
                EXPECT_NEAR(*reading.hopStats[hop].median, *c.medians[hop], 10.0);
            }
            EXPECT_EQ(reading.hopStats[hop].max.has_value(), c.medians[hop].has_value());
        }
        EXPECT_EQ(reading.verdict.lossOnPath, c.lossOnPath);
    }
    // A target that stopped answering is said so from its last answer, whether it was probed as a hop or end
    // to end only.
    EXPECT_EQ(pathReadingOf(silentTarget(600, 540, 600), at(600), false).verdict.since, at(539));
    PathRun endToEnd = faultRun(600, 0, 0);
    endToEnd.hops.pop_back();
    ProtocolSeries icmp { ProbeTransport::icmp, QStringLiteral("icmp"), {} };
    for (int i = 0; i < 600; i += 10)
        icmp.samples.push_back({ at(i), i < 500 ? std::optional(0.1) : std::nullopt });
    endToEnd.protocols.push_back(icmp);
    const PathVerdict endToEndVerdict = verdictOf(endToEnd, at(600));
    EXPECT_EQ(endToEndVerdict.kind, PathVerdictKind::targetStopped);
    EXPECT_EQ(endToEndVerdict.since, at(490));

    // The window scales with its rule: eight seconds hold eight rounds.
    const PathReading short_ = pathReadingOf(faultRun(40, 34, 40), at(40), false, { std::chrono::milliseconds(8000) });
    EXPECT_EQ(short_.hopStats[2].sent, 8);
    EXPECT_NEAR(*short_.hopStats[2].median, 230, 40);
}

TEST(PathVerdict, ATargetSilentForARoundIsSaidSoAndNoVerdictWhileTracing)
{
    const QString silent = QStringLiteral("10.91.3.2");
    // Hop 1 answers, the TTLs after it do not, and nothing answers end to end.
    PathRunBuilder beyond(silent);
    beyond.steadyHop(1, first, 0.2, 5);
    for (int ttl = 2; ttl <= 30; ++ttl)
        beyond.hop(ttl, std::nullopt, { {}, {}, {}, {}, {} });
    beyond.protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { {} })
        .protocol(ProbeTransport::tcp, QStringLiteral("443/tcp"), { {} })
        .protocol(ProbeTransport::udp, QStringLiteral("53/udp"), { {} });
    const PathVerdict afterHop = verdictOf(beyond.build(), at(5));
    EXPECT_EQ(afterHop.kind, PathVerdictKind::targetSilent);
    EXPECT_EQ(afterHop.lastAnsweringTtl, 1);

    // No router answered the trace either: the pseudo-hop for the target.
    const PathRun nothing = PathRunBuilder(silent)
                                .hop(0, silent, { {}, {} })
                                .protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { {}, {} })
                                .build();
    const PathVerdict noHop = verdictOf(nothing, at(5));
    EXPECT_EQ(noHop.kind, PathVerdictKind::targetSilent);
    EXPECT_EQ(noHop.lastAnsweringTtl, std::nullopt);

    // A target that answers one transport is not silent.
    const PathRun tcpOnly = PathRunBuilder(silent)
                                .steadyHop(1, first, 0.2, 2)
                                .protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { {}, {} })
                                .protocol(ProbeTransport::tcp, QStringLiteral("443/tcp"), { {}, 3.0 })
                                .build();
    EXPECT_NE(verdictOf(tcpOnly, at(5)).kind, PathVerdictKind::targetSilent);

    // Before the first round: while the route is traced there is no verdict at all.
    const PathRun tracing = PathRunBuilder(silent).build();
    EXPECT_EQ(pathReadingOf(tracing, at(5), true).verdict.kind, PathVerdictKind::tracing);
    EXPECT_EQ(pathReadingOf(tracing, at(5), false).verdict.kind, PathVerdictKind::gathering);
}

TEST(PathTarget, SaysWhatIsWrongWithATypedTarget)
{
    const std::pair<QString, std::optional<PathTargetProblem>> cases[] = {
        { "192.0.2.1", std::nullopt },
        { "example.net", std::nullopt },
        { "example.net.", std::nullopt },
        { "a-b.example", std::nullopt },
        { "999.1.1.1", PathTargetProblem::address },
        { "010.1.1.1", PathTargetProblem::address },
        { "127.1", PathTargetProblem::address },
        { QString(10'000, QLatin1Char('a')), PathTargetProblem::tooLong },
        { QStringLiteral("\"router's name\" \u2603 -x"), PathTargetProblem::characters },
        { "under_score.net", PathTargetProblem::characters },
        { "-x", PathTargetProblem::labels },
        { "a..b", PathTargetProblem::labels },
        { QString(64, QLatin1Char('a')) + ".net", PathTargetProblem::labels },
        { "2001:db8::1", PathTargetProblem::ipv6 },
    };
    for (const auto &[typed, problem] : cases) {
        SCOPED_TRACE(typed.left(40).toStdString());
        EXPECT_EQ(pathTargetProblem(typed), problem);
        // What the commands take is exactly what is not refused.
        EXPECT_EQ(!problem, isIpv4Literal(typed) || isHostName(typed));
    }
}

} // namespace
} // namespace lagwarden
