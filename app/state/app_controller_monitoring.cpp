#include <QPointer>
#include <QUrl>

#include "core/async.h"
#include "core/number_format.h"
#include "services/support/app_telemetry_service.h"
#include "services/monitoring/incident_description.h"
#include "state/app_controller.h"

namespace lagwarden {

namespace {

constexpr qint64 kEvidenceWindowSeconds = 86'400;
constexpr qsizetype kEvidenceIncidents = 3;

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

void AppController::_constructMonitoring()
{
    const Clock &clock = *_services.clock;
    _monitorStateStore = std::make_unique<FileMonitorStateStore>(_services.directories, clock);
    QPointer<AppController> self(this);
    _monitorService = std::make_unique<ConnectionMonitorService>(
        [self]() -> QCoro::Task<ConnectionTestResult> {
            if (!self)
                throw std::runtime_error("the controller is gone");
            return self->_runLightCheck();
        },
        [self]() -> QCoro::Task<bool> {
            if (!self)
                throw std::runtime_error("the controller is gone");
            return self->_isConnectionMetered();
        },
        [self]() -> qint64 {
            if (!self)
                throw std::runtime_error("the controller is gone");
            return self->_lightCheckBytes();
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
}

void AppController::suspendBackgroundMonitor()
{
    ++_monitorPauses;
    _monitorService->suspendForMeasurement();
}

void AppController::_onMeasurementsChanged()
{
    // Suspended from the moment a measurement of the user's asks for the line, so that no check starts
    // while it waits or runs; one already running is waited for.
    const bool hold = _measurements->userMeasurementPending();
    if (hold != _monitorHeldForMeasurement) {
        _monitorHeldForMeasurement = hold;
        if (hold)
            suspendBackgroundMonitor();
        else
            resumeBackgroundMonitor();
    }
    _safeNotify();
}

void AppController::resumeBackgroundMonitor()
{
    if (_monitorPauses == 0)
        return;
    --_monitorPauses;
    _monitorService->resumeAfterMeasurement();
}

QCoro::Task<void> AppController::setMonitoringEnabled(bool enabled)
{
    if (enabled == _persisted.monitoringEnabled)
        co_return;
    QPointer<AppController> self(this);
    _persisted.monitoringEnabled = enabled;
    co_await _saveState();
    if (!self)
        co_return;
    co_await _syncMonitoring();
}

void AppController::endBackgroundMonitor()
{
    if (_monitorService->hasEnded())
        return;
    _monitorService->end();
    // A service that goes away ends its run at the step it waits for, so the check ends with the event
    // loop's next turns rather than after its whole length.
    _services.backgroundTest.reset();
}

QCoro::Task<void> AppController::_syncMonitoring()
{
    QPointer<AppController> self(this);
    // Without a schedule (the services' way of keeping monitoring off) the live capture stays off too.
    if (_services.monitorSchedule) {
        co_await syncLiveIncidentCapture();
        if (!self)
            co_return;
    }
    const bool wanted = _persisted.monitoringEnabled && _services.monitorSchedule && _services.backgroundChecks
        && !_monitorService->hasEnded();
    if (wanted && !_monitorService->isStarted()) {
        co_await _monitorService->loadHistory();
        if (!self || !_persisted.monitoringEnabled || _monitorService->isStarted() || _monitorService->hasEnded())
            co_return;
        _monitorService->start();
        sendMonitorEvent(_services.telemetry, QStringLiteral("monitoring.started"), Json::object());
        detach(_syncLaunchAtLogin(), QStringLiteral("launch at login"));
    } else if (!wanted && _monitorService->isStarted()) {
        _monitorService->stop();
        sendMonitorEvent(_services.telemetry, QStringLiteral("monitoring.stopped"), Json::object());
    }
    _safeNotify();
}

QCoro::Task<bool> AppController::_isConnectionMetered()
{
    const std::optional<NetworkPathSnapshot> snapshot = networkPath();
    co_return snapshot && (snapshot->expensive || snapshot->constrained);
}

void AppController::_onMonitorCheck(const ConnectionTestResult &result)
{
    // The adaptive-traffic record holds a check that comes before its load until the saved record is read.
    _adaptiveTraffic->record(
        result, result.measurementMethod.value_or(QStringLiteral("monitor")), !_adaptiveTraffic->isActive(), false);
    _incidentRecorder->recordSample(result);
    if (_incidentRecorder->activeIncident())
        detach(_persistIncidents(), QStringLiteral("incident save"));
    detach(_recordMonitorCheck(result), QStringLiteral("monitor check"));
}

QCoro::Task<void> AppController::_recordMonitorCheck(ConnectionTestResult result)
{
    QPointer<AppController> self(this);
    QList<ConnectionTestResult> results { std::move(result) };
    co_await _appendConnectionResults(std::move(results));
    if (!self)
        co_return;
    _recomputeHealthScore();
    _safeNotify();
}

void AppController::_onMonitorAlert(const MonitorAlert &alert)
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
    _safeNotify();
}

void AppController::_notifyMonitorAlert(const MonitorAlert &alert)
{
    const AppLocalizations strings = _services.catalog.appStringsForSystemLocale();
    if (alert.state == MonitorAlertState::degraded)
        _showNotification(
            strings.notifDegradedTitle(), strings.notifDegradedBody(label(alert.kind), alertDetail(alert)));
    else
        _showNotification(strings.notifRecoveredTitle(), strings.notifRecoveredBody(label(alert.kind)));
}

QCoro::Task<void> AppController::_loadIncidents()
{
    QPointer<AppController> self(this);
    QList<Incident> stored = co_await _incidentStore->load();
    if (!self || stored.isEmpty())
        co_return;
    _incidentRecorder->restoreIncidents(std::move(stored));
}

QCoro::Task<void> AppController::_persistIncidents()
{
    // The list of this moment; the store writes it behind the saves asked for before.
    co_await _incidentStore->save(_incidentRecorder->incidents());
}

QCoro::Task<void> AppController::_onIncidentOpened(Incident incident)
{
    QPointer<AppController> self(this);
    co_await _persistIncidents();
    if (self)
        _uploadIncident(incident, std::nullopt);
}

QCoro::Task<void> AppController::_onIncidentClosed(Incident incident)
{
    QPointer<AppController> self(this);
    const RootCauseAnalysis analysis = RootCauseAnalyzer().analyze(incident);
    _lastRootCause = analysis;
    co_await _persistIncidents();
    if (!self)
        co_return;
    const std::optional<CauseHypothesis> primary = analysis.primary();
    _uploadIncident(incident, primary ? std::optional<QString>(nameOf(primary->cause)) : std::nullopt);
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
    _safeNotify();
}

std::optional<QString> AppController::recentIncidentEvidence() const
{
    const Instant now = _services.clock->now();
    QList<const Incident *> recent;
    for (const Incident &incident : _incidentRecorder->incidents()) {
        const Instant reference = incident.endedAt.value_or(incident.startedAt);
        if (reference.microsecondsTo(now) <= kEvidenceWindowSeconds * 1'000'000)
            recent.append(&incident);
    }
    if (recent.isEmpty())
        return std::nullopt;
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
    return redactMachineEvidence(descriptions.join(QStringLiteral("\n\n---\n\n")));
}

std::optional<QString> AppController::incidentDescription(const QString &incidentId) const
{
    for (const Incident &incident : _incidentRecorder->incidents()) {
        if (incident.id == incidentId)
            return redactMachineEvidence(buildIncidentDescription(incident, RootCauseAnalyzer().analyze(incident)));
    }
    return std::nullopt;
}

QCoro::Task<void> AppController::_loadSymptomMarker()
{
    QPointer<AppController> self(this);
    std::optional<SymptomMarker> marker = co_await _symptomMarkerStore->load();
    // A marker set or cleared while the file was read wins over what the file held.
    if (!self || _symptomMarkerTouched)
        co_return;
    _symptomMarker = std::move(marker);
    _safeNotify();
}

QCoro::Task<void> AppController::markSymptom()
{
    QPointer<AppController> self(this);
    _symptomMarkerTouched = true;
    const SymptomMarker marker = SymptomMarker::capture(_services.clock->now(), incidents(), _lastResult);
    _symptomMarker = marker;
    _symptomMarkerSaved = false;
    // Marks the running path monitor's run, if any, so that its chart and its upload show the moment.
    _services.pathMonitor->annotate(PathAnnotation { marker.at, QStringLiteral("symptom"), std::nullopt });
    _symptomRetestOk = true;
    _safeNotify();
    const bool saved = co_await _symptomMarkerStore->save(marker);
    if (!self)
        co_return;
    if (_symptomMarker == marker)
        _symptomMarkerSaved = saved;
    _safeNotify();
}

QCoro::Task<void> AppController::clearSymptomMarker()
{
    QPointer<AppController> self(this);
    _symptomMarkerTouched = true;
    _symptomMarker.reset();
    // The screens show it gone at once; whether the file went follows.
    _safeNotify();
    const bool removed = co_await _symptomMarkerStore->save(std::nullopt);
    if (!self)
        co_return;
    _symptomMarkerSaved = removed;
    _safeNotify();
}

void AppController::openSymptomRetest()
{
    if (!_symptomMarker)
        return;
    bool opened = false;
    try {
        opened = !_services.siteUrl.isEmpty() && openUrl(QUrl(_symptomMarker->retestUri(_services.siteUrl)));
    } catch (...) {
        opened = false;
    }
    _symptomRetestOk = opened;
    _safeNotify();
}

} // namespace lagwarden
