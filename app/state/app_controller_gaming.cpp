#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"

namespace lagwarden {

GamingHost AppController::gamingHost()
{
    QPointer<AppController> self(this);
    GamingHost host;
    host.setLastError = _lastErrorSetter();
    host.pingMonitor = _services.pingMonitor.get();
    host.profileName = [self] { return self ? nameOf(self->_persisted.selectedProfile) : QString(); };
    host.sessionRecords = [self]() -> const std::vector<Json> & {
        static const std::vector<Json> none;
        return self ? self->_persisted.sessionHistory : none;
    };
    host.saveSessionRecords
        = [self](std::vector<Json> records) { return _saveSessionRecords(self, std::move(records)); };
    return host;
}

QCoro::Task<void> AppController::_saveSessionRecords(QPointer<AppController> self, std::vector<Json> records)
{
    if (!self)
        co_return;
    self->_persisted.sessionHistory = std::move(records);
    co_await self->_saveState();
}

} // namespace lagwarden
