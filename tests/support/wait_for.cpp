#include "support/wait_for.h"

#include <coroutine>

#include <QThreadPool>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace lagwarden::test {

void detail::failHung(std::chrono::milliseconds limit)
{
    // The task's frame still waits on the loop; it is left to finish (or not) on its own, as destroying
    // it from outside would be undefined.
    throw std::runtime_error("task did not finish within " + std::to_string(limit.count()) + " ms");
}

void drainBackgroundWork()
{
    for (int round = 0; round < 50; ++round) {
        const bool busy = QThreadPool::globalInstance()->activeThreadCount() > 0;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Zero-time timers (coroutine resumptions) fire on the next pass of the loop.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        if (!busy && QThreadPool::globalInstance()->activeThreadCount() == 0 && round > 2)
            return;
    }
}

void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoro::Task<void> nextEventLoopTurn()
{
    struct Awaiter {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        }
        void await_resume() const noexcept { }
    };
    Awaiter awaiter;
    co_await awaiter;
}

} // namespace lagwarden::test
