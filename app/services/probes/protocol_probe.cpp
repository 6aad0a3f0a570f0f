#include "services/probes/protocol_probe.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpSocket>

#include "core/async.h"
#include "core/clock.h"

namespace lagwarden {

namespace {

// Closes the descriptor it holds when it goes; -1 holds none.
struct SocketCloser {
    explicit SocketCloser(int descriptor)
        : fd(descriptor)
    {
    }
    SocketCloser(const SocketCloser &) = delete;
    SocketCloser &operator=(const SocketCloser &) = delete;
    ~SocketCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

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
    // The hand-shake with the target itself: never through a proxy the system or the application names,
    // which it would time instead (and asking for one took more than the probe).
    socket.setProxy(QNetworkProxy::NoProxy);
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
    sockaddr_storage peer {};
    socklen_t peerLength = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&peer);
        in->sin_family = AF_INET;
        in->sin_port = htons(_dnsPort);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        peerLength = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(_dnsPort);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        peerLength = sizeof(sockaddr_in6);
    } else {
        co_return std::nullopt;
    }
    // A socket of our own, connected to where the question goes: the system then hands over only
    // datagrams from there (anything else would fake a round trip), and the port-unreachable of a host
    // that runs no resolver ends the question at once, as an error, instead of leaving it to wait its
    // whole time.
    const SocketCloser socket { ::socket(peer.ss_family, SOCK_DGRAM, 0) };
    if (socket.fd < 0 || ::fcntl(socket.fd, F_SETFD, FD_CLOEXEC) != 0
        || ::fcntl(socket.fd, F_SETFL, ::fcntl(socket.fd, F_GETFL) | O_NONBLOCK) != 0
        || ::connect(socket.fd, reinterpret_cast<const sockaddr *>(&peer), peerLength) != 0)
        co_return std::nullopt;
    Completion<std::optional<double>> answered;
    Stopwatch stopwatch;
    const quint16 id = drawDnsQueryId();
    QSocketNotifier notifier(socket.fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [fd = socket.fd, &stopwatch, answered, id]() mutable {
        char datagram[512];
        for (;;) {
            const ssize_t received = ::recv(fd, datagram, sizeof datagram, 0);
            if (received < 0 && errno == EINTR)
                continue;
            if (received < 0) {
                // Nothing more waiting; anything else (a refusal above all) ends the question unanswered.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    answered.set(std::nullopt);
                return;
            }
            // Only our question's answer counts: one without our id would fake a round trip.
            if (dnsAnswerId(QByteArray::fromRawData(datagram, qsizetype(received))) == id) {
                answered.set(elapsedMs(stopwatch));
                return;
            }
        }
    });
    const QByteArray query = dnsQuery(id, QString::fromLatin1(probeQueryName));
    stopwatch.restart();
    if (::send(socket.fd, query.constData(), std::size_t(query.size()), 0) < 0)
        co_return std::nullopt;
    co_return co_await waitAtMost(answered, timeout);
}

} // namespace lagwarden
