#include "services/investigate/network_intelligence_facade.h"

#include "services/investigate/network_intelligence_service.h"
#include "services/investigate/network_inventory.h"
#include "services/investigate/passive_network_provider.h"

namespace lagwarden {

NetworkIntelligenceFacade::NetworkIntelligenceFacade(std::shared_ptr<const NetworkIntelligenceProvider> provider,
    std::shared_ptr<NetworkIntelligenceService> timeline, AppCatalog catalog)
    : _provider(std::move(provider))
    , _timeline(std::move(timeline))
    , _catalog(std::move(catalog))
{
}

QCoro::Task<NetworkIntelligenceSnapshot> NetworkIntelligenceFacade::refresh() const
{
    return _refresh(_provider, _timeline, _catalog);
}

QCoro::Task<NetworkIntelligenceSnapshot> NetworkIntelligenceFacade::_refresh(
    std::shared_ptr<const NetworkIntelligenceProvider> provider, std::shared_ptr<NetworkIntelligenceService> timeline,
    AppCatalog catalog)
{
    const NetworkIntelligenceSnapshot snapshot = co_await provider->snapshot();
    co_await timeline->append(NetworkInventory::observationEvent(catalog.appStringsForSystemLocale(), snapshot));
    co_return snapshot;
}

} // namespace lagwarden
