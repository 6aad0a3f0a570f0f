#include "state/watch/monitoring_controller.h"

#include <QPointer>
#include <QUrl>

#include "core/async.h"
#include "core/number_format.h"
#include "services/platform/local_notification_service.h"
#include "services/probes/ping_monitor_service.h"
#include "services/support/app_telemetry_service.h"
#include "services/watch/incident_description.h"
#include "services/watch/live_incident_store.h"
#include "state/app_state_file.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/measurement_coordinator.h"

namespace lagwarden {

namespace {

constexpr qint64 kEvidenceWindowSeconds = 86'400;
constexpr qsizetype kEvidenceIncidents = 3;
const QString liveIncidentOwner = QStringLiteral("live-incidents");

void sendMonitorEvent(AppTelemetryService *telemetry, const QString &name, Json properties,
    TelemetrySeverity severity = TelemetrySeverity::info)
{
    if (telemetry)
        detach(telemetry->event(name, std::move(properties), severity), QStringLiteral("telemetry"));
}

// "26ms, usually 5ms", "12.5 Mbps, usually 80.0 Mbps", "3.0%": the detail of a degraded alert.
QString alertDetail(const MonitorAlert &alert)
{
    switch (alert.kind) {
    case MonitorAlertKind::latencyDegraded:
    case MonitorAlertKind::bufferbloatRegressed:
        return QStringLiteral("%1ms, usually %2ms")
            .arg(roundHalfAwayFromZero(alert.currentValue))
            .arg(roundHalfAwayFromZero(alert.baselineValue));
    case MonitorAlertKind::throughputDropped:
        return QStringLiteral("%1 Mbps, usually %2 Mbps")
            .arg(formatFixed(alert.currentValue, 1), formatFixed(alert.baselineValue, 1));
    case MonitorAlertKind::packetLoss:
        return formatFixed(alert.currentValue, 1) + QLatin1Char('%');
    case MonitorAlertKind::connectionUnreachable:
        break;
    }
    return alert.message;
}

} // namespace

MonitoringServices::MonitoringServices(AppDirectories directories, const Clock &clock, AppCatalog catalog)
    : directories(std::move(directories))
    , clock(&clock)
    , catalog(std::move(catalog))
{
}

MonitoringController::MonitoringController(
    MonitoringServices services, MeasurementCoordinator &measurements, QObject *parent)
    : QObject(parent)
    , _measurements(&measurements)
    , _services(std::move(services))
{
    _pingMonitor = _services.pingMonitor;
    const Clock &clock = *_services.clock;
    _monitorStateStore = std::make_unique<FileMonitorStateStore>(_services.directories, clock);
    QPointer<MonitoringController> self(this);
    _monitorService = std::make_unique<ConnectionMonitorService>(
        [self]() -> QCoro::Task<ConnectionTestResult> {
            if (!self)
                throw std::runtime_error("the controller is gone");
            return self->runLightCheck();
        },
        [self]() -> QCoro::Task<bool> {
            if (!self)
                throw std::runtime_error("the controller is gone");
            return self->_isConnectionMetered();
        },
        [self]() -> qint64 {
            if (!self)
                throw std::runtime_error("the controller is gone");
            return self->lightCheckBytes();
        },
        *_monitorStateStore, clock, _services.monitorSchedule.value_or(MonitorSchedule {}));
    _incidentRecorder = std::make_unique<IncidentRecorder>(clock);
    _incidentStore = std::make_unique<FileIncidentStore>(_services.directories, clock);
    _symptomMarkerStore = std::make_unique<FileSymptomMarkerStore>(_services.directories, clock);

    connect(_monitorService.get(), &ConnectionMonitorService::checkResults, this,
        [this](const ConnectionTestResult &result) { _onMonitorCheck(result); });
    connect(_monitorService.get(), &ConnectionMonitorService::alerts, this,
        [this](const MonitorAlert &alert) { _onMonitorAlert(alert); });
    connect(_incidentRecorder.get(), &IncidentRecorder::incidentOpened, this,
        [this](const Incident &incident) { detach(_onIncidentOpened(incident), QStringLiteral("incident opened")); });
    connect(_incidentRecorder.get(), &IncidentRecorder::incidentClosed, this,
        [this](const Incident &incident) { detach(_onIncidentClosed(incident), QStringLiteral("incident closed")); });
    connect(&measurements, &MeasurementCoordinator::changed, this, [this] { _onMeasurementsChanged(); });
    _watchLiveIncidents();
}

MonitoringController::~MonitoringController() = default;

void MonitoringController::readFrom(
    const ConnectionTestController &connectionTest, const PathToolsController &pathTools)
{
    _connectionTest = &connectionTest;
    _pathTools = &pathTools;
}

bool MonitoringController::monitoringEnabled() const
{
    return _services.stateFile && _services.stateFile->value().monitoringEnabled;
}

bool MonitoringController::canNotifyConnectionDegraded() const
{
    return _services.stateFile && _services.stateFile->value().notifyConnectionDegraded;
}

void MonitoringController::_showNotification(QString title, QString body)
{
    if (_services.localNotifications)
        detach(_services.localNotifications->show(std::move(title), std::move(body)),
            QStringLiteral("local notification"));
}

void MonitoringController::suspendBackgroundMonitor()
{
    ++_monitorPauses;
    _monitorService->suspendForMeasurement();
}

void MonitoringController::resumeBackgroundMonitor()
{
    if (_monitorPauses == 0)
        return;
    --_monitorPauses;
    _monitorService->resumeAfterMeasurement();
}

void MonitoringController::_onMeasurementsChanged()
{
    // Suspended from the moment a measurement of the user's asks for the line, so that no check starts
    // while it waits or runs; one already running is waited for.
    const bool hold = _measurements && _measurements->userMeasurementPending();
    if (hold != _monitorHeldForMeasurement) {
        _monitorHeldForMeasurement = hold;
        if (hold)
            suspendBackgroundMonitor();
        else
            resumeBackgroundMonitor();
    }
    Q_EMIT changed();
}

QCoro::Task<void> MonitoringController::setMonitoringEnabled(bool enabled)
{
    const std::shared_ptr<AppStateFile> file = _services.stateFile;
    if (enabled == monitoringEnabled() || !file)
        co_return;
    QPointer<MonitoringController> self(this);
    // Set before the save starts, so that a second change in the same turn sees the first.
    file->update([enabled](PersistedAppState &state) { state.monitoringEnabled = enabled; });
    co_await file->save();
    if (!self)
        co_return;
    co_await syncMonitoring();
}

void MonitoringController::endBackgroundMonitor()
{
    if (_monitorService->hasEnded())
        return;
    _monitorService->end();
    // A service that goes away ends its run at the step it waits for, so the check ends with the event
    // loop's next turns rather than after its whole length.
    _services.backgroundTest.reset();
}

QCoro::Task<void> MonitoringController::syncMonitoring()
{
    QPointer<MonitoringController> self(this);
    // Without a schedule (the services' way of keeping monitoring off) the live capture stays off too.
    if (_services.monitorSchedule) {
        co_await syncLiveIncidentCapture();
        if (!self)
            co_return;
    }
    const bool wanted = monitoringEnabled() && _services.monitorSchedule && _services.backgroundChecks
        && !_monitorService->hasEnded();
    if (wanted && !_monitorService->isStarted()) {
        co_await _monitorService->loadHistory();
        if (!self || !monitoringEnabled() || _monitorService->isStarted() || _monitorService->hasEnded())
            co_return;
        _monitorService->start();
        sendMonitorEvent(_services.telemetry, QStringLiteral("monitoring.started"), Json::object());
        Q_EMIT backgroundMonitorStarted();
    } else if (!wanted && _monitorService->isStarted()) {
        _monitorService->stop();
        sendMonitorEvent(_services.telemetry, QStringLiteral("monitoring.stopped"), Json::object());
    }
    Q_EMIT changed();
}

QCoro::Task<ConnectionTestResult> MonitoringController::runLightCheck()
{
    if (!_measurements)
        throw ConnectionTestException(QStringLiteral("the measurements' line is gone"));
    // Waits for a measurement of the user's that holds the line (the monitor is suspended meanwhile, so
    // this is one that had begun just before), and holds it for the whole check. Throws when the
    // coordinator goes while it waits.
    QPointer<MonitoringController> self(this);
    MeasurementCoordinator::Lease lease = co_await _measurements->acquire(LoadedMeasurement::backgroundCheck);
    if (!self) // the controller went while the check waited for the line
        throw ConnectionTestException(QStringLiteral("the background monitor has ended"));
    if (!_services.backgroundTest) // closed when the monitor ended
        throw ConnectionTestException(QStringLiteral("the background monitor has ended"));
    ConnectionTestConfig config = ConnectionTestConfig::light();
    if (_services.adjustTestConfig)
        config = _services.adjustTestConfig(std::move(config));
    ConnectionTestResult result = co_await _services.backgroundTest->run(std::move(config));
    // The history shows it as the monitor's, with its own streams, never as a test of the user's.
    result.scheduledCheck = true;
    co_return result;
}

qint64 MonitoringController::lightCheckBytes() const
{
    return _services.backgroundTest ? _services.backgroundTest->lastRunBytes() : 0;
}

void MonitoringController::onUserTestSucceeded(const ConnectionTestResult &result)
{
    _monitorService->noteServerReached(result.timestamp);
}

QCoro::Task<bool> MonitoringController::_isConnectionMetered()
{
    const std::optional<NetworkPathSnapshot> snapshot = _pathTools ? _pathTools->networkPath() : std::nullopt;
    co_return snapshot && (snapshot->expensive || snapshot->constrained);
}

void MonitoringController::_onMonitorCheck(const ConnectionTestResult &result)
{
    Q_EMIT checkToRecord(result);
    _incidentRecorder->recordSample(result);
    if (_incidentRecorder->activeIncident())
        detach(_persistIncidents(), QStringLiteral("incident save"));
    Q_EMIT changed();
}

void MonitoringController::_onMonitorAlert(const MonitorAlert &alert)
{
    const bool openBefore = _incidentRecorder->activeIncident().has_value();
    const std::optional<QString> newestBefore
        = incidents().isEmpty() ? std::nullopt : std::optional<QString>(incidents().last().id);
    _incidentRecorder->handleAlert(alert, _monitorService->baseline());
    const bool degraded = alert.state == MonitorAlertState::degraded;
    // A kind added to the open incident, or an incident opened again, is saved at once (the recorder
    // announces neither); a new incident is saved when it is announced.
    const std::optional<Incident> open = _incidentRecorder->activeIncident();
    if (degraded && open && (openBefore || open->id == newestBefore))
        detach(_persistIncidents(), QStringLiteral("incident save"));
    Json properties = Json::object();
    properties["kind"] = json::string(nameOf(alert.kind));
    properties["state"] = json::string(nameOf(alert.state));
    sendMonitorEvent(_services.telemetry, QStringLiteral("monitor.alert"), std::move(properties),
        degraded ? TelemetrySeverity::warning : TelemetrySeverity::info);
    if (canNotifyConnectionDegraded())
        _notifyMonitorAlert(alert);
    Q_EMIT changed();
}

void MonitoringController::_notifyMonitorAlert(const MonitorAlert &alert)
{
    if (!_services.localNotifications)
        return;
    const AppLocalizations strings = _services.catalog.appStringsForSystemLocale();
    if (alert.state == MonitorAlertState::degraded)
        _showNotification(
            strings.notifDegradedTitle(), strings.notifDegradedBody(label(alert.kind), alertDetail(alert)));
    else
        _showNotification(strings.notifRecoveredTitle(), strings.notifRecoveredBody(label(alert.kind)));
}

QCoro::Task<void> MonitoringController::loadIncidents()
{
    QPointer<MonitoringController> self(this);
    QList<Incident> stored = co_await _incidentStore->load();
    if (!self || stored.isEmpty())
        co_return;
    // One the last run left open is closed where that run last saw it, and saved so at once: read again at
    // the next start, it would be closed later each time.
    if (_incidentRecorder->restoreIncidents(std::move(stored), _services.previousRunLastSeen))
        detach(_persistIncidents(), QStringLiteral("incident save"));
    Q_EMIT changed();
}

QCoro::Task<void> MonitoringController::_persistIncidents()
{
    // The list of this moment; the store writes it behind the saves asked for before.
    co_await _incidentStore->save(_incidentRecorder->incidents());
}

QCoro::Task<void> MonitoringController::_onIncidentOpened(Incident incident)
{
    QPointer<MonitoringController> self(this);
    co_await _persistIncidents();
    if (self)
        Q_EMIT incidentToReport(incident, std::nullopt);
}

QCoro::Task<void> MonitoringController::_onIncidentClosed(Incident incident)
{
    QPointer<MonitoringController> self(this);
    const RootCauseAnalysis analysis = RootCauseAnalyzer().analyze(incident);
    _lastRootCause = analysis;
    co_await _persistIncidents();
    if (!self)
        co_return;
    const std::optional<CauseHypothesis> primary = analysis.primary();
    Q_EMIT incidentToReport(incident, primary ? std::optional<QString>(nameOf(primary->cause)) : std::nullopt);
    Json kinds = Json::array();
    for (MonitorAlertKind kind : incident.kinds)
        kinds.push_back(json::string(nameOf(kind)));
    Json properties = Json::object();
    properties["durationSeconds"] = incident.durationAt(_services.clock->now()) / 1'000'000;
    properties["kinds"] = std::move(kinds);
    properties["truncated"] = incident.truncated;
    properties["primaryCause"] = primary ? json::string(nameOf(primary->cause)) : Json();
    properties["inconclusive"] = analysis.hypotheses.isEmpty();
    sendMonitorEvent(_services.telemetry, QStringLiteral("incident.recorded"), std::move(properties));
    Q_EMIT changed();
}

std::optional<QString> MonitoringController::recentIncidentEvidence() const
{
    const Instant now = _services.clock->now();
    const auto recentEnough
        = [&](Instant reference) { return reference.microsecondsTo(now) <= kEvidenceWindowSeconds * 1'000'000; };
    QList<const Incident *> recent;
    for (const Incident &incident : _incidentRecorder->incidents()) {
        if (recentEnough(incident.endedAt.value_or(incident.startedAt)))
            recent.append(&incident);
    }
    if (recent.size() > kEvidenceIncidents)
        recent = recent.mid(recent.size() - kEvidenceIncidents);
    QStringList descriptions;
    const RootCauseAnalyzer analyzer;
    for (const Incident *incident : recent) {
        std::optional<RootCauseAnalysis> analysis;
        if (incident->endedAt)
            analysis = analyzer.analyze(*incident);
        descriptions.append(buildIncidentDescription(*incident, analysis));
    }
    // The live log's trouble of the same day, newest first as the log lists it: what the pings saw while no
    // scheduled check ran. A lone spike is logged quietly and stays out here too.
    qsizetype live = 0;
    for (const std::shared_ptr<const LiveIncident> &incident : _services.liveIncidents->incidents()) {
        if (live == kEvidenceIncidents)
            break;
        if (incident->level == QLatin1String("isolated")
            || !recentEnough(incident->endedAt.value_or(incident->startedAt)))
            continue;
        descriptions.append(incident->describe(false));
        ++live;
    }
    if (descriptions.isEmpty())
        return std::nullopt;
    return _services.evidenceRedactor.redact(descriptions.join(QStringLiteral("\n\n---\n\n")));
}

std::optional<QString> MonitoringController::incidentDescription(const QString &incidentId) const
{
    for (const Incident &incident : _incidentRecorder->incidents()) {
        if (incident.id == incidentId)
            return _services.evidenceRedactor.redact(
                buildIncidentDescription(incident, RootCauseAnalyzer().analyze(incident)));
    }
    return std::nullopt;
}

QCoro::Task<void> MonitoringController::loadSymptomMarker()
{
    QPointer<MonitoringController> self(this);
    std::optional<SymptomMarker> marker = co_await _symptomMarkerStore->load();
    // A marker set or cleared while the file was read wins over what the file held.
    if (!self || _symptomMarkerTouched)
        co_return;
    _symptomMarker = std::move(marker);
    Q_EMIT changed();
}

QCoro::Task<void> MonitoringController::markSymptom()
{
    QPointer<MonitoringController> self(this);
    _symptomMarkerTouched = true;
    const std::optional<ConnectionTestResult> lastResult
        = _connectionTest ? _connectionTest->lastResult() : std::nullopt;
    const SymptomMarker marker = SymptomMarker::capture(_services.clock->now(), incidents(), lastResult);
    _symptomMarker = marker;
    _symptomMarkerSaved = false;
    // Marks the running path monitor's run, if any, so that its chart and its upload show the moment.
    Q_EMIT pathAnnotated(PathAnnotation { marker.at, QStringLiteral("symptom"), std::nullopt });
    _symptomRetestOk = true;
    Q_EMIT changed();
    const bool saved = co_await _symptomMarkerStore->save(marker);
    if (!self)
        co_return;
    if (_symptomMarker == marker)
        _symptomMarkerSaved = saved;
    Q_EMIT changed();
}

QCoro::Task<void> MonitoringController::clearSymptomMarker()
{
    QPointer<MonitoringController> self(this);
    _symptomMarkerTouched = true;
    _symptomMarker.reset();
    // The screens show it gone at once; whether the file went follows.
    Q_EMIT changed();
    const bool removed = co_await _symptomMarkerStore->save(std::nullopt);
    if (!self)
        co_return;
    _symptomMarkerSaved = removed;
    Q_EMIT changed();
}

void MonitoringController::openSymptomRetest()
{
    if (!_symptomMarker)
        return;
    bool opened = false;
    try {
        opened = !_services.siteUrl.isEmpty() && _services.openUrl
            && _services.openUrl(QUrl(_symptomMarker->retestUri(_services.siteUrl)));
    } catch (...) {
        opened = false;
    }
    _symptomRetestOk = opened;
    Q_EMIT changed();
}

QCoro::Task<bool> MonitoringController::clearIncidents()
{
    _incidentRecorder->clear();
    _lastRootCause.reset();
    Q_EMIT changed();
    co_return co_await _incidentStore->clear();
}

QCoro::Task<bool> MonitoringController::clearLiveIncidents()
{
    co_return co_await _services.liveIncidents->clearStored();
}

QCoro::Task<bool> MonitoringController::clearSymptomMarkerRecord()
{
    QPointer<MonitoringController> self(this);
    _symptomMarkerTouched = true;
    _symptomMarker.reset();
    _symptomRetestOk = true;
    Q_EMIT changed();
    const bool cleared = co_await _symptomMarkerStore->save(std::nullopt);
    if (!self)
        co_return cleared;
    _symptomMarkerSaved = cleared;
    Q_EMIT changed();
    co_return cleared;
}

QCoro::Task<bool> MonitoringController::clearMonitorLog()
{
    QPointer<MonitoringController> self(this);
    const bool cleared = co_await _monitorService->clearRecords();
    if (self)
        Q_EMIT changed();
    co_return cleared;
}

void MonitoringController::_watchLiveIncidents()
{
    if (!_services.liveIncidents) {
        // The entry point gives one with the activity reader's capture; the test kit leaves it to this.
        LiveIncidentMonitor::Capture capture;
        if (std::shared_ptr<LiveActivityReader> reader = _services.liveActivity)
            capture = [reader] { return reader->capture(); };
        _services.liveIncidents = std::make_unique<LiveIncidentMonitor>(std::move(capture),
            std::make_shared<FileLiveIncidentStore>(_services.directories, *_services.clock), *_services.clock);
    }
    LiveIncidentMonitor *monitor = _services.liveIncidents.get();
    connect(monitor, &LiveIncidentMonitor::changed, this, [this] { Q_EMIT changed(); });
    connect(monitor, &LiveIncidentMonitor::alertRequested, this,
        [this](const std::shared_ptr<const LiveIncident> &incident) {
            if (!canNotifyConnectionDegraded() || !_services.localNotifications)
                return;
            // The label is English in every language; only the title comes from the catalog.
            _showNotification(_services.catalog.appStringsForSystemLocale().notifDegradedTitle(),
                incident->label() + QStringLiteral(". Open Lookout for evidence and next checks."));
        });
}

QCoro::Task<void> MonitoringController::syncLiveIncidentCapture()
{
    QPointer<MonitoringController> self(this);
    co_await _services.liveIncidents->restore();
    if (!self)
        co_return;
    const bool wanted = monitoringEnabled() && _pingMonitor;
    if (wanted && !_liveIncidentListener) {
        _liveIncidentListener = connect(_pingMonitor.data(), &PingMonitorService::sampled, this,
            [this](const PingDataPoint &sample) { _onLiveIncidentSample(sample); });
        _pingMonitor->acquire(liveIncidentOwner);
    } else if (!wanted && _liveIncidentListener) {
        disconnect(*_liveIncidentListener);
        _liveIncidentListener.reset();
        if (_pingMonitor)
            _pingMonitor->release(liveIncidentOwner);
        _services.liveIncidents->interrupt(QStringLiteral("Monitoring stopped"));
    }
    Q_EMIT changed();
}

void MonitoringController::_onLiveIncidentSample(const PingDataPoint &sample)
{
    const std::optional<NetworkPathSnapshot> path = _pathTools ? _pathTools->networkPath() : std::nullopt;
    const QString kind = path ? nameOf(path->kind) : QStringLiteral("unknown");
    const QString key = path ? QStringLiteral("%1:%2:%3")
                                   .arg(kind, path->hasRoute ? QStringLiteral("true") : QStringLiteral("false"))
                                   .arg(path->revision)
                             : QStringLiteral("null:null:null");
    // The app's own measurements load the line: what the ping sees then is no evidence of trouble. A
    // connection test of the user's, a check of the background monitor or a check-up.
    const bool userMeasuring = (_connectionTest && _connectionTest->isTesting())
        || (_measurements && _measurements->holdsOrWaits(LoadedMeasurement::checkUp));
    const bool measuring = userMeasuring || _monitorService->isChecking();
    const QString target = _pingMonitor ? _pingMonitor->target() : QString();
    _services.liveIncidents->record(sample, kind, key, canNotifyConnectionDegraded(), measuring, target);
}

} // namespace lagwarden
