#include "services/probes/udp_ping_probe.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>

namespace lagwarden {

UdpPingProbe::UdpPingProbe(QString resolver, quint16 port, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , _resolver(resolver)
    , _port(port)
    , _timeout(timeout)
{
}

UdpPingProbe::~UdpPingProbe()
{
    // The pings still waiting end now instead of at their time-out.
    auto pending = std::move(_pending);
    for (auto &[id, question] : pending)
        question.answered.set(std::nullopt);
}

bool UdpPingProbe::_open()
{
    if (_socket)
        return true;
    if (_resolver.isNull() || _resolver.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, 0))
        return false;
    connect(socket.get(), &QUdpSocket::readyRead, this, &UdpPingProbe::_readAnswers);
    _socket = std::move(socket);
    return true;
}

void UdpPingProbe::_readAnswers()
{
    while (_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket->receiveDatagram();
        const std::optional<quint16> id = dnsAnswerId(datagram.data());
        // An answer from anywhere but the resolver would fake a round trip: it is dropped like noise.
        if (!id || datagram.senderPort() != _port
            || !datagram.senderAddress().isEqual(_resolver, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        const auto it = _pending.find(*id);
        if (it == _pending.end())
            continue; // late, or never asked
        const double elapsedMs = double(it->second.sent.elapsedMicroseconds()) / 1000.0;
        Completion<std::optional<double>> answered = it->second.answered;
        _pending.erase(it);
        answered.set(elapsedMs);
    }
}

void UdpPingProbe::_forget(quint16 id, quint64 ticket)
{
    const auto it = _pending.find(id);
    if (it != _pending.end() && it->second.ticket == ticket)
        _pending.erase(it);
}

QCoro::Task<std::optional<double>> UdpPingProbe::measure()
{
    if (!_open())
        co_return std::nullopt;
    const quint16 id = _drawId();
    const quint64 ticket = ++_nextTicket;
    Completion<std::optional<double>> answered;
    // Two questions that draw the same id share its slot: the later one takes it, and the earlier ends
    // by its time-out.
    _pending[id] = Pending { ticket, Stopwatch(), answered };
    if (_socket->writeDatagram(dnsQuery(id, QString::fromLatin1(probeQueryName)), _resolver, _port) < 0) {
        _forget(id, ticket);
        co_return std::nullopt;
    }
    QPointer<UdpPingProbe> self(this);
    std::optional<double> result;
    try {
        result = co_await withTimeout(answered.wait(), _timeout);
    } catch (const TimeoutError &) {
        answered.set(std::nullopt); // nothing keeps waiting on it
    }
    if (self)
        self->_forget(id, ticket);
    co_return result;
}

} // namespace lagwarden
