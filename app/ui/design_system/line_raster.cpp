#include "ui/design_system/line_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include "ui/design_system/chart_style.h"
#include "ui/design_system/wide_vectors.h"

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

// `shade` (premultiplied, coverage applied) over `target`.
inline void blendShade(quint32 &target, quint32 shade)
{
    const quint32 alpha = shade >> 24;
    target = alpha == 255 || target == 0 ? shade : shade + byteMul(target, 255 - alpha);
}

// A coordinate as a whole index, kept well inside the range of int for any finite or infinite input
// (std::floor without the library call).
inline long long floorIndex(double value)
{
    const double clamped = std::clamp(value, -1e9, 1e9);
    const long long whole = (long long)clamped;
    return clamped < double(whole) ? whole - 1 : whole;
}

// A coverage of 0..1 as one of the 256 levels a pixel can take.
inline int levelOfCoverage(float coverage)
{
    return coverage >= 1.0f ? 255 : int(coverage * 255.0f + 0.5f);
}

// The level of `covered` strips' worth of a pixel column's `strips` strips.
template <int strips> inline int levelOf(float covered)
{
    return levelOfCoverage(covered * (1.0f / strips));
}

// The level of pixel row `row`: its share of each strip's range [tops[q], bottoms[q]], added up.
template <int strips> inline int shareOf(const float *tops, const float *bottoms, int row)
{
    const float from = float(row);
    const float to = from + 1.0f;
    float covered = 0;
    for (int q = 0; q < strips; ++q) {
        const float part = std::min(bottoms[q], to) - std::max(tops[q], from);
        covered += part > 0 ? part : 0;
    }
    return levelOf<strips>(covered);
}

// A strip's stroke range `top` to `bottom`, in rows, cut to the image's rows 0 to `height`; 0 to 0 where
// nothing is left, as an empty strip covers nothing in any row. False then.
inline bool cutToRows(float &top, float &bottom, float height)
{
    top = std::max(top, 0.0f);
    bottom = std::min(bottom, height);
    if (top < bottom)
        return true;
    top = bottom = 0;
    return false;
}

// What every pixel column of one stroke shares.
template <int strips> struct Columns {
    const quint32 *shades = nullptr; // the stroke's colour at each level
    qsizetype rowStep = 0; // pixels from a row to the next
    int height = 0; // rows
    int levels[strips + 1] = {}; // the level of rows that many strips cover whole
};

// A pixel column of a stroke of few strips, whose ranges in rows are `tops` to `bottoms` (0 to 0 where a
// strip is empty), painted from `columnBits`, the column's pixel in row 0.
template <int strips>
inline void fewStripsColumn(
    const Columns<strips> &columns, quint32 *columnBits, const float *tops, const float *bottoms)
{
    const qsizetype rowStep = columns.rowStep;
    // Between two consecutive ends of the strips' ranges every strip covers a row whole or not at all, so
    // all rows there have one share: the count of strips open there. Only the rows that hold an end need
    // their shares added up. The ends in order, each a top (one more strip open below it) or a bottom.
    float ends[2 * strips];
    int steps[2 * strips];
    int endCount = 0;
    const auto insert = [&ends, &steps, &endCount](float end, int step) {
        int at = endCount++;
        for (; at > 0 && ends[at - 1] > end; --at) {
            ends[at] = ends[at - 1];
            steps[at] = steps[at - 1];
        }
        ends[at] = end;
        steps[at] = step;
    };
    for (int q = 0; q < strips; ++q)
        if (tops[q] < bottoms[q]) {
            insert(tops[q], 1);
            insert(bottoms[q], -1);
        }
    if (endCount == 0)
        return;
    // The ends lie in 0..height: rounding down is the conversion, rounding up one more where it cut.
    const float lastEnd = ends[endCount - 1];
    const int endRow = std::min(columns.height, int(lastEnd) + (float(int(lastEnd)) < lastEnd ? 1 : 0));
    int row = int(ends[0]);
    int open = 0; // strips open below the last end passed
    quint32 *pixel = columnBits + qsizetype(row) * rowStep;
    for (int i = 0; i < endCount; open += steps[i], ++i) {
        // The rows before the one holding this end share one level, then that row has its own.
        const int endAt = std::min(int(ends[i]), endRow - 1);
        if (row < endAt) {
            const int level = columns.levels[open];
            if (level > 0) {
                const quint32 shade = columns.shades[level];
                for (int r = row; r < endAt; ++r, pixel += rowStep)
                    blendShade(*pixel, shade);
            } else {
                pixel += qsizetype(endAt - row) * rowStep;
            }
            row = endAt;
        }
        if (row == endAt) {
            const int level = shareOf<strips>(tops, bottoms, row);
            if (level > 0)
                blendShade(*pixel, columns.shades[level]);
            ++row;
            pixel += rowStep;
        }
    }
}

