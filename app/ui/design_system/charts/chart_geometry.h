#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace lagwarden {

// The plain values of the latency charts, which screens build from controller state, and the geometry
// of the charts as pure functions of them: everything the painters place, so that it is testable
// without a widget. Sizes are logical pixels, latencies milliseconds.

// One phase of a banded chart.
struct LatencyPhase {
    QColor color; // band, line and caption
    QList<double> samples; // in time order
    QString label; // the part after the last " · " is the short form
    double bandOpacity = 0.045; // callers give 0.035 to 0.06
    bool pending = false; // not started: a fixed width, no band and a dim caption
    friend bool operator==(const LatencyPhase &, const LatencyPhase &) = default;
};

// A shaded span of a timeline, in fractions 0..1 of the plot width; always painted in the danger red.
struct TimelineBand {
    double start = 0;
    double end = 0;
    QColor color;
    friend bool operator==(const TimelineBand &, const TimelineBand &) = default;
};

// A dot on a timeline at a fraction 0..1 of the plot width and a value in the series' unit; always
// painted in the caution yellow.
struct TimelineEvent {
    double position = 0;
    double value = 0;
    QColor color;
    friend bool operator==(const TimelineEvent &, const TimelineEvent &) = default;
};

// Thins a line of points added in x order to what its pixel columns can show: of each column `columnWidth`
// wide it keeps the first, the lowest, the highest and the last point, in the order they came. Every point
// between lies inside the column's vertical extent, so leaving it out changes nothing the column shows.
class ColumnPoints {
public:
    explicit ColumnPoints(double columnWidth = 1);
    void add(QPointF point) { add(&point, 1); }
    // `count` points in a row: the form for long lines, whose loop keeps its state at hand.
    void add(const QPointF *points, size_t count);
    // The points kept so far; starts a new line.
    QPolygonF take();

private:
    double _columnWidth;
    double _reciprocal = 0; // of a width that is a power of two, else 0
    // The line so far, its first _size points, the current column's points all still there (from
    // _columnStart). Its room, already set up, stays from batch to batch and line to line.
    std::vector<QPointF> _kept;
    size_t _size = 0;
    size_t _columnStart = 0;
    // The current column's index; none before the first point.
    qint64 _column = std::numeric_limits<qint64>::min();
};

struct ChartGeometry {
    static constexpr double gutter = 30; // the value axis left of the plot
    static constexpr double captionStrip = 16; // under the plot: phase captions or axis captions
    static constexpr double pendingWeight = 12; // the room a phase still to come keeps
    static constexpr double captionGap = 10; // between two phase captions
    static constexpr double captionRow = 13; // a second row of phase captions, under the first

    // The first of 1, 2, 5, 10, 15, 20, 25, 30, 50, 75, 100, 150, 200, 250, 500 not below x; above 500,
    // x rounded up to a multiple of 500.
    static double niceStep(double x);
    // The first of 1, 2 and 5 times a power of ten not below x: 0.13 -> 0.2, 0.3 -> 0.5, 7 -> 10, 23 -> 50;
    // 1 for x not above 0.
    static double roundStep(double x);
    // `gridLines` equal round steps (roundStep) up to at least `peak`: 0.46 over 3 lines gives 0.6.
    static double roundCeiling(double peak, int gridLines);
    // The top of a banded chart's value axis: a round step times `gridLines`, so every grid line falls on a
    // round number; 120 without a positive sample or reference.
    static double bandedCeiling(const QList<LatencyPhase> &phases, std::optional<double> referenceMs, int gridLines);
    // The top of a timeline's value axis: the round ceiling (roundCeiling) over 1.15 times the largest value
    // or event value, so the line keeps some room above it and every grid line falls on a round number;
    // the round ceiling over 100 without data.
    static double timelineCeiling(const QList<double> &values, const QList<TimelineEvent> &events, int gridLines);

    // The height of `value` in a plot `plotHeight` high: above the ceiling on the top edge, below 0 on the
    // baseline.
    static double valueY(double value, double ceiling, double plotHeight);
    // The values of the grid lines: i × ceiling / gridLines for i = 1 … gridLines (none for 0).
    static QList<double> gridValues(double ceiling, int gridLines);
    // The caption of a grid line: its value rounded to a whole number.
    static QString gridCaption(double value);
    // The captions of the grid lines of gridValues, in that order: whole numbers while those tell every
    // line apart and none of them reads 0; otherwise the fewest decimals (up to three) that do, so that a
    // range of a millisecond or two is not labelled "0", "1", "1".
    static QStringList gridCaptions(double ceiling, int gridLines);

