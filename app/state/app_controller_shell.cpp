#include "state/app_controller.h"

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
    if (address == _persisted.livePingTarget)
        co_return;
    _persisted.livePingTarget = address;
    _safeNotify();
    co_await _saveState();
}

} // namespace lagwarden
