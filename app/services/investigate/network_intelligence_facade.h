#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "l10n/app_strings.h"
#include "models/investigate/network_intelligence_models.h"

namespace lagwarden {

class NetworkIntelligenceProvider;
class NetworkIntelligenceService;

// Takes one reading of the local network and records it on the timeline. Owned by the controller with
// the provider and the timeline it is given.
class NetworkIntelligenceFacade {
public:
    NetworkIntelligenceFacade(std::shared_ptr<const NetworkIntelligenceProvider> provider,
        std::shared_ptr<NetworkIntelligenceService> timeline, AppCatalog catalog);

    // The reading, once its "observation recorded" event is on the timeline.
    QCoro::Task<NetworkIntelligenceSnapshot> refresh() const;

private:
    static QCoro::Task<NetworkIntelligenceSnapshot> _refresh(
        std::shared_ptr<const NetworkIntelligenceProvider> provider,
        std::shared_ptr<NetworkIntelligenceService> timeline, AppCatalog catalog);

    std::shared_ptr<const NetworkIntelligenceProvider> _provider;
    std::shared_ptr<NetworkIntelligenceService> _timeline;
    AppCatalog _catalog;
};

} // namespace lagwarden
