#include "channels/messenger.h"

#include <atomic>

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

namespace lagwarden {

namespace detail {

// The messenger's event loop: work posted here runs on the thread that created the Messenger. The lock
// lets other threads post while the Messenger may be going away.
struct MessengerLoop {
    QMutex mutex;
    QObject *target = nullptr;

    void post(std::function<void()> work)
    {
        QMutexLocker lock(&mutex);
        if (target)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }

    bool onLoopThread()
    {
        QMutexLocker lock(&mutex);
        return target && QThread::currentThread() == target->thread();
    }
};

} // namespace detail

BinaryMessenger::BinaryMessenger(std::shared_ptr<detail::MessengerLoop> loop)
    : _loop(std::move(loop))
{
}

void BinaryMessenger::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    BinaryMessenger *peer = _peer;
    if (reply) {
        ++_repliesAwaited;
        // Replies run on the loop, which goes with the Messenger and so with this end.
        reply = [this, reply = std::move(reply)](std::optional<QByteArray> answer) {
            --_repliesAwaited;
            reply(std::move(answer));
        };
    }
    // Always a later turn, also from the loop's own thread: a handler never runs inside its caller.
    _loop->post([peer, channel, message, reply = std::move(reply)]() mutable {
        peer->_deliver(channel, message, std::move(reply));
    });
}

void BinaryMessenger::setMessageHandler(const QString &channel, BinaryMessageHandler handler)
{
    Q_ASSERT(_loop->onLoopThread());
    if (handler)
        _handlers.insert(channel, std::move(handler));
    else
        _handlers.remove(channel);
}

void BinaryMessenger::_deliver(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.cend()) {
        if (reply)
            reply(std::nullopt);
        return;
    }
    // A copy: the handler may replace or remove itself while it runs.
    const BinaryMessageHandler handler = *it;
    auto answered = std::make_shared<std::atomic_bool>(false);
    handler(message, [loop = _loop, answered, reply = std::move(reply)](std::optional<QByteArray> answer) {
        if (answered->exchange(true) || !reply)
            return; // a second answer to the same message is dropped
        // Back through the loop: the handler may answer from inside its own stack or from another thread.
        loop->post([reply, answer = std::move(answer)]() { reply(answer); });
    });
}

Messenger::Messenger()
    : _loop(std::make_shared<detail::MessengerLoop>())
    , _host(_loop)
    , _app(_loop)
{
    _loop->target = new QObject;
    _host._peer = &_app;
    _app._peer = &_host;
}

Messenger::~Messenger()
{
    QObject *target = nullptr;
    {
        QMutexLocker lock(&_loop->mutex);
        std::swap(target, _loop->target);
    }
    delete target; // discards what is still queued
}

} // namespace lagwarden