// Pixel columns side by side at once, in the compiler's vectors of `lanes` lanes: a row's pixels of
// neighbouring columns lie next to each other in memory, so each step below works on all of them. It
// gives the pixels that painting each column on its own gives: a row's share is the same sum as shareOf's
// (a row inside or outside a strip's range adds exactly 1 or 0, as the runs between ends take it), a
// level's shade is byteMul of the colour by it (the table holds the same products; byteMul by 255 leaves
// every byte as it is), and blending at level 0 leaves a pixel as it was, so the rows a column does not
// reach may be gone through as well.

// Each lane of `x` byteMul'd by the same lane of `a` (0..255), in place. The products of a byte and a
// level fit in 16 bits, so the two halves of each lane multiply on their own, and shifts within the halves
// need no masks to keep them apart.
template <int lanes>
[[gnu::always_inline]] inline void byteMulLanes(
    typename Vectors<lanes>::Words &x, const typename Vectors<lanes>::Words &a)
{
    using Halves = typename Vectors<lanes>::Halves;
    const Halves both = (Halves)(a | (a << 16));
    Halves even = (Halves)(x & 0xff00ff) * both;
    even = (even + (even >> 8) + 0x80) >> 8;
    Halves odd = ((Halves)x >> 8) * both;
    odd = (odd + (odd >> 8) + 0x80) & 0xff00;
    x = (typename Vectors<lanes>::Words)(even | odd);
}

// Lanes `first`, first + 2, first + 4 … of `a` followed by `b`, into `into`.
template <int lanes, size_t first, size_t... lane>
[[gnu::always_inline]] inline void everySecond(typename Vectors<lanes>::Floats &into,
    const typename Vectors<lanes>::Floats &a, const typename Vectors<lanes>::Floats &b, std::index_sequence<lane...>)
{
    into = __builtin_shufflevector(a, b, (first + 2 * lane)...);
}

// The most rows a group of `lanes` columns is painted together over; a wide group's rows cost little
// more than a narrow one's.
template <int lanes> constexpr int groupRows = lanes > 4 ? 28 : 16;

