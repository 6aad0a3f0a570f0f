#include "support/scripted_host.h"

#include <QHash>

#include <gtest/gtest.h>

#include "core/async.h"
#include "support/wait_for.h"

namespace lagwarden::test {

struct ScriptedHost::State {
    struct Channel {
        std::unique_ptr<MethodChannel> channel;
        bool served = false;
        QHash<QString, MethodReply> replies;
        QHash<QString, bool> holding;
        QHash<QString, QList<Completion<void>>> held;
        QList<MethodCall> calls;
        QString name;
        std::shared_ptr<ScriptedHost::ArrivalObserver> observer; // the host's, shared by every channel
    };

    Messenger messenger;
    QHash<QString, std::shared_ptr<Channel>> channels;
    std::shared_ptr<ScriptedHost::ArrivalObserver> observer = std::make_shared<ScriptedHost::ArrivalObserver>();
};

namespace {

using State = ScriptedHost::State;

MethodReply scriptedReply(const State::Channel &channel, const QString &method)
{
    const auto it = channel.replies.constFind(method);
    return it == channel.replies.cend() ? MethodReply::notImplemented() : *it;
}

QCoro::Task<MethodReply> serve(std::weak_ptr<State::Channel> weak, MethodCall call)
{
    std::shared_ptr<State::Channel> channel = weak.lock();
    if (!channel)
        co_return MethodReply::notImplemented();
    channel->calls.append(call);
    if (*channel->observer) {
        const std::shared_ptr<ScriptedHost::ArrivalObserver> observer = channel->observer;
        (*observer)(channel->name, call);
    }
    if (channel->holding.value(call.method)) {
        Completion<void> gate;
        channel->held[call.method].append(gate);
        channel.reset(); // the host may go away while the call waits
        co_await gate.wait();
        channel = weak.lock();
        if (!channel)
            co_return MethodReply::notImplemented();
    }
    co_return scriptedReply(*channel, call.method);
}

State::Channel &channelFor(State &state, const QString &name)
{
    std::shared_ptr<State::Channel> &channel = state.channels[name];
    if (!channel) {
        channel = std::make_shared<State::Channel>();
        channel->channel = std::make_unique<MethodChannel>(name, state.messenger.host());
        channel->name = name;
        channel->observer = state.observer;
    }
    return *channel;
}

void serveChannel(State &state, const QString &name)
{
    State::Channel &channel = channelFor(state, name);
    if (channel.served)
        return;
    channel.served = true;
    std::weak_ptr<State::Channel> weak = state.channels.value(name);
    channel.channel->setMethodCallHandler([weak](MethodCall call) { return serve(weak, std::move(call)); });
}

} // namespace

ScriptedHost::ScriptedHost()
    : _state(std::make_shared<State>())
{
}

ScriptedHost::~ScriptedHost()
{
    // Held calls are answered as scripted, and every message still on its way is delivered: the Messenger
    // drops what it still carries, which would leave App's callers suspended for good. A caller that App
    // left behind with its view may send again as its answer comes, so the host waits for quiet.
    for (const auto &channel : std::as_const(_state->channels)) {
        channel->holding.clear();
        for (const auto &gates : std::as_const(channel->held))
            for (auto gate : gates)
                gate.set();
        channel->held.clear();
    }
    const BinaryMessenger &app = _state->messenger.app();
    EXPECT_TRUE(spinUntil([&] { return app.repliesAwaited() == 0; }))
        << app.repliesAwaited() << " calls from App were still unanswered as the host went";
}

BinaryMessenger &ScriptedHost::appMessenger()
{
    return _state->messenger.app();
}

BinaryMessenger &ScriptedHost::hostMessenger()
{
    return _state->messenger.host();
}

void ScriptedHost::open(const QString &channel)
{
    serveChannel(*_state, channel);
}

void ScriptedHost::answer(const QString &channel, const QString &method, QCborValue value)
{
    serveChannel(*_state, channel);
    channelFor(*_state, channel).replies.insert(method, MethodReply::success(std::move(value)));
}

void ScriptedHost::fail(
    const QString &channel, const QString &method, const QString &code, const QString &message, QCborValue details)
{
    serveChannel(*_state, channel);
    channelFor(*_state, channel).replies.insert(method, MethodReply::error(code, message, std::move(details)));
}

void ScriptedHost::close(const QString &channel)
{
    State::Channel &entry = channelFor(*_state, channel);
    entry.channel->setMethodCallHandler({});
    entry.served = false;
    entry.replies.clear();
}

void ScriptedHost::hold(const QString &channel, const QString &method)
{
    serveChannel(*_state, channel);
    channelFor(*_state, channel).holding.insert(method, true);
}

void ScriptedHost::release(const QString &channel, const QString &method)
{
    State::Channel &entry = channelFor(*_state, channel);
    entry.holding.remove(method);
    const QList<Completion<void>> gates = entry.held.take(method);
    for (auto gate : gates)
        gate.set();
}

int ScriptedHost::heldCount(const QString &channel, const QString &method) const
{
    const auto it = _state->channels.constFind(channel);
    return it == _state->channels.cend() ? 0 : int((*it)->held.value(method).size());
}

QList<MethodCall> ScriptedHost::calls(const QString &channel) const
{
    const auto it = _state->channels.constFind(channel);
    return it == _state->channels.cend() ? QList<MethodCall>() : (*it)->calls;
}

void ScriptedHost::clearCalls()
{
    for (const auto &channel : std::as_const(_state->channels))
        channel->calls.clear();
}

void ScriptedHost::observeArrivals(ArrivalObserver observer)
{
    *_state->observer = std::move(observer);
}

QCoro::Task<QCborValue> ScriptedHost::invoke(const QString &channel, const QString &method, QCborValue arguments)
{
    return channelFor(*_state, channel).channel->invokeMethod(method, std::move(arguments));
}

ChannelError callFailure(QCoro::Task<QCborValue> &&call)
{
    try {
        const QCborValue value = test::waitFor(std::move(call)); // QCoro has a waitFor too
        ADD_FAILURE() << "the call did not fail but answered " << value.toDiagnosticNotation().toStdString();
    } catch (const ChannelError &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "the call failed otherwise: " << error.what();
    }
    return ChannelError(ChannelFailure::errorAnswer, {}, {}, {}, {});
}

} // namespace lagwarden::test
