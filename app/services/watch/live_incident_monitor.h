#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/watch/live_incident.h"

namespace lagwarden {

class Clock;
class LiveIncidentStore;
struct PingDataPoint;

// Turns the continuous ping samples of one target into live incidents: it learns the usual latency from the
// recent healthy samples, opens an incident on the first abnormal one, raises its level as the trouble
// repeats, lasts or becomes an outage, asks once per incident for a local alert (at most one every ten
// minutes) and ends it after 30 s of healthy samples or when the sampling conditions change. With the user's
// switch it also keeps up to three activity snapshots per incident. Everything runs on the event loop.
class LiveIncidentMonitor : public QObject {
    Q_OBJECT
public:
    using Capture = std::function<QCoro::Task<Json>()>;

    static constexpr int maxIncidents = 100;
    static constexpr qint64 retentionSeconds = 604'800;
    static constexpr int healthyWindowSize = 60;
    static constexpr int baselineSamples = 20;

    LiveIncidentMonitor(
        Capture capture, std::shared_ptr<LiveIncidentStore> store, const Clock &clock, QObject *parent = nullptr);

    // Loads the store once for the life of the process; later calls wait for the same load. Nothing is
    // saved before it has been read: a change made earlier (a switch, a clear) is kept and saved by it.
    QCoro::Task<void> restore();
    // One sample: `connectionKind` and `networkKey` of the network it was taken on, whether alerts may be
    // requested, whether the app is measuring deliberately, and the target it was taken of.
    void record(const PingDataPoint &sample, const QString &connectionKind, const QString &networkKey,
        bool alertsAllowed, bool deliberate, const QString &target);
    // Ends the open incident without recovery and forgets what was learnt.
    void interrupt(const QString &reason);
    // Forgets every live incident and the learnt state.
    void clear();
    // The same, once the stored history has been read (so the restore cannot bring it back), and saved:
    // whether the save reached the disk. The activity switch stays. Never fails.
    QCoro::Task<bool> clearStored();
    void setActivityEnabled(bool enabled);

    // Newest first.
    std::vector<std::shared_ptr<const LiveIncident>> incidents() const;
    bool includeActivity() const { return _includeActivity; }
    bool storageFailed() const { return _storageFailed; }
    bool hasOpenIncident() const { return _open != nullptr; }

    // Settles when every save asked for so far has run (for tests and an orderly end).
    QCoro::Task<void> saved() const;

Q_SIGNALS:
    void changed();
    // The broadcast stream of alert requests.
    void alertRequested(std::shared_ptr<const LiveIncident> incident);

private:
    void _resetLearning();
    void _attemptCapture(const std::shared_ptr<LiveIncident> &incident, Instant at);
    void _startRestore();
    void _saveAndNotify();
    static QCoro::Task<void> _restore(QPointer<LiveIncidentMonitor> self, std::shared_ptr<LiveIncidentStore> store);
    static QCoro::Task<void> _save(QPointer<LiveIncidentMonitor> self, std::shared_ptr<LiveIncidentStore> store,
        Completion<void> previous, Completion<void> mine);
    static QCoro::Task<void> _capture(
        QPointer<LiveIncidentMonitor> self, Capture capture, std::weak_ptr<LiveIncident> incident, quint64 generation);

    Capture _captureFunction;
    std::shared_ptr<LiveIncidentStore> _store;
    const Clock &_clock;

    std::vector<std::shared_ptr<LiveIncident>> _incidents; // oldest first
    std::shared_ptr<LiveIncident> _open;
    std::deque<double> _healthyWindow;
    std::deque<Instant> _badTimes;
    std::optional<Instant> _lastSampleAt, _badStreakStart, _healthySince, _lastAlertAt, _lastPersistAt, _lastCaptureAt;
    std::optional<QString> _continuityKey;
    int _consecutiveFailures = 0;
    qint64 _nextNumber = 1;
    quint64 _generation = 0;
    bool _includeActivity = false;
    bool _storageFailed = false;
    bool _captureInFlight = false;
    std::optional<Completion<void>> _restored;
    // The stored history has been read in this run: from then on saves may replace the file.
    bool _historyRead = false;
    // Chosen before the stored history was read: the restore keeps these over what the file says.
    bool _activityChosen = false;
    bool _clearedBeforeRead = false;
    Completion<void> _lastSave;
};

} // namespace lagwarden
