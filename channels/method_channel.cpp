#include "channels/method_channel.h"

#include <coroutine>

namespace lagwarden {

namespace {

std::string describe(
    ChannelFailure failure, const QString &channel, const QString &method, const QString &code, const QString &message)
{
    const QString call = channel + QStringLiteral(" ") + method;
    switch (failure) {
    case ChannelFailure::noHandler:
        return (call + QStringLiteral(": no handler on the other side")).toStdString();
    case ChannelFailure::notImplemented:
        return (call + QStringLiteral(": not implemented on the other side")).toStdString();
    case ChannelFailure::errorAnswer:
        break;
    }
    return (call + QStringLiteral(": ") + code + QStringLiteral(" ") + message).toStdString();
}

// Where the reply to one call lands. Shared by the awaiting frame and the messenger's reply function, so
// whichever lives longer keeps it.
struct PendingReply {
    std::optional<QByteArray> bytes;
    std::coroutine_handle<> waiter;
};

class ReplyAwaiter {
public:
    ReplyAwaiter(BinaryMessenger *messenger, QString channel, QByteArray message)
        : _messenger(messenger)
        , _channel(std::move(channel))
        , _message(std::move(message))
        , _pending(std::make_shared<PendingReply>())
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        _pending->waiter = waiter;
        std::shared_ptr<PendingReply> pending = _pending;
        // The reply comes in a later turn of the messenger's loop, so the frame is suspended by then. From
        // another thread it may come before send() returns: touch no member after it.
        _messenger->send(_channel, _message, [pending](std::optional<QByteArray> reply) {
            pending->bytes = std::move(reply);
            pending->waiter.resume();
        });
    }

    std::optional<QByteArray> await_resume() { return std::move(_pending->bytes); }

private:
    BinaryMessenger *_messenger;
    QString _channel;
    QByteArray _message;
    std::shared_ptr<PendingReply> _pending;
};

QCoro::Task<QCborValue> invoke(BinaryMessenger *messenger, QString channel, QString method, QCborValue arguments)
{
    MethodCall call { method, std::move(arguments) };
    QByteArray message = ChannelCodec::encodeMethodCall(call); // throws before anything is sent
    // A named awaiter: GCC 12 destroys a temporary built inside a co_await expression twice.
    ReplyAwaiter awaiter(messenger, channel, std::move(message));
    const std::optional<QByteArray> bytes = co_await awaiter;
    if (!bytes)
        throw ChannelError(ChannelFailure::noHandler, channel, method, {}, {});
    const std::optional<MethodReply> reply = ChannelCodec::decodeReply(*bytes);
    if (!reply)
        throw ChannelError(ChannelFailure::errorAnswer, channel, method, QString::fromLatin1(malformedMessageCode),
            QStringLiteral("the reply could not be decoded"));
    switch (reply->kind) {
    case MethodReply::Kind::success:
        co_return reply->value;
    case MethodReply::Kind::error:
        throw ChannelError(ChannelFailure::errorAnswer, channel, method, reply->code, reply->message, reply->details);
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw ChannelError(ChannelFailure::notImplemented, channel, method, QString::fromLatin1(notImplementedCode),
        QStringLiteral("not implemented: ") + method);
}

// Serves one call. Runs to its end on its own (nobody awaits it) and always answers.
QCoro::Task<void> respond(MethodChannel::MethodCallHandler handler, QByteArray message, BinaryReply reply)
{
    std::optional<MethodCall> call = ChannelCodec::decodeMethodCall(message);
    if (!call) {
        reply(ChannelCodec::encodeReply(MethodReply::error(
            QString::fromLatin1(malformedMessageCode), QStringLiteral("the call could not be decoded"))));
        co_return;
    }
    QByteArray answer;
    try {
        // Named first: GCC 12 mishandles temporaries made from lvalues inside a co_await expression.
        QCoro::Task<MethodReply> task = handler(std::move(*call));
        const MethodReply result = co_await std::move(task);
        answer = ChannelCodec::encodeReply(result);
    } catch (const std::exception &error) {
        answer = ChannelCodec::encodeReply(
            MethodReply::error(QString::fromLatin1(handlerFailedCode), QString::fromUtf8(error.what())));
    } catch (...) {
        answer = ChannelCodec::encodeReply(
            MethodReply::error(QString::fromLatin1(handlerFailedCode), QStringLiteral("unknown exception")));
    }
    reply(answer);
}

} // namespace

ChannelError::ChannelError(
    ChannelFailure failure, QString channel, QString method, QString code, QString message, QCborValue details)
    : std::runtime_error(describe(failure, channel, method, code, message))
    , _failure(failure)
    , _channel(std::move(channel))
    , _method(std::move(method))
    , _code(std::move(code))
    , _message(std::move(message))
    , _details(std::move(details))
{
}

MethodChannel::MethodChannel(QString name, BinaryMessenger &messenger)
    : _name(std::move(name))
    , _messenger(&messenger)
{
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        _handler.reset();
        _messenger->setMessageHandler(_name, {});
        return;
    }
    _handler = std::make_shared<MethodCallHandler>(std::move(handler));
    std::weak_ptr<MethodCallHandler> installed = _handler;
    _messenger->setMessageHandler(_name, [installed](QByteArray message, BinaryReply reply) {
        const std::shared_ptr<MethodCallHandler> handler = installed.lock();
        if (!handler) { // the channel that installed it is gone
            reply(std::nullopt);
            return;
        }
        respond(*handler, std::move(message), std::move(reply));
    });
}

QCoro::Task<QCborValue> MethodChannel::invokeMethod(QString method, QCborValue arguments) const
{
    // Everything by value: the call must not need this channel once it is under way.
    return invoke(_messenger, _name, std::move(method), std::move(arguments));
}

} // namespace lagwarden
