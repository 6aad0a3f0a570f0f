#pragma once

#include <vector>

namespace lagwarden {

// What an upload does to small UDP exchanges: the median round trip at rest and under an upload, and the
// share of pings the upload made lose.
struct UploadLagReading {
    double idleMs = 0.0; // median at rest
    double loadedMs = 0.0; // median under the upload, each lost ping counted at the penalty
    double lossFraction = 0.0; // lost loaded pings over all counted loaded pings, 0 to 1

    // How much the upload added; never below 0.
    double riseMs() const;

    // The reading of one check: `idle` (not empty) the answered idle pings, `loaded` the answered pings
    // that counted under load, `lost` the counted ones that got no answer. A lost ping costs the slowest
    // loaded answer, or 2000 ms when none came; with nothing counted under load, loadedMs is the idle
    // median.
    static UploadLagReading fromSamples(const std::vector<double> &idle, const std::vector<double> &loaded, int lost);

    friend bool operator==(const UploadLagReading &, const UploadLagReading &) = default;
};

// The middle value of a sorted copy, or the mean of the two middle values of an even count; 0 for none.
double medianOf(std::vector<double> values);

} // namespace lagwarden
