#include "state/app_controller.h"

namespace lagwarden {

ChangesChipState AppController::changesChipState() const
{
    // There is no change controller in this build, so its ledger never loads and the chip stays hidden.
    return ChangesChipState::hidden;
}

} // namespace lagwarden
