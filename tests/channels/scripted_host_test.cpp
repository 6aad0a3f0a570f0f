#include "support/scripted_host.h"

#include <vector>

#include <QCborMap>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString tray = QStringLiteral("lagwarden/tray");
const QString notifications = QStringLiteral("lagwarden/local_notifications");

QCoro::Task<MethodReply> answerQuickTest(MethodCall call)
{
    co_return call.method == QStringLiteral("tray.runQuickTest") ? MethodReply::success(true)
                                                                 : MethodReply::notImplemented();
}

TEST(ScriptedHost, AnswersAsScriptedAndRecordsTheCalls)
{
    test::ScriptedHost host;
    MethodChannel channel(tray, host.appMessenger());
    EXPECT_EQ(
        test::callFailure(channel.invokeMethod(QStringLiteral("updateStatus"))).failure(), ChannelFailure::noHandler);

    host.answer(tray, QStringLiteral("updateStatus"));
    host.fail(notifications, QStringLiteral("show"), QStringLiteral("ERR_INVALID_NOTIFICATION"),
        QStringLiteral("Notification title or body was missing."));
    const QCborMap status { { QStringLiteral("title"), QStringLiteral("Lagwarden") } };
    EXPECT_EQ(test::waitFor(channel.invokeMethod(QStringLiteral("updateStatus"), status)), QCborValue(nullptr));
    EXPECT_EQ(
        test::callFailure(channel.invokeMethod(QStringLiteral("other"))).failure(), ChannelFailure::notImplemented);
    MethodChannel notifier(notifications, host.appMessenger());
    EXPECT_EQ(test::callFailure(notifier.invokeMethod(QStringLiteral("show"))).failure(), ChannelFailure::errorAnswer);

    const QList<MethodCall> calls = host.calls(tray);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].method, QStringLiteral("updateStatus"));
    EXPECT_EQ(calls[0].arguments, QCborValue(status));
    EXPECT_EQ(calls[1].method, QStringLiteral("other"));

    host.close(tray);
    EXPECT_EQ(
        test::callFailure(channel.invokeMethod(QStringLiteral("updateStatus"))).failure(), ChannelFailure::noHandler);
}

TEST(ScriptedHost, HoldsCallsUntilReleased)
{
    test::ScriptedHost host;
    MethodChannel channel(tray, host.appMessenger());
    host.hold(tray, QStringLiteral("updateStatus"));
    auto call = channel.invokeMethod(QStringLiteral("updateStatus"));
    ASSERT_TRUE(test::spinUntil([&] { return host.heldCount(tray, QStringLiteral("updateStatus")) == 1; }));
    host.answer(tray, QStringLiteral("updateStatus"), 7);
    host.release(tray, QStringLiteral("updateStatus"));
    EXPECT_EQ(test::waitFor(std::move(call)), QCborValue(7));
    EXPECT_EQ(host.heldCount(tray, QStringLiteral("updateStatus")), 0);
}

TEST(ScriptedHost, CallsAppsHandler)
{
    test::ScriptedHost host;
    MethodChannel app(tray, host.appMessenger());
    EXPECT_EQ(
        test::callFailure(host.invoke(tray, QStringLiteral("tray.runQuickTest"))).failure(), ChannelFailure::noHandler);
    app.setMethodCallHandler(answerQuickTest);
    EXPECT_EQ(test::waitFor(host.invoke(tray, QStringLiteral("tray.runQuickTest"))), QCborValue(true));
}

QCoro::Task<void> recordEnd(QCoro::Task<QCborValue> call, std::shared_ptr<QStringList> ends)
{
    try {
        ends->append(QStringLiteral("answered %1").arg((co_await std::move(call)).toInteger()));
    } catch (const ChannelError &error) {
        ends->append(error.failure() == ChannelFailure::noHandler ? QStringLiteral("no handler")
                                                                  : QStringLiteral("other failure"));
    }
}

// The calls still on their way as a test's host goes end as they would have: a call the messenger
// dropped would leave its caller suspended, and its coroutine frames leaked, for good.
TEST(ScriptedHost, AnswersTheCallsStillOnTheirWayBeforeItGoes)
{
    auto ends = std::make_shared<QStringList>();
    std::vector<QCoro::Task<void>> calls;
    {
        test::ScriptedHost host;
        host.answer(tray, QStringLiteral("updateStatus"), 7);
        host.hold(tray, QStringLiteral("updateStatus"));
        MethodChannel channel(tray, host.appMessenger());
        MethodChannel storage(QStringLiteral("lagwarden/plugins/secure_storage"), host.appMessenger());
        calls.push_back(recordEnd(channel.invokeMethod(QStringLiteral("updateStatus")), ends));
        ASSERT_TRUE(test::spinUntil([&] { return host.heldCount(tray, QStringLiteral("updateStatus")) == 1; }));
        // Sent in the last turn before the host goes, as App's view and controllers go first.
        calls.push_back(recordEnd(storage.invokeMethod(QStringLiteral("read")), ends));
        EXPECT_EQ(host.appMessenger().repliesAwaited(), 2);
    }
    for (QCoro::Task<void> &call : calls)
        test::waitFor(std::move(call));
    ends->sort();
    EXPECT_EQ(*ends, QStringList({ QStringLiteral("answered 7"), QStringLiteral("no handler") }));
}

} // namespace
} // namespace lagwarden
