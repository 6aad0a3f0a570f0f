#pragma once

#include <chrono>

#include "core/instant.h"

namespace lagwarden {

// The source of "now". Injected wherever code reads the time, so tests can move it by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() const override;
    // The process's wall clock, which the entry point hands to everything that reads "now". Defined by the
    // entry point (main/): the logic library links with --no-undefined, so nothing in it can take the
    // system clock but through the clock it is handed.
    static const SystemClock &shared();
};

// Elapsed time on the monotonic clock, which never jumps with the wall clock.
class Stopwatch {
public:
    Stopwatch()
        : _start(std::chrono::steady_clock::now())
    {
    }
    void restart() { _start = std::chrono::steady_clock::now(); }
    qint64 elapsedMicroseconds() const;
    qint64 elapsedMilliseconds() const { return elapsedMicroseconds() / 1000; }
    double elapsedSeconds() const { return double(elapsedMicroseconds()) / 1e6; }

private:
    std::chrono::steady_clock::time_point _start;
};

} // namespace lagwarden
