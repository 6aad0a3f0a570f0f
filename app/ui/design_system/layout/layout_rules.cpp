#include "ui/design_system/layout/layout_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lagwarden {

std::vector<Span> flexSpans(double width, const std::vector<double> &flexes, double gap)
{
    std::vector<Span> spans;
    if (flexes.empty())
        return spans;
    const double total = std::accumulate(flexes.begin(), flexes.end(), 0.0);
    const double free = std::max(0.0, width - gap * double(flexes.size() - 1));
    double x = 0;
    for (const double flex : flexes) {
        const double share = total > 0 ? free * flex / total : 0.0;
        spans.push_back(Span { x, share });
        x += share + gap;
    }
    return spans;
}

HeroColumns heroColumns(double width)
{
    if (width >= 2000) {
        const std::vector<Span> spans = flexSpans(width, { 2, 1, 2 }, 0);
        return { spans[0], spans[2] };
    }
    const std::vector<Span> spans = flexSpans(width, { 3, 2 }, 32);
    return { spans[0], spans[1] };
}

int detailRowItemsPerLine(double width, int itemCount)
{
    if (width >= 1100)
        return std::max(1, itemCount);
    if (width >= 760)
        return 2;
    return 1;
}

int detailRowShare(const std::vector<double> &flexes, int index)
{
    const double flex = index >= 0 && index < int(flexes.size()) ? flexes[size_t(index)] : 1.0;
    return int(std::lround(flex * 100));
}

int metricRowColumns(double width, int childCount)
{
    if (width >= 1180)
        return std::max(1, childCount);
    if (width >= 820)
        return 3;
    return 2;
}

std::vector<int> metricRowOrder(int childCount, int columns, std::optional<int> leadIndex)
{
    std::vector<int> order(size_t(std::max(0, childCount)));
    std::iota(order.begin(), order.end(), 0);
    if (leadIndex && *leadIndex >= columns && *leadIndex < childCount) {
        order.erase(order.begin() + *leadIndex);
        order.insert(order.begin(), *leadIndex);
    }
    return order;
}

std::vector<std::vector<std::optional<int>>> metricRowLines(double width, int childCount, std::optional<int> leadIndex)
{
    std::vector<std::vector<std::optional<int>>> lines;
    if (childCount <= 0)
        return lines;
    const int columns = metricRowColumns(width, childCount);
    const std::vector<int> order = metricRowOrder(childCount, columns, leadIndex);
    if (columns >= childCount) {
        lines.emplace_back(order.begin(), order.end());
        return lines;
    }
    for (int start = 0; start < childCount; start += columns) {
        std::vector<std::optional<int>> line;
        for (int slot = 0; slot < columns; ++slot) {
            const int position = start + slot;
            line.push_back(position < childCount ? std::optional<int>(order[size_t(position)]) : std::nullopt);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace lagwarden
