#include "ui/design_system/charts/line_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QImage>
#include <QPainter>

#include "ui/design_system/charts/chart_style.h"

namespace lagwarden {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Each of the four bytes of `x` times `a` / 255, rounded: the painter's own premultiplied arithmetic.
inline quint32 byteMul(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
    x &= 0xff00ff00;
    return x | t;
}

// A coordinate as a whole index, kept well inside the range of int for any finite or infinite input
// (std::floor without the library call).
inline long long floorIndex(double value)
{
    const double clamped = std::clamp(value, -1e9, 1e9);
    const long long whole = (long long)clamped;
    return clamped < double(whole) ? whole - 1 : whole;
}

// A row position of 0 or more rounded up (std::ceil without the library call).
inline int rowAtOrBelow(float position)
{
    return int(position) + (float(int(position)) < position ? 1 : 0);
}

double overlap(double from, double to, double cellFrom, double cellTo)
{
    return std::max(0.0, std::min(to, cellTo) - std::max(from, cellFrom));
}

} // namespace

LineRaster::LineRaster(QImage &image, double scale, QPointF origin)
    : _image(image)
    , _scale(scale > 0 ? scale : 1.0)
    , _origin(origin)
    , _bits(image.bits())
    , _stride(image.bytesPerLine())
{
}

inline void LineRaster::_blend(int x, int y, quint32 color, float coverage)
{
    const int level = coverage >= 1.0f ? 255 : int(coverage * 255.0f + 0.5f);
    if (level <= 0)
        return;
    const quint32 shade = level >= 255 ? color : byteMul(color, quint32(level));
    const quint32 alpha = shade >> 24;
    quint32 &target = reinterpret_cast<quint32 *>(_bits + qsizetype(y) * _stride)[x];
    target = alpha == 255 || target == 0 ? shade : shade + byteMul(target, 255 - alpha);
}

void LineRaster::stroke(const QPolygonF &line, const QColor &color, double width, Strips strips)
{
    const double radius = width * _scale / 2;
    if (line.size() < 2 || !(radius > 0) || _image.width() <= 0 || _image.height() <= 0)
        return;
    // The line in pixels, without points that are not finite.
    _points.clear();
    for (const QPointF &point : line) {
        const QPointF pixel((point.x() - _origin.x()) * _scale, (point.y() - _origin.y()) * _scale);
        if (std::isfinite(pixel.x()) && std::isfinite(pixel.y()))
            _points.push_back(pixel);
    }
    if (_points.size() < 2)
        return;
    // A line of two points or more in each pixel column is drawn mostly by its columns' vertical ranges,
    // which few strips show; a sparser one is mostly its slopes, which need finer ones.
    const double span = std::abs(_points.back().x() - _points.front().x());
    if (strips == Strips::dense || (strips == Strips::byLine && double(_points.size()) >= 2 * span))
        _stroke<denseStrips>(radius, color);
    else
        _stroke<sparseStrips>(radius, color);
}

template <int strips> void LineRaster::_stroke(double radius, const QColor &color)
{
    constexpr double strip = 1.0 / strips;
    // How far above and below the pen's round end reaches k strips away from its centre, for each k it
    // reaches.
    std::vector<float> lifts;
    for (int k = 0; k * strip < radius; ++k)
        lifts.push_back(float(std::sqrt(radius * radius - k * strip * (k * strip))));
    const int reach = int(lifts.size()) - 1;

    // The pixel columns the stroke reaches, and the strips whose ranges reach into them.
    double left = _points.front().x();
    double right = left;
    for (const QPointF &point : _points) {
        left = std::min(left, point.x());
        right = std::max(right, point.x());
    }
    const long long lastStrip = (long long)_image.width() * strips - 1;
    const long long firstSource = std::max(floorIndex(left * strips), -(long long)reach);
    const long long lastSource = std::min(floorIndex(right * strips), lastStrip + reach);
    if (firstSource > lastSource || std::max(firstSource - reach, 0LL) > std::min(lastSource + reach, lastStrip))
        return;
    const int firstColumn = int(std::max(firstSource - reach, 0LL) / strips);
    const int lastColumn = int(std::min(lastSource + reach, lastStrip) / strips);
    const long long base = (long long)firstColumn * strips - reach; // the strip of _low[0]
    const long long end = (long long)(lastColumn + 1) * strips + reach;

    // The line's vertical range inside each strip: its points, and where it crosses the strips' edges (the
    // y there belongs to the strips on both sides).
    _low.assign(size_t(end - base), infinity);
    _high.assign(size_t(end - base), -infinity);
    float *const low = _low.data();
    float *const high = _high.data();
    const auto take = [low, high, base, end](long long index, float y) {
        if (index >= base && index < end) {
            low[index - base] = std::min(low[index - base], y);
            high[index - base] = std::max(high[index - base], y);
        }
    };
    long long previous = floorIndex(_points[0].x() * strips);
    take(previous, float(_points[0].y()));
    for (size_t i = 1; i < _points.size(); ++i) {
        const long long index = floorIndex(_points[i].x() * strips);
        take(index, float(_points[i].y()));
        // The edges right of strips k = first … end − 1, at x = (k + 1) × strip, from the left point of the
        // two (which a line turning back has second).
        const QPointF &a = previous < index ? _points[i - 1] : _points[i];
        const QPointF &b = previous < index ? _points[i] : _points[i - 1];
        for (long long k = std::max(std::min(previous, index), base - 1); k < std::min(std::max(previous, index), end);
             ++k) {
            const float y = float(a.y() + (double(k + 1) * strip - a.x()) * ((b.y() - a.y()) / (b.x() - a.x())));
            take(k, y);
            take(k + 1, y);
        }
        previous = index;
    }

    // Each strip's stroke: the ranges of the strips around it, widened by the pen's end at that distance.
    const size_t strokes = size_t(lastColumn - firstColumn + 1) * size_t(strips);
    _top.assign(strokes, infinity);
    _bottom.assign(strokes, -infinity);
    float *const top = _top.data();
    float *const bottom = _bottom.data();
    for (int k = -reach; k <= reach; ++k) {
        const float lift = lifts[std::abs(k)];
        for (size_t q = 0; q < strokes; ++q) {
            const float t = low[q + reach + k] - lift;
            const float b = high[q + reach + k] + lift;
            top[q] = t < top[q] ? t : top[q];
            bottom[q] = b > bottom[q] ? b : bottom[q];
        }
    }

    // Per pixel column, each row covered by its share of the strips' strokes: whole where it lies inside
    // all of them, as most rows of a line do. Rounding down a position of 0 or more is the conversion.
    const quint32 source = qPremultiply(color.rgba());
    const float height = float(_image.height());
    for (int column = firstColumn; column <= lastColumn; ++column) {
        const float *tops = top + size_t(column - firstColumn) * strips;
        const float *bottoms = bottom + size_t(column - firstColumn) * strips;
        float first = height; // the rows any strip covers, and those all of them cover, cut to the image
        float last = 0;
        float allFirst = 0;
        float allLast = height;
        for (int q = 0; q < strips; ++q) {
            first = std::min(first, tops[q]);
            last = std::max(last, bottoms[q]);
            allFirst = std::max(allFirst, tops[q]);
            allLast = std::min(allLast, bottoms[q]);
        }
        const int endRow = rowAtOrBelow(std::min(last, height));
        const int firstWhole = rowAtOrBelow(std::min(allFirst, height));
        const int endWhole = int(std::max(allLast, 0.0f));
        for (int row = int(std::max(first, 0.0f)); row < endRow; ++row) {
            float covered = strips;
            if (row < firstWhole || row >= endWhole) {
                covered = 0;
                for (int q = 0; q < strips; ++q)
                    covered += std::max(0.0f, std::min(bottoms[q], row + 1.0f) - std::max(tops[q], float(row)));
            }
            _blend(column, row, source, covered * (1.0f / strips));
        }
    }
}

