#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QString>

namespace lagwarden {

class Messenger;

namespace detail {
struct MessengerLoop;
}

// The answer to one message: the reply's bytes, or nullopt when the other side has no handler for the
// channel. Called exactly once, on the messenger's thread, never from inside the send that asked for it.
using BinaryReply = std::function<void(std::optional<QByteArray> reply)>;

// Receives one message on a channel and answers it through `reply`, at once or later, from any thread.
using BinaryMessageHandler = std::function<void(QByteArray message, BinaryReply reply)>;

// One end of a Messenger: what this side sends goes to the handlers of the other end, and the other end's
// messages come to the handlers installed here.
class BinaryMessenger {
public:
    BinaryMessenger(const BinaryMessenger &) = delete;
    BinaryMessenger &operator=(const BinaryMessenger &) = delete;

    // May be called from any thread: the message is delivered on the messenger's thread in a later turn
    // of its event loop, in the order sent, and so is the reply. A reply that no one waits for may be
    // left empty. Messages sent after the Messenger is gone are dropped.
    void send(const QString &channel, const QByteArray &message, BinaryReply reply = {});

    // On the messenger's thread only. An empty handler removes the channel's handler; messages to a
    // channel without one are answered with nullopt.
    void setMessageHandler(const QString &channel, BinaryMessageHandler handler);

    // Messages sent from this end whose reply has not come back yet. A test's host answers them all
    // before it takes the Messenger away.
    int repliesAwaited() const { return _repliesAwaited.load(); }

private:
    friend class Messenger;
    explicit BinaryMessenger(std::shared_ptr<detail::MessengerLoop> loop);

    void _deliver(const QString &channel, const QByteArray &message, BinaryReply reply);

    std::shared_ptr<detail::MessengerLoop> _loop;
    BinaryMessenger *_peer = nullptr;
    QHash<QString, BinaryMessageHandler> _handlers;
    std::atomic_int _repliesAwaited = 0;
};

// The pipe between App and the host, with one end for each. The host creates it on its main thread, which
// then runs every handler and delivers every reply, and keeps it for the life of the process.
//
// Destroying it drops the messages and replies still on their way: a call still waiting then never ends,
// so a test lets its calls finish first.
class Messenger {
public:
    Messenger();
    ~Messenger();
    Messenger(const Messenger &) = delete;
    Messenger &operator=(const Messenger &) = delete;

    BinaryMessenger &host() { return _host; }
    BinaryMessenger &app() { return _app; }

private:
    std::shared_ptr<detail::MessengerLoop> _loop;
    BinaryMessenger _host;
    BinaryMessenger _app;
};

} // namespace lagwarden
