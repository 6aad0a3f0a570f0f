#pragma once

#include <functional>
#include <vector>

#include <QColor>
#include <QPolygonF>
#include <QRectF>

class QImage;
class QPainter;

namespace lagwarden {

// Chart lines painted straight into the pixels of an image, one pixel column at a time, for series of
// thousands of points. Each pixel column is cut into strips; a strip keeps only the
// vertical range the line covers inside it, and the stroke is each strip's range widened by the pen's
// round end. A column therefore costs the same whether one sample falls into it or a hundred. A pixel is
// covered by its share of the strips' ranges: the picture matches the painter's antialiased round-capped
// stroke of the same width, its edges within an eighth of a pixel, and a line that crosses a pixel twice
// paints it once, as one stroked path does. Lines are expected to run left to right (x never
// decreasing); a line that turns back is drawn with the gaps between its passes filled.
class LineRaster {
public:
    // Strips per pixel column for lines with two points or more a column, and for sparser ones.
    static constexpr int denseStrips = 2;
    static constexpr int sparseStrips = 8;

    // Paints into `image` (premultiplied ARGB32); the logical point (x, y) is the image's pixel position
    // ((x − origin.x) × scale, (y − origin.y) × scale).
    LineRaster(QImage &image, double scale, QPointF origin = {});

    // How finely a stroke's columns are cut: by the line's own density, or as the caller knows it (a line
    // cut into pieces draws each piece as the whole would).
    enum class Strips { byLine, dense, sparse };

    // `line` stroked `width` wide with round caps and joins. A line of fewer than two points draws nothing;
    // points that are not finite are left out. A pixel column's shade depends only on the points within
    // about a pixel of it, and on `strips`.
    void stroke(const QPolygonF &line, const QColor &color, double width, Strips strips = Strips::byLine);
    // `rect`, each pixel covered by its share of it.
    void fill(const QRectF &rect, const QColor &color);
    // Without antialiasing, as an aliased polygon fill: every pixel whose centre lies between `line` and
    // y = `bottom` and between the line's first and last x.
    void fillUnder(const QPolygonF &line, double bottom, const QColor &color);

    // Runs `draw` on a layer of `area`'s size at the painter's pixel density and paints the layer at
    // `area` with the painter's transform. Compositing the layer once gives the same pixels as painting
    // its contents one by one.
    static void paintLayer(QPainter &painter, const QRectF &area, const std::function<void(LineRaster &)> &draw);

private:
    // The line in `_points` with columns of `strips` strips and a pen of `radius` pixels.
    template <int strips> void _stroke(double radius, const QColor &color);
    // `color` (premultiplied) over pixel (x, y) at `coverage` 0..1.
    void _blend(int x, int y, quint32 color, float coverage);

    QImage &_image;
    double _scale;
    QPointF _origin;
    uchar *_bits;
    qsizetype _stride;
    // Working space, kept between strokes.
    std::vector<QPointF> _points;
    std::vector<float> _low, _high, _top, _bottom;
};

} // namespace lagwarden
