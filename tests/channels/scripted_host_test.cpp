#include "support/scripted_host.h"

#include <QCborMap>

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

} // namespace
} // namespace lagwarden
