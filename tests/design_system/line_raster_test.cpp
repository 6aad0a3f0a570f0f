#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPicture>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/charts/chart_style.h"
#include "ui/design_system/charts/line_raster.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

QImage transparentImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The painter's own antialiased round-capped stroke of each line, one after the other.
QImage paintedStrokes(QSize size, const QList<QPolygonF> &lines, const QColor &color, double width)
{
    QImage image = transparentImage(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(ChartStyle::seriesPaint(color, width));
    for (const QPolygonF &line : lines)
        painter.drawPolyline(line);
    return image;
}

QImage rasterStrokes(QSize size, const QList<QPolygonF> &lines, const QColor &color, double width)
{
    QImage image = transparentImage(size);
    LineRaster raster(image, 1.0);
    for (const QPolygonF &line : lines)
        raster.stroke(line, color, width);
    return image;
}

QPolygonF polyline(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

TEST(ColumnPoints, KeepsTheFirstTheExtremesAndTheLastOfEachColumnInOrder)
{
    struct Case {
        const char *name;
        QPolygonF line;
        double columnWidth;
        QPolygonF kept;
    };
    const Case cases[] = {
        { "four or fewer points a column stay", polyline({ { 0.1, 5 }, { 0.4, 9 }, { 0.7, 1 }, { 1.2, 3 } }), 1,
            polyline({ { 0.1, 5 }, { 0.4, 9 }, { 0.7, 1 }, { 1.2, 3 } }) },
        { "the highest before the lowest",
            polyline({ { 0.1, 5 }, { 0.2, 1 }, { 0.3, 4 }, { 0.5, 6 }, { 0.6, 9 }, { 0.8, 2 }, { 0.9, 5 } }), 1,
            polyline({ { 0.1, 5 }, { 0.2, 1 }, { 0.6, 9 }, { 0.9, 5 } }) },
        { "the lowest before the highest", polyline({ { 2.0, 5 }, { 2.1, 9 }, { 2.2, 6 }, { 2.3, 0 }, { 2.9, 4 } }), 1,
            polyline({ { 2.0, 5 }, { 2.1, 9 }, { 2.3, 0 }, { 2.9, 4 } }) },
        { "extremes at the ends are kept once",
            polyline({ { 0.0, 0 }, { 0.2, 3 }, { 0.4, 2 }, { 0.6, 4 }, { 0.8, 9 } }), 1,
            polyline({ { 0.0, 0 }, { 0.8, 9 } }) },
        { "equal extremes keep the first of them",
            polyline({ { 0.0, 5 }, { 0.1, 1 }, { 0.2, 1 }, { 0.3, 9 }, { 0.4, 9 }, { 0.5, 5 } }), 1,
            polyline({ { 0.0, 5 }, { 0.1, 1 }, { 0.3, 9 }, { 0.5, 5 } }) },
        { "half-pixel columns of a doubled density",
            polyline({ { 0.0, 5 }, { 0.1, 1 }, { 0.2, 3 }, { 0.3, 9 }, { 0.4, 5 }, { 0.6, 7 } }), 0.5,
            polyline({ { 0.0, 5 }, { 0.1, 1 }, { 0.3, 9 }, { 0.4, 5 }, { 0.6, 7 } }) },
        { "nothing", QPolygonF(), 1, QPolygonF() },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChartGeometry::columnPoints(c.line, c.columnWidth), c.kept) << c.name;
}

TEST(ColumnPoints, TakingStartsANewLine)
{
    ColumnPoints points;
    points.add({ 0.5, 1 });
    points.add({ 1.5, 2 });
    EXPECT_EQ(points.take(), polyline({ { 0.5, 1 }, { 1.5, 2 } }));
    points.add({ 1.6, 3 });
    EXPECT_EQ(points.take(), polyline({ { 1.6, 3 } }));
    EXPECT_TRUE(points.take().isEmpty());
}

TEST(ColumnPoints, PointsAddedInBatchesKeepWhatOneByOneKeeps)
{
    // From one to forty points a column, so that columns are thinned, kept whole and cut by the batches'
    // ends in every way.
    std::vector<QPointF> line;
    double x = 0;
    for (int i = 0; i < 3000; ++i) {
        x += 1.0 / (1 + (i / 97) % 40);
        line.push_back(QPointF(x, 50 + 30 * std::sin(i * 0.7) + 5 * std::sin(i * 0.011)));
    }
    ColumnPoints single;
    for (const QPointF &point : line)
        single.add(point);
    const QPolygonF expected = single.take();
    ASSERT_LT(expected.size(), qsizetype(line.size()));
    for (const size_t batch : { size_t(1), size_t(3), size_t(7), size_t(256), line.size() }) {
        ColumnPoints batched;
        for (size_t from = 0; from < line.size(); from += batch) {
            batched.add(line.data() + from, std::min(batch, line.size() - from));
            batched.add(line.data(), 0); // an empty batch changes nothing
        }
        const QPolygonF kept = batched.take();
        ASSERT_EQ(kept.size(), expected.size()) << batch;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].x(), expected[i].x()) << batch << " " << i;
            EXPECT_EQ(kept[i].y(), expected[i].y()) << batch << " " << i;
        }
    }
}

