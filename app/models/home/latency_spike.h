#pragma once

#include <algorithm>

namespace lagwarden {

// The round trip above which a reading is a spike, given the usual one (both in ms): twice the usual, at
// least 30 ms above it and never below 50 ms. A rise a player or a call notices, not the jitter of a path
// whose usual round trip is a fraction of a millisecond.
inline double latencySpikeThresholdMs(double usualMs)
{
    return std::max({ 2 * usualMs, usualMs + 30, 50.0 });
}

} // namespace lagwarden
