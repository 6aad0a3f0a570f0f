#include "channels/channel_codec.h"

#include <cmath>
#include <limits>

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QCborValue nestedLists(int depth)
{
    QCborValue value(QStringLiteral("bottom"));
    for (int i = 0; i < depth; ++i)
        value = QCborArray { value };
    return value;
}

// Compares kind by kind: QCborValue's own == would let a list of an integer pass for a list of the same
// real only if it compared numerically, and NaN must match itself here.
void expectSameValue(const QCborValue &actual, const QCborValue &expected)
{
    ASSERT_EQ(actual.type(), expected.type());
    if (expected.isDouble() && std::isnan(expected.toDouble())) {
        EXPECT_TRUE(std::isnan(actual.toDouble()));
        return;
    }
    if (expected.isDouble()) {
        EXPECT_EQ(std::signbit(actual.toDouble()), std::signbit(expected.toDouble()));
        EXPECT_EQ(actual.toDouble(), expected.toDouble());
        return;
    }
    if (expected.isArray()) {
        const QCborArray a = actual.toArray(), e = expected.toArray();
        ASSERT_EQ(a.size(), e.size());
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSameValue(a.at(i), e.at(i));
        return;
    }
    if (expected.isMap()) {
        const QCborMap a = actual.toMap(), e = expected.toMap();
        ASSERT_EQ(a.size(), e.size());
        for (auto it = e.cbegin(); it != e.cend(); ++it) {
            ASSERT_TRUE(a.contains(it.key())) << it.key().toDiagnosticNotation().toStdString();
            expectSameValue(a.value(it.key()), it.value());
        }
        return;
    }
    EXPECT_EQ(actual, expected);
}

TEST(ChannelCodec, RoundTripsEveryValueKindAndItsBoundaries)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const QCborValue values[] = {
        QCborValue(nullptr),
        QCborValue(true),
        QCborValue(false),
        // Integers at every CBOR length step, both signs, and the ends of the signed 64-bit range.
        QCborValue(0),
        QCborValue(23),
        QCborValue(24),
        QCborValue(255),
        QCborValue(256),
        QCborValue(65535),
        QCborValue(65536),
        QCborValue(qint64(4294967295LL)),
        QCborValue(qint64(4294967296LL)),
        QCborValue(-1),
        QCborValue(-24),
        QCborValue(-25),
        QCborValue(-4294967297LL),
        QCborValue(max),
        QCborValue(max - 1),
        QCborValue(min),
        QCborValue(min + 1),
        // Reals, including integral ones that must stay reals.
        QCborValue(0.0),
        QCborValue(-0.0),
        QCborValue(2.0),
        QCborValue(0.1),
        QCborValue(-123.456),
        QCborValue(1e308),
        QCborValue(std::numeric_limits<double>::denorm_min()),
        QCborValue(double(max)),
        QCborValue(inf),
        QCborValue(-inf),
        QCborValue(std::numeric_limits<double>::quiet_NaN()),
        // Texts: empty, ASCII, accented, CJK, outside the BMP, with a NUL and a newline.
        QCborValue(QString()),
        QCborValue(QStringLiteral("Lagwarden")),
        QCborValue(QStringLiteral("Grüße, Zoë")),
        QCborValue(QStringLiteral("延迟 遅延")),
        QCborValue(QStringLiteral("📶 23 ms")),
        QCborValue(QString::fromUtf8("a\0b\nc", 5)),
        // Containers: empty, mixed, nested, and map keys that are not texts.
        QCborValue(QCborArray()),
        QCborValue(QCborMap()),
        QCborValue(QCborArray { 1, 1.0, QStringLiteral("1"), true, nullptr }),
        QCborValue(QCborMap { { QStringLiteral("title"), QStringLiteral("Lagwarden") },
            { QStringLiteral("isTesting"), false }, { QStringLiteral("cpuTicks"), QCborArray { max, 0, 7, 1 } },
            { QStringLiteral("nested"), QCborMap { { QStringLiteral("list"), QCborArray { QCborMap() } } } } }),
        QCborValue(QCborMap { { 1, QStringLiteral("one") }, { -2, 2.5 } }),
        nestedLists(ChannelCodec::maximumDepth),
    };
    for (const QCborValue &value : values) {
        SCOPED_TRACE(value.toDiagnosticNotation().toStdString());
        const auto decoded = ChannelCodec::decodeValue(ChannelCodec::encodeValue(value));
        ASSERT_TRUE(decoded.has_value());
        expectSameValue(*decoded, value);
    }
}

TEST(ChannelCodec, SendsUndefinedAsNull)
{
    const QCborMap map { { QStringLiteral("present"), 1 } };
    const QCborValue value = QCborArray { QCborValue(), map.value(QStringLiteral("missing")) };
    const auto decoded = ChannelCodec::decodeValue(ChannelCodec::encodeValue(value));
    ASSERT_TRUE(decoded.has_value());
    expectSameValue(*decoded, QCborArray { nullptr, nullptr });
}

TEST(ChannelCodec, RefusesToEncodeWhatTheChannelsDoNotCarry)
{
    const QCborValue values[] = {
        QCborValue(QByteArray("raw")),
        QCborValue(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)),
        QCborValue(QUrl(QStringLiteral("https://example.invalid/"))),
        QCborValue(QUuid::createUuid()),
        QCborValue(QCborKnownTags::PositiveBignum, QByteArray("\x01\x00", 2)),
        QCborValue(QCborSimpleType(32)),
        QCborValue(QCborValue::Invalid),
        // Hidden deep inside a value that is otherwise fine.
        QCborValue(
            QCborMap { { QStringLiteral("ok"), 1 }, { QStringLiteral("list"), QCborArray { QByteArray("x") } } }),
        QCborValue(QCborMap { { QByteArray("key"), 1 } }),
        nestedLists(ChannelCodec::maximumDepth + 1),
    };
    for (const QCborValue &value : values) {
        SCOPED_TRACE(value.toDiagnosticNotation().toStdString());
        EXPECT_THROW(ChannelCodec::encodeValue(value), ChannelCodecError);
    }
}

