#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

namespace lagwarden {

// The side of the image drawn; the status area scales it down to its own size.
constexpr int statusItemIconSide = 64;

// The status item's image: the network symbol, or, with a text, its figure drawn light on a dark plate
// that fills the image (status areas here show no text beside an icon). The symbol has light strokes with
// a dark rim, readable on light and dark panels alike.
QIcon statusItemIcon(const QString &text);

// What the image shows of a text such as "23 ms": the whole number without its unit, which the tooltip
// gives, and from 1000 on the thousands with "k" ("1k" for 1234 ms), so that at most three characters
// share the few pixels of a status area. A text that is not such a figure is shown as it stands.
QString statusItemFigure(const QString &text);

// The bold font the figure is drawn in: the largest size at which its one line fits inside the plate.
QFont statusItemFigureFont(const QString &figure);

} // namespace lagwarden
