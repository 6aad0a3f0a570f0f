#include "services/desktop/protocol_probe.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QStringList>
#include <QTcpSocket>
#include <QUdpSocket>

#include "core/async.h"
#include "core/clock.h"

namespace lagwarden {

namespace {

double elapsedMs(const Stopwatch &stopwatch)
{
    return double(stopwatch.elapsedMicroseconds()) / 1000.0;
}

// Waits for `done` at most `timeout`. On time-out the completion is settled with none, so that nothing
// keeps waiting on it.
QCoro::Task<std::optional<double>> waitAtMost(Completion<std::optional<double>> done, std::chrono::milliseconds timeout)
{
    try {
        co_return co_await withTimeout(done.wait(), timeout);
    } catch (const TimeoutError &) {
        done.set(std::nullopt);
    }
    co_return std::nullopt;
}

} // namespace

QString probeTransportName(ProbeTransport transport)
{
    switch (transport) {
    case ProbeTransport::icmp:
        return QStringLiteral("icmp");
    case ProbeTransport::tcp:
        return QStringLiteral("tcp");
    case ProbeTransport::udp:
        return QStringLiteral("udp");
    }
    return QStringLiteral("icmp");
}

std::optional<ProbeTransport> probeTransportFromName(const QString &name)
{
    for (const ProbeTransport transport : { ProbeTransport::icmp, ProbeTransport::tcp, ProbeTransport::udp }) {
        if (name == probeTransportName(transport))
            return transport;
    }
    return std::nullopt;
}

QByteArray dnsQuery(quint16 id, const QString &name)
{
    QByteArray query;
    query.append(char(id >> 8)).append(char(id & 0xff));
    query.append(char(0x01)).append(char(0x00)); // recursion desired
    query.append(char(0)).append(char(1)); // one question
    query.append(6, char(0)); // no answer, authority or additional records
    for (const QString &label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = label.toLatin1().left(63);
        query.append(char(bytes.size())).append(bytes);
    }
    query.append(char(0));
    query.append(char(0)).append(char(1)); // type A
    query.append(char(0)).append(char(1)); // class IN
    return query;
}

quint16 drawDnsQueryId()
{
    return quint16(QRandomGenerator::system()->bounded(65535));
}

std::optional<quint16> dnsAnswerId(const QByteArray &datagram)
{
    if (datagram.size() < 2)
        return std::nullopt;
    return quint16((quint8(datagram[0]) << 8) | quint8(datagram[1]));
}

SocketProtocolProbe::SocketProtocolProbe(quint16 dnsPort)
    : _dnsPort(dnsPort)
{
}

QCoro::Task<std::optional<double>> SocketProtocolProbe::tcpConnect(
    QString target, quint16 port, std::chrono::milliseconds timeout) const
{
    // Declared before the socket, which its handlers read from: the socket goes first.
    Completion<std::optional<double>> connected;
    Stopwatch stopwatch;
    QTcpSocket socket;
    QObject::connect(
        &socket, &QTcpSocket::connected, [connected, &stopwatch]() mutable { connected.set(elapsedMs(stopwatch)); });
    // Refused, unreachable, a name that does not resolve.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [connected]() mutable { connected.set(std::nullopt); });
    stopwatch.restart();
    socket.connectToHost(target, port);
    const std::optional<double> result = co_await waitAtMost(connected, timeout);
    // Nothing is sent: the connection only measured its own set-up.
    socket.abort();
    co_return result;
}

QCoro::Task<std::optional<double>> SocketProtocolProbe::udpDns(QString target, std::chrono::milliseconds timeout) const
{
    QHostAddress address;
    if (!address.setAddress(target))
        co_return std::nullopt;
    Completion<std::optional<double>> answered;
    Stopwatch stopwatch;
    QUdpSocket socket;
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket.bind(ipv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        co_return std::nullopt;
    const quint16 id = drawDnsQueryId();
    const quint16 port = _dnsPort;
    QObject::connect(&socket, &QUdpSocket::readyRead, [&socket, &stopwatch, answered, address, port, id]() mutable {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            // Only our question's answer from where we asked counts: a datagram from anywhere else, or
            // one without our id, would fake a round trip.
            if (dnsAnswerId(datagram.data()) == id && datagram.senderPort() == port
                && datagram.senderAddress().isEqual(address, QHostAddress::ConvertV4MappedToIPv4)) {
                answered.set(elapsedMs(stopwatch));
            }
        }
    });
    QObject::connect(&socket, &QUdpSocket::errorOccurred, [answered]() mutable { answered.set(std::nullopt); });
    stopwatch.restart();
    if (socket.writeDatagram(dnsQuery(id, QString::fromLatin1(probeQueryName)), address, port) < 0)
        co_return std::nullopt;
    co_return co_await waitAtMost(answered, timeout);
}

} // namespace lagwarden