TEST(ColumnPoints, ThinnedLinesCoverTheSameRangeInEveryColumn)
{
    // A dense jagged series, 40 points a column: each column keeps its lowest and highest point, and the
    // line still enters and leaves the column where it did.
    QPolygonF line;
    for (int i = 0; i < 4000; ++i)
        line.append(QPointF(i * 0.025, 50 + 30 * std::sin(i * 0.9) + 10 * std::sin(i * 0.013)));
    const QPolygonF kept = ChartGeometry::columnPoints(line);
    EXPECT_LE(kept.size(), 4 * 100);
    for (int column = 0; column < 100; ++column) {
        double low = 1e9, high = -1e9, keptLow = 1e9, keptHigh = -1e9;
        for (const QPointF &p : line)
            if (int(std::floor(p.x())) == column) {
                low = std::min(low, p.y());
                high = std::max(high, p.y());
            }
        for (const QPointF &p : kept)
            if (int(std::floor(p.x())) == column) {
                keptLow = std::min(keptLow, p.y());
                keptHigh = std::max(keptHigh, p.y());
            }
        EXPECT_EQ(keptLow, low) << column;
        EXPECT_EQ(keptHigh, high) << column;
    }
    EXPECT_EQ(kept.first(), line.first());
    EXPECT_EQ(kept.last(), line.last());
}

TEST(LineRaster, StrokesAsThePainterDoes)
{
    // Each shape against the painter's antialiased round-capped stroke. Over the pixels the line touches
    // they differ by under 5 % of full intensity on average: edges placed to within the strips' width. A
    // single pixel may differ more where the painter's stroke overlaps itself inside a sharp turn and
    // counts that pixel twice.
    struct Case {
        const char *name;
        QList<QPolygonF> lines;
        double width;
    };
    const Case cases[] = {
        { "level", { polyline({ { 4, 10.3 }, { 60, 10.3 } }) }, 1.5 },
        { "sloped", { polyline({ { 2, 3.3 }, { 60, 27.1 } }) }, 1.8 },
        { "steep", { polyline({ { 20.3, 2 }, { 23.6, 28 } }) }, 1.5 },
        { "upright", { polyline({ { 30.3, 4 }, { 30.3, 26 } }) }, 1.5 },
        { "gentle wave", { [] {
             QPolygonF wave;
             for (int i = 0; i <= 60; ++i)
                 wave.append(QPointF(2 + i, 15 + 8 * std::sin(i * 0.2)));
             return wave;
         }() },
            1.5 },
        { "two pieces", { polyline({ { 2, 5 }, { 20, 12 } }), polyline({ { 24, 12 }, { 50, 20 } }) }, 1.5 },
    };
    const QColor cyan(0x22D3EE);
    for (const Case &c : cases) {
        const test::ImageDifference difference
            = test::imageDifference(paintedStrokes(QSize(64, 32), c.lines, cyan, c.width),
                rasterStrokes(QSize(64, 32), c.lines, cyan, c.width));
        EXPECT_GT(difference.inked, 20) << c.name;
        EXPECT_LE(difference.largest, 112) << c.name;
        EXPECT_LE(difference.mean, 12.0) << c.name;
    }
}

