#include "ui/design_system/panels/detail_row.h"

#include <algorithm>
#include <cmath>

#include "ui/design_system/layout/layout_rules.h"
#include "ui/design_system/layout/surface_rule.h"
#include "ui/design_system/theme/lagwarden_spacing.h"

namespace lagwarden {

DetailRow::DetailRow(const DetailRowProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
{
    _props.compact = !props.compact; // forces the first setProps through
    setProps(props);
}

void DetailRow::setProps(const DetailRowProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    adoptChildren(this, _children, props.children);
    // Enough rules and dividers for the stacked and the all-in-one-line case.
    const int count = int(_children.size());
    while (_rules.size() < std::max(0, count - 1))
        _rules.append(new SurfaceRule(this));
    while (_dividers.size() < std::max(0, count - 1))
        _dividers.append(new SurfaceDivider(this));
    _props = props;
    relayout();
}

int DetailRow::arrange(int width, bool apply) const
{
    QList<QWidget *> items;
    std::vector<double> flexes;
    for (int i = 0; i < _children.size(); ++i)
        if (_children[i]) {
            items.append(_children[i]);
            flexes.push_back(detailRowShare(_props.flexes, i));
        }
    const int count = int(items.size());
    const int perLine = detailRowItemsPerLine(width, count);
    const int halfGap = LagwardenSpacing::columnGap(_props.compact) / 2;
    int usedRules = 0;
    int usedDividers = 0;
    int y = 0;
    for (int start = 0; start < count; start += perLine) {
        if (start > 0) {
            y += halfGap;
            if (apply)
                _rules[usedRules]->setGeometry(0, y, width, 1);
            ++usedRules;
            y += 1 + halfGap;
        }
        const int end = std::min(count, start + perLine);
        // Between two items: a half gap, the 1 px divider and a half gap.
        const std::vector<double> lineFlexes(flexes.begin() + start, flexes.begin() + end);
        const std::vector<Span> spans = flexSpans(width, lineFlexes, 2.0 * halfGap + 1);
        int lineHeight = 0;
        for (int i = start; i < end; ++i) {
            const Span &span = spans[size_t(i - start)];
            const int x = int(std::round(span.x));
            lineHeight = std::max(lineHeight, heightOf(items[i], int(std::round(span.x + span.width)) - x));
        }
        if (apply) {
            for (int i = start; i < end; ++i) {
                const Span &span = spans[size_t(i - start)];
                const int x = int(std::round(span.x));
                items[i]->setGeometry(x, y, int(std::round(span.x + span.width)) - x, lineHeight);
                if (i > start) {
                    _dividers[usedDividers]->setGeometry(int(std::round(span.x)) - halfGap - 1, y, 1, lineHeight);
                    ++usedDividers;
                }
            }
        } else {
            usedDividers += end - start - 1;
        }
        y += lineHeight;
    }
    if (apply) {
        for (int i = 0; i < _rules.size(); ++i)
            _rules[i]->setVisible(i < usedRules);
        for (int i = 0; i < _dividers.size(); ++i)
            _dividers[i]->setVisible(i < usedDividers);
    }
    return y;
}

} // namespace lagwarden
