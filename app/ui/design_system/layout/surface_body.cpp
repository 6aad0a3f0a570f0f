#include "ui/design_system/layout/surface_body.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QScrollBar>
#include <QStyle>

#include "ui/design_system/layout/surface_rule.h"
#include "ui/design_system/theme/lagwarden_spacing.h"

namespace lagwarden {

class SurfaceBody::Content : public ResponsiveWidget {
public:
    explicit Content(QWidget *parent)
        : ResponsiveWidget(parent)
    {
        setPaintsOnlyItsGeometry();
    }

    void setRows(const QList<SurfaceRow> &rows, bool compact)
    {
        QList<QWidget *> children;
        _minHeights.clear();
        for (const SurfaceRow &row : rows) {
            if (!row.child)
                continue;
            children.append(row.child);
            _minHeights.append(row.minHeight && *row.minHeight > 0 ? int(std::ceil(*row.minHeight)) : 0);
        }
        adoptChildren(this, _children, children);
        const int rules = std::max<int>(0, int(_children.size()) - 1);
        while (_rules.size() < rules)
            _rules.append(new SurfaceRule(this));
        for (int i = 0; i < _rules.size(); ++i)
            _rules[i]->setVisible(i < rules);
        _compact = compact;
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int padding = SurfaceBody::padding(_compact);
        const int gap = SurfaceBody::rowGap(_compact);
        const int inner = std::max(0, width - 2 * padding);
        int y = padding;
        int index = 0;
        for (const QPointer<QWidget> &child : _children) {
            if (!child)
                continue;
            if (index > 0) {
                y += gap;
                if (apply)
                    _rules[index - 1]->setGeometry(padding, y, inner, 1);
                y += 1 + gap;
            }
            const int height = std::max(heightOf(child, inner), _minHeights.value(index));
            if (apply)
                child->setGeometry(padding, y, inner, height);
            y += height;
            ++index;
        }
        return y + std::max(padding, LagwardenSpacing::floatingButtonClearance);
    }

private:
    QList<QPointer<QWidget>> _children;
    QList<int> _minHeights;
    QList<SurfaceRule *> _rules;
    bool _compact = false;
};

SurfaceBody::SurfaceBody(QWidget *parent)
    : SurfaceBody(SurfaceBodyProps {}, parent)
{
}

SurfaceBody::SurfaceBody(const SurfaceBodyProps &props, QWidget *parent)
    : QScrollArea(parent)
    , _content(new Content(this))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(_content);
    // The content keeps one width whether the scroll bar is shown or not: while it is hidden, its room is
    // kept free beside the content, so rows do not widen and narrow as a growing page comes to need it.
    // A page whose height follows its width changes the range again while the margin is set (the bar is
    // shown a layout later): that change is left alone, or the two would call each other without end.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this, setting = false](int, int maximum) mutable {
        const int room = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
        const int right = maximum > 0 ? 0 : room;
        if (setting || viewportMargins().right() == right)
            return;
        setting = true;
        setViewportMargins(0, 0, right, 0);
        setting = false;
    });
    setViewportMargins(0, 0, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar()), 0);
    viewport()->setAutoFillBackground(false);
    _content->setAutoFillBackground(false);
    _props.compact = !props.compact; // forces the first setProps through
    setProps(props);
}

bool SurfaceBody::focusNextPrevChild(bool next)
{
    // Qt moves the focus on by this same call when the focused control is hidden or disabled, as a
    // button is when the run it starts begins; the scroll area would then scroll to wherever the focus
    // lands, and the page would jump away from what the user is reading. Only a move away from a control
    // still shown and enabled (Tab, Backtab) brings the new focus into view.
    const QWidget *from = QApplication::focusWidget();
    if (from && isAncestorOf(from) && (!from->isVisible() || !from->isEnabled()))
        return QWidget::focusNextPrevChild(next);
    return QScrollArea::focusNextPrevChild(next);
}

void SurfaceBody::setProps(const SurfaceBodyProps &props)
{
    if (props.key != _props.key)
        setObjectName(props.key);
    if (props.rows != _props.rows || props.compact != _props.compact)
        _content->setRows(props.rows, props.compact);
    _props = props;
}

} // namespace lagwarden
