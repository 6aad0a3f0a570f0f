#pragma once

#include "core/clock.h"

namespace lagwarden::test {

// A clock that stands still until the test moves it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Instant start = Instant::fromMilliseconds(1'767'225'600'000))
        : _now(start)
    {
    }
    Instant now() const override { return _now; }
    void set(Instant instant) { _now = instant; }
    void advanceMicroseconds(qint64 micros) { _now = _now.addMicroseconds(micros); }
    void advanceMilliseconds(qint64 millis) { _now = _now.addMilliseconds(millis); }
    void advanceSeconds(qint64 seconds) { _now = _now.addSeconds(seconds); }

private:
    Instant _now;
};

} // namespace lagwarden::test
