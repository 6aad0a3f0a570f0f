#include "state/app_controller.h"

#include <tuple>

#include <QPointer>

#include "state/monitoring_controller.h"
#include "state/optimization_controller.h"

namespace lagwarden {

namespace {

// What a lent operation answers once the application controller is gone.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

QCoro::Task<bool> notSurvived()
{
    co_return false;
}

} // namespace

OptimizationHost AppController::optimizationHost()
{
    QPointer<AppController> self(this);
    OptimizationHost host;
    host.persisted = [self]() -> const PersistedAppState * { return self ? &self->_persisted : nullptr; };
    host.addOperation = [self](OperationEvent event) {
        if (!self)
            return;
        std::vector<OperationEvent> &timeline = self->_persisted.operationTimeline;
        timeline.insert(timeline.begin(), std::move(event));
        if (timeline.size() > 100)
            timeline.resize(100);
    };
    host.setPendingOptimizationReview = [self](std::optional<PendingOptimizationReview> review) {
        if (self)
            self->_persisted.pendingOptimizationReview = review;
    };
    host.saveStateOrThrow = [self]() -> QCoro::Task<void> { return self ? self->_saveStateOrThrow() : nothingToDo(); };
    host.saveState = [self]() -> QCoro::Task<void> { return self ? self->_saveState() : nothingToDo(); };
    host.setLastError = _lastErrorSetter();
    std::tie(host.suspendBackgroundMonitor, host.resumeBackgroundMonitor) = _backgroundMonitorPause();
    host.connectionSurvivedOptimization
        = [self]() -> QCoro::Task<bool> { return self ? self->_connectionSurvivedOptimization() : notSurvived(); };
    host.uploadCapacity = [self]() -> std::optional<double> {
        // The newest result's upload rate, in bits per second.
        const std::optional<ConnectionTestResult> newest = self ? self->_newestResult() : std::nullopt;
        if (newest && newest->uploadMbps > 0)
            return newest->uploadMbps * 1'000'000.0;
        return std::nullopt;
    };
    host.setAdaptiveTrafficError = [self](QString error) {
        if (self)
            self->_adaptiveTraffic->setError(std::move(error));
    };
    return host;
}

QCoro::Task<bool> AppController::_connectionSurvivedOptimization()
{
    QPointer<AppController> self(this);
    try {
        ConnectionTestConfig config = _adjusted(ConnectionTestConfig {});
        ConnectionTestService *tests = _services.optimizationTest.get();
        const ConnectionTestResult result = co_await tests->run(std::move(config));
        if (!self || !_connectionTest)
            co_return false;
        QList<ConnectionTestResult> results { result };
        co_await _connectionTest->appendConnectionResults(std::move(results));
        if (!self || !_connectionTest)
            co_return false;
        _connectionTest->recomputeHealthScore();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace lagwarden
