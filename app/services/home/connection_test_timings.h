#pragma once

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// The fixed intervals and limits of a test that its configuration does not carry, and the machine's
// processor count. Tests shorten them and pick the count; the program uses the defaults.
struct ConnectionTestTimings {
    std::chrono::milliseconds progressTick { 200 }; // progress events of a loaded phase
    std::chrono::milliseconds probeLimit { 2'000 }; // one latency probe, a ping, opening the echo socket
    std::chrono::milliseconds probePause { 50 }; // after each idle probe and each baseline ping
    std::chrono::milliseconds phasePause { 300 }; // before the upload and the combined phase
    std::chrono::milliseconds streamHeadLimit { 5'000 }; // a download request's answer head
    std::chrono::milliseconds streamGrace { 3'000 }; // a transfer may run this long past its deadline
    std::chrono::milliseconds contextLimit { 6'000 }; // "/__geo"
    std::chrono::milliseconds enrichmentLimit { 18'000 }; // each link and network identity read
    // Logical processors, which decide the transfer workers (none on 3 or fewer); none = the machine's own.
    std::optional<int> logicalProcessors;
};

// The time left until `deadline` on the monotonic clock, rounded up to whole milliseconds; 0 once it
// has passed.
std::chrono::milliseconds untilDeadline(std::chrono::steady_clock::time_point deadline);

// Waits on the event loop; at once when `duration` is not positive.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

} // namespace lagwarden
