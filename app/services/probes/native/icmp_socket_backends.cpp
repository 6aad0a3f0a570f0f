#include "services/probes/native/icmp_socket_backends.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#endif

namespace lagwarden {

namespace {

constexpr int bufferSize = 1500;
constexpr int controlSize = 512;
// Enough for every packet a burst can leave waiting; the rest waits for the next read.
constexpr int readsPerCall = 256;

int openIcmpSocket(int type)
{
    int flags = 0;
#ifdef __linux__
    flags = SOCK_NONBLOCK | SOCK_CLOEXEC;
#endif
    const int socket = ::socket(AF_INET, type | flags, IPPROTO_ICMP);
#ifndef __linux__
    if (socket >= 0) {
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
        ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    }
#endif
    return socket;
}

bool icmpSocketOpens(int type)
{
    const int socket = openIcmpSocket(type);
    if (socket < 0)
        return false;
    ::close(socket);
    return true;
}

bool setInt(int socket, int level, int option, int value)
{
    return ::setsockopt(socket, level, option, &value, sizeof(value)) == 0;
}

// The time-to-live and type-of-service byte every backend sets; the failed reply names the refused one.
std::optional<HopReply> setTtlAndTos(int socket, const HopExchange &exchange)
{
    if (!setInt(socket, IPPROTO_IP, IP_TTL, exchange.ttl))
        return HopReply::failed(QStringLiteral("IP_TTL refused"));
    if (exchange.tos && !setInt(socket, IPPROTO_IP, IP_TOS, *exchange.tos))
        return HopReply::failed(QStringLiteral("IP_TOS refused"));
    return std::nullopt;
}

std::variant<int, HopReply> refuse(int socket, HopReply reply)
{
    ::close(socket);
    return reply;
}

#ifdef __linux__
// A stamp only where the kernel took one as the packet arrived. (With SO_TIMESTAMPNS a packet that
// arrived unstamped is stamped when it is read, and the two cannot be told apart.)
constexpr int receiveStampFlags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
#endif

// Asks the kernel for the receive time of every datagram, so that a busy event loop does not lengthen
// the round trip.
void askForReceiveStamps(int socket)
{
#ifdef __linux__
    setInt(socket, SOL_SOCKET, SO_TIMESTAMPING, receiveStampFlags);
#elif defined(SO_TIMESTAMP)
    setInt(socket, SOL_SOCKET, SO_TIMESTAMP, 1);
#else
    (void)socket;
#endif
}

// The kernel's receive stamp of a datagram, where it took one.
std::optional<timespec> receiveStamp([[maybe_unused]] msghdr &message)
{
#ifdef __linux__
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPING
            && entry->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
            scm_timestamping stamps {};
            std::memcpy(&stamps, CMSG_DATA(entry), sizeof(stamps));
            // The software stamp; zero when the packet came without one.
            if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0)
                return stamps.ts[0];
        }
    }
#elif defined(SO_TIMESTAMP)
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMP) {
            timeval stamp {};
            std::memcpy(&stamp, CMSG_DATA(entry), sizeof(stamp));
            return timespec { stamp.tv_sec, long(stamp.tv_usec) * 1000 };
        }
    }
#endif
    return std::nullopt;
}

struct Datagram {
    msghdr message {};
    iovec part {};
    sockaddr_in from {};
    // The clock right after the receive call: the arrival of a datagram the kernel did not stamp.
    std::chrono::steady_clock::time_point readAt;
    alignas(cmsghdr) char control[controlSize];
    char data[bufferSize];

    Datagram()
    {
        part.iov_base = data;
        part.iov_len = sizeof(data);
    }
    // One datagram, or -1 (nothing waiting, or an error).
    ssize_t receive(int socket, int flags)
    {
        message = msghdr {};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t size = ::recvmsg(socket, &message, flags | MSG_DONTWAIT);
        readAt = std::chrono::steady_clock::now();
        return size;
    }
    double rttMs(const SentMark &sent) { return sent.rttMsTo(receiveStamp(message), readAt); }
    std::uint32_t sender() const { return ntohl(from.sin_addr.s_addr); }
};

HopReply answered(HopReplyKind kind, std::uint32_t from, double rttMs)
{
    HopReply reply;
    reply.kind = kind;
    reply.address = IcmpPacket::dottedQuad(from);
    reply.rttMs = rttMs;
    return reply;
}

} // namespace

std::shared_ptr<const void> holdReceiveStamps()
{
#ifdef __linux__
    // Any socket that asks for receive stamps keeps the machine stamping; a UDP socket opens everywhere,
    // where ICMP sockets may be refused.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket < 0)
        return nullptr;
    if (!setInt(socket, SOL_SOCKET, SO_TIMESTAMPING, receiveStampFlags)) {
        ::close(socket);
        return nullptr;
    }
    return std::shared_ptr<const int>(new int(socket), [](const int *held) {
        ::close(*held);
        delete held;
    });
#else
    // Elsewhere each socket's own request is enough.
    return nullptr;
#endif
}

IpHeaderIcmpBackend::IpHeaderIcmpBackend(QString name, int socketType, bool compareIdentifier)
    : _name(std::move(name))
    , _socketType(socketType)
    , _compareIdentifier(compareIdentifier)
{
}

bool IpHeaderIcmpBackend::opens() const
{
    return icmpSocketOpens(_socketType);
}

