#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include <QCborValue>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_codec.h"
#include "channels/messenger.h"

namespace lagwarden {

enum class ChannelFailure {
    errorAnswer, // the other side answered with an error: code, message and details
    notImplemented, // the other side's handler does not know the method ("ERR_NOT_IMPLEMENTED")
    noHandler, // the other side has no handler for the channel
};

// A call on a method channel that did not yield a value. Neither side retries: the caller decides what a
// failure means (mostly a neutral result).
class ChannelError : public std::runtime_error {
public:
    ChannelError(ChannelFailure failure, QString channel, QString method, QString code, QString message,
        QCborValue details = QCborValue(nullptr));

    ChannelFailure failure() const { return _failure; }
    const QString &channel() const { return _channel; }
    const QString &method() const { return _method; }
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }
    const QCborValue &details() const { return _details; }

private:
    ChannelFailure _failure;
    QString _channel;
    QString _method;
    QString _code;
    QString _message;
    QCborValue _details;
};

// The code of the not-implemented reply, and of the error answer of a handler that threw.
inline constexpr char notImplementedCode[] = "ERR_NOT_IMPLEMENTED";
inline constexpr char handlerFailedCode[] = "ERR_HANDLER_FAILED";
// Bytes that do not decode as a call or a reply: only a peer speaking another codec sends them.
inline constexpr char malformedMessageCode[] = "ERR_MALFORMED_MESSAGE";

// A named channel on one end of a Messenger. Both sides open a channel of the same name on their own end;
// each may install a handler for the other's calls and invoke methods on the other's handler. Values cross
// as bytes (ChannelCodec), so neither side keeps a reference to the other's data.
//
// The messenger must outlive the channel and every call made on it.
class MethodChannel {
public:
    // Answers one call. A handler that throws answers "ERR_HANDLER_FAILED" with the exception's text.
    // Handlers run on the messenger's thread.
    using MethodCallHandler = std::function<QCoro::Task<MethodReply>(MethodCall call)>;

    MethodChannel(QString name, BinaryMessenger &messenger);
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    const QString &name() const { return _name; }

    // Replaces the handler of this channel's name on this end; an empty one removes it. Once this channel
    // object is destroyed, calls find no handler until another channel of the name installs one.
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls `method` on the other side and yields its answer (null when it answered without a value), or
    // throws ChannelError; arguments or an answer the codec cannot carry throw ChannelCodecError. May be
    // called from any thread; the call is served, and the caller resumed, on the messenger's thread.
    // The call runs to its end even when this channel is destroyed meanwhile.
    QCoro::Task<QCborValue> invokeMethod(QString method, QCborValue arguments = QCborValue(nullptr)) const;

private:
    QString _name;
    BinaryMessenger *_messenger;
    std::shared_ptr<MethodCallHandler> _handler;
};

} // namespace lagwarden