// Columns `columnBits` to `columnBits` + lanes − 1 of a stroke; `tops` and `bottoms` hold their strips'
// stroke ranges in rows, column after column. False, with nothing painted, where they reach more rows
// than groupRows.
template <int strips, int lanes>
[[gnu::always_inline]] inline bool columnGroup(
    const Columns<strips> &columns, quint32 *columnBits, const float *tops, const float *bottoms)
{
    using V = Vectors<lanes>;
    using Floats = typename V::Floats;
    using Ints = typename V::Ints;
    using Words = typename V::Words;
    const float height = float(columns.height);
    Floats top[strips] = {};
    Floats bottom[strips] = {};
    float highest = infinity; // the highest top and lowest bottom of a strip that covers anything
    float lowest = -infinity;
    if constexpr (strips == 2) {
        // The same as below, in the vectors: the columns' ranges lie strip after strip, so each strip's
        // lanes are every second value of two vectors.
        Floats pairs[4];
        std::memcpy(&pairs[0], tops, sizeof pairs[0]);
        std::memcpy(&pairs[1], tops + lanes, sizeof pairs[1]);
        std::memcpy(&pairs[2], bottoms, sizeof pairs[2]);
        std::memcpy(&pairs[3], bottoms + lanes, sizeof pairs[3]);
        constexpr auto each = std::make_index_sequence<lanes> {};
        everySecond<lanes, 0>(top[0], pairs[0], pairs[1], each);
        everySecond<lanes, 1>(top[1], pairs[0], pairs[1], each);
        everySecond<lanes, 0>(bottom[0], pairs[2], pairs[3], each);
        everySecond<lanes, 1>(bottom[1], pairs[2], pairs[3], each);
        const Floats zero {};
        const Floats rows = zero + height;
        Floats highestLanes = zero + infinity;
        Floats lowestLanes = zero - infinity;
        for (int q = 0; q < strips; ++q) {
            const Floats t = top[q] < zero ? zero : top[q];
            const Floats b = rows < bottom[q] ? rows : bottom[q];
            const Ints covers = t < b;
            highestLanes = (covers & (t < highestLanes)) ? t : highestLanes;
            lowestLanes = (covers & (lowestLanes < b)) ? b : lowestLanes;
            top[q] = covers ? t : zero;
            bottom[q] = covers ? b : zero;
        }
        for (int lane = 0; lane < lanes; ++lane) {
            highest = std::min(highest, highestLanes[lane]);
            lowest = std::max(lowest, lowestLanes[lane]);
        }
    } else {
        for (int lane = 0; lane < lanes; ++lane)
            for (int q = 0; q < strips; ++q) {
                float t = std::max(tops[lane * strips + q], 0.0f);
                float b = std::min(bottoms[lane * strips + q], height);
                if (t < b) {
                    highest = std::min(highest, t);
                    lowest = std::max(lowest, b);
                } else {
                    t = b = 0; // as cutToRows, written out: the helper costs this loop more instructions
                }
                top[q][lane] = t;
                bottom[q][lane] = b;
            }
    }
    if (!(highest < lowest))
        return true;
    const int firstRow = int(highest);
    const int endRow = std::min(columns.height, int(std::ceil(lowest)));
    // Steep lines reach many rows that only some of the columns cover; those go in smaller groups.
    if (endRow - firstRow > groupRows<lanes>)
        return false;
    const Words color = Words {} + columns.shades[255];
    const qsizetype rowStep = columns.rowStep;
    quint32 *pixel = columnBits + qsizetype(firstRow) * rowStep;
    // The level of a row's share is levelOf's: with a power of two of strips, covered × 255 / strips is the
    // same number as (covered / strips) × 255, and at the most, all strips covered, it gives 255 without
    // levelOfCoverage's test.
    static_assert((strips & (strips - 1)) == 0);
    const Floats zero {};
    Floats from = zero + float(firstRow);
    for (int row = firstRow; row < endRow; ++row, pixel += rowStep, from += 1.0f) {
        const Floats to = from + 1.0f;
        // Each strip's part of the row, none where its range ends above the row's or starts below it.
        Floats covered;
        for (int q = 0; q < strips; ++q) {
            const Floats start = top[q] < from ? from : top[q];
            const Floats end = to < bottom[q] ? to : bottom[q];
            const Floats part = (end < start ? start : end) - start;
            covered = q == 0 ? part : covered + part;
        }
        const Ints level = __builtin_convertvector(covered * (255.0f / strips) + 0.5f, Ints);
        Words shade = color;
        byteMulLanes<lanes>(shade, (Words)level);
        Words target;
        std::memcpy(&target, pixel, sizeof target);
        byteMulLanes<lanes>(target, 255 - (shade >> 24));
        target += shade;
        std::memcpy(pixel, &target, sizeof target);
    }
    return true;
}

// A stroke's pixel columns `first` to `last`, `lanes` at a time where they reach few rows; a group that
// reaches more, and the last few, as groups half as wide, and by `oneColumn` below four. `tops` and
// `bottoms` start at column `base`.
template <int strips, int lanes, typename OneColumn>
[[gnu::always_inline]] inline void paintColumns(const Columns<strips> &columns, quint32 *bits, const float *tops,
    const float *bottoms, int base, int first, int last, const OneColumn &oneColumn)
{
    int column = first;
    for (; column + lanes - 1 <= last; column += lanes) {
        const size_t at = size_t(column - base) * strips;
        if (columnGroup<strips, lanes>(columns, bits + column, tops + at, bottoms + at))
            continue;
        // Too steep for the whole group: each half as a group, or one by one.
        if constexpr (lanes > 4)
            paintColumns<strips, lanes / 2>(columns, bits, tops, bottoms, first, column, column + lanes - 1, oneColumn);
        else
            for (int each = column; each < column + lanes; ++each)
                oneColumn(each);
    }
    if constexpr (lanes > 4)
        paintColumns<strips, lanes / 2>(columns, bits, tops, bottoms, first, column, last, oneColumn);
    else
        for (; column <= last; ++column)
            oneColumn(column);
}