void LineRaster::fill(const QRectF &rect, const QColor &color)
{
    const QRectF pixels = QRectF((rect.topLeft() - _origin) * _scale, rect.size() * _scale).normalized();
    const double left = std::max(pixels.left(), 0.0);
    const double right = std::min(pixels.right(), double(_image.width()));
    const double top = std::max(pixels.top(), 0.0);
    const double bottom = std::min(pixels.bottom(), double(_image.height()));
    if (!(left < right) || !(top < bottom))
        return;
    const quint32 source = qPremultiply(color.rgba());
    for (int row = int(top); row < int(std::ceil(bottom)); ++row) {
        const double down = overlap(top, bottom, row, row + 1);
        for (int column = int(left); column < int(std::ceil(right)); ++column)
            _blend(column, row, source, float(down * overlap(left, right, column, column + 1)));
    }
}

void LineRaster::fillUnder(const QPolygonF &line, double bottom, const QColor &color)
{
    QPolygonF points;
    points.reserve(line.size());
    for (const QPointF &point : line) {
        const QPointF pixel((point.x() - _origin.x()) * _scale, (point.y() - _origin.y()) * _scale);
        if (std::isfinite(pixel.x()) && std::isfinite(pixel.y()))
            points.append(pixel);
    }
    const double floorY = (bottom - _origin.y()) * _scale;
    if (points.size() < 2 || !std::isfinite(floorY))
        return;
    const quint32 source = qPremultiply(color.rgba());
    const int firstColumn = int(std::max<long long>(0, floorIndex(points.front().x() - 0.5) + 1));
    const int lastColumn = int(std::min<long long>(_image.width() - 1, floorIndex(points.back().x() - 0.5)));
    // The last row whose centre lies above the floor.
    const int lastRow = int(std::min<long long>(_image.height() - 1, floorIndex(floorY - 0.5)));
    qsizetype segment = 0;
    for (int column = firstColumn; column <= lastColumn; ++column) {
        const double centre = column + 0.5;
        if (centre >= points.back().x())
            break;
        while (segment + 2 < points.size() && points[segment + 1].x() <= centre)
            ++segment;
        const QPointF a = points[segment];
        const QPointF b = points[segment + 1];
        const double y = b.x() > a.x() ? a.y() + (centre - a.x()) * (b.y() - a.y()) / (b.x() - a.x()) : b.y();
        // The first row whose centre lies below the line.
        for (long long row = std::max<long long>(0, floorIndex(y - 0.5) + 1); row <= lastRow; ++row)
            _blend(column, int(row), source, 1.0f);
    }
}

void LineRaster::paintLayer(QPainter &painter, const QRectF &area, const std::function<void(LineRaster &)> &draw)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
    if (pixels.isEmpty())
        return;
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        LineRaster raster(layer, ratio, area.topLeft());
        draw(raster);
    }
    layer.setDevicePixelRatio(ratio);
    // In parts, as a large fill is (ChartStyle::rowsAtOnce); the parts start on whole device rows.
    for (int row = 0; row < pixels.height(); row += ChartStyle::rowsAtOnce) {
        const int rows = std::min(ChartStyle::rowsAtOnce, pixels.height() - row);
        painter.drawImage(QRectF(area.left(), area.top() + row / ratio, pixels.width() / ratio, rows / ratio), layer,
            QRectF(0, row, pixels.width(), rows));
    }
}

} // namespace lagwarden
