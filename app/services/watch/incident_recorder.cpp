#include "services/watch/incident_recorder.h"

#include <algorithm>

#include "core/clock.h"

namespace lagwarden {

namespace {

QString idPrefix()
{
    return QStringLiteral("incident-");
}

QList<ConnectionTestResult> lastOf(const QList<ConnectionTestResult> &results, qsizetype count)
{
    return results.size() > count ? results.mid(results.size() - count) : results;
}

} // namespace

IncidentRecorder::IncidentRecorder(const Clock &clock, QObject *parent)
    : QObject(parent)
    , _clock(clock)
{
}

std::optional<Incident> IncidentRecorder::activeIncident() const
{
    if (!_active)
        return std::nullopt;
    return _incidents[*_active];
}

void IncidentRecorder::recordSample(const ConnectionTestResult &result)
{
    if (!_active) {
        _recentResults.append(result);
        _recentResults = lastOf(_recentResults, kResultsBefore);
        return;
    }
    Incident &incident = _incidents[*_active];
    if (incident.samplesDuring.size() < kResultsDuring)
        incident.samplesDuring.append(result);
    else
        incident.truncated = true;
}

void IncidentRecorder::handleAlert(const MonitorAlert &alert, const std::optional<ConnectionBaseline> &baseline)
{
    if (alert.state == MonitorAlertState::degraded) {
        if (!_activeKinds.contains(alert.kind))
            _activeKinds.append(alert.kind);
        _openOrExtend(alert, baseline);
        return;
    }
    _activeKinds.removeOne(alert.kind);
    if (_activeKinds.isEmpty())
        _close();
}

void IncidentRecorder::_openOrExtend(const MonitorAlert &alert, const std::optional<ConnectionBaseline> &baseline)
{
    if (_active) {
        Incident &open = _incidents[*_active];
        if (!open.kinds.contains(alert.kind))
            open.kinds.append(alert.kind);
        return;
    }
    const Instant now = _clock.now();
    if (!_incidents.isEmpty() && _incidents.last().endedAt
        && _incidents.last().endedAt->microsecondsTo(now) <= kReopenSeconds * 1'000'000) {
        Incident &reopened = _incidents.last();
        reopened.endedAt.reset();
        // Going on after the restart: it ends as any other does now.
        reopened.endedWithProgram = false;
        if (!reopened.kinds.contains(alert.kind))
            reopened.kinds.append(alert.kind);
        _active = _incidents.size() - 1;
        return;
    }
    Incident incident;
    incident.id = idPrefix() + QString::number(++_lastNumber);
    incident.startedAt = alert.at;
    incident.kinds = { alert.kind };
    incident.contextBefore = _recentResults;
    incident.baseline = baseline;
    _incidents.append(incident);
    _trim();
    _active = _incidents.size() - 1;
    emit incidentOpened(incident);
}

void IncidentRecorder::_close()
{
    if (!_active)
        return;
    Incident &incident = _incidents[*_active];
    _active.reset();
    incident.endedAt = _clock.now();
    _recentResults = lastOf(incident.samplesDuring, kResultsBefore);
    const Incident closed = incident;
    emit incidentClosed(closed);
}

bool IncidentRecorder::restoreIncidents(QList<Incident> incidents, std::optional<Instant> lastSeenRunning)
{
    const Instant now = _clock.now();
    bool closed = false;
    for (Incident &incident : incidents) {
        if (!incident.endedAt) {
            // Not when the program started again: the time it was off is no time the connection was seen
            // going wrong.
            Instant lastSeen = incident.startedAt;
            for (const ConnectionTestResult &result : incident.samplesDuring)
                lastSeen = std::max(lastSeen, result.timestamp);
            if (lastSeenRunning)
                lastSeen = std::max(lastSeen, *lastSeenRunning);
            incident.endedAt = std::min(lastSeen, std::max(now, incident.startedAt));
            incident.endedWithProgram = true;
            closed = true;
        }
        // New incidents continue after the stored numbers, so ids stay unique across starts.
        if (incident.id.startsWith(idPrefix())) {
            bool ok = false;
            const qint64 number = incident.id.mid(idPrefix().size()).toLongLong(&ok);
            if (ok)
                _lastNumber = std::max(_lastNumber, number);
        }
    }
    _incidents = std::move(incidents);
    _active.reset();
    _trim();
    return closed;
}

void IncidentRecorder::clear()
{
    _incidents.clear();
    _active.reset();
    _activeKinds.clear();
    _recentResults.clear();
}

void IncidentRecorder::_trim()
{
    const qsizetype excess = _incidents.size() - kMaxIncidents;
    if (excess <= 0)
        return;
    _incidents.remove(0, excess);
    if (_active)
        _active = *_active - excess;
}

FileIncidentStore::FileIncidentStore(AppDirectories directories, const Clock &clock)
    : _file(directories.supportFile(QStringLiteral("incidents.json")), clock, {}, Codec { &clock })
{
}

Json FileIncidentStore::Codec::encode(const QList<Incident> &incidents)
{
    Json list = Json::array();
    for (const Incident &incident : incidents)
        list.push_back(incident.toJson());
    return list;
}

std::optional<QList<Incident>> FileIncidentStore::Codec::decode(const Json &content, bool &whole) const
{
    if (!content.is_array())
        return std::nullopt;
    const Instant now = clock->now();
    QList<Incident> incidents;
    for (const Json &entry : content) {
        if (std::optional<Incident> incident = Incident::fromJson(entry, now))
            incidents.append(std::move(*incident));
        else
            whole = false;
    }
    return incidents;
}

QCoro::Task<QList<Incident>> FileIncidentStore::load()
{
    // What could not be read is kept aside rather than dropped by the next save.
    co_return _file.load().value.value_or(QList<Incident>());
}

QCoro::Task<void> FileIncidentStore::save(QList<Incident> incidents)
{
    if (incidents.size() > IncidentRecorder::kMaxIncidents)
        incidents = incidents.mid(incidents.size() - IncidentRecorder::kMaxIncidents);
    co_await _file.save(incidents);
}

QCoro::Task<bool> FileIncidentStore::clear()
{
    co_return co_await _file.remove();
}

} // namespace lagwarden
