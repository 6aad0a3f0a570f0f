#pragma once

#include <optional>
#include <vector>

#include "core/instant.h"

namespace lagwarden {

struct HopStats;
struct PathRun;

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

// The finding of `run` at `now` (the end of a load test still running); none when no hop rises. It reads
// every sample of the run, so a screen works it out once a refresh and hands it to the views that word it.
std::optional<PathFinding> pathFindingOf(const PathRun &run, Instant now);
// The same from `recent`, the `recentStats()` of `run`, for a screen that also shows them.
std::optional<PathFinding> pathFindingOf(const PathRun &run, Instant now, const std::vector<HopStats> &recent);

} // namespace lagwarden
