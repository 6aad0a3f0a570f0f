#pragma once

#include "models/connection_test/connection_test_result.h"

namespace lagwarden {

// The rise under load the screens call out and offer to fix: from the gap threshold (60 ms) on, inclusive.
// It starts one step before VerdictThresholds::riseIsFault, so a rise of exactly the gap counts here
// while it is no verdict cause yet.
bool isSignificantRise(double latencyIncreaseMs);
// isSignificantRise of the result's latencyIncreaseMs.
bool hasSignificantRise(const ConnectionTestResult &result);
// The rise is the upload's: loaded-up minus idle latency reaches the gap threshold and the download's rise.
bool hasUploadSideRise(const ConnectionTestResult &result);

} // namespace lagwarden
