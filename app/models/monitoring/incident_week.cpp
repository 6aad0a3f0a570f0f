#include "models/monitoring/incident_week.h"

#include <algorithm>

#include "models/connection_test/connection_baseline.h"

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

WeekStats weekStatsOf(const QList<ConnectionTestResult> &history, const QList<Incident> &weekIncidents, Instant now)
{
    const Instant since = now.addSeconds(-lookoutWeekSeconds);
    WeekStats stats;
    for (const Incident &incident : weekIncidents) {
        // Whole minutes per incident: each one's remainder is dropped before the sum.
        const Instant from = std::max(incident.startedAt, since);
        const qint64 micros = std::max<qint64>(0, from.microsecondsTo(incident.endedAt.value_or(now)));
        stats.minutesWrong += int(micros / 60'000'000);
    }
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
