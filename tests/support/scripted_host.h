#pragma once

#include <functional>
#include <memory>

#include <QCborValue>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"

namespace lagwarden::test {

// The host side of the method channels for App's tests: one real Messenger whose host end answers as the
// test scripts it. A channel that nothing was scripted for has no handler (App sees "no handler"); a
// scripted channel answers the methods it was given and replies not-implemented to the others. Every
// call that reaches a scripted channel is recorded, in order of arrival.
//
// Held calls wait until release(). As the host goes it answers what App still waits for, held calls as
// scripted, so that no caller of App's is left suspended.
class ScriptedHost {
public:
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost &) = delete;
    ScriptedHost &operator=(const ScriptedHost &) = delete;

    // The end to hand to App's code.
    BinaryMessenger &appMessenger();
    BinaryMessenger &hostMessenger();

    // Installs the channel's handler with no methods yet: every call is answered not-implemented.
    void open(const QString &channel);
    // Answers every later call of `method` with `value` (null: success without a value).
    void answer(const QString &channel, const QString &method, QCborValue value = QCborValue(nullptr));
    // Answers every later call of `method` with an error answer.
    void fail(const QString &channel, const QString &method, const QString &code, const QString &message,
        QCborValue details = QCborValue(nullptr));
    // Takes the channel's handler away again: App's calls find no handler.
    void close(const QString &channel);

    // Later calls of `method` wait unanswered until release() (they are recorded on arrival).
    void hold(const QString &channel, const QString &method);
    // Answers the held calls of `method`, in order, with what is scripted for it by then; stops holding.
    void release(const QString &channel, const QString &method);
    int heldCount(const QString &channel, const QString &method) const;

    QList<MethodCall> calls(const QString &channel) const;
    void clearCalls();
    // Called with every call that reaches a scripted channel, on its arrival, before it is answered.
    using ArrivalObserver = std::function<void(const QString &channel, const MethodCall &call)>;
    void observeArrivals(ArrivalObserver observer);

    // A call from the host to App's handler of `channel`.
    QCoro::Task<QCborValue> invoke(
        const QString &channel, const QString &method, QCborValue arguments = QCborValue(nullptr));

    struct State;

private:
    std::shared_ptr<State> _state;
};

// Runs a call that must fail and answers its ChannelError; a call that yields a value, or fails otherwise,
// fails the test.
ChannelError callFailure(QCoro::Task<QCborValue> &&call);

} // namespace lagwarden::test
