#pragma once

#include <functional>

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "core/clock.h"

// What the whole-program benchmarks share: a clock that never moves and a way to let the event loop run
// until a state is reached.
namespace lagwarden::bench {

// A clock standing at one time, so nothing of a run depends on when it runs.
class StillClock final : public Clock {
public:
    Instant now() const override { return Instant::fromMilliseconds(1'767'261'600'000); }
};

inline const StillClock &stillClock()
{
    static const StillClock clock;
    return clock;
}

// Runs the event loop until `done` holds; returns at once when it already does.
inline void spinUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
}

} // namespace lagwarden::bench
