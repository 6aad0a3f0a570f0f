#pragma once

namespace lagwarden {

// Density spacing. `compact` is the user's compact-layout preference that screens pass down.
struct LagwardenSpacing {
    // The horizontal gap between columns, in logical pixels.
    static constexpr int columnGap(bool compact) { return compact ? 24 : 32; }
};

} // namespace lagwarden
