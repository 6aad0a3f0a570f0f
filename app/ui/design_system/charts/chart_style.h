#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QStringList>

#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/theme/lagwarden_type.h"

class QPainter;
class QWidget;

namespace lagwarden {

// What a chart painted of its texts, for the views that inspect it from outside: every caption as drawn,
// and those drawn cut short or left out for want of room, whole.
struct ChartCaptions {
    QStringList shown;
    QStringList cut;
    // `text` drawn as `drawn` (empty: left out).
    void add(const QString &text, const QString &drawn);
    void append(const ChartCaptions &other);
    friend bool operator==(const ChartCaptions &, const ChartCaptions &) = default;
};

// The paints and the text drawing the chart painters share.
struct ChartStyle {
    // A series stroke: round caps and joins.
    static QPen seriesPaint(const QColor &color, double width = 1.8);
    // The idle reference: green at 55 %, 1 px, 3 px dashes and 4 px gaps from `from`.
    static void dashedLine(QPainter &painter, QPointF from, QPointF to);
    // The baseline under the plot.
    static QPen baseline();
    // One line of text with its top at `at.y()`, cut with "…" beyond `maxWidth`; its left edge at `at.x()`
    // (left), ending there (right) or centred on it. Gives what it drew.
    static QString text(QPainter &painter, const QString &text, QPointF at, const TextStyle &style,
        ChartGeometry::Align align = ChartGeometry::Align::left, double maxWidth = 200);
    // The width of `text` on one line in `style`, as the painter's device measures it.
    static double textWidth(const QPainter &painter, const QString &text, const TextStyle &style);

    // The grid of both charts, for a plot from x = 30 to `width` and from 0 to `plotHeight`: a rule and a
    // caption per grid line (none for 0), then the baseline; `unit` (the catalog's word for the values'
    // unit) under the top line's caption, or beside it where the next caption leaves no room below.
    static ChartCaptions grid(
        QPainter &painter, double width, double plotHeight, double ceiling, int gridLines, const QString &unit);
    // Where the unit, `unitWidth` wide, stands (its top-left corner): right-aligned with the grid captions
    // on the line under the top one when that leaves the next caption (its top at `nextCaptionTop`) clear,
    // else beside the top caption, whose right edge is `topCaptionRight`; at the top without captions.
    static QPointF unitAt(double lineHeight, double unitWidth, std::optional<double> topCaptionRight,
        std::optional<double> nextCaptionTop);
    // A 1 px horizontal or vertical rule on whole device pixels, so that it stays sharp.
    static void hairline(QPainter &painter, QPointF from, QPointF to, const QColor &color);

    // Qt's raster engine splits a fill of 96 spans or more across its GUI thread pool and waits for it;
    // waking those threads costs more than a chart's fills (a span is about a row, three where an
    // antialiased rectangle has soft left and right edges). Large areas are therefore drawn in parts of at
    // most this many device rows, which gives the same pixels.
    static constexpr int rowsAtOnce = 30;
    // `painter.fillRect(rect, color)` in parts of at most `rowsAtOnce` device rows.
    static void fillRect(QPainter &painter, const QRectF &rect, const QColor &color);
};

// A chart's painting kept in a pixmap of the widget's size, so that a repaint for another reason (the
// inspection moving over it, an overlapping view) only copies it. Painted anew after invalidate() or
// when the size or the device pixel ratio changed.
class PlotCache {
public:
    void invalidate() { _valid = false; }
    // Paints `paint` into the pixmap when needed, then the pixmap onto `painter` at the origin.
    void draw(QPainter &painter, const QWidget &widget, const std::function<void(QPainter &, QSizeF)> &paint);
    int paints() const { return _paints; }

private:
    QPixmap _pixmap;
    bool _valid = false;
    int _paints = 0;
};

} // namespace lagwarden
