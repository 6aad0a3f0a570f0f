#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "core/instant.h"
#include "models/gaming/gaming_session_report.h"
#include "services/probes/ping_monitor_service.h"

namespace lagwarden {

class Clock;

// Follows one gaming session at a time: collects the ping monitor's samples while it runs, keeps every
// fifth as a point of the live timeline, and grades the session when it ends. Owned by the controller,
// which feeds it the samples of the owner "gaming-session" and adds servers and the stall summary to the
// report. Reused for every session; it writes nothing.
class GamingSessionService {
public:
    static constexpr int samplesPerTimelinePoint = 5;

    explicit GamingSessionService(const Clock &clock);

    // Clears the previous session's samples and starts a new one now.
    void startSession(QString gameId, QString gameName, int processesSuspended, QString profileName);
    // Ignored while no session is active.
    void addDataPoint(const PingDataPoint &sample);
    // The graded report, or none when no session was active or no sample arrived; the session ends
    // either way. The samples stay until the next start.
    std::optional<GamingSessionReport> endSession();

    bool isActive() const { return _active; }
    // The current or last session's start; the construction time before the first.
    Instant startedAt() const { return _startedAt; }
    bool hasStarted() const { return _hasStarted; }
    QList<SessionPingSnapshot> liveTimeline() const { return _timeline; }

private:
    const Clock &_clock;
    bool _active = false;
    QString _gameId;
    QString _gameName;
    QString _profileName;
    int _processesSuspended = 0;
    Instant _startedAt;
    bool _hasStarted = false;
    std::vector<PingDataPoint> _samples;
    QList<SessionPingSnapshot> _timeline;
    qint64 _count = 0;
};

} // namespace lagwarden
