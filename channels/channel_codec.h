#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QCborValue>
#include <QString>

namespace lagwarden {

// A value that the channels cannot carry: a byte string, a tag (date, URL, UUID, ...), a simple value
// other than the Booleans and null, or nesting deeper than ChannelCodec::maximumDepth.
class ChannelCodecError : public std::invalid_argument {
public:
    explicit ChannelCodecError(const std::string &what)
        : std::invalid_argument(what)
    {
    }
};

// One call on a method channel: the method's name and its arguments (null when it takes none).
struct MethodCall {
    QString method;
    QCborValue arguments = QCborValue(nullptr);
};

// What a method call handler answers: a value, an error answer with code, message and details, or the
// reply that the method is not implemented on this side.
struct MethodReply {
    enum class Kind { success, error, notImplemented };

    Kind kind = Kind::success;
    QCborValue value = QCborValue(nullptr); // success only
    QString code; // error only, "ERR_..."
    QString message; // error only, for logs
    QCborValue details = QCborValue(nullptr);

    static MethodReply success(QCborValue value = QCborValue(nullptr));
    static MethodReply error(QString code, QString message, QCborValue details = QCborValue(nullptr));
    static MethodReply notImplemented();
};

// The bytes that cross a channel: CBOR of maps, lists, texts, integers (signed 64-bit), reals, Booleans and
// null. Integers and reals stay apart (2 and 2.0 are different values). An undefined value (what
// QCborMap::value gives for a missing key) is sent as null; everything else outside that set is refused
// with ChannelCodecError rather than turned into something the other side did not expect.
//
// Decoding never throws: bytes that are not exactly one such value give nullopt.
class ChannelCodec {
public:
    // Lists and maps nested deeper than this are refused both ways (a decoder that recursed without bound
    // could be made to overflow its stack).
    static constexpr int maximumDepth = 64;

    static QByteArray encodeValue(const QCborValue &value);
    static std::optional<QCborValue> decodeValue(const QByteArray &bytes);

    // A call is the list [method, arguments].
    static QByteArray encodeMethodCall(const MethodCall &call);
    static std::optional<MethodCall> decodeMethodCall(const QByteArray &bytes);

    // A reply is [0, value], [1, code, message, details] or [2] (not implemented).
    static QByteArray encodeReply(const MethodReply &reply);
    static std::optional<MethodReply> decodeReply(const QByteArray &bytes);
};

} // namespace lagwarden
