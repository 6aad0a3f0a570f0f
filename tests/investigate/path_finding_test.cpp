#include <gtest/gtest.h>

#include "path_run_builder.h"
#include "models/path/path_finding.h"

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

} // namespace
} // namespace lagwarden
