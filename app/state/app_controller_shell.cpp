#include "state/app_controller.h"

#include "services/support/app_telemetry_service.h"
#include "state/app_controller_services.h"
#include "state/shell/shell_state.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

ChangesChipState AppController::changesChipState() const
{
    // However many entries the loaded ledger holds, the chip waits for the first comparison with the
    // system; no traffic session awaits recovery here.
    if (!_changes->reconciled())
        return ChangesChipState::hidden;
    return _changes->ledger().chipState(false);
}

QCoro::Task<void> AppController::setLivePingTarget(QString address)
{
    // The address reaches the ping probes later: only the two known resolvers may get there.
    if (address != QLatin1String("8.8.8.8") && address != QLatin1String("1.1.1.1"))
        co_return;
    if (address == _services->pingMonitor->target())
        co_return;
    // Retargeting empties the monitor's window, so the views start afresh on the new address.
    _services->pingMonitor->setTarget(address);
    // An incident seen on the old target says nothing about the new one.
    if (_monitoring)
        _monitoring->liveIncidents().interrupt(QStringLiteral("Live ping target changed"));
    _stateFile->update([&address](PersistedAppState &state) { state.livePingTarget = address; });
    _safeNotify();
    co_await _saveState();
}

void AppController::_watchPingMonitor()
{
    connect(_services->pingMonitor.get(), &PingMonitorService::stoppedItself, this, [this](PingMonitorStop reason) {
        // The views see the stop themselves; telemetry hears of each cause once, however often the
        // views start the monitor again.
        const QString cause = nameOf(reason);
        if (_reportedPingStops.contains(cause))
            return;
        _reportedPingStops.insert(cause);
        detach(sendTelemetryEvent(_services->telemetry, QStringLiteral("ping_monitor.stopped"),
                   Json { { "monitor", "live_views" }, { "reason", cause.toStdString() } }),
            QStringLiteral("ping monitor stopped"));
    });
}

} // namespace lagwarden
