#pragma once

#include <functional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace lagwarden::test {

// A UDP peer of the router check's tests: answers each datagram with what `answer` gives, from its own
// socket to the sender, and keeps every datagram it received.
class UdpPeer {
public:
    using Answer = std::function<QList<QByteArray>(const QNetworkDatagram &)>;
    explicit UdpPeer(QHostAddress address = QHostAddress::LocalHost, quint16 port = 0);

    bool isBound() const { return _bound; }
    quint16 port() const { return _socket.localPort(); }
    void setAnswer(Answer answer) { _answer = std::move(answer); }
    QList<QByteArray> received() const { return _received; }

private:
    void _read();
    QUdpSocket _socket;
    bool _bound = false;
    Answer _answer;
    QList<QByteArray> _received;
};

// A binding success response to `request` with an XOR-mapped address attribute.
QByteArray stunSuccess(const QByteArray &request, const QHostAddress &address, quint16 port);
// A NAT-PMP public-address answer.
QByteArray natPmpAnswer(const QHostAddress &address, int resultCode = 0);
// An SSDP search answer pointing at `location`.
QByteArray ssdpAnswer(const QString &location);

} // namespace lagwarden::test
