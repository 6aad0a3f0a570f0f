#include "ui/runtime/focus_group.h"

#include <QApplication>
#include <QWidget>

namespace lagwarden {

namespace {

bool inGroup(const QWidget *group, const QWidget *widget)
{
    return widget == group || group->isAncestorOf(widget);
}

void collect(const QWidget *parent, QList<QWidget *> &widgets)
{
    for (QObject *child : parent->children())
        if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow()) {
            widgets.append(widget);
            collect(widget, widgets);
        }
}

bool focus(QWidget *widget, bool next)
{
    widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// The first stop outside the group, walking the window's chain from the group's place in it.
QWidget *outsideStop(QWidget *group, QWidget *anchor, bool next)
{
    const QWidget *window = group->window();
    for (QWidget *widget = next ? anchor->nextInFocusChain() : anchor->previousInFocusChain(); widget != anchor;
         widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain())
        if (!inGroup(group, widget) && FocusGroup::isTabStop(widget, window))
            return widget;
    return nullptr;
}

// The group's place in the window's chain: its first stop there.
QWidget *chainAnchor(QWidget *group, const QList<QWidget *> &stops)
{
    QWidget *start = group->window();
    for (QWidget *widget = start->nextInFocusChain(); widget != start; widget = widget->nextInFocusChain())
        if (stops.contains(widget))
            return widget;
    return stops.isEmpty() ? nullptr : stops.first();
}

} // namespace

bool FocusGroup::isTabStop(const QWidget *widget, const QWidget *window)
{
    return widget->window() == window && widget->isVisible() && widget->isEnabled()
        && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

QList<QWidget *> FocusGroup::tabStops(const QWidget *group)
{
    QList<QWidget *> widgets;
    collect(group, widgets);
    QList<QWidget *> stops;
    for (QWidget *widget : widgets)
        if (isTabStop(widget, group->window()))
            stops.append(widget);
    return stops;
}

bool FocusGroup::move(QWidget *group, bool next)
{
    QWidget *current = QApplication::focusWidget();
    if (!current || current->window() != group->window())
        return false;
    const QList<QWidget *> stops = tabStops(group);
    if (stops.isEmpty())
        return false;
    QWidget *anchor = chainAnchor(group, stops);

    if (!inGroup(group, current)) {
        // From outside: the window's next stop, with the whole group standing at its anchor.
        const QWidget *window = group->window();
        for (QWidget *widget = next ? current->nextInFocusChain() : current->previousInFocusChain(); widget != current;
             widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
            if (widget == anchor)
                return focus(next ? stops.first() : stops.last(), next);
            if (!inGroup(group, widget) && isTabStop(widget, window))
                return focus(widget, next);
        }
        return false;
    }

    // Inside: the neighbour in tree order. A focused widget that is no stop itself (one focused by a
    // click) counts from its place in the tree.
    QList<QWidget *> widgets;
    collect(group, widgets);
    const qsizetype at = widgets.indexOf(current);
    const auto step = [&](qsizetype from) -> QWidget * {
        for (qsizetype i = from + (next ? 1 : -1); i >= 0 && i < widgets.size(); i += next ? 1 : -1)
            if (stops.contains(widgets[i]))
                return widgets[i];
        return nullptr;
    };
    if (QWidget *neighbour = step(at))
        return focus(neighbour, next);
    // Past the group's end: out of it, or round again when nothing else takes the focus.
    if (QWidget *outside = outsideStop(group, anchor, next))
        return focus(outside, next);
    return focus(next ? stops.first() : stops.last(), next);
}

} // namespace lagwarden
