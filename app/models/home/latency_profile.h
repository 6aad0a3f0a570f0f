#pragma once

#include <QList>

#include "core/json.h"

namespace lagwarden {

// The percentile summary of one latency sample list, in milliseconds. Always derived from the samples,
// never read back from a file. The profile of an empty list is all zero.
struct LatencyProfile {
    double floorMs = 0.0; // 25th percentile
    double medianMs = 0.0; // 50th
    double p95Ms = 0.0; // 95th
    double maxMs = 0.0; // the largest sample
    int sampleCount = 0;

    static LatencyProfile fromSamples(const QList<double> &samples);
    // The sample at index round((n - 1) * fraction) of a sorted copy, halves away from zero; 0 for none.
    // So the median of two samples is the larger one.
    static double percentile(const QList<double> &samples, double fraction);

    Json toJson() const;
    friend bool operator==(const LatencyProfile &, const LatencyProfile &) = default;
};

// The list as it is stored: at most 60 samples. A longer list of n keeps the samples at floor(n / 60 * i)
// for i = 0..59, so the first is always kept and the last never is.
QList<double> thinSamples(const QList<double> &samples);

} // namespace lagwarden
