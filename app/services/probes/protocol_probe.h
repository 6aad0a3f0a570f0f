#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/investigate/probe_transport.h"

namespace lagwarden {

// Where the socket probes send. The defaults are the public resolver and the well-known ports; tests aim
// them at loopback or at hosts of the network test bed.
struct ProbeEndpoints {
    QString udpPingResolver = QStringLiteral("1.1.1.1"); // the UDP ping's resolver, an IP literal
    quint16 dnsPort = 53; // of every DNS question
    quint16 tcpPort = 443; // of the path monitor's TCP connections
};

// The name every DNS question of the probes asks for (any name a resolver answers would do).
inline constexpr const char *probeQueryName = "example.com";

// A DNS question for the A record of `name`, recursion desired. Big-endian: id, flags 0x0100, one
// question, no other records, the name as length-prefixed labels and a zero byte, type 1, class 1.
QByteArray dnsQuery(quint16 id, const QString &name);
// A fresh query id, drawn uniformly from 0..65534 by the process's secure generator: an answer counts
// only when it carries it, so a guessable id would let anyone on the path fake a round trip.
quint16 drawDnsQueryId();
// The id a datagram answers: its first two bytes, big-endian; none for a datagram shorter than that.
std::optional<quint16> dnsAnswerId(const QByteArray &datagram);

// Latency over ordinary sockets: the time a TCP connection takes to open, and the time a DNS question
// takes to be answered. Implemented by the stateless SocketProtocolProbe; the path monitor holds one.
class ProtocolProbe {
public:
    virtual ~ProtocolProbe() = default;
    // Milliseconds until a TCP connection to target:port is established (a host name is resolved as part
    // of it); none when it fails or `timeout` passes first. Sends no data and closes at once.
    virtual QCoro::Task<std::optional<double>> tcpConnect(
        QString target, quint16 port, std::chrono::milliseconds timeout) const = 0;
    // Milliseconds from sending a DNS question to `target` (an IP literal) until its answer arrives; none
    // for a target that is no literal (nothing is sent), on a failure, or when `timeout` passes first.
    virtual QCoro::Task<std::optional<double>> udpDns(QString target, std::chrono::milliseconds timeout) const = 0;
};

class SocketProtocolProbe final : public ProtocolProbe {
public:
    // `dnsPort`: the port of the DNS questions (53).
    explicit SocketProtocolProbe(quint16 dnsPort = ProbeEndpoints {}.dnsPort);

    QCoro::Task<std::optional<double>> tcpConnect(
        QString target, quint16 port, std::chrono::milliseconds timeout) const override;
    // Each question has a socket of its own, closed before the result returns. Only a datagram from
    // target:port that carries the question's id is its answer; anything else is ignored.
    QCoro::Task<std::optional<double>> udpDns(QString target, std::chrono::milliseconds timeout) const override;

private:
    quint16 _dnsPort;
};

} // namespace lagwarden
