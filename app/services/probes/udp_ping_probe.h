#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QObject>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/clock.h"
#endif

#include "services/probes/protocol_probe.h"

class QUdpSocket;

namespace lagwarden {

// A UDP round trip: one DNS question to a resolver over one long-lived socket, timed until its answer.
// Owned by whoever samples with it (the upload lag check, the upload shaper); every ping of one probe
// uses the same socket, opened on the first and kept for the probe's life. Any number of pings may be
// in flight; each answer goes to its question by the query id.
class UdpPingProbe : public QObject {
    Q_OBJECT
public:
    // `resolver` (an IP literal) and `port`: where the questions go; `timeout`: how long a ping waits.
    explicit UdpPingProbe(QString resolver = ProbeEndpoints {}.udpPingResolver,
        quint16 port = ProbeEndpoints {}.dnsPort, std::chrono::milliseconds timeout = std::chrono::seconds(2),
        QObject *parent = nullptr);
    ~UdpPingProbe() override;

    // Milliseconds until the answer; none when it did not come within the time-out or the socket could
    // not be opened or send. Never throws. Only a datagram from the resolver's address and port carrying
    // the question's id is its answer.
    QCoro::Task<std::optional<double>> measure();

    // Where the query ids come from: drawDnsQueryId unless a test scripts them.
    void setQueryIdSource(std::function<quint16()> draw) { _drawId = std::move(draw); }

private:
    struct Pending {
        quint64 ticket = 0; // which question holds the id's slot
        Stopwatch sent;
        Completion<std::optional<double>> answered;
    };

    bool _open();
    void _readAnswers();
    // Removes the slot of `id` if question `ticket` still holds it (a later question may have taken it).
    void _forget(quint16 id, quint64 ticket);

    QHostAddress _resolver;
    quint16 _port;
    std::chrono::milliseconds _timeout;
    std::unique_ptr<QUdpSocket> _socket;
    std::map<quint16, Pending> _pending;
    quint64 _nextTicket = 0;
    std::function<quint16()> _drawId = drawDnsQueryId;
};

} // namespace lagwarden
