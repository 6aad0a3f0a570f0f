#pragma once

#include <optional>

namespace lagwarden {

// Below this rise at the end of the path the line hardly queued: no hop is said to rise.
inline constexpr double queueEndRiseFloorMs = 15.0;

// Whether a hop's rise under load is the queue's, judged against the rise at the end of the path: the end
// rose by at least queueEndRiseFloorMs and the hop by at least half as much. Without either rise it is not.
// The queue's finding and the marks on its hops both follow it.
bool hopRisesWithQueue(std::optional<double> hopRiseMs, std::optional<double> endRiseMs);

} // namespace lagwarden
