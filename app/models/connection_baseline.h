#pragma once

namespace lagwarden {

// What is usual on one network: medians over the background monitor's recent checks there. Milliseconds and
// megabits per second.
struct ConnectionBaseline {
    double medianIdleLatencyMs = 0.0;
    double medianDownloadMbps = 0.0; // over checks not stopped by the byte cap; 0 when every one was

    friend bool operator==(const ConnectionBaseline &, const ConnectionBaseline &) = default;
};

} // namespace lagwarden
