#include <QCborMap>

#include "state/app_controller.h"
#include "state/app_controller_services.h"

namespace lagwarden {

void AppController::_ensurePerformanceMonitor()
{
    if (_services->performanceMonitor)
        return;
    const auto noCounters = []() -> QCoro::Task<QCborMap> { co_return QCborMap(); };
    _services->performanceMonitor
        = std::make_unique<PerformanceMonitor>(nullptr, nullptr, noCounters, *_services->clock);
}

} // namespace lagwarden
