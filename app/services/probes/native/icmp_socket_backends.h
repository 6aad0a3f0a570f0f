#pragma once

#include "services/probes/native/icmp_hop_probe.h"

namespace lagwarden {

// A socket whose datagrams begin with the IPv4 header: the macOS ICMP datagram socket, and a raw ICMP
// socket on Linux. It reads whole packets, so it sees the header quoted inside a router's answer, and the
// reply's own type-of-service byte is its second byte.
//
// A raw socket gets a copy of every ICMP packet that reaches the machine (other programs' pings too), so
// the Linux backend also compares the identifier; the macOS socket is compared as macOS sends it.
class IpHeaderIcmpBackend final : public IcmpSocketBackend {
public:
    // `socketType` SOCK_DGRAM (macOS) or SOCK_RAW (Linux, with CAP_NET_RAW).
    IpHeaderIcmpBackend(QString name, int socketType, bool compareIdentifier);

    QString name() const override { return _name; }
    bool readsQuotedTos() const override { return true; }
    std::variant<int, HopReply> open(const HopExchange &exchange) const override;
    bool opens() const override;
    std::optional<HopReply> readArrived(int socket, const HopExchange &exchange, const SentMark &sent) const override;

private:
    QString _name;
    int _socketType;
    bool _compareIdentifier;
};

#ifdef __linux__
// The Linux ping socket (SOCK_DGRAM, IPPROTO_ICMP), open to the groups in net.ipv4.ping_group_range. The
// kernel owns the identifier and hands the socket only its own echo replies, which begin at the ICMP
// header. Routers' answers arrive on the error queue (IP_RECVERR): the router from SO_EE_OFFENDER, our
// quoted request as the data, but not the IP header they quoted, so it cannot read the quoted
// type-of-service byte. The reply's own byte comes with IP_RECVTOS.
class PingSocketIcmpBackend final : public IcmpSocketBackend {
public:
    QString name() const override;
    bool readsQuotedTos() const override { return false; }
    std::variant<int, HopReply> open(const HopExchange &exchange) const override;
    bool opens() const override;
    std::optional<HopReply> readArrived(int socket, const HopExchange &exchange, const SentMark &sent) const override;
};
#endif

} // namespace lagwarden
