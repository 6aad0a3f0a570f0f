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
// the view's edge), and an elided text other than the few that are to give way (screen_faults.cpp). Charts
// name the captions they paint, what they had to cut of them and the unit of their values as properties:
// a cut caption and a chart without its unit are faults too.
QStringList textFaults(QWidget *root);

// Texts shown in `locale` (a catalog's name, "de") that carry what code writes in English in place of
// the catalog's words: a unit ("320.6 Mbps" in German, "41 ms" in Russian) or a duration ("10s", "1m 05s",
// "6 hours"). Russian text is also checked for an English word inside a sentence of its own.
QStringList languageFaults(QWidget *root, const QString &locale);

// Enabled controls under `root` whose visible part lies under `cover` (window coordinates), the part of
// `coverWidget`, which `coverName` names in the fault.
QStringList coveredControls(QWidget *root, QRect cover, const QWidget *coverWidget, const QString &coverName);

// The texts a widget shows: a text view's, a button's label, a field's text or placeholder, and the
// captions a chart paints.
QStringList shownTexts(const QWidget *widget);

// The widget's path of object names (class names where a widget has none), from the window down.
QString pathOf(const QWidget *widget);

} // namespace lagwarden
