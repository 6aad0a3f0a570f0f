#include "state/app_controller.h"

#include "core/async.h"
#include "services/monitoring/live_incident_monitor.h"
#include "services/monitoring/live_incident_store.h"

namespace lagwarden {

namespace {
const QString liveIncidentOwner = QStringLiteral("live-incidents");
} // namespace

void AppController::_watchLiveIncidents()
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
    connect(monitor, &LiveIncidentMonitor::changed, this, [this] { _safeNotify(); });
    connect(monitor, &LiveIncidentMonitor::alertRequested, this,
        [this](const std::shared_ptr<const LiveIncident> &incident) {
            if (!_persisted.notifyConnectionDegraded)
                return;
            // The label is English in every language; only the title comes from the catalog.
            _showNotification(_services.catalog.appStringsForSystemLocale().notifDegradedTitle(),
                incident->label() + QStringLiteral(". Open Lookout for evidence and next checks."));
        });
}

QCoro::Task<void> AppController::syncLiveIncidentCapture()
{
    QPointer<AppController> self(this);
    co_await _services.liveIncidents->restore();
    if (!self)
        co_return;
    const bool wanted = _persisted.monitoringEnabled;
    if (wanted && !_liveIncidentListener) {
        _liveIncidentListener = connect(_services.pingMonitor.get(), &PingMonitorService::sampled, this,
            [this](const PingDataPoint &sample) { _onLiveIncidentSample(sample); });
        _services.pingMonitor->acquire(liveIncidentOwner);
    } else if (!wanted && _liveIncidentListener) {
        disconnect(*_liveIncidentListener);
        _liveIncidentListener.reset();
        _services.pingMonitor->release(liveIncidentOwner);
        _services.liveIncidents->interrupt(QStringLiteral("Monitoring stopped"));
    }
    _safeNotify();
}

void AppController::_onLiveIncidentSample(const PingDataPoint &sample)
{
    const std::optional<NetworkPathSnapshot> path = networkPath();
    const QString kind = path ? nameOf(path->kind) : QStringLiteral("unknown");
    const QString key = path ? QStringLiteral("%1:%2:%3")
                                   .arg(kind, path->hasRoute ? QStringLiteral("true") : QStringLiteral("false"))
                                   .arg(path->revision)
                             : QStringLiteral("null:null:null");
    // The app's own measurements load the line: what the ping sees then is no evidence of trouble. A
    // connection test of the user's, a check of the background monitor or a check-up.
    const bool measuring = _isTesting || _monitorService->isChecking() || _isRunningRarozUzad;
    _services.liveIncidents->record(
        sample, kind, key, _persisted.notifyConnectionDegraded, measuring, _services.pingMonitor->target());
}

} // namespace lagwarden