TEST(LineRaster, DrawsNothingForTooLittleAndStaysInsideTheImage)
{
    QImage image = transparentImage(QSize(20, 20));
    LineRaster raster(image, 1.0);
    raster.stroke(polyline({ { 5, 5 } }), Qt::white, 1.5);
    raster.stroke(polyline({ { 5, 5 }, { 9, 9 } }), Qt::white, 0);
    raster.stroke(polyline({ { qQNaN(), 5 }, { 9, 9 } }), Qt::white, 1.5);
    raster.stroke(polyline({ { 5, 5 }, { 9, qInf() }, { -qInf(), 7 } }), Qt::white, 1.5);
    raster.fillUnder(polyline({ { 5, 5 } }), 20, Qt::white);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    // Far outside on every side, and across the whole image: no write lands outside it.
    raster.stroke(polyline({ { -1e12, -50 }, { 1e12, 70 } }), Qt::white, 3);
    raster.stroke(polyline({ { -5, 10 }, { 25, 10 } }), Qt::white, 3);
    raster.fill(QRectF(-10, -10, 100, 100), withOpacity(Qt::white, 0.5));
    raster.fillUnder(polyline({ { -10, -5 }, { 40, 30 } }), 100, withOpacity(Qt::white, 0.5));
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 255);
}

TEST(LineRaster, ALineMovedByWholePixelsGivesTheSamePixelsMoved)
{
    // Lines that start left of the image and run past its right edge, moved right by one to seven pixels:
    // every column must come out the same, over a background and over an earlier line, whichever strips and
    // columns the line is cut at. Points lie on eighths of a pixel, so moving them is exact.
    struct Case {
        const char *name;
        double step; // between points, in pixels
        double width;
    };
    const Case cases[] = {
        { "dense", 1.0 / 8, 1.5 }, // eight points a column
        { "two a column", 1.0 / 2, 1.5 },
        { "sparse", 1.0, 1.5 },
        { "sparse and wide", 1.25, 3.0 },
    };
    const QSize size(71, 40);
    const auto draw = [&size](const Case &c, int moved) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x0A, 0x0A, 0x0D));
        LineRaster raster(image, 1.0, QPointF(-moved, 0));
        for (int piece = 0; piece < 2; ++piece) {
            QPolygonF line;
            for (double x = -6; x < 83; x += c.step) {
                // A gentle line, whose columns go in groups, and a steep one, which reaches too many
                // rows for that.
                const double wave = piece ? 18 * std::sin(x * 0.21) + 9 * std::sin(x * 1.7) : 12 * std::sin(x * 0.15);
                line.append(QPointF(x, std::round((20 + wave) * 8) / 8)); // beyond the top and bottom too
            }
            raster.stroke(line, piece ? withOpacity(QColor(0x22D3EE), 0.7) : QColor(0xF472B6), c.width);
        }
        return image;
    };
    for (const Case &c : cases) {
        const QImage unmoved = draw(c, 0);
        int inked = 0;
        for (int y = 0; y < size.height(); ++y)
            inked += unmoved.pixel(30, y) != QColor(0x0A, 0x0A, 0x0D).rgba();
        EXPECT_GT(inked, 3) << c.name;
        for (int moved = 1; moved <= 7; ++moved) {
            const QImage image = draw(c, moved);
            int differing = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = moved; x < size.width(); ++x)
                    differing += image.pixel(x, y) != unmoved.pixel(x - moved, y);
            EXPECT_EQ(differing, 0) << c.name << ", moved " << moved;
        }
    }
}

TEST(LineRaster, FillsRectanglesByTheirShareOfEachPixel)
{
    QImage image = transparentImage(QSize(10, 10));
    LineRaster raster(image, 1.0);
    raster.fill(QRectF(2.25, 3, 1.5, 4), Qt::white);
    EXPECT_NEAR(qAlpha(image.pixel(2, 4)), 191, 1);
    EXPECT_NEAR(qAlpha(image.pixel(3, 4)), 191, 1);
    EXPECT_EQ(qAlpha(image.pixel(4, 4)), 0);
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(2, 7)), 0);
}

TEST(LineRaster, ALayerAtTwiceTheDensityHoldsTheSameLine)
{
    // Painting through a layer onto an image of device pixel ratio 2 gives the line twice as many pixels,
    // at the same place as the painter puts it.
    QImage image(QSize(128, 64), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QImage reference = image;
    const QPolygonF line = polyline({ { 2, 3.3 }, { 60, 27.1 } });
    {
        QPainter painter(&image);
        LineRaster::paintLayer(
            painter, QRectF(0, 0, 64, 32), [&](LineRaster &raster) { raster.stroke(line, Qt::white, 1.5); });
    }
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(ChartStyle::seriesPaint(Qt::white, 1.5));
        painter.drawPolyline(line);
    }
    const test::ImageDifference difference = test::imageDifference(image, reference);
    EXPECT_GT(difference.inked, 200);
    EXPECT_LE(difference.largest, 112);
    EXPECT_LE(difference.mean, 12.0);
}

