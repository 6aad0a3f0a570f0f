#include "services/gaming/game_endpoint_discovery_service.h"

#include <algorithm>

#include <QPointer>

#include "core/async.h"
#include "services/gaming/game_endpoint_consent_store.h"
#include "services/gaming/game_endpoint_enumerator.h"

namespace lagwarden {

GameEndpointDiscoveryService::GameEndpointDiscoveryService(std::shared_ptr<GameEndpointConsentStore> consent,
    std::shared_ptr<const GameEndpointEnumerator> enumerator, std::chrono::milliseconds pollInterval, QObject *parent)
    : QObject(parent)
    , _consent(std::move(consent))
    , _enumerator(std::move(enumerator))
{
    _timer.setInterval(pollInterval);
    connect(&_timer, &QTimer::timeout, this, [this] { detach(_read(), QStringLiteral("game-endpoint discovery")); });
}

void GameEndpointDiscoveryService::start(qint64 pid)
{
    stop();
    if (!_enumerator)
        return;
    _pid = pid;
    _timer.start();
    detach(_read(), QStringLiteral("game-endpoint discovery"));
}

void GameEndpointDiscoveryService::stop()
{
    ++_generation;
    _timer.stop();
    _pid.reset();
    _publish(GameSocketSnapshot {});
}

QList<GameEndpoint> GameEndpointDiscoveryService::capEndpoints(QList<GameEndpoint> endpoints)
{
    std::stable_sort(endpoints.begin(), endpoints.end(),
        [](const GameEndpoint &a, const GameEndpoint &b) { return a.display() < b.display(); });
    if (endpoints.size() > maxEndpoints)
        endpoints = endpoints.first(maxEndpoints);
    return endpoints;
}

QCoro::Task<GameSocketSnapshot> GameEndpointDiscoveryService::discoverOnce(qint64 pid)
{
    return _discover(_consent, _enumerator, pid);
}

QCoro::Task<GameSocketSnapshot> GameEndpointDiscoveryService::_discover(
    std::shared_ptr<GameEndpointConsentStore> consent, std::shared_ptr<const GameEndpointEnumerator> enumerator,
    qint64 pid)
{
    if (!enumerator || !consent || !co_await consent->isGranted())
        co_return GameSocketSnapshot {};
    GameSocketSnapshot snapshot = co_await enumerator->snapshotFor(pid);
    snapshot.endpoints = capEndpoints(std::move(snapshot.endpoints));
    co_return snapshot;
}

QCoro::Task<void> GameEndpointDiscoveryService::_read()
{
    if (!_pid || _inFlight == _generation)
        co_return;
    const quint64 generation = _generation;
    _inFlight = generation;
    QPointer<GameEndpointDiscoveryService> self(this);
    try {
        const GameSocketSnapshot snapshot = co_await discoverOnce(*_pid);
        // A stop or a new start meanwhile: this reading belongs to a watch that is over.
        if (self && generation == _generation) {
            bool granted = false;
            if (_consent)
                granted = co_await _consent->isGranted();
            if (self && generation == _generation)
                _publish(granted ? snapshot : GameSocketSnapshot {});
        }
    } catch (...) {
        // A failed reading publishes nothing; the next tick reads again.
    }
    if (self && _inFlight == generation)
        _inFlight.reset();
}

void GameEndpointDiscoveryService::_publish(const GameSocketSnapshot &snapshot)
{
    if (snapshot == _lastPublished)
        return;
    _lastPublished = snapshot;
    Q_EMIT snapshots(_lastPublished);
}

} // namespace lagwarden
