#include "channels/channel_codec.h"

#include <limits>

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>

namespace lagwarden {

namespace {

void writeValue(QCborStreamWriter &writer, const QCborValue &value, int depth)
{
    switch (value.type()) {
    case QCborValue::Integer:
        writer.append(value.toInteger());
        return;
    case QCborValue::Double:
        writer.append(value.toDouble());
        return;
    case QCborValue::String:
        writer.append(value.toString());
        return;
    case QCborValue::False:
    case QCborValue::True:
        writer.append(value.toBool());
        return;
    case QCborValue::Null:
    case QCborValue::Undefined:
        writer.append(nullptr);
        return;
    case QCborValue::Array: {
        if (depth >= ChannelCodec::maximumDepth)
            throw ChannelCodecError("channel value nested too deeply");
        const QCborArray array = value.toArray();
        writer.startArray(quint64(array.size()));
        for (const QCborValue &element : array)
            writeValue(writer, element, depth + 1);
        writer.endArray();
        return;
    }
    case QCborValue::Map: {
        if (depth >= ChannelCodec::maximumDepth)
            throw ChannelCodecError("channel value nested too deeply");
        const QCborMap map = value.toMap();
        writer.startMap(quint64(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeValue(writer, it.key(), depth + 1);
            writeValue(writer, it.value(), depth + 1);
        }
        writer.endMap();
        return;
    }
    default:
        throw ChannelCodecError("channel value of unsupported CBOR type " + std::to_string(int(value.type())));
    }
}

// Reads one value and advances past it; nullopt on anything outside the channel's value set.
std::optional<QCborValue> readValue(QCborStreamReader &reader, int depth)
{
    switch (reader.type()) {
    case QCborStreamReader::UnsignedInteger: {
        const quint64 number = reader.toUnsignedInteger();
        if (number > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt; // would come back as a real: refuse rather than change its kind
        reader.next();
        return QCborValue(qint64(number));
    }
    case QCborStreamReader::NegativeInteger: {
        // The reader gives the absolute value, 0 standing for 2^64; below INT64_MIN is out of range.
        const quint64 magnitude = quint64(reader.toNegativeInteger());
        const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + 1;
        if (magnitude == 0 || magnitude > limit)
            return std::nullopt;
        reader.next();
        return QCborValue(magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude));
    }
    case QCborStreamReader::Float16: {
        const double number = double(float(reader.toFloat16()));
        reader.next();
        return QCborValue(number);
    }
    case QCborStreamReader::Float: {
        const double number = double(reader.toFloat());
        reader.next();
        return QCborValue(number);
    }
    case QCborStreamReader::Double: {
        const double number = reader.toDouble();
        reader.next();
        return QCborValue(number);
    }
    case QCborStreamReader::String: {
        QString text;
        auto chunk = reader.readString();
        while (chunk.status == QCborStreamReader::Ok) {
            text += chunk.data;
            chunk = reader.readString();
        }
        if (chunk.status == QCborStreamReader::Error)
            return std::nullopt; // truncated or not UTF-8
        return QCborValue(text);
    }
    case QCborStreamReader::SimpleType:
        switch (reader.toSimpleType()) {
        case QCborSimpleType::False:
            reader.next();
            return QCborValue(false);
        case QCborSimpleType::True:
            reader.next();
            return QCborValue(true);
        case QCborSimpleType::Null:
            reader.next();
            return QCborValue(nullptr);
        default:
            return std::nullopt;
        }
    case QCborStreamReader::Array: {
        if (depth >= ChannelCodec::maximumDepth || !reader.enterContainer())
            return std::nullopt;
        QCborArray array;
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            auto element = readValue(reader, depth + 1);
            if (!element)
                return std::nullopt;
            array.append(*element);
        }
        if (reader.lastError() != QCborError::NoError || !reader.leaveContainer())
            return std::nullopt;
        return QCborValue(array);
    }
    case QCborStreamReader::Map: {
        if (depth >= ChannelCodec::maximumDepth || !reader.enterContainer())
            return std::nullopt;
        QCborMap map;
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            auto key = readValue(reader, depth + 1);
            if (!key || !reader.hasNext())
                return std::nullopt;
            auto element = readValue(reader, depth + 1);
            if (!element)
                return std::nullopt;
            map.insert(*key, *element);
        }
        if (reader.lastError() != QCborError::NoError || !reader.leaveContainer())
            return std::nullopt;
        return QCborValue(map);
    }
    default: // byte strings, tags, invalid data
        return std::nullopt;
    }
}

} // namespace

MethodReply MethodReply::success(QCborValue value)
{
    MethodReply reply;
    reply.value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(QString code, QString message, QCborValue details)
{
    MethodReply reply;
    reply.kind = Kind::error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    reply.details = std::move(details);
    return reply;
}

MethodReply MethodReply::notImplemented()
{
    MethodReply reply;
    reply.kind = Kind::notImplemented;
    return reply;
}

QByteArray ChannelCodec::encodeValue(const QCborValue &value)
{
    QByteArray bytes;
    QCborStreamWriter writer(&bytes);
    writeValue(writer, value, 0);
    return bytes;
}

std::optional<QCborValue> ChannelCodec::decodeValue(const QByteArray &bytes)
{
    QCborStreamReader reader(bytes);
    auto value = readValue(reader, 0);
    if (!value || reader.lastError() != QCborError::NoError)
        return std::nullopt;
    // Exactly one value: bytes after it mean the message was not what this side sent. (The reader stops
    // after a top-level value without looking at what follows.)
    if (reader.currentOffset() != bytes.size())
        return std::nullopt;
    return value;
}

QByteArray ChannelCodec::encodeMethodCall(const MethodCall &call)
{
    return encodeValue(QCborArray { call.method, call.arguments });
}

std::optional<MethodCall> ChannelCodec::decodeMethodCall(const QByteArray &bytes)
{
    const auto value = decodeValue(bytes);
    if (!value || !value->isArray())
        return std::nullopt;
    const QCborArray parts = value->toArray();
    if (parts.size() != 2 || !parts.at(0).isString())
        return std::nullopt;
    return MethodCall { parts.at(0).toString(), parts.at(1) };
}

QByteArray ChannelCodec::encodeReply(const MethodReply &reply)
{
    switch (reply.kind) {
    case MethodReply::Kind::success:
        return encodeValue(QCborArray { 0, reply.value });
    case MethodReply::Kind::error:
        return encodeValue(QCborArray { 1, reply.code, reply.message, reply.details });
    case MethodReply::Kind::notImplemented:
        break;
    }
    return encodeValue(QCborArray { 2 });
}

std::optional<MethodReply> ChannelCodec::decodeReply(const QByteArray &bytes)
{
    const auto value = decodeValue(bytes);
    if (!value || !value->isArray())
        return std::nullopt;
    const QCborArray parts = value->toArray();
    if (parts.isEmpty() || !parts.at(0).isInteger())
        return std::nullopt;
    switch (parts.at(0).toInteger()) {
    case 0:
        if (parts.size() == 2)
            return MethodReply::success(parts.at(1));
        break;
    case 1:
        if (parts.size() == 4 && parts.at(1).isString() && parts.at(2).isString())
            return MethodReply::error(parts.at(1).toString(), parts.at(2).toString(), parts.at(3));
        break;
    case 2:
        if (parts.size() == 1)
            return MethodReply::notImplemented();
        break;
    }
    return std::nullopt;
}

} // namespace lagwarden
