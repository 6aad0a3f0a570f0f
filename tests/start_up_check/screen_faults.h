#pragma once

#include <QRect>
#include <QStringList>

class QWidget;

namespace lagwarden {

// What the screen check looks for in a window, from outside: only what any widget shows (geometry,
// visibility, object names, the standard properties of the text views). Each function returns one line
// per fault, naming the widget by its path of keys.

// Visible widgets that leave their parent's area (a widget scrolled inside a viewport excepted), and
// visible siblings that overlap where neither is one of the window's floating layers.
QStringList placementFaults(QWidget *root);

// Texts cut short: a line wider than its view that is neither wrapped, elided nor scaled down (cut at
// the view's edge), and an elided text other than the few that are to give way (screen_faults.cpp).
QStringList textFaults(QWidget *root);

// Enabled controls under `root` whose visible part lies under `cover` (window coordinates).
QStringList coveredControls(QWidget *root, QRect cover, const QWidget *coverWidget);

// The widget's path of object names (class names where a widget has none), from the window down.
QString pathOf(const QWidget *widget);

} // namespace lagwarden
