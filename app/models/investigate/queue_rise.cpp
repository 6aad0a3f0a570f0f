#include "models/investigate/queue_rise.h"

namespace lagwarden {

bool hopRisesWithQueue(std::optional<double> hopRiseMs, std::optional<double> endRiseMs)
{
    return hopRiseMs && endRiseMs && *endRiseMs >= queueEndRiseFloorMs && *hopRiseMs >= *endRiseMs / 2.0;
}

} // namespace lagwarden
