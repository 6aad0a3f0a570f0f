#pragma once

#include "models/app/persisted_app_state.h"

namespace lagwarden {

struct ConnectionTestResult;

// The compact figures of one connection test: the controller keeps those of its newest result (all zero
// before the first test). They are the figures a benchmark side records.
using QuickStats = BenchmarkStats;

// The figures of a finished test, with the letter of its grade ("A+" .. "F").
QuickStats quickStatsFromConnectionTest(const ConnectionTestResult &result);

} // namespace lagwarden
