#pragma once

#include <functional>
#include <optional>

#include <QList>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/home/connection_verdict.h"

namespace lagwarden {

// The two views the overview, the speed-test rows and the status texts are built on, derived from the
// stored history. Pure: no state, no input or output, nothing fails. The controller calls them whenever its
// history changes, with its clock's `now`.

// The verdict over the results (in any order) of the last 7 days before `now`, or of all results when none
// is that recent. `scannedAt` is carried into the verdict unchanged.
ConnectionVerdict deriveConnectionVerdict(
    const QList<ConnectionTestResult> &results, Instant now, std::optional<Instant> scannedAt = std::nullopt);

// One metric's values over the 7 days before `now` (or over the newest 30 results when that week is empty),
// and their median against the median of the week before.
MetricTrend deriveMetricTrend(bool higherIsBetter, const QList<ConnectionTestResult> &results,
    const std::function<double(const ConnectionTestResult &)> &read, Instant now);

} // namespace lagwarden
