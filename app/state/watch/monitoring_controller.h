#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/home/connection_test_result.h"
#include "services/home/root_cause_analyzer.h"
#include "services/watch/connection_monitor_service.h"
#include "services/watch/incident_recorder.h"
#include "services/watch/symptom_marker_store.h"
#include "state/watch/monitoring_services.h"

namespace lagwarden {

class ConnectionTestController;
class MeasurementCoordinator;
class PathToolsController;
struct PingDataPoint;

// Monitoring: the background monitor and its light checks, the incidents it records and their analysis,
// the live incidents found in the ping samples and the user's symptom marker. Made by the entry point
// beside the application controller with its slice (the state file among it) and the measurements' line;
// the application controller starts its loads and sync from its start-up, and connectAppControllers hands
// it what it reads of the connection test and the path tools and hears its signals (a check to record, a
// moment to mark on the path monitor's run, the monitor's start). The tools pause it around their runs; Lookout, the
// shell, Home and the reports read it. Runs on the event loop; no operation throws into its caller.
class MonitoringController : public QObject {
    Q_OBJECT
public:
    MonitoringController(MonitoringServices services, MeasurementCoordinator &measurements, QObject *parent = nullptr);
    ~MonitoringController() override;

    // What it reads: the newest result and whether the user's test runs, the last report of the system's
    // network path. Set once by connectAppControllers; each may go first, and then gives nothing.
    void readFrom(const ConnectionTestController &connectionTest, const PathToolsController &pathTools);

    bool monitoringEnabled() const;
    // Saves the switch and starts or stops the background monitor; the same value again does nothing.
    QCoro::Task<void> setMonitoringEnabled(bool enabled);
    // Starts or stops the background monitor with the monitoring switch, after syncing the live capture.
    // Run by the start-up, by every change of the account and by the switch. Never throws.
    QCoro::Task<void> syncMonitoring();
    // The program is quitting: the monitor stops for good and a light check in flight is cut short
    // (its test service closes), recorded as interrupted, raising nothing. Watch
    // ConnectionMonitorService::checksInFlight() for its end.
    void endBackgroundMonitor();
    MonitorUsage monitorUsageThisMonth() const { return _monitorService->usageThisMonth(); }
    bool monitorPausedForMeteredConnection() const { return _monitorService->pausedForMeteredConnection(); }
    bool canNotifyConnectionDegraded() const;
    const ConnectionMonitorService &monitorService() const { return *_monitorService; }
    // Whether the background monitor's scheduled checks can run here (they need a measurement server);
    // the live incidents run without them.
    bool backgroundChecksAvailable() const { return _services.backgroundChecks; }
    // The background monitor's pause point: pauses nest, and the monitor runs no light check while any
    // is held. A measurement of the user's that holds or waits for the line holds one pause.
    void suspendBackgroundMonitor();
    void resumeBackgroundMonitor();
    bool backgroundMonitorSuspended() const { return _monitorPauses > 0; }

    // Oldest first, at most 50.
    const QList<Incident> &incidents() const { return _incidentRecorder->incidents(); }
    std::optional<Incident> activeIncident() const { return _incidentRecorder->activeIncident(); }
    const std::optional<RootCauseAnalysis> &lastRootCause() const { return _lastRootCause; }
    // The redacted reports of the newest three incidents of the last 24 hours and of the newest three live
    // incidents of that day that were more than a lone spike (without their activity snapshots), for the
    // assistant's evidence; none without either.
    std::optional<QString> recentIncidentEvidence() const;
    // The redacted report of one recorded incident with its analysis, for its explanation; none for an
    // unknown id.
    std::optional<QString> incidentDescription(const QString &incidentId) const;
    // Start-up, after the state file: the stored incidents, and the symptom marker unless one is set or
    // cleared first.
    QCoro::Task<void> loadIncidents();
    QCoro::Task<void> loadSymptomMarker();

    const std::optional<SymptomMarker> &symptomMarker() const { return _symptomMarker; }
    bool symptomMarkerSaved() const { return _symptomMarkerSaved; }
    bool symptomRetestOk() const { return _symptomRetestOk; }
    // Whether this build names the site the retest and the guides open; without it they are not set up.
    bool siteConfigured() const { return !_services.siteUrl.isEmpty(); }
    // Marks this moment as laggy with the measurements of the quarter hour before it, and keeps it.
    QCoro::Task<void> markSymptom();
    QCoro::Task<void> clearSymptomMarker();
    // Opens the marker's web re-test with the system's default handler.
    void openSymptomRetest();

