#include "state/app_controller.h"

#include <QPointer>

#include "services/platform/local_notification_service.h"
#include "state/monitoring_controller.h"
#include "state/path_tools_controller.h"

namespace lagwarden {

void AppController::useConnectionTest(ConnectionTestController &connectionTest)
{
    _connectionTest = &connectionTest;
}

ConnectionTestHost AppController::connectionTestHost()
{
    QPointer<AppController> self(this);
    ConnectionTestHost host;
    host.preferences = [self] {
        ConnectionTestPreferences preferences;
        if (!self)
            return preferences;
        const PersistedAppState &persisted = self->_stateFile->value();
        preferences.speedTestDurationSeconds = persisted.speedTestDurationSeconds;
        preferences.speedTestMaxConnections = persisted.speedTestMaxConnections;
        preferences.speedTestAdaptive = persisted.speedTestAdaptive;
        preferences.notifyTestComplete = persisted.notifyTestComplete;
        preferences.notifyNetworkChanges = persisted.notifyNetworkChanges;
        preferences.contributeAnonymousResults = persisted.contributeAnonymousResults;
        if (persisted.lastRarozUzadScan)
            preferences.lastFullCheckAt = persisted.lastRarozUzadScan->timestamp;
        preferences.reportBrandLogoUrl = persisted.reportBrandLogoUrl;
        preferences.reportBrandName = persisted.reportBrandName;
        return preferences;
    };
    host.legacySamples = [self] { return self ? self->_stateFile->value().speedHistory : std::vector<QuickStatsSample> {}; };
    host.forgetLegacySamples = [self] {
        if (self)
            self->_stateFile->update([](PersistedAppState &state) { state.speedHistory.clear(); });
    };
    host.setLastError = [self](std::optional<QString> text) {
        if (self)
            self->_lastError = std::move(text);
    };
    host.measurements = _measurements.get();
    host.loadComparison = [self] { return _loadComparisonOf(self); };
    host.annotatePath = [self](PathAnnotation annotation) {
        if (self && self->_pathTools)
            self->_pathTools->pathMonitor().annotate(std::move(annotation));
    };
    host.readNetworkStackStatus = [self](Instant resultTime) {
        if (self)
            self->readNetworkStackStatus(resultTime);
    };
    host.recordComparison = [self](ConnectionTestResult result, QString method) {
        return _recordComparison(self, std::move(result), std::move(method));
    };
    host.accountLinked
        = [self] { return self && self->_services.isAccountLinked && self->_services.isAccountLinked(); };
    host.saveState = [self] { return _saveStateOf(self); };
    if (_services.localNotifications)
        host.showNotification
            = [self](QString title, QString body) { return _notifyThrough(self, std::move(title), std::move(body)); };
    host.ecnChecks = [self] {
        return self && self->_pathTools ? QList<std::optional<EcnPathResult>> { self->_pathTools->ecnL4sResult(),
            self->_pathTools->ecnClassicResult() }
                                        : QList<std::optional<EcnPathResult>> {};
    };
    host.incidents = [self] { return self && self->_monitoring ? self->_monitoring->incidents() : QList<Incident> {}; };
    host.liveIncidents = [self] {
        return self && self->_monitoring ? self->_monitoring->liveIncidents().incidents() : LiveIncidents {};
    };
    return host;
}

QCoro::Task<void> AppController::_recordComparison(
    QPointer<AppController> self, ConnectionTestResult result, QString method)
{
    if (!self)
        co_return;
    AdaptiveTrafficController &traffic = *self->_adaptiveTraffic;
    traffic.record(result, method, !traffic.isActive(), true);
    co_await traffic.flushPreferences();
}

QCoro::Task<void> AppController::_loadComparisonOf(QPointer<AppController> self)
{
    if (self)
        co_await self->_adaptiveTraffic->load();
}

QCoro::Task<void> AppController::_saveStateOf(QPointer<AppController> self)
{
    if (self)
        co_await self->_saveState();
}

QCoro::Task<void> AppController::_notifyThrough(QPointer<AppController> self, QString title, QString body)
{
    if (self && self->_services.localNotifications)
        co_await self->_services.localNotifications->show(std::move(title), std::move(body));
}

ConnectionTestConfig AppController::_adjusted(ConnectionTestConfig config) const
{
    return _services.adjustTestConfig ? _services.adjustTestConfig(std::move(config)) : config;
}

void AppController::_showNotification(QString title, QString body)
{
    if (_services.localNotifications)
        detach(_services.localNotifications->show(std::move(title), std::move(body)),
            QStringLiteral("local notification"));
}

} // namespace lagwarden
