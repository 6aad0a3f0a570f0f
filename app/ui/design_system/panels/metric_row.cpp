#include "ui/design_system/panels/metric_row.h"

#include <algorithm>
#include <cmath>

#include "ui/design_system/layout/layout_rules.h"
#include "ui/design_system/theme/lagwarden_spacing.h"

namespace lagwarden {

MetricRow::MetricRow(const MetricRowProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
{
    setPaintsOnlyItsGeometry();
    _props.compact = !props.compact; // forces the first setProps through
    setProps(props);
}

void MetricRow::setProps(const MetricRowProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    adoptChildren(this, _children, props.children);
    _props = props;
    relayout();
}

int MetricRow::arrange(int width, bool apply) const
{
    QList<QWidget *> items;
    for (const QPointer<QWidget> &child : _children)
        if (child)
            items.append(child);
    const auto lines = metricRowLines(width, int(items.size()), _props.leadIndex);
    const int gap = LagwardenSpacing::columnGap(_props.compact) / 2;
    int y = 0;
    for (size_t line = 0; line < lines.size(); ++line) {
        if (line > 0)
            y += lineGap(_props.compact);
        const std::vector<double> flexes(lines[line].size(), 1.0);
        const std::vector<Span> spans = flexSpans(width, flexes, gap);
        int lineHeight = 0;
        for (size_t slot = 0; slot < lines[line].size(); ++slot) {
            const std::optional<int> index = lines[line][slot];
            if (!index)
                continue;
            QWidget *item = items[*index];
            const int x = int(std::round(spans[slot].x));
            const int w = int(std::round(spans[slot].x + spans[slot].width)) - x;
            const int height = heightOf(item, w);
            if (apply)
                item->setGeometry(x, y, w, height);
            lineHeight = std::max(lineHeight, height);
        }
        y += lineHeight;
    }
    return y;
}

} // namespace lagwarden
