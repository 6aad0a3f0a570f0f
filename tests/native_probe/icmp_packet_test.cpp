#include "services/probes/native/icmp_packet.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "support/recorded_output.h"

namespace lagwarden {
namespace {

// A packet kept as hex text, as a macOS ICMP datagram socket hands it over (IP header first).
QByteArray recordedPacket(const QString &name)
{
    QByteArray bytes;
    for (const QString &line : test::recordedOutput("macos/icmp/" + name).split('\n')) {
        if (line.startsWith('#'))
            continue;
        bytes += QByteArray::fromHex(line.toLatin1());
    }
    return bytes;
}

std::uint32_t address(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

TEST(IcmpPacket, BuildsTheEchoRequest)
{
    const QByteArray request = IcmpPacket::echoRequest(0x1234, 0x0102);
    ASSERT_EQ(request.size(), 40);
    EXPECT_EQ(request.left(8).toHex(), QByteArray("08") + "00" + request.mid(2, 2).toHex() + "12340102");
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(static_cast<unsigned char>(request[8 + i]), 0x02 + i) << i;
    EXPECT_EQ(IcmpPacket::checksum(request), 0);

    const QByteArray wrapping = IcmpPacket::echoRequest(0, 0x00fe);
    EXPECT_EQ(wrapping.mid(8, 4).toHex(), "feff0001");
    EXPECT_EQ(IcmpPacket::checksum(wrapping), 0);
}

TEST(IcmpPacket, ChecksumsAsRfc1071)
{
    struct Case {
        QByteArray bytes;
        std::uint16_t expected;
    };
    const Case cases[] = {
        { QByteArray(), 0xffff },
        { QByteArray::fromHex("0001f203f4f5f6f7"), 0x220d }, // the RFC's own example, complemented
        { QByteArray::fromHex("01"), 0xfeff }, // an odd last byte counts as a high byte
        { QByteArray::fromHex("ffff"), 0x0000 },
        { QByteArray::fromHex("ff01ff02"), 0x01fb }, // the carry is folded back
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(IcmpPacket::checksum(c.bytes), c.expected);
    }
}

TEST(IcmpPacket, ClassifiesRecordedMacosPackets)
{
    struct Case {
        const char *file;
        std::uint16_t sequence;
        IcmpClassification expected;
        std::optional<int> quotedTos;
    };
    const Case cases[] = {
        { "echo-reply.hex", 0x1f40, { HopReplyKind::echoReply, true }, std::nullopt },
        { "echo-reply.hex", 0x1f41, { HopReplyKind::echoReply, false }, std::nullopt },
        // Another program's identifier still matches: only the sequence is compared.
        { "echo-reply-other-identifier.hex", 0x1f40, { HopReplyKind::echoReply, true }, std::nullopt },
        { "time-exceeded.hex", 0x1f40, { HopReplyKind::timeExceeded, true }, 0x02 },
        { "time-exceeded-other-sequence.hex", 0x1f40, { HopReplyKind::timeExceeded, false }, 0x00 },
        { "unreachable.hex", 0x1f40, { HopReplyKind::unreachable, true }, 0x01 },
        { "time-exceeded-truncated.hex", 0x1f40, { HopReplyKind::timeout, false }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray packet = recordedPacket(c.file);
        EXPECT_EQ(IcmpPacket::classify(packet, c.sequence), c.expected);
        EXPECT_EQ(IcmpPacket::quotedTos(packet), c.quotedTos);
    }
    EXPECT_EQ(recordedPacket("time-exceeded-truncated.hex").size(), 27);
}

TEST(IcmpPacket, ClassifiesCutAndStrangePacketsAsNothing)
{
    const QByteArray exceeded = recordedPacket("time-exceeded.hex");
    // Every cut of a real answer is ignored without reading past its end (the sanitizers watch).
    for (qsizetype size = 0; size < exceeded.size(); ++size) {
        const QByteArray cut = exceeded.left(size);
        const IcmpClassification kind = IcmpPacket::classify(cut, 0x1f40);
        EXPECT_FALSE(kind.matched) << size;
        EXPECT_FALSE(
            IcmpPacket::matchPacket(cut, address(192, 168, 1, 1), { 0x1f40, 0x04d2, address(1, 1, 1, 1) }).matched)
            << size;
        IcmpPacket::quotedTos(cut);
    }
    QByteArray otherType = recordedPacket("echo-reply.hex");
    otherType[20] = char(5); // a redirect
    EXPECT_EQ(IcmpPacket::classify(otherType, 0x1f40), (IcmpClassification { HopReplyKind::timeout, false }));
    // A header length that points past the packet.
    QByteArray longHeader = recordedPacket("echo-reply.hex");
    longHeader[0] = char(0x4f);
    EXPECT_FALSE(IcmpPacket::classify(longHeader, 0x1f40).matched);
}

TEST(IcmpPacket, MatchesOnlyTheProbesOwnAnswer)
{
    const IcmpExpectation expected { 0x1f40, 0x04d2, address(1, 1, 1, 1) };
    const IcmpExpectation anyIdentifier { 0x1f40, std::nullopt, address(1, 1, 1, 1) };
    const auto damaged = [](QByteArray packet, int index) {
        packet[index] = char(packet[index] ^ 0x01);
        return packet;
    };
    struct Case {
        const char *what;
        QByteArray packet;
        std::uint32_t sender;
        IcmpExpectation expected;
        IcmpClassification result;
    };
    const Case cases[] = {
        { "echo reply", recordedPacket("echo-reply.hex"), address(1, 1, 1, 1), expected,
            { HopReplyKind::echoReply, true } },
        { "echo reply from another address", recordedPacket("echo-reply.hex"), address(9, 9, 9, 9), expected, {} },
        { "echo reply with a damaged checksum", damaged(recordedPacket("echo-reply.hex"), 40), address(1, 1, 1, 1),
            expected, {} },
        { "another identifier", recordedPacket("echo-reply-other-identifier.hex"), address(1, 1, 1, 1), expected, {} },
        { "another identifier, none expected", recordedPacket("echo-reply-other-identifier.hex"), address(1, 1, 1, 1),
            anyIdentifier, { HopReplyKind::echoReply, true } },
        { "time exceeded", recordedPacket("time-exceeded.hex"), address(192, 168, 1, 1), expected,
            { HopReplyKind::timeExceeded, true } },
        { "time exceeded for another target", recordedPacket("time-exceeded.hex"), address(192, 168, 1, 1),
            { 0x1f40, 0x04d2, address(8, 8, 8, 8) }, {} },
        { "time exceeded with a damaged checksum", damaged(recordedPacket("time-exceeded.hex"), 30),
            address(192, 168, 1, 1), expected, {} },
        { "time exceeded for another sequence", recordedPacket("time-exceeded-other-sequence.hex"),
            address(192, 168, 1, 1), expected, {} },
        { "unreachable", recordedPacket("unreachable.hex"), address(100, 64, 12, 1), expected,
            { HopReplyKind::unreachable, true } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IcmpPacket::matchPacket(c.packet, c.sender, c.expected), c.result);
    }

    // A ping socket's echo reply begins at the ICMP header.
    const QByteArray message = recordedPacket("echo-reply.hex").mid(20);
    EXPECT_EQ(IcmpPacket::matchMessage(message, address(1, 1, 1, 1), anyIdentifier),
        (IcmpClassification { HopReplyKind::echoReply, true }));
    EXPECT_FALSE(IcmpPacket::matchMessage(message, address(1, 1, 1, 2), anyIdentifier).matched);
    EXPECT_FALSE(IcmpPacket::matchMessage(message.left(7), address(1, 1, 1, 1), anyIdentifier).matched);
    EXPECT_FALSE(IcmpPacket::matchMessage(damaged(message, 9), address(1, 1, 1, 1), anyIdentifier).matched);
    EXPECT_FALSE(
        IcmpPacket::matchMessage(message, address(1, 1, 1, 1), { 0x1f41, std::nullopt, address(1, 1, 1, 1) }).matched);
}

TEST(IcmpPacket, WritesDottedQuads)
{
    EXPECT_EQ(IcmpPacket::dottedQuad(QByteArray::fromHex("c0000201")), "192.0.2.1");
    EXPECT_EQ(IcmpPacket::dottedQuad(QByteArray::fromHex("00ff0aff")), "0.255.10.255");
    EXPECT_EQ(IcmpPacket::dottedQuad(QByteArray::fromHex("c00002")), "");
    EXPECT_EQ(IcmpPacket::dottedQuad(address(203, 0, 113, 10)), "203.0.113.10");
}

} // namespace
} // namespace lagwarden
