#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/watch/incident.h"
#include "models/watch/live_incident.h"

namespace lagwarden {

// The seven days the lookout's hero, its actions and the detail row look back over.
inline constexpr qint64 lookoutWeekSeconds = 7 * 86'400;

// The recorded incidents of the window before `now` (oldest first, as recorded): every one that started
// in it, and one that started earlier and is still open, since it is still going wrong in the window.
QList<Incident> incidentsInWindow(const QList<Incident> &incidents, Instant now, qint64 windowSeconds);

// The incident of `incidents` that started last; none without one. Of two that started at the same
// moment, the earlier in the list.
std::optional<Incident> latestIncident(const QList<Incident> &incidents);

using LiveIncidents = std::vector<std::shared_ptr<const LiveIncident>>;

// The live incidents the week counts beside the recorded ones (newest first, as the monitor lists them):
// those of the window before `now` that were more than a lone spike or failure, which the live log keeps
// quietly, and one still open.
LiveIncidents liveIncidentsInWindow(const LiveIncidents &incidents, Instant now, qint64 windowSeconds);

// How the week went.
struct WeekStats {
    // The whole minutes the week's incidents, recorded and live, covered: where they overlap, once; each
    // stretch truncated to whole minutes before the sum, and at least one, since an incident that happened
    // took some time.
    int minutesWrong = 0;
    int samples = 0; // results of the week, and the samples of the live incidents it counts
    std::optional<double> worstMs; // the largest worst loaded latency of the week's results
    std::optional<Instant> worstAt; // the first result that reached it
    int readingsAbove80 = 0; // results whose worst loaded latency is above 80 ms (strictly)

    friend bool operator==(const WeekStats &, const WeekStats &) = default;
};

// The whole minutes the incidents, recorded and live, covered between `since` and `now`, as WeekStats'
// minutesWrong counts them: an open one up to `now`, one that opened before `since` from `since` on.
int minutesWrongOf(const QList<Incident> &incidents, const LiveIncidents &liveIncidents, Instant since, Instant now);

// The figures of the week before `now` from the history and the week's incidents, recorded and live. An
// incident counts its duration up to `now` while open; one that opened before the week counts only its part
// inside the week.
WeekStats weekStatsOf(const QList<ConnectionTestResult> &history, const QList<Incident> &weekIncidents,
    const LiveIncidents &weekLiveIncidents, Instant now);

// Before, during and after figures of one incident; none where there was nothing to measure.
struct IncidentFigures {
    std::optional<double> before;
    std::optional<double> during;
    std::optional<double> after;

    friend bool operator==(const IncidentFigures &, const IncidentFigures &) = default;
};

// The value of the earliest result of `history` (oldest first) strictly after the incident's end; none
// while the incident is open or when nothing followed it.
std::optional<double> valueAfterIncident(const Incident &incident, const QList<ConnectionTestResult> &history,
    const std::function<double(const ConnectionTestResult &)> &value);
// Packet loss (percent): the median before, the largest during, the first result after.
IncidentFigures incidentLossFigures(const Incident &incident, const QList<ConnectionTestResult> &history);
// Latency (ms): the median idle latency before, the largest worst loaded latency during, the first idle
// latency after.
IncidentFigures incidentLatencyFigures(const Incident &incident, const QList<ConnectionTestResult> &history);

} // namespace lagwarden