    // The live incidents found in the ping monitor's samples while monitoring is on.
    LiveIncidentMonitor &liveIncidents() const { return *_services.liveIncidents; }
    // The live half of the monitoring switch: after the one restore, feeds the monitor the ping samples
    // (holding the ping monitor as "live-incidents") while monitoring is on, and ends the open incident
    // with "Monitoring stopped" when it went off. Then notifies; never throws. syncMonitoring awaits it
    // first.
    QCoro::Task<void> syncLiveIncidentCapture();
    // The samples go to the live incident monitor (monitoring is on and the capture was synced).
    bool liveIncidentCaptureRunning() const { return _liveIncidentListener.has_value(); }

    // "Delete all app data", record by record: each answers whether its file went. The incidents and their
    // last analysis, the live incidents, the symptom marker, the background monitor's log.
    QCoro::Task<bool> clearIncidents();
    QCoro::Task<bool> clearLiveIncidents();
    QCoro::Task<bool> clearSymptomMarkerRecord();
    QCoro::Task<bool> clearMonitorLog();

    // The background monitor's light check, on the test service of its own: it holds the measurements' line
    // for its whole length (waiting for a measurement of the user's that holds it). Throws when the check
    // fails, the monitor has ended or the line goes meanwhile.
    QCoro::Task<ConnectionTestResult> runLightCheck();
    // The bytes the last light check moved.
    qint64 lightCheckBytes() const;
    // A connection test of the user's succeeded: the test server answers, so an incident open because no
    // check could reach it recovers.
    void onUserTestSucceeded(const ConnectionTestResult &result);

Q_SIGNALS:
    void changed();
    // An incident opened (no cause yet) or closed (with the primary cause its analysis found), once it is
    // kept: the account's remote window sends it.
    void incidentToReport(const Incident &incident, const std::optional<QString> &primaryCause);
    // A light check's result, to join the adaptive-traffic record and the connection history.
    void checkToRecord(const ConnectionTestResult &result);
    // A moment to mark on the running path monitor's run, if any.
    void pathAnnotated(const PathAnnotation &annotation);
    // The background monitor started: the start-at-login entry is read again.
    void backgroundMonitorStarted();

private:
    QCoro::Task<bool> _isConnectionMetered();
    // Keeps the background monitor suspended while a measurement of the user's holds or waits for the line.
    void _onMeasurementsChanged();
    void _onMonitorCheck(const ConnectionTestResult &result);
    void _onMonitorAlert(const MonitorAlert &alert);
    void _notifyMonitorAlert(const MonitorAlert &alert);
    QCoro::Task<void> _persistIncidents();
    QCoro::Task<void> _onIncidentOpened(Incident incident);
    QCoro::Task<void> _onIncidentClosed(Incident incident);
    // Makes the live monitor when none was given, and hears its changes and alert requests.
    void _watchLiveIncidents();
    void _onLiveIncidentSample(const PingDataPoint &sample);

    // A desktop notification, shown without waiting; nothing where no host shows them.
    void _showNotification(QString title, QString body);

    QPointer<MeasurementCoordinator> _measurements;
    QPointer<const ConnectionTestController> _connectionTest;
    QPointer<const PathToolsController> _pathTools;
    QPointer<PingMonitorService> _pingMonitor;
    std::unique_ptr<MonitorStateStore> _monitorStateStore;
    std::unique_ptr<ConnectionMonitorService> _monitorService;
    int _monitorPauses = 0;
    bool _monitorHeldForMeasurement = false;
    std::unique_ptr<IncidentRecorder> _incidentRecorder;
    std::unique_ptr<FileIncidentStore> _incidentStore;
    std::unique_ptr<SymptomMarkerStore> _symptomMarkerStore;
    std::optional<RootCauseAnalysis> _lastRootCause;
    std::optional<SymptomMarker> _symptomMarker;
    bool _symptomMarkerSaved = true;
    bool _symptomMarkerTouched = false;
    bool _symptomRetestOk = true;
    std::optional<QMetaObject::Connection> _liveIncidentListener;

    // Last, so that it goes first: a service that ends its work as it goes finds the state it reports into
    // still whole.
    MonitoringServices _services;
};

} // namespace lagwarden
