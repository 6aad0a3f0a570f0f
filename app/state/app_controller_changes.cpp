#include "state/app_controller.h"

#include "services/support/app_telemetry_service.h"
#include "state/app_services.h"
#include "state/optimization_controller.h"

namespace lagwarden {

ChangesHost AppController::_changesHost()
{
    QPointer<AppController> self(this);
    ChangesHost host;
    host.undoEntry = [self](ChangeEntry entry) { return _undoChangeOf(self, std::move(entry)); };
    // Each elevated command asks for the rights itself, through the system's own prompt.
    host.requestAdmin = []() -> QCoro::Task<bool> { co_return true; };
    host.track = [self](QString name, Json properties) {
        if (self)
            detach(sendTelemetryEvent(self->_services->telemetry, std::move(name), std::move(properties)),
                QStringLiteral("telemetry"));
    };
    return host;
}

QCoro::Task<std::optional<QString>> AppController::_undoChangeOf(QPointer<AppController> self, ChangeEntry entry)
{
    if (!self)
        throw std::runtime_error("The app is closing.");
    // Every kind of entry this build records is the optimizer's: without it, none can be undone.
    QPointer<OptimizationController> optimization = self->_optimization;
    if (!optimization)
        co_return QStringLiteral("unknown_change");
    co_return co_await optimization->undoChange(std::move(entry));
}

} // namespace lagwarden