std::variant<int, HopReply> IpHeaderIcmpBackend::open(const HopExchange &exchange) const
{
    const int socket = openIcmpSocket(_socketType);
    if (socket < 0)
        return HopReply::failed(QStringLiteral("icmp socket refused"));
    if (auto refused = setTtlAndTos(socket, exchange))
        return refuse(socket, *refused);
#ifdef __linux__
    // Only the three types that can answer a probe reach the socket; every other ICMP packet of the
    // machine is filtered out in the kernel.
    // ICMP_FILTER of <linux/icmp.h>, which clashes with <netinet/ip_icmp.h>: a set bit drops that type.
    constexpr int icmpFilterOption = 1;
    const std::uint32_t dropped = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
    ::setsockopt(socket, SOL_RAW, icmpFilterOption, &dropped, sizeof(dropped));
#endif
    askForReceiveStamps(socket);
    return socket;
}

std::optional<HopReply> IpHeaderIcmpBackend::readArrived(
    int socket, const HopExchange &exchange, const SentMark &sent) const
{
    const IcmpExpectation expected = exchange.expectation(_compareIdentifier);
    Datagram datagram;
    for (int read = 0; read < readsPerCall; ++read) {
        const ssize_t size = datagram.receive(socket, 0);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        const QByteArrayView bytes(datagram.data, qsizetype(size));
        const IcmpClassification match = IcmpPacket::matchPacket(bytes, datagram.sender(), expected);
        if (!match.matched)
            continue;
        HopReply reply = answered(match.kind, datagram.sender(), datagram.rttMs(sent));
        reply.quotedTos = IcmpPacket::quotedTos(bytes);
        if (bytes.size() >= 2)
            reply.replyTos = static_cast<unsigned char>(bytes[1]);
        return reply;
    }
    return std::nullopt;
}

#ifdef __linux__

QString PingSocketIcmpBackend::name() const
{
    return QStringLiteral("linux-icmp-dgram");
}

bool PingSocketIcmpBackend::opens() const
{
    return icmpSocketOpens(SOCK_DGRAM);
}

std::variant<int, HopReply> PingSocketIcmpBackend::open(const HopExchange &exchange) const
{
    const int socket = openIcmpSocket(SOCK_DGRAM);
    if (socket < 0)
        return HopReply::failed(QStringLiteral("icmp socket refused"));
    if (auto refused = setTtlAndTos(socket, exchange))
        return refuse(socket, *refused);
    // Without the error queue no router's answer would ever reach us.
    if (!setInt(socket, IPPROTO_IP, IP_RECVERR, 1))
        return refuse(socket, HopReply::failed(QStringLiteral("IP_RECVERR refused")));
    setInt(socket, IPPROTO_IP, IP_RECVTOS, 1);
    askForReceiveStamps(socket);
    return socket;
}

namespace {

std::optional<int> receivedTos(msghdr &message)
{
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_TOS && entry->cmsg_len >= CMSG_LEN(1))
            return int(*reinterpret_cast<const unsigned char *>(CMSG_DATA(entry)));
    }
    return std::nullopt;
}

const sock_extended_err *extendedError(msghdr &message)
{
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_RECVERR
            && entry->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
            return reinterpret_cast<const sock_extended_err *>(CMSG_DATA(entry));
    }
    return nullptr;
}

// A router's answer from the error queue: the data is our request as it quoted it, the message's address
// the quoted destination, the offender the router.
std::optional<HopReply> routerAnswer(
    Datagram &datagram, ssize_t size, const HopExchange &exchange, const SentMark &sent)
{
    const sock_extended_err *error = extendedError(datagram.message);
    if (!error || error->ee_origin != SO_EE_ORIGIN_ICMP
        || (error->ee_type != ICMP_TIME_EXCEEDED && error->ee_type != ICMP_DEST_UNREACH))
        return std::nullopt;
    const QByteArrayView quoted(datagram.data, qsizetype(size));
    if (quoted.size() < 8 || static_cast<unsigned char>(quoted[0]) != ICMP_ECHO
        || ((static_cast<unsigned char>(quoted[6]) << 8) | static_cast<unsigned char>(quoted[7])) != exchange.sequence
        || datagram.sender() != exchange.target)
        return std::nullopt;
    sockaddr_in offender {};
    std::memcpy(&offender, SO_EE_OFFENDER(error), sizeof(offender));
    if (offender.sin_family != AF_INET)
        return std::nullopt;
    HopReply reply
        = answered(error->ee_type == ICMP_TIME_EXCEEDED ? HopReplyKind::timeExceeded : HopReplyKind::unreachable,
            ntohl(offender.sin_addr.s_addr), datagram.rttMs(sent));
    reply.replyTos = receivedTos(datagram.message);
    return reply;
}

} // namespace

std::optional<HopReply> PingSocketIcmpBackend::readArrived(
    int socket, const HopExchange &exchange, const SentMark &sent) const
{
    const IcmpExpectation expected = exchange.expectation(false);
    Datagram datagram;
    for (int read = 0; read < readsPerCall; ++read) {
        ssize_t size = datagram.receive(socket, MSG_ERRQUEUE);
        if (size >= 0) {
            if (auto reply = routerAnswer(datagram, size, exchange, sent))
                return reply;
            continue;
        }
        size = datagram.receive(socket, 0);
        if (size < 0) {
            // A router's answer also leaves its error on the socket, which the next plain read reports
            // once; the answer itself waits on the error queue.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::nullopt;
            continue;
        }
        const QByteArrayView bytes(datagram.data, qsizetype(size));
        if (!IcmpPacket::matchMessage(bytes, datagram.sender(), expected).matched)
            continue;
        HopReply reply = answered(HopReplyKind::echoReply, datagram.sender(), datagram.rttMs(sent));
        reply.replyTos = receivedTos(datagram.message);
        return reply;
    }
    return std::nullopt;
}

#endif

} // namespace lagwarden
