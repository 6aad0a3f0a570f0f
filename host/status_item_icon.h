#pragma once

#include <QIcon>
#include <QString>

namespace lagwarden {

// The status item's image: the network symbol, or, with a text, the text drawn large over a faint symbol
// (status areas here show no text beside an icon). Light strokes with a dark rim, readable on light and
// dark panels alike.
QIcon statusItemIcon(const QString &text);

} // namespace lagwarden
