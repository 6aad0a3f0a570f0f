#pragma once

namespace lagwarden {

// Density spacing. `compact` is the user's compact-layout preference that screens pass down.
struct LagwardenSpacing {
    // The horizontal gap between columns, in logical pixels.
    static constexpr int columnGap(bool compact) { return compact ? 24 : 32; }
    // The space a scrolling page leaves under its last row: the window's floating Feedback button
    // (36 px high, 16 px above the bottom edge) stands there, and must cover no control when the page
    // is scrolled to its end.
    static constexpr int floatingButtonClearance = 64;
};

} // namespace lagwarden
