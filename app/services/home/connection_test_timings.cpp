#include "services/home/connection_test_timings.h"

#include <algorithm>

#include <qcoro/qcorotimer.h>

namespace lagwarden {

using std::chrono::milliseconds;

milliseconds untilDeadline(std::chrono::steady_clock::time_point deadline)
{
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now()));
}

QCoro::Task<void> sleepFor(milliseconds duration)
{
    const milliseconds wait = std::max(duration, milliseconds(0));
    co_await QCoro::sleepFor(wait);
}

} // namespace lagwarden
