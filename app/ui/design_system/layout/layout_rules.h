#pragma once

#include <optional>
#include <vector>

namespace lagwarden {

// The responsive rules of the layout primitives as plain functions of the width the parent gives.

// A horizontal span: offset from the left and width, in logical pixels.
struct Span {
    double x = 0;
    double width = 0;
    friend bool operator==(const Span &, const Span &) = default;
};

// Shares `width` between items of the given flex factors, with `gap` between neighbours.
std::vector<Span> flexSpans(double width, const std::vector<double> &flexes, double gap);

// SurfaceHeroColumns: from 2000 px the columns take 2 : 1 (empty) : 2, below it 3 : 2 with a 32 px gap.
struct HeroColumns {
    Span left;
    Span right;
    friend bool operator==(const HeroColumns &, const HeroColumns &) = default;
};
HeroColumns heroColumns(double width);

// DetailRow: all items per line from 1100 px, 2 from 760 px, 1 (stacked) below.
int detailRowItemsPerLine(double width, int itemCount);
// The flexible share of item `index`: round(flex × 100), flex 1 where `flexes` has no entry.
int detailRowShare(const std::vector<double> &flexes, int index);

// MetricRow: every child in one line from 1180 px, 3 columns from 820 px, 2 below.
int metricRowColumns(double width, int childCount);
// The children's order: the lead child moves to the front when it would not be in the first line.
std::vector<int> metricRowOrder(int childCount, int columns, std::optional<int> leadIndex);
// The lines of the row: child indices per slot, std::nullopt for the empty slots that keep the
// columns of the last line aligned.
std::vector<std::vector<std::optional<int>>> metricRowLines(double width, int childCount, std::optional<int> leadIndex);

} // namespace lagwarden
