#pragma once

#include <optional>

#include "models/this_pc/cpu_power_snapshot.h"

namespace lagwarden {

// The power-plan feature of the other platform. Here it only keeps the processor power snapshot that the
// state file carries: the controller hands it the stored one after every load and writes its snapshot back
// at every save. Owned by the controller.
class PowerPlanService {
public:
    // None before a snapshot was adopted.
    const std::optional<CpuPowerSnapshot> &cpuSnapshot() const { return _snapshot; }
    // A present, non-empty snapshot replaces the one held; none or an empty one leaves it as it was.
    void adoptCpuSnapshot(const std::optional<CpuPowerSnapshot> &snapshot);

private:
    std::optional<CpuPowerSnapshot> _snapshot;
};

} // namespace lagwarden
