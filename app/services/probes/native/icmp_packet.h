#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lagwarden {

enum class HopReplyKind { echoReply, timeExceeded, unreachable, timeout, failed };

// What a received packet is to one probe. Anything that is not the probe's own answer is (timeout, not
// matched): the probe ignores it and goes on waiting.
struct IcmpClassification {
    HopReplyKind kind = HopReplyKind::timeout;
    bool matched = false;

    friend bool operator==(const IcmpClassification &, const IcmpClassification &) = default;
};

// What a probe waits for: its own echo request's answer. `target` is the probed address in host order.
struct IcmpExpectation {
    std::uint16_t sequence = 0;
    // Compared where the request keeps the identifier we gave it (raw sockets); a ping socket's kernel puts
    // its own there and already keeps other sockets' answers away.
    std::optional<std::uint16_t> identifier;
    std::uint32_t target = 0;
};

// The ICMP wire format of the hop probes. Static functions only; nothing here touches a socket.
class IcmpPacket {
public:
    static constexpr int echoRequestSize = 40;

    // Type 8, code 0, the RFC 1071 checksum, identifier and sequence big-endian, then 32 payload bytes,
    // byte 8 + i = (sequence + i) modulo 256.
    static QByteArray echoRequest(std::uint16_t identifier, std::uint16_t sequence);
    // RFC 1071: big-endian 16-bit words summed (an odd last byte counts as a high byte), carries folded
    // back, the one's complement of the result. 0 over a message whose own checksum is right.
    static std::uint16_t checksum(QByteArrayView bytes);

    // A packet that begins with its IPv4 header (what a macOS ICMP datagram socket and a raw socket
    // receive): an echo reply carrying `sequence`, or a time-exceeded or unreachable message quoting an
    // echo that carried it. The identifier, the ICMP code and the quoted destination are not compared.
    static IcmpClassification classify(QByteArrayView bytes, std::uint16_t sequence);
    // The type-of-service byte of the IPv4 header quoted inside a time-exceeded or unreachable message of
    // such a packet; absent for anything else.
    static std::optional<int> quotedTos(QByteArrayView bytes);

    // classify, and besides refuses what cannot be the probe's answer although its sequence fits: a
    // damaged ICMP checksum, an echo reply from another address than the target, an error that quotes
    // something else than an echo request to the target, and another identifier where one is expected.
    // `sender` in host order.
    static IcmpClassification matchPacket(QByteArrayView bytes, std::uint32_t sender, const IcmpExpectation &expected);
    // The same for an ICMP message without its IP header (what a Linux ping socket reads from its normal
    // queue, where only echo replies arrive).
    static IcmpClassification matchMessage(QByteArrayView icmp, std::uint32_t sender, const IcmpExpectation &expected);

    // Four bytes as their decimal numbers joined by dots; anything but four bytes gives an empty text.
    static QString dottedQuad(QByteArrayView fourBytes);
    // An address in host order, the same way.
    static QString dottedQuad(std::uint32_t address);
};

} // namespace lagwarden