    // One laid-out phase of a banded chart.
    struct PhaseSpan {
        int phase = 0; // index into the phase list
        double left = 0;
        double width = 0;
        double right() const { return left + width; }
        friend bool operator==(const PhaseSpan &, const PhaseSpan &) = default;
    };
    // A pending phase weighs 12, any other its sample count but at least 1; the spans share `plotWidth`
    // from x = 30 by weight. None when there is no phase.
    static QList<PhaseSpan> phaseSpans(const QList<LatencyPhase> &phases, double plotWidth);
    // The points of a phase's samples across its span: sample k at left + k × width / (n − 1).
    static QPolygonF seriesPoints(
        const PhaseSpan &span, const QList<double> &samples, double ceiling, double plotHeight);

    // `line` thinned by ColumnPoints to columns `columnWidth` wide.
    static QPolygonF columnPoints(const QPolygonF &line, double columnWidth = 1);

    // The sample under x in a chart `width` wide: the first span holding x (clamped to 30 … width) whose
    // phase has samples, the nearest sample of it, and where its marker stands (the span's right edge
    // for a phase of one sample).
    struct InspectedSample {
        int phase = 0;
        int index = 0;
        double markerX = 0;
        double valueMs = 0;
        friend bool operator==(const InspectedSample &, const InspectedSample &) = default;
    };
    static std::optional<InspectedSample> inspect(const QList<LatencyPhase> &phases, double x, double width);
    // "<label> · #<index + 1>: <sample> <unit>", then with a reference " · Δ <difference> <unit>", the
    // difference signed with "+" from 0 up; one decimal each. `unit` is the catalog's word for milliseconds.
    static QString inspectionText(
        const QString &label, int index, double sampleMs, std::optional<double> referenceMs, const QString &unit);

    // The caption of a span with `room` px: the whole label when it fits, else the text after its last
    // " · " when it has one and that fits, else none. `widthOf` measures a text on one line.
    static std::optional<QString> captionThatFits(
        const QString &label, double room, const std::function<double(const QString &)> &widthOf);

    // The phase captions under the plot of a chart `width` wide, left to right in up to two rows, so that a
    // narrow phase keeps its name and figure. A label stands whole in the first row, else whole in the
    // second: from its span's left edge + 6, moved left when it would pass the right edge, but never before
    // `captionGap` after the caption before it in that row. Else it is what captionThatFits leaves of it,
    // from its span's left edge + 6 or after the one before (first row, then second), else it is left out.
    // A phase still to come has no figure yet: short of room, it keeps its name (the part before the last
    // " · "), which is then all of its caption; left out, its label is that name.
    struct PlacedCaption {
        int phase = 0;
        double x = 0;
        QString label; // the phase's label
        std::optional<QString> shown; // what is drawn of it
        int row = 0; // 0 or 1
        friend bool operator==(const PlacedCaption &, const PlacedCaption &) = default;
    };
    static QList<PlacedCaption> phaseCaptions(const QList<LatencyPhase> &phases, const QList<PhaseSpan> &spans,
        double width, const std::function<double(const QString &)> &widthOf);

    // A timeline band from the top to `plotHeight`: its fractions clamped to 0..1, at least 1 px wide.
    static QRectF timelineBandRect(const TimelineBand &band, double plotWidth, double plotHeight);
    // The x of a fraction 0..1 of a timeline's plot width (clamped).
    static double timelineX(double fraction, double plotWidth);
    // The points of a timeline's series: one value in the middle of the plot, more spread evenly from
    // x = 30 to the right edge; none for an empty series.
    static QPolygonF timelinePoints(const QList<double> &values, double ceiling, double plotWidth, double plotHeight);

    // Where axis caption i of n stands and how it is aligned to that x: the first at the left edge of the
    // plot and left-aligned, the last at the right edge and right-aligned, the others centred.
    enum class Align { left, center, right };
    struct AxisCaption {
        double x = 0;
        Align align = Align::left;
        friend bool operator==(const AxisCaption &, const AxisCaption &) = default;
    };
    static AxisCaption axisCaption(int i, int n, double plotWidth);

    // The dashes of a dashed line from `from` to `to`: 3 px dashes and 4 px gaps from `from`, the last
    // dash cut at `to`; none for a line of no length.
    static QList<std::pair<QPointF, QPointF>> dashes(QPointF from, QPointF to);
};

} // namespace lagwarden
