#include "channels/method_channel.h"

#include <atomic>
#include <thread>

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "core/async.h"
#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString tray = QStringLiteral("lagwarden/tray");

// What a host-side handler saw; shared with the handler so a test can look at it afterwards.
struct Served {
    QList<MethodCall> calls;
    QList<bool> onMainThread;
    Completion<void> gate; // answered only once set, when `holding`
    bool holding = false;
};

QCoro::Task<MethodReply> answerTray(std::shared_ptr<Served> served, MethodCall call)
{
    served->calls.append(call);
    served->onMainThread.append(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (served->holding)
        co_await served->gate.wait();
    if (call.method == QStringLiteral("echo"))
        co_return MethodReply::success(call.arguments);
    if (call.method == QStringLiteral("quiet"))
        co_return MethodReply::success();
    if (call.method == QStringLiteral("refuse"))
        co_return MethodReply::error(QStringLiteral("ERR_INVALID_STATUS"),
            QStringLiteral("Desktop status payload was missing."),
            QCborMap { { QStringLiteral("why"), QStringLiteral("no map") } });
    if (call.method == QStringLiteral("throw"))
        throw std::runtime_error("handler broke");
    if (call.method == QStringLiteral("unsendable"))
        co_return MethodReply::success(QByteArray("raw bytes"));
    co_return MethodReply::notImplemented();
}

MethodChannel::MethodCallHandler trayHandler(std::shared_ptr<Served> served)
{
    return [served](MethodCall call) { return answerTray(served, std::move(call)); };
}

class MethodChannelTest : public ::testing::Test {
protected:
    Messenger messenger;
    MethodChannel app { tray, messenger.app() };
    MethodChannel host { tray, messenger.host() };
    std::shared_ptr<Served> served = std::make_shared<Served>();
};

TEST_F(MethodChannelTest, AnswersACallWithTheHandlersValue)
{
    host.setMethodCallHandler(trayHandler(served));
    const QCborMap arguments { { QStringLiteral("title"), QStringLiteral("Grüße") },
        { QStringLiteral("rtt"), QCborArray { 23, 24.5 } } };
    EXPECT_EQ(test::waitFor(app.invokeMethod(QStringLiteral("echo"), arguments)), QCborValue(arguments));
    EXPECT_EQ(test::waitFor(app.invokeMethod(QStringLiteral("quiet"))), QCborValue(nullptr));
    ASSERT_EQ(served->calls.size(), 2);
    EXPECT_EQ(served->calls[0].method, QStringLiteral("echo"));
    EXPECT_EQ(served->calls[1].arguments, QCborValue(nullptr));
}

TEST_F(MethodChannelTest, ServesBothDirections)
{
    app.setMethodCallHandler(trayHandler(served));
    EXPECT_EQ(test::waitFor(host.invokeMethod(QStringLiteral("echo"), QStringLiteral("tray.runQuickTest"))),
        QCborValue(QStringLiteral("tray.runQuickTest")));
}

TEST_F(MethodChannelTest, TellsEachKindOfFailureApart)
{
    host.setMethodCallHandler(trayHandler(served));

    const ChannelError refused = test::callFailure(app.invokeMethod(QStringLiteral("refuse")));
    EXPECT_EQ(refused.failure(), ChannelFailure::errorAnswer);
    EXPECT_EQ(refused.code(), QStringLiteral("ERR_INVALID_STATUS"));
    EXPECT_EQ(refused.message(), QStringLiteral("Desktop status payload was missing."));
    EXPECT_EQ(refused.details(), QCborValue(QCborMap { { QStringLiteral("why"), QStringLiteral("no map") } }));
    EXPECT_EQ(refused.channel(), tray);
    EXPECT_EQ(refused.method(), QStringLiteral("refuse"));

    const ChannelError unknown = test::callFailure(app.invokeMethod(QStringLiteral("tray.unknown")));
    EXPECT_EQ(unknown.failure(), ChannelFailure::notImplemented);
    EXPECT_EQ(unknown.code(), QStringLiteral("ERR_NOT_IMPLEMENTED"));

    const ChannelError broke = test::callFailure(app.invokeMethod(QStringLiteral("throw")));
    EXPECT_EQ(broke.failure(), ChannelFailure::errorAnswer);
    EXPECT_EQ(broke.code(), QStringLiteral("ERR_HANDLER_FAILED"));
    EXPECT_EQ(broke.message(), QStringLiteral("handler broke"));

    const ChannelError unsendable = test::callFailure(app.invokeMethod(QStringLiteral("unsendable")));
    EXPECT_EQ(unsendable.code(), QStringLiteral("ERR_HANDLER_FAILED"));

    // Each call reached the handler once: nothing is retried.
    EXPECT_EQ(served->calls.size(), 4);
}

TEST_F(MethodChannelTest, ACallWithoutAHandlerFailsAsNoHandler)
{
    EXPECT_EQ(test::callFailure(app.invokeMethod(QStringLiteral("updateStatus"))).failure(), ChannelFailure::noHandler);

    host.setMethodCallHandler(trayHandler(served));
    host.setMethodCallHandler({});
    EXPECT_EQ(test::callFailure(app.invokeMethod(QStringLiteral("updateStatus"))).failure(), ChannelFailure::noHandler);

    // A handler goes with the channel object that installed it.
    auto shortLived = std::make_unique<MethodChannel>(tray, messenger.host());
    shortLived->setMethodCallHandler(trayHandler(served));
    shortLived.reset();
    EXPECT_EQ(test::callFailure(app.invokeMethod(QStringLiteral("echo"))).failure(), ChannelFailure::noHandler);
    EXPECT_TRUE(served->calls.isEmpty());

    // The other channel names are not served by a handler of this one.
    host.setMethodCallHandler(trayHandler(served));
    MethodChannel other(QStringLiteral("lagwarden/performance"), messenger.app());
    EXPECT_EQ(test::callFailure(other.invokeMethod(QStringLiteral("echo"))).failure(), ChannelFailure::noHandler);
}

TEST_F(MethodChannelTest, ArgumentsTheCodecCannotCarryAreRefusedBeforeSending)
{
    host.setMethodCallHandler(trayHandler(served));
    EXPECT_THROW(test::waitFor(app.invokeMethod(QStringLiteral("echo"), QByteArray("raw"))), ChannelCodecError);
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(served->calls.isEmpty());
}

TEST_F(MethodChannelTest, DeliversLaterAndInOrder)
{
    host.setMethodCallHandler(trayHandler(served));
    auto first = app.invokeMethod(QStringLiteral("echo"), 1);
    auto second = app.invokeMethod(QStringLiteral("echo"), 2);
    auto third = app.invokeMethod(QStringLiteral("echo"), 3);
    EXPECT_TRUE(served->calls.isEmpty()); // never inside the caller's own stack
    EXPECT_EQ(test::waitFor(std::move(third)), QCborValue(3));
    EXPECT_EQ(test::waitFor(std::move(first)), QCborValue(1));
    EXPECT_EQ(test::waitFor(std::move(second)), QCborValue(2));
    ASSERT_EQ(served->calls.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(served->calls[i].arguments, QCborValue(i + 1));
}

TEST_F(MethodChannelTest, AReplyAfterTheCallerIsGoneArrivesSafely)
{
    host.setMethodCallHandler(trayHandler(served));
    served->holding = true;
    auto caller = std::make_unique<MethodChannel>(tray, messenger.app());
    auto call = caller->invokeMethod(QStringLiteral("echo"), QStringLiteral("late"));
    ASSERT_TRUE(test::spinUntil([&] { return served->calls.size() == 1; }));
    caller.reset();
    served->gate.set();
    EXPECT_EQ(test::waitFor(std::move(call)), QCborValue(QStringLiteral("late")));
}

TEST_F(MethodChannelTest, AHandlerStillRunningWhenItsChannelGoesAwayStillAnswers)
{
    auto answering = std::make_unique<MethodChannel>(tray, messenger.host());
    answering->setMethodCallHandler(trayHandler(served));
    served->holding = true;
    auto call = app.invokeMethod(QStringLiteral("echo"), 5);
    ASSERT_TRUE(test::spinUntil([&] { return served->calls.size() == 1; }));
    answering.reset();
    served->gate.set();
    EXPECT_EQ(test::waitFor(std::move(call)), QCborValue(5));
}

TEST_F(MethodChannelTest, CallsFromABackgroundThreadAreServedOnTheMainThread)
{
    host.setMethodCallHandler(trayHandler(served));
    std::atomic_bool replied = false;
    std::atomic_bool replyOnMainThread = false;
    const QByteArray message = ChannelCodec::encodeMethodCall(MethodCall { QStringLiteral("echo"), 9 });
    std::thread sender([&] {
        messenger.app().send(tray, message, [&](std::optional<QByteArray> reply) {
            replyOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread() && reply;
            replied = true;
        });
    });
    sender.join();
    ASSERT_TRUE(test::spinUntil([&] { return bool(replied); }));
    EXPECT_TRUE(replyOnMainThread);

    // A call started on another thread is served here and ends here.
    std::optional<QCoro::Task<QCborValue>> call;
    std::thread caller([&] { call.emplace(app.invokeMethod(QStringLiteral("echo"), 10)); });
    caller.join();
    EXPECT_EQ(test::waitFor(std::move(*call)), QCborValue(10));

    ASSERT_EQ(served->onMainThread.size(), 2);
    EXPECT_TRUE(served->onMainThread[0]);
    EXPECT_TRUE(served->onMainThread[1]);
}

TEST_F(MethodChannelTest, BytesThatAreNoCallOrNoReplyAreErrorAnswers)
{
    host.setMethodCallHandler(trayHandler(served));
    std::optional<QByteArray> answer;
    messenger.app().send(tray, QByteArray::fromHex("ff00"), [&](std::optional<QByteArray> reply) { answer = reply; });
    ASSERT_TRUE(test::spinUntil([&] { return answer.has_value(); }));
    const auto reply = ChannelCodec::decodeReply(*answer);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, MethodReply::Kind::error);
    EXPECT_EQ(reply->code, QStringLiteral("ERR_MALFORMED_MESSAGE"));
    EXPECT_TRUE(served->calls.isEmpty());

    // A peer that answers garbage, then answers again: the caller sees one typed failure.
    messenger.host().setMessageHandler(tray, [](QByteArray, BinaryReply reply) {
        reply(QByteArray("not cbor \xff", 10));
        reply(ChannelCodec::encodeReply(MethodReply::success(1)));
    });
    const ChannelError garbled = test::callFailure(app.invokeMethod(QStringLiteral("echo")));
    EXPECT_EQ(garbled.failure(), ChannelFailure::errorAnswer);
    EXPECT_EQ(garbled.code(), QStringLiteral("ERR_MALFORMED_MESSAGE"));
    test::spinFor(std::chrono::milliseconds(10)); // the second answer must go nowhere
}

} // namespace
} // namespace lagwarden
