#include "core/async.h"
#include "core/in_flight.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "support/wait_for.h"

namespace lagwarden {
namespace {

// How many tasks of valueAfter have not ended.
InFlightCount valuesDue;

QCoro::Task<int> valueAfter(int value, int milliseconds)
{
    const InFlightCount::Scope due(valuesDue);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
    co_return value;
}

QCoro::Task<int> failAfter(int milliseconds)
{
    co_await valueAfter(0, milliseconds);
    throw std::runtime_error("boom");
}

QCoro::Task<int> awaitCompletion(Completion<int> completion)
{
    co_return co_await completion.wait();
}

TEST(WithTimeout, YieldsTheResultOrTheTypedTimeout)
{
    EXPECT_EQ(test::waitFor(withTimeout(valueAfter(7, 1), std::chrono::milliseconds(2000))), 7);
    EXPECT_THROW(test::waitFor(withTimeout(failAfter(1), std::chrono::milliseconds(2000))), std::runtime_error);
    EXPECT_THROW(test::waitFor(withTimeout(valueAfter(7, 100), std::chrono::milliseconds(20))), TimeoutError);
    // The outlived task ends before the process does.
    EXPECT_TRUE(test::spinUntil([] { return valuesDue.value() == 0; }));
}

TEST(WithTimeout, ALateFailureAfterTheTimeoutIsDropped)
{
    EXPECT_THROW(test::waitFor(withTimeout(failAfter(50), std::chrono::milliseconds(5))), TimeoutError);
    // The inner task fails later; nothing may crash.
    EXPECT_TRUE(test::spinUntil([] { return valuesDue.value() == 0; }));
    test::drainBackgroundWork();
}

TEST(Detach, ReportsTheExceptionOfATaskNobodyAwaits)
{
    QString reportedContext;
    std::string reportedWhat;
    setDetachedErrorHook([&](std::exception_ptr error, const QString &context) {
        reportedContext = context;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            reportedWhat = e.what();
        }
    });
    detach(failAfter(1), QStringLiteral("test work"));
    EXPECT_TRUE(test::spinUntil([&] { return !reportedWhat.empty(); }));
    EXPECT_EQ(reportedContext, QStringLiteral("test work"));
    EXPECT_EQ(reportedWhat, "boom");
    setDetachedErrorHook({});
}

TEST(Completion, SharesOneResultWithEveryCaller)
{
    Completion<int> completion;
    auto first = awaitCompletion(completion);
    auto second = awaitCompletion(completion);
    QTimer::singleShot(5, [completion]() mutable { completion.set(42); });
    EXPECT_EQ(test::waitFor(std::move(first)), 42);
    EXPECT_EQ(test::waitFor(std::move(second)), 42);
    completion.set(7); // a second answer is ignored
    EXPECT_EQ(test::waitFor(awaitCompletion(completion)), 42);
}

QCoro::Task<QString> awaitText(Completion<QString> completion)
{
    co_return co_await completion.wait();
}

TEST(Completion, GivesEveryCallerItsOwnCopyOfAMovableValue)
{
    // A value that a move empties: the first waiter must not take it from the others.
    Completion<QString> completion;
    auto first = awaitText(completion);
    auto second = awaitText(completion);
    completion.set(QStringLiteral("identity"));
    EXPECT_EQ(test::waitFor(std::move(first)), QStringLiteral("identity"));
    EXPECT_EQ(test::waitFor(std::move(second)), QStringLiteral("identity"));
    EXPECT_EQ(test::waitFor(awaitText(completion)), QStringLiteral("identity"));
}

TEST(Completion, PassesAFailureToEveryCaller)
{
    Completion<int> completion;
    auto waiting = awaitCompletion(completion);
    completion.setException(std::make_exception_ptr(std::runtime_error("load failed")));
    EXPECT_THROW(test::waitFor(std::move(waiting)), std::runtime_error);
    EXPECT_THROW(test::waitFor(awaitCompletion(completion)), std::runtime_error);
}

} // namespace
} // namespace lagwarden
