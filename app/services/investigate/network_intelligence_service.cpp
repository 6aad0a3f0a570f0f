#include "services/investigate/network_intelligence_service.h"

namespace lagwarden {

InMemoryNetworkIntelligenceService::InMemoryNetworkIntelligenceService(int timelineLimit)
    : _timelineLimit(timelineLimit)
{
}

QCoro::Task<void> InMemoryNetworkIntelligenceService::append(NetworkTimelineEvent event)
{
    _timeline.append(std::move(event));
    if (_timeline.size() > _timelineLimit)
        _timeline.remove(0, _timeline.size() - _timelineLimit);
    co_return;
}

} // namespace lagwarden
