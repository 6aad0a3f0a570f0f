#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "state/measurement_coordinator.h"
#include "state/monitoring_controller.h"
#include "state/path_tools_controller.h"
#include "state/preferences_controller.h"

namespace lagwarden {

namespace {

QCoro::Task<void> nothingToSave()
{
    co_return;
}

} // namespace

void AppController::setMonitoring(MonitoringController *monitoring)
{
    _monitoring = monitoring;
}

MonitoringHost AppController::monitoringHost()
{
    QPointer<AppController> self(this);
    MonitoringHost host;
    host.networkPath = [self]() -> std::optional<NetworkPathSnapshot> {
        return self && self->_pathTools ? self->_pathTools->networkPath() : std::nullopt;
    };
    host.monitoringEnabled = [self] { return self && self->_stateFile->value().monitoringEnabled; };
    // Set before the save starts, so that a second change in the same turn sees the first.
    host.saveMonitoringEnabled = [self](bool enabled) {
        if (!self)
            return nothingToSave();
        self->_stateFile->update([&enabled](PersistedAppState &state) { state.monitoringEnabled = enabled; });
        return self->_saveState();
    };
    host.notifyConnectionDegraded = [self] { return self && self->_stateFile->value().notifyConnectionDegraded; };
    host.recordCheck = [self](const ConnectionTestResult &result) {
        if (!self)
            return;
        // The adaptive-traffic record holds a check that comes before its load until the saved record is read.
        self->_adaptiveTraffic->record(result, result.measurementMethod.value_or(QStringLiteral("monitor")),
            !self->_adaptiveTraffic->isActive(), false);
        detach(self->_recordMonitorCheck(result), QStringLiteral("monitor check"));
    };
    host.showNotification = [self](QString title, QString body) {
        if (self)
            self->_showNotification(std::move(title), std::move(body));
    };
    host.monitoringStarted = [self] {
        if (self && self->_preferences)
            detach(self->_preferences->syncLaunchAtLogin(), QStringLiteral("launch at login"));
    };
    host.lastResult
        = [self]() -> std::optional<ConnectionTestResult> { return self ? self->_newestResult() : std::nullopt; };
    host.annotatePath = [self](PathAnnotation annotation) {
        if (self && self->_pathTools)
            self->_pathTools->pathMonitor().annotate(std::move(annotation));
    };
    host.measuring = [self] {
        return self
            && ((self->_connectionTest && self->_connectionTest->isTesting())
                || self->_measurements->holdsOrWaits(LoadedMeasurement::checkUp));
    };
    return host;
}

QCoro::Task<void> AppController::_recordMonitorCheck(ConnectionTestResult result)
{
    QPointer<AppController> self(this);
    QList<ConnectionTestResult> results { std::move(result) };
    co_await _connectionTest->appendConnectionResults(std::move(results));
    if (!self)
        co_return;
    _connectionTest->recomputeHealthScore();
    _safeNotify();
}

} // namespace lagwarden
