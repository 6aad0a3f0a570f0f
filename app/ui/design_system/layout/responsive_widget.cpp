#include "ui/design_system/layout/responsive_widget.h"

#include <algorithm>

#include <QEvent>

namespace lagwarden {

ResponsiveWidget::ResponsiveWidget(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ResponsiveWidget::heightForWidth(int width) const
{
    const auto found = _heights.constFind(width);
    if (found != _heights.constEnd())
        return *found;
    const int height = arrange(width, false);
    _heights.insert(width, height);
    return height;
}

QSize ResponsiveWidget::sizeHint() const
{
    const int width = std::max(1, preferredWidth());
    return QSize(width, heightForWidth(width));
}

QSize ResponsiveWidget::minimumSizeHint() const
{
    return QSize(0, 0);
}

int ResponsiveWidget::preferredWidth() const
{
    int widest = 0;
    for (const QObject *object : children())
        if (const auto *child = qobject_cast<const QWidget *>(object);
            child && !child->isHidden() && !child->isWindow())
            widest = std::max(widest, preferredWidthOf(child));
    return widest;
}

void ResponsiveWidget::relayout()
{
    _heights.clear();
    updateGeometry();
    // A widget not on screen is placed when it is shown (see event()): placing it now, at a width its
    // parent has not given it yet, would lay out all its text for nothing.
    if (!isVisible())
        return;
    arrange(width(), true);
    if (!_paintsOnlyItsGeometry)
        update();
}

bool ResponsiveWidget::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        return true;
    }
    // A child changed while this widget or its window was hidden asks no one to lay it out again (Qt
    // posts no layout request to a hidden parent): what was measured then is measured anew on showing,
    // or a figure set behind a hidden window keeps the width of the one before.
    if (event->type() == QEvent::Show)
        relayout();
    return QWidget::event(event);
}

void ResponsiveWidget::resizeEvent(QResizeEvent *)
{
    arrange(width(), true);
}

int heightOf(const QWidget *child, int width)
{
    if (!child || child->isHidden())
        return 0;
    const int height = child->hasHeightForWidth() ? child->heightForWidth(width) : child->sizeHint().height();
    const int minimum
        = std::max(child->minimumHeight(), child->hasHeightForWidth() ? 0 : child->minimumSizeHint().height());
    return std::clamp(std::max(height, minimum), 0, std::max(minimum, child->maximumHeight()));
}

int preferredWidthOf(const QWidget *child)
{
    if (!child || child->isHidden())
        return 0;
    return std::clamp(
        child->sizeHint().width(), child->minimumWidth(), std::max(child->minimumWidth(), child->maximumWidth()));
}

int stackViews(const QList<std::pair<QWidget *, int>> &views, int width, bool apply)
{
    int y = 0;
    bool first = true;
    for (const auto &[view, gap] : views) {
        if (!view || view->isHidden())
            continue;
        if (!first)
            y += gap;
        first = false;
        const int height = heightOf(view, width);
        if (apply)
            view->setGeometry(0, y, width, height);
        y += height;
    }
    return y;
}

int flowViews(const QList<QWidget *> &views, int width, int spacing, int runSpacing, bool apply, QPoint origin)
{
    struct Item {
        QWidget *view;
        int width;
        int height;
    };
    QList<QList<Item>> lines;
    int lineWidth = 0;
    for (QWidget *view : views) {
        if (!view || view->isHidden())
            continue;
        const int itemWidth = std::min(width, preferredWidthOf(view));
        if (lines.isEmpty() || (!lines.constLast().isEmpty() && lineWidth + spacing + itemWidth > width)) {
            lines.emplaceBack();
            lineWidth = itemWidth;
        } else {
            lineWidth += spacing + itemWidth;
        }
        lines.last().append({ view, itemWidth, heightOf(view, itemWidth) });
    }
    int y = 0;
    for (const QList<Item> &line : lines) {
        if (&line != &lines.constFirst())
            y += runSpacing;
        int lineHeight = 0;
        for (const Item &item : line)
            lineHeight = std::max(lineHeight, item.height);
        if (apply) {
            int x = 0;
            for (const Item &item : line) {
                item.view->setGeometry(
                    origin.x() + x, origin.y() + y + (lineHeight - item.height) / 2, item.width, item.height);
                x += item.width + spacing;
            }
        }
        y += lineHeight;
    }
    return y;
}

void adoptChildren(QWidget *parent, QList<QPointer<QWidget>> &held, const QList<QWidget *> &next)
{
    for (const QPointer<QWidget> &old : held)
        if (old && !next.contains(old.data()) && old->parentWidget() == parent)
            old->hide();
    held.clear();
    for (QWidget *child : next) {
        if (!child)
            continue;
        adopt(parent, child);
        held.append(child);
    }
}

QList<QWidget *> childViews(const QWidget *parent)
{
    QList<QWidget *> views;
    for (QObject *object : parent->children())
        if (auto *view = qobject_cast<QWidget *>(object); view && !view->isWindow())
            views.append(view);
    return views;
}

void hideViewsMadeSince(QWidget *parent, const QList<QWidget *> &before)
{
    for (QWidget *view : childViews(parent))
        if (!before.contains(view))
            view->hide();
}

void adopt(QWidget *parent, QWidget *child)
{
    if (!child)
        return;
    if (child->parentWidget() != parent)
        child->setParent(parent);
    if (child->isHidden())
        child->show();
}

void replaceView(QWidget *parent, QPointer<QWidget> &slot, QWidget *view)
{
    if (slot == view)
        return;
    if (slot && slot->parentWidget() == parent)
        slot->hide();
    slot = view;
    adopt(parent, view);
}

} // namespace lagwarden
