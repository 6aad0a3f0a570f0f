#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "models/investigate/network_intelligence_models.h"

namespace lagwarden {

// Where the local-network timeline goes.
class NetworkIntelligenceService {
public:
    virtual ~NetworkIntelligenceService() = default;
    virtual QCoro::Task<void> append(NetworkTimelineEvent event) = 0;
};

// The timeline in memory, oldest first, for the life of the program; nothing is written to disk.
class InMemoryNetworkIntelligenceService final : public NetworkIntelligenceService {
public:
    static constexpr int defaultTimelineLimit = 512;

    explicit InMemoryNetworkIntelligenceService(int timelineLimit = defaultTimelineLimit);

    // Adds the event at the end; past the limit the oldest go.
    QCoro::Task<void> append(NetworkTimelineEvent event) override;

    const QList<NetworkTimelineEvent> &timeline() const { return _timeline; }

private:
    int _timelineLimit;
    QList<NetworkTimelineEvent> _timeline;
};

} // namespace lagwarden