#ifdef LAGWARDEN_WIDE_VECTORS
// The same with the vectors of eight lanes that most x86 processors have, where the one running has them.
template <int strips, typename OneColumn>
LAGWARDEN_WIDE_VECTORS void paintColumnsWide(const Columns<strips> &columns, quint32 *bits, const float *tops,
    const float *bottoms, int first, int last, const OneColumn &oneColumn)
{
    paintColumns<strips, 8>(columns, bits, tops, bottoms, first, first, last, oneColumn);
}
#endif

// Whether every coordinate of `count` points is finite: x − x is 0 for a finite x and NaN for any other, and
// a NaN stays in a sum. Four sums side by side, so that each addition need not wait for the one before.
bool allFinite(const QPointF *points, size_t count)
{
    using Doubles = Vectors<2>::Doubles; // a point's x and y
    constexpr size_t ways = 4;
    Doubles sums[ways] = {};
    size_t i = 0;
    for (; i + ways <= count; i += ways)
        for (size_t k = 0; k < ways; ++k) {
            Doubles point;
            std::memcpy(&point, points + i + k, sizeof point);
            sums[k] += point - point;
        }
    for (; i < count; ++i) {
        Doubles point;
        std::memcpy(&point, points + i, sizeof point);
        sums[0] += point - point;
    }
    const Doubles sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    return sum[0] == 0 && sum[1] == 0;
}

