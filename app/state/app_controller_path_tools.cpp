#include "state/app_controller.h"

#include <utility>

namespace lagwarden {

std::optional<NetworkPathSnapshot> AppController::networkPath() const
{
    return _services.networkPath ? _services.networkPath->latest() : std::nullopt;
}

void AppController::_startNetworkPathWatch()
{
    NetworkPathService *service = _services.networkPath.get();
    if (!service || !service->isSupported())
        return;
    service->start();
    if (std::exchange(_networkPathWatched, true))
        return;
    connect(service, &NetworkPathService::changes, this, [this] { _onNetworkPathChanged(); });
}

void AppController::_onNetworkPathChanged()
{
    // TODO(issue 37): refresh the local-device inventory 350 ms after the last change of a burst.
    if (_networkPathSeen)
        _lastNetworkChangeAt = _services.clock->now();
    _networkPathSeen = true;
}

} // namespace lagwarden
