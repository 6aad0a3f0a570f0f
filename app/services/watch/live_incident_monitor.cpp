#include "services/watch/live_incident_monitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "models/home/latency_spike.h"
#include "services/probes/ping_monitor_service.h"
#include "services/watch/live_incident_store.h"

namespace lagwarden {

namespace {
constexpr qint64 second = 1'000'000; // microseconds
} // namespace

LiveIncidentMonitor::LiveIncidentMonitor(
    Capture capture, std::shared_ptr<LiveIncidentStore> store, const Clock &clock, QObject *parent)
    : QObject(parent)
    , _captureFunction(std::move(capture))
    , _store(std::move(store))
    , _clock(clock)
{
    _lastSave.set();
}

std::vector<std::shared_ptr<const LiveIncident>> LiveIncidentMonitor::incidents() const
{
    return { _incidents.rbegin(), _incidents.rend() };
}

QCoro::Task<void> LiveIncidentMonitor::restore()
{
    _startRestore();
    return _restored->wait();
}

void LiveIncidentMonitor::_startRestore()
{
    if (!_restored) {
        _restored.emplace();
        detach(_restore(this, _store), QStringLiteral("live incidents: restore"));
    }
}

QCoro::Task<void> LiveIncidentMonitor::_restore(
    QPointer<LiveIncidentMonitor> self, std::shared_ptr<LiveIncidentStore> store)
{
    StoredLiveIncidents stored = co_await store->load();
    if (!self)
        co_return;
    const Instant cutoff = self->_clock.now().addSeconds(-retentionSeconds);
    if (!self->_activityChosen)
        self->_includeActivity = stored.includeActivity;
    // The user cleared the history while it was still on disk only: none of it comes back.
    if (self->_clearedBeforeRead)
        stored.incidents.clear();
    std::vector<std::shared_ptr<LiveIncident>> kept;
    for (LiveIncident &incident : stored.incidents) {
        if (kept.size() >= std::size_t(maxIncidents))
            break;
        if (incident.startedAt <= cutoff)
            continue;
        if (!incident.endedAt) {
            incident.endedAt = incident.lastBadAt.value_or(incident.startedAt);
            incident.interruption = QStringLiteral("Monitoring was interrupted");
        }
        if (incident.notifiedAt && (!self->_lastAlertAt || *incident.notifiedAt > *self->_lastAlertAt))
            self->_lastAlertAt = incident.notifiedAt;
        kept.push_back(std::make_shared<LiveIncident>(std::move(incident)));
    }
    // Samples recorded before the load finished stay after the restored history.
    kept.insert(kept.end(), self->_incidents.begin(), self->_incidents.end());
    self->_incidents = std::move(kept);
    self->_historyRead = true;
    self->_saveAndNotify();
    self->_restored->set();
}

void LiveIncidentMonitor::_resetLearning()
{
    _open.reset();
    _healthyWindow.clear();
    _badTimes.clear();
    _badStreakStart.reset();
    _healthySince.reset();
    _consecutiveFailures = 0;
}

void LiveIncidentMonitor::record(const PingDataPoint &sample, const QString &connectionKind, const QString &networkKey,
    bool alertsAllowed, bool deliberate, const QString &target)
{
    const Instant t = sample.at;
    if (_lastSampleAt && t <= *_lastSampleAt)
        return;
    if (deliberate) {
        interrupt(QStringLiteral("Lagwarden was running a deliberate diagnostic"));
        _lastSampleAt = t;
        return;
    }
    const QString key = target + QLatin1Char('|') + networkKey;
    if ((_continuityKey && *_continuityKey != key) || (_lastSampleAt && _lastSampleAt->microsecondsTo(t) > 15 * second))
        interrupt(QStringLiteral("Probe target, network path, or sampling continuity changed"));
    _continuityKey = key;
    _lastSampleAt = t;

    std::optional<double> usual;
    double threshold = std::numeric_limits<double>::infinity();
    if (_healthyWindow.size() >= std::size_t(baselineSamples)) {
        std::vector<double> sorted(_healthyWindow.begin(), _healthyWindow.end());
        std::sort(sorted.begin(), sorted.end());
        usual = sorted[sorted.size() / 2];
        threshold = latencySpikeThresholdMs(*usual);
    }
    const bool valid = sample.success && std::isfinite(sample.latencyMs) && sample.latencyMs >= 0;
    const bool abnormal = !valid || sample.latencyMs > threshold;
    while (!_badTimes.empty() && _badTimes.front().microsecondsTo(t) > 30 * second)
        _badTimes.pop_front();

    const std::size_t countBefore = _incidents.size();
    bool changed = false;
    if (abnormal) {
        _badTimes.push_back(t);
        _healthySince.reset();
        if (!_badStreakStart)
            _badStreakStart = t;
        _consecutiveFailures = valid ? 0 : _consecutiveFailures + 1;
        if (!_open) {
            const std::shared_ptr<LiveIncident> newest = _incidents.empty() ? nullptr : _incidents.back();
            // The same trouble back soon after a recovery continues the incident; another kind of trouble
            // (failed probes after slow replies, or the reverse) is an incident of its own, with its own
            // label, start and alert.
            if (newest && !newest->interruption && newest->networkKey == networkKey && newest->target == target
                && newest->endedAt && newest->endedAt->microsecondsTo(t) <= 300 * second
                && newest->mostlyFailedProbes() == !valid) {
                newest->endedAt.reset();
                newest->log(t, QStringLiteral("Trouble returned; merged with the recent incident"));
                _open = newest;
            } else {
                auto incident = std::make_shared<LiveIncident>();
                incident->id = QStringLiteral("live-%1-%2").arg(t.microsecondsSinceEpoch()).arg(_nextNumber++);
                incident->startedAt = t;
                incident->target = target;
                incident->networkKey = networkKey;
                incident->connectionKind = connectionKind;
                incident->baselineMs = usual;
                incident->log(
                    t, valid ? QStringLiteral("Latency spike observed") : QStringLiteral("Probe did not respond"));
                _incidents.push_back(incident);
                _open = incident;
            }
            _attemptCapture(_open, t);
            changed = true;
        }
        const std::shared_ptr<LiveIncident> open = _open;
        open->lastBadAt = t;
        ++open->badSamples;
        if (!valid)
            ++open->failedProbes;
        else
            open->peakMs = std::max(open->peakMs.value_or(0.0), sample.latencyMs);

        QString level = QStringLiteral("isolated");
        if (_consecutiveFailures >= 5)
            level = QStringLiteral("unresponsive");
        else if (_badStreakStart->microsecondsTo(t) >= 10 * second)
            level = QStringLiteral("sustained");
        else if (_badTimes.size() >= 3)
            level = QStringLiteral("repeated");
        if (liveIncidentLevelRank(level) > liveIncidentLevelRank(open->level)) {
            open->level = level;
            open->log(t, open->label());
            _attemptCapture(open, t);
            changed = true;
        }
        if (alertsAllowed && open->level != QLatin1String("isolated") && !open->notifiedAt
            && (!_lastAlertAt || _lastAlertAt->microsecondsTo(t) >= 600 * second)) {
            open->notifiedAt = t;
            _lastAlertAt = t;
            open->log(t, QStringLiteral("Local alert requested"));
            Q_EMIT alertRequested(open);
            changed = true;
        }
    } else {
        _consecutiveFailures = 0;
        _badStreakStart.reset();
        if (!_open) {
            _healthyWindow.push_back(sample.latencyMs);
            while (_healthyWindow.size() > std::size_t(healthyWindowSize))
                _healthyWindow.pop_front();
        } else {
            if (!_healthySince)
                _healthySince = t;
            if (_healthySince->microsecondsTo(t) >= 30 * second) {
                ++_open->samples;
                _open->endedAt = t;
                _open->log(t, QStringLiteral("Recovered after 30 seconds of healthy probes"));
                _open.reset();
                _badTimes.clear();
                changed = true;
            }
        }
    }
    if (_open)
        ++_open->samples;

    const Instant cutoff = t.addSeconds(-retentionSeconds);
    std::erase_if(_incidents, [&](const std::shared_ptr<LiveIncident> &incident) {
        return incident != _open && incident->startedAt < cutoff;
    });
    while (_incidents.size() > std::size_t(maxIncidents)) {
        const auto oldest = std::find_if(_incidents.begin(), _incidents.end(),
            [&](const std::shared_ptr<LiveIncident> &incident) { return incident != _open; });
        if (oldest == _incidents.end())
            break;
        _incidents.erase(oldest);
    }

    const bool periodic = _open && (!_lastPersistAt || _lastPersistAt->microsecondsTo(t) >= 30 * second);
    if (_incidents.size() != countBefore || changed || periodic) {
        _lastPersistAt = t;
        _saveAndNotify();
    }
}

void LiveIncidentMonitor::interrupt(const QString &reason)
{
    const std::shared_ptr<LiveIncident> open = _open;
    if (open) {
        const Instant at = _lastSampleAt.value_or(open->startedAt);
        open->endedAt = at;
        open->interruption = reason;
        open->log(at, reason);
    }
    _resetLearning();
    _continuityKey.reset();
    if (open)
        _saveAndNotify();
}

void LiveIncidentMonitor::clear()
{
    _clearedBeforeRead = !_historyRead;
    ++_generation;
    _incidents.clear();
    _resetLearning();
    _saveAndNotify();
}

QCoro::Task<bool> LiveIncidentMonitor::clearStored()
{
    QPointer<LiveIncidentMonitor> self(this);
    co_await restore();
    if (!self)
        co_return false;
    clear();
    co_await saved();
    co_return self && !self->_storageFailed;
}

void LiveIncidentMonitor::setActivityEnabled(bool enabled)
{
    _activityChosen = _activityChosen || !_historyRead;
    _includeActivity = enabled;
    ++_generation;
    _saveAndNotify();
}

void LiveIncidentMonitor::_attemptCapture(const std::shared_ptr<LiveIncident> &incident, Instant at)
{
    if (!_includeActivity || _captureInFlight || incident->activity.size() >= std::size_t(LiveIncident::maxActivity)
        || !_captureFunction)
        return;
    if (_lastCaptureAt && _lastCaptureAt->microsecondsTo(at) < 120 * second)
        return;
    _lastCaptureAt = at;
    _captureInFlight = true;
    detach(_capture(this, _captureFunction, incident, _generation), QStringLiteral("live incidents: capture"));
}

QCoro::Task<void> LiveIncidentMonitor::_capture(
    QPointer<LiveIncidentMonitor> self, Capture capture, std::weak_ptr<LiveIncident> incident, quint64 generation)
{
    std::optional<Json> snapshot;
    try {
        snapshot = co_await capture();
    } catch (...) {
        // A failing capture leaves the incident without this snapshot.
    }
    if (!self)
        co_return;
    self->_captureInFlight = false;
    const std::shared_ptr<LiveIncident> target = incident.lock();
    if (!snapshot || !self->_includeActivity || self->_generation != generation || !target)
        co_return;
    if (std::find(self->_incidents.begin(), self->_incidents.end(), target) == self->_incidents.end())
        co_return;
    if (target->activity.size() >= std::size_t(LiveIncident::maxActivity))
        co_return;
    target->activity.push_back(std::move(*snapshot));
    self->_saveAndNotify();
}

void LiveIncidentMonitor::_saveAndNotify()
{
    // Never written over before it is read: the restore reads the file, then saves this change with it.
    if (!_historyRead) {
        _startRestore();
        // A load that ended at once has saved and told its listeners already.
        if (!_historyRead)
            Q_EMIT changed();
        return;
    }
    Completion<void> mine;
    Completion<void> previous = std::exchange(_lastSave, mine);
    detach(_save(this, _store, previous, mine), QStringLiteral("live incidents: save"));
    Q_EMIT changed();
}

QCoro::Task<void> LiveIncidentMonitor::_save(QPointer<LiveIncidentMonitor> self,
    std::shared_ptr<LiveIncidentStore> store, Completion<void> previous, Completion<void> mine)
{
    co_await previous.wait();
    if (!self) {
        mine.set();
        co_return;
    }
    // The list as it stands when this save's turn comes.
    std::vector<std::shared_ptr<const LiveIncident>> incidents(self->_incidents.begin(), self->_incidents.end());
    bool failed = false;
    try {
        co_await store->save(std::move(incidents), self->_includeActivity);
    } catch (...) {
        failed = true;
    }
    if (self && self->_storageFailed != failed) {
        self->_storageFailed = failed;
        Q_EMIT self->changed();
    }
    mine.set();
}

QCoro::Task<void> LiveIncidentMonitor::saved() const
{
    // A change made before the history was read is saved by the restore.
    if (_restored && !_historyRead)
        co_await _restored->wait();
    const Completion<void> last = _lastSave;
    co_await last.wait();
}

} // namespace lagwarden
