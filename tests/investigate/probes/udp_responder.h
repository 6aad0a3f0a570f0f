#pragma once

#include <chrono>
#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QUdpSocket>

namespace lagwarden::test {

// A resolver stand-in on loopback for the DNS probes: answers each question it receives as its mode says,
// and keeps every question.
class UdpResponder {
public:
    enum class Mode {
        answers, // the question's bytes back, from where it was sent
        wrongId, // the same bytes with another id
        oneByte, // a one-byte datagram
        late, // the right answer, after `lateBy`
        otherPort, // the right answer, from another port of the same address
        otherAddress, // the right answer, from 127.0.0.2
        wrongThenRight, // a datagram with another id, a one-byte one and one from another port, then the answer
        silent, // nothing
        reversed, // holds answers until `batch` questions have come, then answers them last first
        allButFirst, // nothing to the first question, the right answer to each later one after `lateBy`
    };

    // Binds `address` (127.0.0.1 unless given) on a free port.
    explicit UdpResponder(QHostAddress address = QHostAddress::LocalHost);

    bool isBound() const { return _bound; }
    quint16 port() const { return _socket.localPort(); }
    QHostAddress address() const { return _socket.localAddress(); }
    void setMode(Mode mode) { _mode = mode; }
    void setLateBy(std::chrono::milliseconds delay) { _lateBy = delay; }
    void setBatch(int batch) { _batch = batch; }

    QList<QByteArray> questions() const { return _questions; }
    // Datagrams sent so far, answers and decoys.
    int sent() const { return _sent; }

private:
    struct Held {
        QByteArray question;
        QHostAddress peer;
        quint16 peerPort;
    };
    void _read();
    void _answer(const Held &held);
    void _send(QUdpSocket &from, const QByteArray &bytes, const Held &to);

    QUdpSocket _socket;
    QUdpSocket _otherPort;
    QUdpSocket _otherAddress;
    bool _bound = false;
    Mode _mode = Mode::answers;
    std::chrono::milliseconds _lateBy { 500 };
    int _batch = 1;
    QList<Held> _held;
    QList<QByteArray> _questions;
    int _sent = 0;
};

} // namespace lagwarden::test
