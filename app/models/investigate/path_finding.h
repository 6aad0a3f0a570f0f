#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/instant.h"
#include "models/investigate/path_run.h"

namespace lagwarden {

// The verdict on a path run: where latency first rises and whether that rise reaches the destination.
// The investigate section words it in its status sentence, the path trace card in its verdict and fix link.
struct PathFinding {
    int riseTtl = 0;
    std::optional<bool> propagates; // none: the run cannot tell
    // The rise under load (in-load median minus outside median, ms) at the rise hop and at the destination;
    // both present or both none.
    std::optional<double> hopRiseMs;
    std::optional<double> destinationRiseMs;
    friend bool operator==(const PathFinding &, const PathFinding &) = default;
};

// Over which stretch of a run the path finding judges. The program takes the defaults; tests scale the
// window down with the rounds.
struct PathFindingRules {
    // The recent stretch of the run, up to its newest round: a hop's latency now is its median over it,
    // compared with the hop's own earlier samples. Half of it is the step in which a rise that has ended is
    // looked for, so a rise is named about half a window after it began and said to be over about half a
    // window after it ended.
    std::chrono::milliseconds recentWindow { 120'000 };
};

// A probe loss this large at a hop (percent of the probes sent over the recent window, two probes at the
// least) counts as loss.
inline constexpr double pathLossPercent = 2.0;

// What the section says about a run, from the first thing that applies.
enum class PathVerdictKind {
    tracing, // the route is being traced and nothing was probed yet: no verdict
    gathering, // no probe has been sent yet
    targetSilent, // the target answered no probe of any round
    targetStopped, // the target answered before, but none of its probes over the newest half window
    traceFailed, // no router answered the trace: only the target is probed
    riseNow, // a hop rose over its own earlier level and still is there
    riseUnderLoad, // the newest load test slowed a hop down: kept until a newer load test
    riseEnded, // a hop rose over its own level and came back
    rise, // a hop is steadily slower than the hop before it
    noRise,
};

// Loss that reaches the final hop: from `fromTtl` on every hop that answered lost probes, and the final
// hop lost `percent` of its probes.
struct PathLossOnPath {
    int fromTtl = 0;
    double percent = 0.0;
    friend bool operator==(const PathLossOnPath &, const PathLossOnPath &) = default;
};

struct PathVerdict {
    PathVerdictKind kind = PathVerdictKind::gathering;
    // Where latency rises, for the rise kinds.
    std::optional<PathFinding> finding;
    // riseNow and riseEnded: the first slow answer of the rise hop; riseEnded: its last one. targetStopped:
    // the target's last answer.
    std::optional<Instant> since;
    std::optional<Instant> until;
    std::optional<PathLossOnPath> lossOnPath;
    // Some hop before the final one lost probes that the hops after it did not: a router that answers
    // probes last, not loss on the path.
    bool middleHopLoss = false;
    // targetSilent: the last hop of the route that answered; none when no router did either.
    std::optional<int> lastAnsweringTtl;
    friend bool operator==(const PathVerdict &, const PathVerdict &) = default;
};

// Everything the path views say about `run`, worked out once: the verdict at `now` (the end of a load test
// still running) and the hop table's figures of each hop, in the order of its hops: the loss over the
// rules' recent window up to the run's newest round, the times over its newest half (where a rise is judged
// to go on or to be over). The end-to-end series' figures, in the order of the run's protocols, are taken
// over the same windows, so the transport row under the table speaks of the same minutes. `tracingRoute`:
// the monitor is looking for the run's route.
struct PathReading {
    PathVerdict verdict;
    std::vector<HopStats> hopStats;
    std::vector<HopStats> protocolStats;
};
PathReading pathReadingOf(const PathRun &run, Instant now, bool tracingRoute, const PathFindingRules &rules = {});

// What the reading of a run keeps for the reading of its next round: each hop's answers outside the load
// tests, grouped into the stretches of the newest round and moved on as rounds come, so that a round is
// read at the cost of what changed rather than of the hour. The monitor only adds rounds at a series' end
// and drops the oldest at its front, and never changes a sample it took; a hop whose samples were added or
// taken out elsewhere, another run, other rules or another load test group again from every sample. Held
// by whoever reads the same run round after round (the path tools' controller, for the active run).
class PathReadingMemory {
public:
    PathReadingMemory();
    ~PathReadingMemory();
    PathReadingMemory(const PathReadingMemory &) = delete;
    PathReadingMemory &operator=(const PathReadingMemory &) = delete;
    // Keeps nothing: the next reading groups every sample.
    void forget();

    struct State;

private:
    friend PathReading pathReadingOf(const PathRun &, Instant, bool, const PathFindingRules &, PathReadingMemory &);
    std::unique_ptr<State> _state;
};
// The same reading as above, from what `memory` kept of the reading before.
PathReading pathReadingOf(
    const PathRun &run, Instant now, bool tracingRoute, const PathFindingRules &rules, PathReadingMemory &memory);

// The finding of `run` at `now`: the rise kinds of its verdict, none otherwise.
std::optional<PathFinding> pathFindingOf(const PathRun &run, Instant now, const PathFindingRules &rules = {});

} // namespace lagwarden
