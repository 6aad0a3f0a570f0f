#pragma once

#include <memory>

#include "models/path/path_run.h"

namespace lagwarden::test {

// A run that watched `hops` hops for a whole day at one round a second, as the monitor leaves a run it
// stops: 23 hours of minute buckets and the last hour of raw samples per hop (every 97th sample silent),
// and the three end-to-end series, empty. Run `index` starts `index` days after 2026-01-01.
std::shared_ptr<PathRun> dayLongPathRun(int index, int hops = 15);

} // namespace lagwarden::test
