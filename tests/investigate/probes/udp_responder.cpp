#include "udp_responder.h"

#include <QNetworkDatagram>
#include <QTimer>

namespace lagwarden::test {

UdpResponder::UdpResponder(QHostAddress address)
{
    _bound = _socket.bind(address, 0) && _otherPort.bind(address, 0);
    // Loopback answers for all of 127.0.0.0/8, so a second address needs no setup.
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        _bound = _bound && _otherAddress.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    QObject::connect(&_socket, &QUdpSocket::readyRead, [this] { _read(); });
}

void UdpResponder::_read()
{
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket.receiveDatagram();
        _questions.append(datagram.data());
        const Held held { datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()) };
        if (_mode == Mode::reversed) {
            _held.append(held);
            if (_held.size() >= _batch) {
                const QList<Held> held = std::move(_held);
                _held.clear();
                for (auto it = held.rbegin(); it != held.rend(); ++it)
                    _answer(*it);
            }
            continue;
        }
        _answer(held);
    }
}

void UdpResponder::_answer(const Held &held)
{
    QByteArray wrongId = held.question;
    if (wrongId.size() >= 2)
        wrongId[1] = char(wrongId[1] ^ 0x5a);
    switch (_mode) {
    case Mode::answers:
    case Mode::reversed:
        _send(_socket, held.question, held);
        return;
    case Mode::wrongId:
        _send(_socket, wrongId, held);
        return;
    case Mode::oneByte:
        _send(_socket, held.question.left(1), held);
        return;
    case Mode::late:
        QTimer::singleShot(_lateBy, &_socket, [this, held] { _send(_socket, held.question, held); });
        return;
    case Mode::otherPort:
        _send(_otherPort, held.question, held);
        return;
    case Mode::otherAddress:
        _send(_otherAddress, held.question, held);
        return;
    case Mode::wrongThenRight:
        _send(_socket, wrongId, held);
        _send(_socket, held.question.left(1), held);
        _send(_otherPort, held.question, held);
        _send(_socket, held.question, held);
        return;
    case Mode::allButFirst:
        if (_questions.size() > 1)
            QTimer::singleShot(_lateBy, &_socket, [this, held] { _send(_socket, held.question, held); });
        return;
    case Mode::silent:
        return;
    }
}

void UdpResponder::_send(QUdpSocket &from, const QByteArray &bytes, const Held &to)
{
    from.writeDatagram(bytes, to.peer, to.peerPort);
    ++_sent;
}

} // namespace lagwarden::test
