#include "support/wait_for.h"

#include <stdexcept>
#include <string>

namespace lagwarden::test {

void detail::failHung(std::chrono::milliseconds limit)
{
    // The task's frame still waits on the loop; it is left to finish (or not) on its own, as destroying
    // it from outside would be undefined.
    throw std::runtime_error("task did not finish within " + std::to_string(limit.count()) + " ms");
}

void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace lagwarden::test
