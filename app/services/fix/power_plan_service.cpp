#include "services/fix/power_plan_service.h"

namespace lagwarden {

void PowerPlanService::adoptCpuSnapshot(const std::optional<CpuPowerSnapshot> &snapshot)
{
    if (snapshot && !snapshot->isEmpty())
        _snapshot = snapshot;
}

} // namespace lagwarden
