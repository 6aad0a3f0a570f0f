#include "services/probes/native/icmp_packet.h"

namespace lagwarden {

namespace {

constexpr int echoReplyType = 0;
constexpr int unreachableType = 3;
constexpr int echoRequestType = 8;
constexpr int timeExceededType = 11;

int byteAt(QByteArrayView bytes, qsizetype index)
{
    return static_cast<unsigned char>(bytes[index]);
}

std::uint16_t wordAt(QByteArrayView bytes, qsizetype index)
{
    return std::uint16_t((byteAt(bytes, index) << 8) | byteAt(bytes, index + 1));
}

std::uint32_t addressAt(QByteArrayView bytes, qsizetype index)
{
    return (std::uint32_t(wordAt(bytes, index)) << 16) | wordAt(bytes, index + 2);
}

HopReplyKind errorKind(int type)
{
    return type == timeExceededType ? HopReplyKind::timeExceeded : HopReplyKind::unreachable;
}

bool isError(int type)
{
    return type == timeExceededType || type == unreachableType;
}

// An echo request of ours as an error message quotes it: at `icmp`, its first 8 bytes at least.
bool quotesOurRequest(QByteArrayView bytes, qsizetype icmp, const IcmpExpectation &expected)
{
    return bytes.size() >= icmp + 8 && byteAt(bytes, icmp) == echoRequestType
        && wordAt(bytes, icmp + 6) == expected.sequence
        && (!expected.identifier || wordAt(bytes, icmp + 4) == *expected.identifier);
}

bool isEchoReplyToUs(QByteArrayView bytes, qsizetype icmp, std::uint32_t sender, const IcmpExpectation &expected)
{
    return wordAt(bytes, icmp + 6) == expected.sequence && sender == expected.target
        && (!expected.identifier || wordAt(bytes, icmp + 4) == *expected.identifier);
}

} // namespace

QByteArray IcmpPacket::echoRequest(std::uint16_t identifier, std::uint16_t sequence)
{
    QByteArray packet(echoRequestSize, '\0');
    packet[0] = char(echoRequestType);
    packet[4] = char(identifier >> 8);
    packet[5] = char(identifier & 0xff);
    packet[6] = char(sequence >> 8);
    packet[7] = char(sequence & 0xff);
    for (int i = 0; i < echoRequestSize - 8; ++i)
        packet[8 + i] = char((sequence + i) % 256);
    const std::uint16_t sum = checksum(packet);
    packet[2] = char(sum >> 8);
    packet[3] = char(sum & 0xff);
    return packet;
}

std::uint16_t IcmpPacket::checksum(QByteArrayView bytes)
{
    std::uint32_t sum = 0;
    qsizetype i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += wordAt(bytes, i);
    if (i < bytes.size())
        sum += std::uint32_t(byteAt(bytes, i)) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum & 0xffff);
}

IcmpClassification IcmpPacket::classify(QByteArrayView bytes, std::uint16_t sequence)
{
    if (bytes.isEmpty())
        return {};
    const qsizetype h = 4 * (byteAt(bytes, 0) & 0x0f);
    if (bytes.size() < h + 8)
        return {};
    const int type = byteAt(bytes, h);
    if (type == echoReplyType)
        return { HopReplyKind::echoReply, wordAt(bytes, h + 6) == sequence };
    if (!isError(type) || bytes.size() < h + 9)
        return {};
    const qsizetype q = h + 8 + 4 * (byteAt(bytes, h + 8) & 0x0f);
    if (bytes.size() < q + 8)
        return {};
    return { errorKind(type), wordAt(bytes, q + 6) == sequence };
}

std::optional<int> IcmpPacket::quotedTos(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const qsizetype h = 4 * (byteAt(bytes, 0) & 0x0f);
    if (bytes.size() < h + 10 || !isError(byteAt(bytes, h)) || (byteAt(bytes, h + 8) >> 4) != 4)
        return std::nullopt;
    return byteAt(bytes, h + 9);
}

IcmpClassification IcmpPacket::matchPacket(QByteArrayView bytes, std::uint32_t sender, const IcmpExpectation &expected)
{
    // Only what classify itself accepts, and only IPv4 with a whole header.
    const IcmpClassification shape = classify(bytes, expected.sequence);
    if (!shape.matched || (byteAt(bytes, 0) >> 4) != 4)
        return {};
    const qsizetype h = 4 * (byteAt(bytes, 0) & 0x0f);
    if (h < 20 || checksum(bytes.sliced(h)) != 0)
        return {};
    if (shape.kind == HopReplyKind::echoReply)
        return isEchoReplyToUs(bytes, h, sender, expected) ? shape : IcmpClassification {};
    // The quoted datagram: an IPv4 header carrying ICMP (protocol 1) to the target, then our request.
    const qsizetype quoted = h + 8;
    const qsizetype quotedHeader = 4 * (byteAt(bytes, quoted) & 0x0f);
    if ((byteAt(bytes, quoted) >> 4) != 4 || quotedHeader < 20 || bytes.size() < quoted + quotedHeader
        || byteAt(bytes, quoted + 9) != 1 || addressAt(bytes, quoted + 16) != expected.target)
        return {};
    return quotesOurRequest(bytes, quoted + quotedHeader, expected) ? shape : IcmpClassification {};
}

IcmpClassification IcmpPacket::matchMessage(QByteArrayView icmp, std::uint32_t sender, const IcmpExpectation &expected)
{
    if (icmp.size() < 8 || byteAt(icmp, 0) != echoReplyType || checksum(icmp) != 0
        || !isEchoReplyToUs(icmp, 0, sender, expected))
        return {};
    return { HopReplyKind::echoReply, true };
}

QString IcmpPacket::dottedQuad(QByteArrayView fourBytes)
{
    if (fourBytes.size() != 4)
        return {};
    return QStringLiteral("%1.%2.%3.%4")
        .arg(byteAt(fourBytes, 0))
        .arg(byteAt(fourBytes, 1))
        .arg(byteAt(fourBytes, 2))
        .arg(byteAt(fourBytes, 3));
}

QString IcmpPacket::dottedQuad(std::uint32_t address)
{
    const char bytes[4] = { char(address >> 24), char(address >> 16), char(address >> 8), char(address) };
    return dottedQuad(QByteArrayView(bytes, 4));
}

} // namespace lagwarden
