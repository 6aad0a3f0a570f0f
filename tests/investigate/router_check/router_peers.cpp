#include "router_peers.h"

namespace lagwarden::test {

UdpPeer::UdpPeer(QHostAddress address, quint16 port)
{
    _bound = _socket.bind(address, port);
    QObject::connect(&_socket, &QUdpSocket::readyRead, [this] { _read(); });
}

void UdpPeer::_read()
{
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket.receiveDatagram();
        _received.append(datagram.data());
        if (!_answer)
            continue;
        for (const QByteArray &reply : _answer(datagram))
            _socket.writeDatagram(reply, datagram.senderAddress(), datagram.senderPort());
    }
}

QByteArray stunSuccess(const QByteArray &request, const QHostAddress &address, quint16 port)
{
    const quint32 v4 = address.toIPv4Address();
    QByteArray out;
    const auto put16 = [&out](int value) { out.append(char(value >> 8)).append(char(value & 0xff)); };
    put16(0x0101);
    put16(12);
    out.append(request.mid(4, 16)); // the cookie and the transaction id
    put16(0x0020);
    put16(8);
    put16(0x0001);
    put16(port ^ 0x2112);
    const quint32 masked = v4 ^ 0x2112A442u;
    put16(int(masked >> 16));
    put16(int(masked & 0xffff));
    return out;
}

QByteArray natPmpAnswer(const QHostAddress &address, int resultCode)
{
    QByteArray out(12, char(0));
    out[1] = char(128);
    out[2] = char(resultCode >> 8);
    out[3] = char(resultCode & 0xff);
    out[7] = char(5); // seconds since the epoch of the mapping table
    const quint32 v4 = address.toIPv4Address();
    for (int i = 0; i < 4; ++i)
        out[8 + i] = char((v4 >> (24 - 8 * i)) & 0xff);
    return out;
}

QByteArray ssdpAnswer(const QString &location)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
           "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "LOCATION: "
        + location.toUtf8() + "\r\n\r\n";
}

} // namespace lagwarden::test
