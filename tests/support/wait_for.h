#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace lagwarden::test {

namespace detail {
template <typename T> struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome, QPointer<QEventLoop> loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (loop)
        loop->quit();
}

[[noreturn]] void failHung(std::chrono::milliseconds limit);
} // namespace detail

// Runs a task to its end inside a test and returns its value or rethrows its exception. QCoro 0.8's own
// waitFor never returns when the task throws. A task still running after `limit` fails the test with
// an exception (tests never hang).
template <typename T> T waitFor(QCoro::Task<T> &&task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    // Shared with the capturing coroutine, which may outlive this call when the task hangs.
    auto outcome = std::make_shared<detail::Outcome<T>>();
    QEventLoop loop;
    detail::capture<T>(std::move(task), outcome, QPointer<QEventLoop>(&loop));
    if (!outcome->done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(limit);
        loop.exec();
        if (!outcome->done)
            detail::failHung(limit);
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs the event loop until predicate() is true or the limit passes. Yields true once the predicate held:
// events already due when the loop is told to quit still run and may change what it looked at (a timer
// starting the next reading), so it is not asked again afterwards.
template <typename Predicate>
bool spinUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!held && predicate()) {
            held = true;
            poll.stop();
            loop.quit();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (predicate())
        return true;
    poll.start(1);
    guard.start(limit);
    loop.exec();
    return held || predicate();
}

// Lets work already started run to its end without waiting on a clock: waits for the thread pool's jobs
// (state saves, atomic writes) and then delivers the events and coroutine resumptions they posted, round
// after round, until nothing new arrives. Work waiting on a timer or a socket is not waited for.
void drainBackgroundWork();

// Processes pending events for a while (timers, sockets), for tests that check something did NOT happen.
void spinFor(std::chrono::milliseconds duration);

// Completes on the next turn of the event loop: a fake's answer then arrives as a real one would, never
// inside the call that asked for it.
QCoro::Task<void> nextEventLoopTurn();

} // namespace lagwarden::test
