#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "models/gaming/game_endpoint.h"

namespace lagwarden {

class GameEndpointConsentStore;
class GameEndpointEnumerator;

// While a gaming session runs, reads which servers the game's process talks to, every interval, and
// publishes each changed snapshot (at most 8 endpoints) for the game-server probes. Reads only while the
// user's consent is granted, asking the store before every reading. Owned by the controller, which starts
// it for the detected game's process and stops it when the session ends or consent is withdrawn.
//
// A generation counter stands in for locks: start and stop each begin a new one, at most one reading per
// generation is in flight, and a reading of an older generation never publishes.
class GameEndpointDiscoveryService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds defaultPollInterval { 20 };
    static constexpr qsizetype maxEndpoints = 8;

    // `enumerator` may be null (a platform that cannot read another program's sockets): then nothing is
    // ever read.
    GameEndpointDiscoveryService(std::shared_ptr<GameEndpointConsentStore> consent,
        std::shared_ptr<const GameEndpointEnumerator> enumerator,
        std::chrono::milliseconds pollInterval = defaultPollInterval, QObject *parent = nullptr);

    // Whether game servers can be discovered here at all.
    bool hasEnumerator() const { return _enumerator != nullptr; }

    // Stops any earlier watching, then (with an enumerator) reads `pid` now and every interval.
    void start(qint64 pid);
    // Forgets the process and publishes the empty snapshot; a reading still in flight is dropped.
    void stop();
    const std::optional<qint64> &watchedPid() const { return _pid; }
    const GameSocketSnapshot &lastPublished() const { return _lastPublished; }

    // One reading, with consent granted: the enumerator's snapshot with its endpoints capped; otherwise
    // (or without an enumerator) the empty snapshot, and nothing runs.
    QCoro::Task<GameSocketSnapshot> discoverOnce(qint64 pid);

    // Sorted by display text (code-unit order: "100.200.1.1:80" before "99.1.1.1:80"), the first 8.
    static QList<GameEndpoint> capEndpoints(QList<GameEndpoint> endpoints);

Q_SIGNALS:
    // Each published snapshot; one equal to the last published is not sent again.
    void snapshots(const GameSocketSnapshot &snapshot);

private:
    static QCoro::Task<GameSocketSnapshot> _discover(std::shared_ptr<GameEndpointConsentStore> consent,
        std::shared_ptr<const GameEndpointEnumerator> enumerator, qint64 pid);
    QCoro::Task<void> _read();
    void _publish(const GameSocketSnapshot &snapshot);

    std::shared_ptr<GameEndpointConsentStore> _consent;
    std::shared_ptr<const GameEndpointEnumerator> _enumerator;
    QTimer _timer;
    std::optional<qint64> _pid;
    GameSocketSnapshot _lastPublished;
    quint64 _generation = 0;
    std::optional<quint64> _inFlight; // the generation of the reading under way
};

} // namespace lagwarden
