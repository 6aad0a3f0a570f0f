#pragma once

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "models/gaming/game_endpoint.h"
#include "models/gaming/game_server_probe.h"

namespace lagwarden {

class Clock;
class IcmpProbe;
class NativeHopProbe;

// The time a TCP handshake with a server takes.
class TcpConnectProbe {
public:
    virtual ~TcpConnectProbe() = default;
    // Milliseconds until the connection to host:port stood; none on a failure or when `timeout` passes
    // first. The connection is closed at once, before anything is sent.
    virtual QCoro::Task<std::optional<double>> connectMs(
        QString host, int port, std::chrono::milliseconds timeout) const = 0;
};

class SocketTcpConnectProbe final : public TcpConnectProbe {
public:
    QCoro::Task<std::optional<double>> connectMs(
        QString host, int port, std::chrono::milliseconds timeout) const override;
};

struct GameServerProbeSettings {
    std::chrono::milliseconds roundInterval { 10'000 };
    // Of each handshake and each native probe of a round.
    std::chrono::milliseconds probeTimeout { 2000 };
    // Of each native probe of the near-hop search.
    std::chrono::milliseconds searchProbeTimeout { 1000 };
};

// Measures the servers a running game talks to, each once a round, by the cheapest method that works for
// it: a system ping; for a TCP server that ignores pings, a TCP handshake; for a UDP server that ignores
// them, the last public router before it (found once, by TTL-limited probes). Publishes every probe and keeps
// a running summary per server. Owned by the controller, which sets the targets from each discovery, starts
// and stops the rounds, and resets it when the session ends. Runs on the event loop; rounds never overlap
// and probe one server after another. Nothing is persisted.
class GameServerProbeService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxKeptProbes = 720; // two hours of 10 s rounds
    static constexpr int pingFailuresBeforeSwitch = 3;
    static constexpr int maxSearchTtl = 30;
    static constexpr int searchProbesPerTtl = 3;
    static constexpr int silentStepsAfterCandidate = 5;

    // `ping` is the system ping of the servers (5 s per run); `hopProbe` the game probes' own native probe
    // (may be null: no near hops); `tcp` the handshake probe.
    GameServerProbeService(std::shared_ptr<const IcmpProbe> ping, std::shared_ptr<NativeHopProbe> hopProbe,
        std::shared_ptr<const TcpConnectProbe> tcp, const Clock &clock, GameServerProbeSettings settings = {},
        QObject *parent = nullptr);
    ~GameServerProbeService() override;

    // Drops the servers not listed, adds a fresh state for each listed server without one (in list order);
    // servers that stay keep their method and history.
    void setTargets(const QList<GameEndpoint> &targets);
    // A round now and one every interval; nothing while the timer runs.
    void start();
    // Stops the rounds; the states stay.
    void stop();
    // Stops and forgets every server.
    void reset();
    bool isRunning() const { return _timer != nullptr; }
    bool isProbing() const { return _busy; }

    // One per server, in the order they were added.
    QList<GameServerProbeSummary> summaries() const;

    // The last public router before `address` that answered a walk of TTL-limited probes, with its TTL;
    // none for an IPv6 address, without a native probe, or when no public router answered.
    QCoro::Task<std::optional<std::pair<QString, int>>> findNearHop(QString address);

Q_SIGNALS:
    // Every probe of every round, also one the server's state then ignores (the ping that switched it).
    void probed(const GameServerProbe &probe);

private:
    struct EndpointState {
        GameEndpoint endpoint;
        std::vector<GameServerProbe> probes; // successful probes of the method, oldest first
        ProbeMethod method = ProbeMethod::icmp;
        int icmpFailures = 0;
        bool nearHopTried = false;
        int hopTtl = 0;
        std::optional<QString> hopAddress;
        int attempts = 0;
        int replies = 0;
        double bestMs = std::numeric_limits<double>::infinity();
        double sumMs = 0.0;

        void switchTo(ProbeMethod next);
        void record(const GameServerProbe &probe);
    };

    EndpointState *_find(const GameEndpoint &endpoint);
    QCoro::Task<void> _round();
    QCoro::Task<GameServerProbe> _probe(GameEndpoint endpoint);
    QCoro::Task<GameServerProbe> _pingProbe(GameEndpoint endpoint);
    QCoro::Task<bool> _nativeAvailable();

    std::shared_ptr<const IcmpProbe> _ping;
    std::shared_ptr<const TcpConnectProbe> _tcp;
    std::shared_ptr<NativeHopProbe> _hopProbe;
    std::optional<bool> _hopProbeAvailable; // asked once
    const Clock &_clock;
    GameServerProbeSettings _settings;
    std::vector<EndpointState> _states; // in the order the servers were added
    std::unique_ptr<QTimer> _timer; // none while stopped
    bool _busy = false;
};

} // namespace lagwarden
