#pragma once

#include "models/home/connection_test_result.h"

namespace lagwarden {

// The rise under load the screens call out and offer to fix: a rise whose grade is C, D or F, above the gap
// threshold (60 ms), exactly where the verdict makes it a cause. A rise of exactly 60 ms is still grade B,
// and no screen says that a call would stutter beside a B.
bool isSignificantRise(double latencyIncreaseMs);
// isSignificantRise of the result's latencyIncreaseMs.
bool hasSignificantRise(const ConnectionTestResult &result);
// The rise is the upload's: loaded-up minus idle latency is significant and reaches the download's rise.
bool hasUploadSideRise(const ConnectionTestResult &result);
// The rise comes mostly from the download side: the rise is significant and loaded-down minus idle latency
// is above the upload's rise. A significant rise that only the combined phase or the baseline makes, while
// the upload rose more than the download, is neither side's.
bool hasDownloadSideRise(const ConnectionTestResult &result);

} // namespace lagwarden
