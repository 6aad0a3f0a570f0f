#pragma once

#include <chrono>
#include <memory>

#include "models/investigate/path_run.h"

namespace lagwarden::test {

// A run that watched `hops` hops for a whole day at one round a second, as the monitor leaves a run it
// stops: 23 hours of minute buckets and the last hour of raw samples per hop (every 97th sample silent),
// and the three end-to-end series, empty. Run `index` starts `index` days after 2026-01-01.
std::shared_ptr<PathRun> dayLongPathRun(int index, int hops = 15);

// Runs the event loop until every round and route discovery of the path monitors in this process has ended,
// with the hop probes they started (false when `limit` passed first). A stopped or destroyed monitor's round
// lives on until its probes' own time limits; a test waits for it before it ends, so that nothing of it is
// left when the process does.
bool pathMonitorWorkEnded(std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace lagwarden::test