TEST(ChannelCodec, DecodesNothingFromBytesThatAreNotExactlyOneValue)
{
    QByteArray deep(5000, char(0x81)); // 5000 nested one-element lists: must fail, not overflow the stack
    deep.append(char(0x00));
    QByteArray tooDeep(ChannelCodec::maximumDepth + 1, char(0x81));
    tooDeep.append(char(0x00));
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "truncated integer", hex("1b0000") },
        { "truncated list", hex("8301") },
        { "two values", hex("0102") },
        { "byte string", hex("43616263") },
        { "date tag", hex("c074323032342d30312d30315430303a30303a30305a") },
        { "undefined", hex("f7") },
        { "other simple value", hex("f820") },
        { "unsigned above the signed 64-bit range", hex("1bffffffffffffffff") },
        { "negative below the signed 64-bit range", hex("3b8000000000000000") },
        { "text that is not UTF-8", hex("62c328") },
        { "map key without its value", hex("bf6161016162ff") },
        { "break outside a container", hex("ff") },
        { "nested too deeply", tooDeep },
        { "nested far too deeply", deep },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ChannelCodec::decodeValue(c.bytes).has_value());
    }
}

TEST(ChannelCodec, ReadsWhatAnotherCborWriterMayChoose)
{
    // Indefinite-length containers and texts, and half and single precision reals, are valid CBOR.
    const auto list = ChannelCodec::decodeValue(hex("9f0102ff"));
    ASSERT_TRUE(list.has_value());
    expectSameValue(*list, QCborArray { 1, 2 });
    const auto text = ChannelCodec::decodeValue(hex("7f626c61676777617264656eff"));
    ASSERT_TRUE(text.has_value());
    expectSameValue(*text, QStringLiteral("lagwarden"));
    const auto half = ChannelCodec::decodeValue(hex("f93e00"));
    ASSERT_TRUE(half.has_value());
    expectSameValue(*half, 1.5);
    const auto single = ChannelCodec::decodeValue(hex("fa47c35000"));
    ASSERT_TRUE(single.has_value());
    expectSameValue(*single, 100000.0);
}

TEST(ChannelCodec, CarriesCallsAndEachKindOfReply)
{
    const MethodCall call { QStringLiteral("updateStatus"),
        QCborMap { { QStringLiteral("title"), QStringLiteral("Ä") } } };
    const auto decodedCall = ChannelCodec::decodeMethodCall(ChannelCodec::encodeMethodCall(call));
    ASSERT_TRUE(decodedCall.has_value());
    EXPECT_EQ(decodedCall->method, call.method);
    expectSameValue(decodedCall->arguments, call.arguments);

    const auto success = ChannelCodec::decodeReply(ChannelCodec::encodeReply(MethodReply::success(42)));
    ASSERT_TRUE(success.has_value());
    EXPECT_EQ(success->kind, MethodReply::Kind::success);
    expectSameValue(success->value, 42);

    const auto error
        = ChannelCodec::decodeReply(ChannelCodec::encodeReply(MethodReply::error(QStringLiteral("ERR_INVALID_STATUS"),
            QStringLiteral("Desktop status payload was missing."), QCborArray { 1 })));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, MethodReply::Kind::error);
    EXPECT_EQ(error->code, QStringLiteral("ERR_INVALID_STATUS"));
    EXPECT_EQ(error->message, QStringLiteral("Desktop status payload was missing."));
    expectSameValue(error->details, QCborArray { 1 });

    const auto notImplemented = ChannelCodec::decodeReply(ChannelCodec::encodeReply(MethodReply::notImplemented()));
    ASSERT_TRUE(notImplemented.has_value());
    EXPECT_EQ(notImplemented->kind, MethodReply::Kind::notImplemented);
}

TEST(ChannelCodec, RefusesEnvelopesOfAnotherShape)
{
    const QCborValue calls[] = {
        QCborValue(QStringLiteral("updateStatus")),
        QCborArray { QStringLiteral("updateStatus") },
        QCborArray { 7, nullptr },
        QCborArray { QStringLiteral("a"), nullptr, nullptr },
    };
    for (const QCborValue &value : calls) {
        SCOPED_TRACE(value.toDiagnosticNotation().toStdString());
        EXPECT_FALSE(ChannelCodec::decodeMethodCall(ChannelCodec::encodeValue(value)).has_value());
    }
    const QCborValue replies[] = {
        QCborValue(0),
        QCborArray(),
        QCborArray { 0 },
        QCborArray { 1, QStringLiteral("ERR_X") },
        QCborArray { 1, 7, QStringLiteral("message"), nullptr },
        QCborArray { 2, nullptr },
        QCborArray { 3, nullptr },
        QCborArray { 0.0, nullptr },
    };
    for (const QCborValue &value : replies) {
        SCOPED_TRACE(value.toDiagnosticNotation().toStdString());
        EXPECT_FALSE(ChannelCodec::decodeReply(ChannelCodec::encodeValue(value)).has_value());
    }
}

} // namespace
} // namespace lagwarden