// Qt's raster engine draws large areas on its thread pool; the charts draw them in parts of a few rows
// instead. The parts must give the pixels of one call.
TEST(ChartStyle, FillsInPartsWithThePixelsOfOneFill)
{
    const QRectF rects[] = { { 30.25, 0, 300.5, 284 }, { 36, 8.4, 1156, 255.3 }, { 112, 0, 1, 283.75 },
        { 40.6, 3.3, 80.2, 61 }, { 5, 90.5, 17.25, 0.5 } };
    const QColor colors[] = { withOpacity(QColor(0x22D3EE), 0.12), QColor(0x4ADE80), withOpacity(Qt::white, 0.35) };
    for (const double ratio : { 1.0, 1.5, 2.0 })
        for (const bool antialiased : { false, true })
            for (const QRectF &rect : rects) {
                const auto filled = [&](bool inParts) {
                    QImage image(QSize(1200, 300) * ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(QColor(0x0A0A0D));
                    QPainter painter(&image);
                    painter.setRenderHint(QPainter::Antialiasing, antialiased);
                    for (const QColor &color : colors) {
                        if (inParts)
                            ChartStyle::fillRect(painter, rect, color);
                        else
                            painter.fillRect(rect, color);
                    }
                    return image;
                };
                const QImage parts = filled(true);
                const QImage whole = filled(false);
                if (ratio != 1.5) {
                    EXPECT_TRUE(parts == whole) << ratio << " " << antialiased << " " << rect.top();
                } else {
                    // At a ratio of 1.5 the painter's antialiased edges depend a little on the height of
                    // what it fills: a soft edge may differ by one level, nothing more.
                    EXPECT_LE(test::imageDifference(parts, whole).largest, 1) << antialiased << " " << rect.top();
                }
            }
}

TEST(LineRaster, ALayerDrawnInPartsGivesThePixelsOfTheWholeLayer)
{
    const QPolygonF line = polyline({ { 2, 3.3 }, { 200, 270.1 }, { 400, 12 } });
    for (const double ratio : { 1.0, 1.5, 2.0 })
        for (const QRectF area : { QRectF(0, 0, 403, 287), QRectF(0, 12, 403, 97) }) {
            QImage parts(QSize(410, 300) * ratio, QImage::Format_ARGB32_Premultiplied);
            parts.setDevicePixelRatio(ratio);
            parts.fill(QColor(0x0A0A0D));
            QImage whole = parts;
            const auto draw = [&](LineRaster &raster) {
                raster.stroke(line, withOpacity(QColor(0x8B5CF6), 0.8), 1.5);
                raster.fillUnder(line, 280, withOpacity(QColor(0x8B5CF6), 0.06));
            };
            {
                QPainter painter(&parts);
                LineRaster::paintLayer(painter, area, draw);
            }
            {
                QImage layer(int(std::ceil(area.width() * ratio)), int(std::ceil(area.height() * ratio)),
                    QImage::Format_ARGB32_Premultiplied);
                layer.fill(Qt::transparent);
                {
                    LineRaster raster(layer, ratio, area.topLeft());
                    draw(raster);
                }
                layer.setDevicePixelRatio(ratio);
                QPainter painter(&whole);
                painter.drawImage(area.topLeft(), layer);
            }
            EXPECT_TRUE(parts == whole) << ratio << " " << area.top();
        }
}

// The rows of `image` with any ink, from `from` up to `to`.
int inkedRows(const QImage &image, int from, int to)
{
    int rows = 0;
    for (int y = from; y < to; ++y) {
        bool inked = false;
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = qAlpha(image.pixel(x, y)) > 0;
        rows += inked ? 1 : 0;
    }
    return rows;
}

TEST(LineRaster, EveryLayerStartsClearAndARecordingKeepsItsOwn)
{
    const QPolygonF top = polyline({ { 2, 4 }, { 60, 4 } });
    const QPolygonF bottom = polyline({ { 2, 26 }, { 60, 26 } });
    const auto layerWith = [](QPainter &painter, const QPolygonF &line) {
        LineRaster::paintLayer(
            painter, QRectF(0, 0, 64, 32), [&](LineRaster &raster) { raster.stroke(line, Qt::white, 1.5); });
    };
    const auto blank = [] {
        QImage image(QSize(64, 32), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    };

    // One layer after another: the second holds nothing of the first.
    QImage first = blank();
    QImage second = blank();
    {
        QPainter painter(&first);
        layerWith(painter, top);
    }
    {
        QPainter painter(&second);
        layerWith(painter, bottom);
    }
    EXPECT_GT(inkedRows(first, 0, 16), 0);
    EXPECT_EQ(inkedRows(second, 0, 16), 0);
    EXPECT_GT(inkedRows(second, 16, 32), 0);

    // A recording keeps the layer it was given, whatever is painted after it.
    QPicture recording;
    {
        QPainter painter(&recording);
        layerWith(painter, top);
    }
    QImage meanwhile = blank();
    {
        QPainter painter(&meanwhile);
        layerWith(painter, bottom);
    }
    QImage replayed = blank();
    {
        QPainter painter(&replayed);
        painter.drawPicture(0, 0, recording);
    }
    EXPECT_GT(inkedRows(replayed, 0, 16), 0);
    EXPECT_EQ(inkedRows(replayed, 16, 32), 0);
}

// A finished test's chart with fewer samples than the plot has columns, so that no sample shares its column:
// the chart as drawn now against the same chart with every sample stroked by the painter.
TEST(BandedLatencyChartPainting, TheThinnedLineDrawsTheFullOne)
{
    QList<LatencyPhase> phases;
    const QColor colors[] = { QColor(0x4ADE80), QColor(0x22D3EE), QColor(0xFB923C), QColor(0xE040FB) };
    for (int p = 0; p < 4; ++p) {
        LatencyPhase phase { colors[p], {}, QStringLiteral("Phase · %1").arg(p), 0.045, false };
        for (int i = 0; i < 70; ++i)
            phase.samples.append(20 + p * 25 + 15 * std::sin(i * 0.3 + p) + (i % 5) * 2);
        phases.append(phase);
    }
    const BandedLatencyChartProps props { QString(), phases, 18.0, false, 4, std::nullopt, QStringLiteral("ms") };
    const QSize size(600, 172);
    QImage drawn = transparentImage(size);
    {
        QPainter painter(&drawn);
        BandedLatencyChart::paint(painter, size, props);
    }
    // Every sample has its own column: thinning leaves each line whole.
    const QList<ChartGeometry::PhaseSpan> spans
        = ChartGeometry::phaseSpans(phases, size.width() - ChartGeometry::gutter);
    const double ceiling = ChartGeometry::bandedCeiling(phases, 18.0, 4);
    const double plotHeight = size.height() - ChartGeometry::captionStrip;
    for (const ChartGeometry::PhaseSpan &span : spans) {
        const QPolygonF line = ChartGeometry::seriesPoints(span, phases[span.phase].samples, ceiling, plotHeight);
        EXPECT_EQ(ChartGeometry::columnPoints(line), line);
    }
    // The same chart with its lines in a colour that does not show, the lines then stroked whole by the
    // painter over it.
    BandedLatencyChartProps withoutLines = props;
    for (LatencyPhase &phase : withoutLines.phases)
        phase.color.setAlpha(0);
    QImage reference = transparentImage(size);
    {
        QPainter painter(&reference);
        BandedLatencyChart::paint(painter, size, withoutLines);
        painter.setRenderHint(QPainter::Antialiasing);
        std::optional<QPointF> last;
        for (const ChartGeometry::PhaseSpan &span : spans) {
            QPolygonF line = ChartGeometry::seriesPoints(span, phases[span.phase].samples, ceiling, plotHeight);
            if (last)
                line.prepend(*last);
            last = line.constLast();
            painter.setPen(ChartStyle::seriesPaint(phases[span.phase].color));
            painter.drawPolyline(line);
        }
    }
    // Compared where the lines run: above the baseline, right of the axis.
    const QRect plot(
        int(ChartGeometry::gutter) + 2, 0, size.width() - int(ChartGeometry::gutter) - 2, int(plotHeight) - 2);
    const test::ImageDifference difference = test::imageDifference(drawn.copy(plot), reference.copy(plot));
    EXPECT_GT(difference.inked, 2000);
    EXPECT_LE(difference.mean, 12.0);
}

} // namespace
} // namespace lagwarden
