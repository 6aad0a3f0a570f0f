#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "state/measurement_coordinator.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

void AppController::setMonitoring(MonitoringController *monitoring)
{
    _monitoring = monitoring;
}

void AppController::recordMonitorCheck(const ConnectionTestResult &result)
{
    // The adaptive-traffic record holds a check that comes before its load until the saved record is read.
    _adaptiveTraffic->record(
        result, result.measurementMethod.value_or(QStringLiteral("monitor")), !_adaptiveTraffic->isActive(), false);
    detach(_recordMonitorCheck(result), QStringLiteral("monitor check"));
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
