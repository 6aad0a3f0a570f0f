#include "state/app_controller.h"

namespace lagwarden {

ChangesChipState AppController::changesChipState() const
{
    // There is no change controller in this build, so its ledger never loads and the chip stays hidden.
    return ChangesChipState::hidden;
}

QCoro::Task<void> AppController::setLivePingTarget(QString address)
{
    // The address reaches the ping probes later: only the two known resolvers may get there.
    if (address != QLatin1String("8.8.8.8") && address != QLatin1String("1.1.1.1"))
        co_return;
    if (address == _persisted.livePingTarget)
        co_return;
    _persisted.livePingTarget = address;
    _safeNotify();
    co_await _saveState();
}

} // namespace lagwarden