// The least and the greatest x of `count` points (one or more, none of them NaN), two points side by side
// in each of two vectors, so that each comparison need not wait for the one before. (Of an x of 0 and −0,
// either may come out.)
std::pair<double, double> xExtent(const QPointF *points, size_t count)
{
    using Doubles = Vectors<2>::Doubles; // a point's x and y
    const auto load = [points](size_t i) {
        Doubles point;
        std::memcpy(&point, points + i, sizeof point);
        return point;
    };
    Doubles least[2] = { load(0), load(0) };
    Doubles greatest[2] = { least[0], least[0] };
    size_t i = 1;
    for (; i + 2 <= count; i += 2)
        for (size_t k = 0; k < 2; ++k) {
            const Doubles point = load(i + k);
            least[k] = point < least[k] ? point : least[k];
            greatest[k] = point > greatest[k] ? point : greatest[k];
        }
    if (i < count) {
        const Doubles point = load(i);
        least[0] = point < least[0] ? point : least[0];
        greatest[0] = point > greatest[0] ? point : greatest[0];
    }
    return { std::min(least[0][0], least[1][0]), std::max(greatest[0][0], greatest[1][0]) };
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

void LineRaster::stroke(const QPolygonF &line, const QColor &color, double width)
{
    const double radius = width * _scale / 2;
    if (line.size() < 2 || !(radius > 0) || _image.width() <= 0 || _image.height() <= 0)
        return;

    // The line in pixels, without points that are not finite. Where the layer's pixels are the logical
    // points (density 1, origin at 0), a line of finite points is used as it is.
    const bool same = _scale == 1.0 && _origin.isNull() && allFinite(line.constData(), size_t(line.size()));
    if (!same) {
        _points.clear();
        _points.reserve(size_t(line.size()));
        for (const QPointF &point : line) {
            const double x = (point.x() - _origin.x()) * _scale;
            const double y = (point.y() - _origin.y()) * _scale;
            if (std::isfinite(x) && std::isfinite(y))
                _points.push_back({ x, y });
        }
    }
    const QPointF *points = same ? line.constData() : _points.data();
    const size_t count = same ? size_t(line.size()) : _points.size();
    if (count < 2)
        return;
    // A line of two points or more in each pixel column is drawn mostly by its columns' vertical ranges,
    // which few strips show; a sparser one is mostly its slopes, which need finer ones.
    const double span = std::abs(points[count - 1].x() - points[0].x());
    if (double(count) >= 2 * span)
        _stroke<denseStrips>(points, count, radius, color);
    else
        _stroke<sparseStrips>(points, count, radius, color);
}

template <int strips> void LineRaster::_stroke(const QPointF *points, size_t count, double radius, const QColor &color)
{
    constexpr double strip = 1.0 / strips;
    const int imageWidth = _image.width();
    const int imageHeight = _image.height();

    // The strips a source strip's range reaches, k strips on either side, and how far above and below the
    // pen's round end reaches there; kept while the pen and the strips stay.
    std::vector<Tap> &taps = _taps;
    if (_tapsRadius != radius || _tapsStrips != strips) {
        _tapsRadius = radius;
        _tapsStrips = strips;
        taps.clear();
        for (int k = -int(std::ceil(radius * strips)); k <= int(std::ceil(radius * strips)); ++k) {
            const double distance = std::abs(k) * strip;
            if (distance < radius)
                taps.push_back({ k, float(std::sqrt(radius * radius - distance * distance)) });
        }
    }
    int reach = 0;
    for (const Tap &tap : taps)
        reach = std::max(reach, std::abs(tap.offset));

    const auto [left, right] = xExtent(points, count);
    const long long lastStrip = (long long)imageWidth * strips - 1;
    const long long firstSource = std::max(floorIndex(left * strips), -(long long)reach);
    const long long lastSource = std::min(floorIndex(right * strips), lastStrip + reach);
    const long long firstTarget = std::max(firstSource - reach, 0LL);
    const long long lastTarget = std::min(lastSource + reach, lastStrip);
    if (firstSource > lastSource || firstTarget > lastTarget)
        return;
    const int firstColumn = int(firstTarget / strips);
    const int lastColumn = int(lastTarget / strips);
    const long long base = (long long)firstColumn * strips - reach;
    const size_t targets = size_t(lastColumn - firstColumn + 1) * strips;
    const size_t sources = targets + 2 * size_t(reach);

    // The line's vertical range inside each strip: its points, and where it crosses the strips' edges (the
    // y there belongs to the strips on both sides).
    _low.assign(sources, infinity);
    _high.assign(sources, -infinity);
    float *const lows = _low.data();
    float *const highs = _high.data();
    const long long lastIndex = base + (long long)sources - 1;
    // A line that lies wholly on kept strips, none of it left of x = 0 (as a chart's lines mostly do), has
    // the whole part of x × strips for its strip indices and takes every value on a kept strip; its loop
    // goes without the checks.
    const bool inside = left >= 0 && floorIndex(right * strips) <= lastIndex;
    const auto rangesOfStrips = [&](auto checked) {
        constexpr bool check = decltype(checked)::value;
        // Strip `index` takes the range `low` to `high`.
        const auto takeRange = [lows, highs, base, sources](long long index, float low, float high) {
            const auto at = (unsigned long long)(index - base);
            if (!check || at < sources) {
                lows[at] = low < lows[at] ? low : lows[at];
                highs[at] = high > highs[at] ? high : highs[at];
            }
        };
        const auto take = [&takeRange](long long index, float y) { takeRange(index, y, y); };
        const auto stripOf = [](double x) { return check ? floorIndex(x * strips) : (long long)(x * strips); };
        long long previous = stripOf(points[0].x());
        take(previous, float(points[0].y()));
        for (size_t i = 1; i < count; ++i) {
            const long long index = stripOf(points[i].x());
            const float y = float(points[i].y());
            if (index == previous + 1) {
                // Into the next strip, as most steps of a line are: the y at the edge between them belongs
                // to both, and the point's strip takes it with the point's own.
                const QPointF &a = points[i - 1];
                const double slope = (points[i].y() - a.y()) / (points[i].x() - a.x());
                const float edge = float(a.y() + (double(index) * strip - a.x()) * slope);
                take(previous, edge);
                takeRange(index, edge < y ? edge : y, edge > y ? edge : y);
                previous = index;
                continue;
            }
            take(index, y);
            if (index != previous) {
                // From the left point of the two, which a line turning back has second.
                const bool forward = previous < index;
                const QPointF &a = forward ? points[i - 1] : points[i];
                const QPointF &b = forward ? points[i] : points[i - 1];
                const double slope = (b.y() - a.y()) / (b.x() - a.x());
                // The edge right of strip k lies at x = (k + 1) × strip; only edges next to a kept strip
                // count.
                long long first = std::min(previous, index);
                long long end = std::max(previous, index);
                if constexpr (check) {
                    first = std::max(first, base - 1);
                    end = std::min(end, lastIndex + 1);
                }
                for (long long k = first; k < end; ++k) {
                    const float y = float(a.y() + (double(k + 1) * strip - a.x()) * slope);
                    take(k, y);
                    take(k + 1, y);
                }
            }
            previous = index;
        }
    };
    if (inside)
        rangesOfStrips(std::false_type {});
    else
        rangesOfStrips(std::true_type {});

    // Each strip's stroke: the ranges of the strips around it, widened by the pen's end at that distance.
    _top.resize(targets);
    _bottom.resize(targets);
    if (taps.size() == 3 && taps[0].offset == -1 && taps[2].offset == 1 && taps[0].lift == taps[2].lift) {
        // The usual pen, reaching one strip to either side: one pass, each strip's lowest of the three
        // tops and highest of the three bottoms (which one comes first does not change them).
        const float *low = _low.data() + reach;
        const float *high = _high.data() + reach;
        float *top = _top.data();
        float *bottom = _bottom.data();
        const float side = taps[0].lift;
        const float middle = taps[1].lift;
        for (size_t q = 0; q < targets; ++q) {
            top[q] = std::min(std::min((low - 1)[q] - side, low[q] - middle), (low + 1)[q] - side);
            bottom[q] = std::max(std::max((high - 1)[q] + side, high[q] + middle), (high + 1)[q] + side);
        }
    } else {
        const float *low = _low.data() + reach;
        const float *high = _high.data() + reach;
        float *top = _top.data();
        float *bottom = _bottom.data();
        for (size_t q = 0; q < targets; ++q) {
            top[q] = infinity;
            bottom[q] = -infinity;
        }
        for (const Tap &tap : taps) {
            const float up = tap.lift;
            const float *lowAt = low + tap.offset;
            const float *highAt = high + tap.offset;
            for (size_t q = 0; q < targets; ++q) {
                const float t = lowAt[q] - up;
                const float b = highAt[q] + up;
                top[q] = t < top[q] ? t : top[q];
                bottom[q] = b > bottom[q] ? b : bottom[q];
            }
        }
    }

    // Per pixel column, the share of its strips' ranges in each row.
    Columns<strips> columns;
    columns.shades = _shadesOf(qPremultiply(color.rgba()));
    columns.rowStep = _stride / qsizetype(sizeof(quint32));
    columns.height = imageHeight;
    for (int open = 0; open <= strips; ++open)
        columns.levels[open] = levelOf<strips>(float(open));
    const float height = float(imageHeight);
    quint32 *const bits = reinterpret_cast<quint32 *>(_bits);
    // One pixel column on its own.
    const auto oneColumn = [&](int column) {
        float tops[strips];
        float bottoms[strips];
        const float *columnTops = _top.data() + size_t(column - firstColumn) * strips;
        const float *columnBottoms = _bottom.data() + size_t(column - firstColumn) * strips;
        if constexpr (strips <= 2) {
            for (int q = 0; q < strips; ++q) {
                tops[q] = columnTops[q];
                bottoms[q] = columnBottoms[q];
                cutToRows(tops[q], bottoms[q], height);
            }
            fewStripsColumn(columns, bits + column, tops, bottoms);
            return;
        }
        // Many strips, whose ends crowd into a few rows: rows inside every strip's range are covered
        // whole, each of the others is worked out on its own.
        float highestTop = infinity;
        float lowestTop = -infinity;
        float highestBottom = infinity;
        float lowestBottom = -infinity;
        bool anyEmpty = false;
        for (int q = 0; q < strips; ++q) {
            float top = columnTops[q];
            float bottom = columnBottoms[q];
            const bool covers = cutToRows(top, bottom, height);
            anyEmpty = anyEmpty || !covers;
            tops[q] = top;
            bottoms[q] = bottom;
            if (covers) {
                highestTop = std::min(highestTop, top);
                lowestTop = std::max(lowestTop, top);
                highestBottom = std::min(highestBottom, bottom);
                lowestBottom = std::max(lowestBottom, bottom);
            }
        }
        if (!(highestTop < lowestBottom))
            return;
        const int firstRow = int(highestTop);
        const int endRow = std::min(imageHeight, int(std::ceil(lowestBottom)));
        // The rows every strip covers whole, between the partial rows above and below them.
        int firstFull = endRow;
        int endFull = endRow;
        if (!anyEmpty && lowestTop < highestBottom) {
            const int from = int(std::ceil(lowestTop));
            const int to = int(std::floor(highestBottom));
            if (from < to) {
                firstFull = from;
                endFull = to;
            }
        }
        const quint32 *shades = columns.shades;
        const auto partial = [&tops, &bottoms, shades](int row, quint32 &pixel) {
            const int level = shareOf<strips>(tops, bottoms, row);
            if (level > 0)
                blendShade(pixel, shades[level]);
        };
        const qsizetype rowStep = columns.rowStep;
        quint32 *pixel = bits + qsizetype(firstRow) * rowStep + column;
        int row = firstRow;
        for (; row < firstFull; ++row, pixel += rowStep)
            partial(row, *pixel);
        for (; row < endFull; ++row, pixel += rowStep)
            blendShade(*pixel, shades[255]);
        for (; row < endRow; ++row, pixel += rowStep)
            partial(row, *pixel);
    };
#ifdef LAGWARDEN_WIDE_VECTORS
    if (hasWideVectors()) {
        paintColumnsWide(columns, bits, _top.data(), _bottom.data(), firstColumn, lastColumn, oneColumn);
        return;
    }
#endif
    paintColumns<strips, 4>(
        columns, bits, _top.data(), _bottom.data(), firstColumn, firstColumn, lastColumn, oneColumn);
}

const quint32 *LineRaster::_shadesOf(quint32 color)
{
    if (!_shadesReady || _shades[255] != color) {
        _shades[0] = 0;
        for (int level = 1; level < 255; ++level)
            _shades[level] = byteMul(color, quint32(level));
        _shades[255] = color;
        _shadesReady = true;
    }
    return _shades;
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
    const int firstColumn = int(left);
    const int lastColumn = int(std::ceil(right)) - 1;
    // Across, the rectangle covers a share of its first and last columns and the ones between whole; down,
    // the same with rows. So each row's pixels take at most three shades, worked out once for the row.
    const double firstShare = overlap(left, right, firstColumn, firstColumn + 1);
    const double lastShare = overlap(left, right, lastColumn, lastColumn + 1);
    const auto shadeOf = [source](double coverage) {
        const int level = levelOfCoverage(float(coverage));
        return level >= 255 ? source : byteMul(source, quint32(level));
    };
    // A shade of 0 leaves a pixel as it is.
    const auto blend = [](quint32 &pixel, quint32 shade) {
        if (shade != 0)
            blendShade(pixel, shade);
    };
    double shadesDown = -1; // the share down that the shades are for
    quint32 first = 0;
    quint32 whole = 0;
    quint32 last = 0;
    for (int row = int(top); row < int(std::ceil(bottom)); ++row) {
        const double down = overlap(top, bottom, row, row + 1);
        if (down != shadesDown) {
            shadesDown = down;
            first = shadeOf(down * firstShare);
            whole = shadeOf(down);
            last = shadeOf(down * lastShare);
        }
        quint32 *pixels = reinterpret_cast<quint32 *>(_bits + qsizetype(row) * _stride);
        blend(pixels[firstColumn], first);
        if (lastColumn == firstColumn)
            continue;
        for (int column = firstColumn + 1; column < lastColumn; ++column)
            blend(pixels[column], whole);
        blend(pixels[lastColumn], last);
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
    const qsizetype rowStep = _stride / qsizetype(sizeof(quint32));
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
        const long long firstRow = std::max<long long>(0, floorIndex(y - 0.5) + 1);
        if (firstRow > lastRow)
            continue;
        quint32 *pixel = reinterpret_cast<quint32 *>(_bits + qsizetype(firstRow) * _stride) + column;
        for (long long row = firstRow; row <= lastRow; ++row, pixel += rowStep)
            blendShade(*pixel, source);
    }
}

void LineRaster::paintLayer(QPainter &painter, const QRectF &area, const std::function<void(LineRaster &)> &draw)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)));
    if (pixels.isEmpty())
        return;
    // The raster engine blends the layer into its device at once and keeps nothing of it, so the layer's
    // memory can stay from paint to paint (a fresh one each time costs more in page faults than the
    // drawing). Any other engine, a recording one for instance, may hold on to the image: it gets its own.
    thread_local std::vector<quint32> kept;
    std::vector<quint32> own;
    const bool raster = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster;
    std::vector<quint32> &memory = raster ? kept : own;
    const size_t count = size_t(pixels.width()) * size_t(pixels.height());
    if (memory.size() < count)
        memory.resize(count);
    std::fill_n(memory.data(), count, 0u);
    QImage layer(reinterpret_cast<uchar *>(memory.data()), pixels.width(), pixels.height(),
        qsizetype(pixels.width()) * qsizetype(sizeof(quint32)), QImage::Format_ARGB32_Premultiplied);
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
