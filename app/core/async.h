#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QTimer>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// Where the exception of a task nobody awaits goes. Until telemetry takes it over, the default hook
// writes it to standard error. `context` names the work ("history save", ...).
using DetachedErrorHook = std::function<void(std::exception_ptr error, const QString &context)>;
void setDetachedErrorHook(DetachedErrorHook hook);
void reportDetachedError(std::exception_ptr error, const QString &context);
// The default hook's report on standard error; a hook that forwards the error may print it as well.
void printDetachedError(std::exception_ptr error, const QString &context);

namespace detail {
template <typename T> QCoro::Task<void> runDetached(QCoro::Task<T> task, QString context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportDetachedError(std::current_exception(), context);
    }
}
} // namespace detail

// Starts work that nobody awaits. A task nobody awaits would lose its exception; this reports it.
template <typename T> void detach(QCoro::Task<T> &&task, const QString &context = {})
{
    // The wrapper runs eagerly and owns the task; dropping its handle leaves it running to the end.
    detail::runDetached<T>(std::move(task), context);
}

// A task that did not end within its time limit.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const { return _limit; }

private:
    std::chrono::milliseconds _limit;
};

// A result that arrives once and can be awaited by any number of callers, before or after it arrives
// ("one load in flight shared by all callers"). Copies share the same state. Waiters are resumed from
// the event loop, never from inside set(), so the setter's stack unwinds first.
template <typename T> class Completion {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completion()
        : _state(std::make_shared<State>())
    {
    }

    bool isDone() const { return _state->done; }

    void set(T value)
    {
        if (_state->done)
            return;
        _state->value = std::move(value);
        _finish();
    }
    void setException(std::exception_ptr error)
    {
        if (_state->done)
            return;
        _state->error = error;
        _finish();
    }

    QCoro::Task<T> wait() const { return _wait(_state); }

private:
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };

    static QCoro::Task<T> _wait(std::shared_ptr<State> state)
    {
        // A named awaiter: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
        Awaiter awaiter { state };
        co_await awaiter;
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy per waiter. QCoro 0.8 moves from any non-const lvalue given to co_return, so
        // `co_return *state->value` would hand the value to the first waiter and empty it for the rest.
        T value = *state->value;
        co_return value;
    }

    void _finish()
    {
        _state->done = true;
        auto waiters = std::move(_state->waiters);
        _state->waiters.clear();
        for (auto waiter : waiters)
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    std::shared_ptr<State> _state;
};

template <> class Completion<void> {
public:
    void set() { _inner.set(true); }
    void setException(std::exception_ptr error) { _inner.setException(error); }
    bool isDone() const { return _inner.isDone(); }
    QCoro::Task<void> wait() const { return _wait(_inner); }

private:
    static QCoro::Task<void> _wait(Completion<bool> inner) { co_await inner.wait(); }
    Completion<bool> _inner;
};

namespace detail {
template <typename T> QCoro::Task<void> settle(QCoro::Task<T> task, Completion<T> done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            done.set();
        } else {
            done.set(co_await std::move(task));
        }
    } catch (...) {
        done.setException(std::current_exception());
    }
}

} // namespace detail

// Starts `task` now and yields its completion, which any number of callers may await.
template <typename T> Completion<T> started(QCoro::Task<T> task)
{
    Completion<T> completion;
    detail::settle<T>(std::move(task), completion);
    return completion;
}

// Bounds a task in time: yields its result, or throws TimeoutError once `limit` has passed. A task that
// outlives its limit keeps running to its end (work in flight cannot be cancelled from outside); its
// late result or exception is dropped.
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    Completion<T> done = started(std::move(task));
    // The timer lives in this frame: once the task has settled it is gone, and nothing fires late.
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a time limit must not end work before it is due.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout,
        [done, limit]() mutable { done.setException(std::make_exception_ptr(TimeoutError(limit))); });
    if (!done.isDone())
        timer.start(limit);
    co_return co_await done.wait();
}

} // namespace lagwarden
