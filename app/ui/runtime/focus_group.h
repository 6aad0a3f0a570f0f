#pragma once

#include <QList>

class QWidget;

namespace lagwarden {

// Keyboard focus that moves through one widget's subtree as a group: Tab walks the group's focusable
// widgets in tree order (the reading order of its layouts, whenever its widgets were made) and leaves the
// group only after its last one (Shift+Tab before its first). Seen from outside, the group is one stop of
// the window's tab chain, where its first focusable widget stands in the chain: Tab from the widget
// before it enters at the group's first widget, Shift+Tab from the widget after it at its last.
class FocusGroup {
public:
    // Widgets Tab can reach: shown, enabled, taking focus by Tab, without a focus proxy, in `widget`'s
    // window.
    static bool isTabStop(const QWidget *widget, const QWidget *window);
    // The group's tab stops in tree order.
    static QList<QWidget *> tabStops(const QWidget *group);
    // Moves the focus one stop forward (`next`) or back, with `group` kept together, from the window's
    // focus widget, inside the group or not. False when nothing takes the focus (no focus in the window,
    // no stop): the caller then moves it as it would without the group.
    static bool move(QWidget *group, bool next);
};

} // namespace lagwarden
