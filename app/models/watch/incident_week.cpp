#include "models/watch/incident_week.h"

#include <algorithm>

#include "models/home/connection_baseline.h"

namespace lagwarden {

namespace {

// Results whose worst loaded latency is above this count as bad readings of the week.
constexpr double above80Ms = 80.0;

using ResultValue = std::function<double(const ConnectionTestResult &)>;

// The median of the results' values; none without a result.
std::optional<double> medianOf(const QList<ConnectionTestResult> &results, const ResultValue &value)
{
    if (results.isEmpty())
        return std::nullopt;
    QList<double> values;
    for (const ConnectionTestResult &result : results)
        values.append(value(result));
    return median(std::move(values));
}

std::optional<double> largest(const QList<ConnectionTestResult> &results, const ResultValue &value)
{
    std::optional<double> most;
    for (const ConnectionTestResult &result : results) {
        const double v = value(result);
        if (!most || v > *most)
            most = v;
    }
    return most;
}

double lossOf(const ConnectionTestResult &result)
{
    return result.packetLossPercent;
}

double idleOf(const ConnectionTestResult &result)
{
    return result.idleLatencyMs;
}

double worstLoadedOf(const ConnectionTestResult &result)
{
    return result.worstLoadedLatencyMs();
}

} // namespace

QList<Incident> incidentsInWindow(const QList<Incident> &incidents, Instant now, qint64 windowSeconds)
{
    const Instant since = now.addSeconds(-windowSeconds);
    QList<Incident> inWindow;
    for (const Incident &incident : incidents) {
        if (incident.startedAt > since || !incident.endedAt)
            inWindow.append(incident);
    }
    return inWindow;
}

std::optional<Incident> latestIncident(const QList<Incident> &incidents)
{
    if (incidents.isEmpty())
        return std::nullopt;
    return *std::max_element(incidents.begin(), incidents.end(),
        [](const Incident &a, const Incident &b) { return a.startedAt < b.startedAt; });
}

LiveIncidents liveIncidentsInWindow(const LiveIncidents &incidents, Instant now, qint64 windowSeconds)
{
    const Instant since = now.addSeconds(-windowSeconds);
    LiveIncidents inWindow;
    for (const std::shared_ptr<const LiveIncident> &incident : incidents) {
        if (incident->level != QLatin1String("isolated") && (incident->startedAt > since || !incident->endedAt))
            inWindow.push_back(incident);
    }
    return inWindow;
}

namespace {

// The whole minutes the stretches cover inside the week: overlapping ones merge, and each merged stretch
// counts its whole minutes, at least one.
int minutesCovered(std::vector<std::pair<Instant, Instant>> spans)
{
    std::sort(spans.begin(), spans.end());
    int minutes = 0;
    std::optional<std::pair<Instant, Instant>> current;
    const auto count = [&](const std::pair<Instant, Instant> &span) {
        minutes += std::max(1, int(std::max<qint64>(0, span.first.microsecondsTo(span.second)) / 60'000'000));
    };
    for (const std::pair<Instant, Instant> &span : spans) {
        if (current && span.first <= current->second) {
            current->second = std::max(current->second, span.second);
            continue;
        }
        if (current)
            count(*current);
        current = span;
    }
    if (current)
        count(*current);
    return minutes;
}

} // namespace

int minutesWrongOf(const QList<Incident> &incidents, const LiveIncidents &liveIncidents, Instant since, Instant now)
{
    std::vector<std::pair<Instant, Instant>> spans;
    const auto add = [&](Instant start, std::optional<Instant> end) {
        const Instant from = std::max(start, since);
        spans.emplace_back(from, std::max(from, end.value_or(now)));
    };
    for (const Incident &incident : incidents)
        add(incident.startedAt, incident.endedAt);
    for (const std::shared_ptr<const LiveIncident> &incident : liveIncidents)
        add(incident->startedAt, incident->endedAt);
    return minutesCovered(std::move(spans));
}

WeekStats weekStatsOf(const QList<ConnectionTestResult> &history, const QList<Incident> &weekIncidents,
    const LiveIncidents &weekLiveIncidents, Instant now)
{
    const Instant since = now.addSeconds(-lookoutWeekSeconds);
    WeekStats stats;
    stats.minutesWrong = minutesWrongOf(weekIncidents, weekLiveIncidents, since, now);
    for (const ConnectionTestResult &result : history) {
        if (result.timestamp <= since)
            continue;
        ++stats.samples;
        const double worst = result.worstLoadedLatencyMs();
        // The first result to reach the largest value names its time; a later equal one does not.
        if (!stats.worstMs || worst > *stats.worstMs) {
            stats.worstMs = worst;
            stats.worstAt = result.timestamp;
        }
        if (worst > above80Ms)
            ++stats.readingsAbove80;
    }
    // The live incidents the week counts were judged from samples of their own: a week that counts them
    // counts those too, so that "1 incident" never stands beside "0 samples".
    for (const std::shared_ptr<const LiveIncident> &incident : weekLiveIncidents)
        stats.samples += int(incident->samples);
    return stats;
}

std::optional<double> valueAfterIncident(
    const Incident &incident, const QList<ConnectionTestResult> &history, const ResultValue &value)
{
    if (!incident.endedAt)
        return std::nullopt;
    for (const ConnectionTestResult &result : history) {
        if (result.timestamp > *incident.endedAt)
            return value(result);
    }
    return std::nullopt;
}

IncidentFigures incidentLossFigures(const Incident &incident, const QList<ConnectionTestResult> &history)
{
    return { medianOf(incident.contextBefore, lossOf), largest(incident.samplesDuring, lossOf),
        valueAfterIncident(incident, history, lossOf) };
}

IncidentFigures incidentLatencyFigures(const Incident &incident, const QList<ConnectionTestResult> &history)
{
    return { medianOf(incident.contextBefore, idleOf), largest(incident.samplesDuring, worstLoadedOf),
        valueAfterIncident(incident, history, idleOf) };
}

} // namespace lagwarden
