#pragma once

namespace lagwarden {

// What the header's changes chip shows: nothing (the ledger has not loaded, or no change is in force and
// none needs attention), the count of changes in force, or that count with a warning.
enum class ChangesChipState { hidden, active, attention };

} // namespace lagwarden
