#include <stdexcept>

#include <QCborMap>
#include <QPointer>

#include "state/app_controller.h"
#include "state/device_care_controller.h"
#include "state/path_tools_controller.h"

namespace lagwarden {

void AppController::_ensurePerformanceMonitor()
{
    if (_services.performanceMonitor)
        return;
    const auto noCounters = []() -> QCoro::Task<QCborMap> { co_return QCborMap(); };
    _services.performanceMonitor = std::make_unique<PerformanceMonitor>(nullptr, nullptr, noCounters, *_services.clock);
}

QCoro::Task<void> AppController::_saveStateOrThrowOf(QPointer<AppController> self)
{
    if (!self)
        throw std::runtime_error("the app's state is no longer kept");
    co_await self->_saveStateOrThrow();
}

DeviceCareHost AppController::deviceCareHost()
{
    QPointer<AppController> self(this);
    DeviceCareHost host;
    host.lastStorageInsight = [self]() -> const std::optional<StorageInsight> & {
        static const std::optional<StorageInsight> none;
        return self ? self->_stateFile->value().lastStorageInsight : none;
    };
    host.setLastStorageInsight = [self](std::optional<StorageInsight> insight) {
        if (self)
            self->_stateFile->update([&insight](PersistedAppState &state) { state.lastStorageInsight = std::move(insight); });
    };
    host.lastRarozUzadScan = [self]() -> const std::optional<RarozUzadScanResult> & {
        static const std::optional<RarozUzadScanResult> none;
        return self ? self->_stateFile->value().lastRarozUzadScan : none;
    };
    host.setLastRarozUzadScan = [self](RarozUzadScanResult scan) {
        if (!self)
            return;
        self->_stateFile->update([&scan](PersistedAppState &state) { state.lastRarozUzadScan = std::move(scan); });
        // The verdict carries the time of the last full check: derive it again, not only after the history.
        if (self->_connectionTest)
            self->_connectionTest->rederiveVerdict();
    };
    host.saveState = [self] { return _saveStateOrThrowOf(self); };
    host.lastResult
        = [self]() -> std::optional<ConnectionTestResult> { return self ? self->_newestResult() : std::nullopt; };
    host.lastNetworkChangeAt = [self]() -> std::optional<Instant> {
        return self && self->_pathTools ? self->_pathTools->lastNetworkChangeAt() : std::nullopt;
    };
    host.clearDiagnosticChecksDone = [self] {
        if (self && self->_pathTools)
            self->_pathTools->clearDiagnosticChecksDone();
    };
    host.setLastError = _lastErrorSetter();
    host.measurements = _measurements.get();
    return host;
}

} // namespace lagwarden
