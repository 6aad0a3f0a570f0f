#include "ui/design_system/charts/chart_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/number_format.h"

namespace lagwarden {

ColumnPoints::ColumnPoints(double columnWidth)
    : _columnWidth(columnWidth > 0 ? columnWidth : 1)
{
    int exponent = 0;
    if (std::frexp(_columnWidth, &exponent) == 0.5)
        _reciprocal = 1 / _columnWidth;
}

namespace {

// A column's `count` points, more than four, down to its first, extremes and last, in their order; gives
// how many are left.
size_t thinColumn(QPointF *column, size_t count)
{
    size_t topAt = 0;
    size_t bottomAt = 0;
    for (size_t i = 1; i < count; ++i) {
        if (column[i].y() < column[topAt].y())
            topAt = i; // smaller y: higher on the screen
        if (column[i].y() > column[bottomAt].y())
            bottomAt = i;
    }
    const size_t first = std::min(topAt, bottomAt);
    const size_t second = std::max(topAt, bottomAt);
    const QPointF kept[] = { column[0], column[first], column[second], column[count - 1] };
    const size_t at[] = { 0, first, second, count - 1 };
    size_t size = 0;
    for (int i = 0; i < 4; ++i)
        if (i == 0 || at[i] != at[i - 1])
            column[size++] = kept[i];
    return size;
}

} // namespace

void ColumnPoints::add(const QPointF *points, size_t count)
{
    size_t size = _size;
    if (_kept.size() < size + count)
        _kept.resize(size + count);
    QPointF *const kept = _kept.data();
    size_t start = _columnStart;
    qint64 current = _column;
    for (size_t i = 0; i < count; ++i) {
        const QPointF point = points[i];
        // The column's index: a division unless the width is a power of two, whose reciprocal gives the same
        // quotient; then rounded down. std::clamp's order of comparisons, as minimum and maximum.
        const double at
            = std::min(std::max(_reciprocal > 0 ? point.x() * _reciprocal : point.x() / _columnWidth, -1e15), 1e15);
        const qint64 whole = qint64(at);
        const qint64 column = at < double(whole) ? whole - 1 : whole;
        // Without a branch on the column changing, which a few points a column make unforeseeable.
        const bool next = column != current;
        if (next & (size - start > 4))
            size = start + thinColumn(kept + start, size - start);
        start += (size - start) * size_t(next);
        current = column;
        kept[size++] = point;
    }
    _size = size;
    _columnStart = start;
    _column = current;
}

QPolygonF ColumnPoints::take()
{
    if (_size - _columnStart > 4)
        _size = _columnStart + thinColumn(_kept.data() + _columnStart, _size - _columnStart);
    QPolygonF line(_kept.begin(), _kept.begin() + qsizetype(_size));
    _size = 0;
    _columnStart = 0;
    _column = std::numeric_limits<qint64>::min();
    return line;
}

QPolygonF ChartGeometry::columnPoints(const QPolygonF &line, double columnWidth)
{
    ColumnPoints points(columnWidth);
    for (const QPointF &point : line)
        points.add(point);
    return points.take();
}

double ChartGeometry::niceStep(double x)
{
    static constexpr double steps[] = { 1, 2, 5, 10, 15, 20, 25, 30, 50, 75, 100, 150, 200, 250, 500 };
    for (const double step : steps)
        if (step >= x)
            return step;
    return std::ceil(x / 500.0) * 500.0;
}

double ChartGeometry::roundStep(double x)
{
    if (!(x > 0) || !std::isfinite(x))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    // The tolerance keeps 0.3 / 3 from rounding up past 0.1: x is a quotient, a step a product.
    for (const double multiple : { 1.0, 2.0, 5.0 })
        if (multiple * power >= x * (1 - 1e-9))
            return multiple * power;
    return 10 * power;
}

double ChartGeometry::roundCeiling(double peak, int gridLines)
{
    const int lines = std::max(1, gridLines);
    return roundStep(peak / lines) * lines;
}

double ChartGeometry::bandedCeiling(const QList<LatencyPhase> &phases, std::optional<double> referenceMs, int gridLines)
{
    double peak = referenceMs.value_or(0.0);
    for (const LatencyPhase &phase : phases)
        for (const double sample : phase.samples)
            peak = std::max(peak, sample); // a NaN sample never wins
    if (!(peak > 0))
        return 120;
    // No grid line is not a reason to divide by zero: the axis then takes one step.
    const int lines = std::max(1, gridLines);
    return niceStep(peak / lines) * lines;
}

double ChartGeometry::timelineCeiling(const QList<double> &values, const QList<TimelineEvent> &events, int gridLines)
{
    double peak = 0;
    for (const double value : values)
        peak = std::max(peak, value); // a NaN value never wins
    for (const TimelineEvent &event : events)
        peak = std::max(peak, event.value);
    return roundCeiling(peak > 0 ? peak * 1.15 : 100, gridLines);
}

double ChartGeometry::valueY(double value, double ceiling, double plotHeight)
{
    return plotHeight - std::clamp(value, 0.0, ceiling) / ceiling * plotHeight;
}

QList<double> ChartGeometry::gridValues(double ceiling, int gridLines)
{
    QList<double> values;
    for (int i = 1; i <= gridLines; ++i)
        values.append(i * ceiling / gridLines);
    return values;
}

QString ChartGeometry::gridCaption(double value)
{
    return QString::number(roundHalfAwayFromZero(value));
}

QStringList ChartGeometry::gridCaptions(double ceiling, int gridLines)
{
    const QList<double> values = gridValues(ceiling, gridLines);
    constexpr int mostDigits = 3;
    QStringList captions;
    for (int digits = 0; digits <= mostDigits; ++digits) {
        captions.clear();
        const QString zero = formatFixed(0, digits);
        bool distinct = true;
        for (const double value : values) {
            const QString caption = formatFixed(value, digits);
            distinct = distinct && caption != zero && !captions.contains(caption);
            captions.append(caption);
        }
        if (distinct)
            break;
    }
    return captions;
}

QList<ChartGeometry::PhaseSpan> ChartGeometry::phaseSpans(const QList<LatencyPhase> &phases, double plotWidth)
{
    QList<double> weights;
    double total = 0;
    for (const LatencyPhase &phase : phases) {
        const double weight = phase.pending ? pendingWeight : double(std::max<qsizetype>(1, phase.samples.size()));
        weights.append(weight);
        total += weight;
    }
    QList<PhaseSpan> spans;
    if (total <= 0)
        return spans;
    double x = gutter;
    for (int i = 0; i < phases.size(); ++i) {
        const double width = weights[i] * plotWidth / total;
        spans.append({ i, x, width });
        x += width;
    }
    return spans;
}

QPolygonF ChartGeometry::seriesPoints(
    const PhaseSpan &span, const QList<double> &samples, double ceiling, double plotHeight)
{
    QPolygonF points;
    points.reserve(samples.size());
    const qsizetype n = samples.size();
    const double step = n > 1 ? span.width / double(n - 1) : span.width;
    for (qsizetype k = 0; k < n; ++k)
        points.append(QPointF(span.left + double(k) * step, valueY(samples[k], ceiling, plotHeight)));
    return points;
}

std::optional<ChartGeometry::InspectedSample> ChartGeometry::inspect(
    const QList<LatencyPhase> &phases, double x, double width)
{
    if (width <= gutter)
        return std::nullopt;
    const QList<PhaseSpan> spans = phaseSpans(phases, width - gutter);
    if (spans.isEmpty())
        return std::nullopt;
    const double at = std::clamp(x, gutter, width);
    for (const PhaseSpan &span : spans) {
        const QList<double> &samples = phases[span.phase].samples;
        if (samples.isEmpty() || at < span.left || at > span.right())
            continue;
        const qsizetype n = samples.size();
        if (n == 1)
            return InspectedSample { span.phase, 0, span.right(), samples[0] };
        const int index = int(std::round((at - span.left) / span.width * double(n - 1)));
        return InspectedSample { span.phase, index, span.left + span.width * double(index) / double(n - 1),
            samples[index] };
    }
    return std::nullopt;
}

QString ChartGeometry::inspectionText(
    const QString &label, int index, double sampleMs, std::optional<double> referenceMs, const QString &unit)
{
    QString text = label + QStringLiteral(" · #") + QString::number(index + 1) + QStringLiteral(": ")
        + formatFixed(sampleMs, 1) + QLatin1Char(' ') + unit;
    if (referenceMs) {
        const double difference = sampleMs - *referenceMs;
        text += QStringLiteral(" · Δ ") + (difference >= 0 ? QStringLiteral("+") : QString())
            + formatFixed(difference, 1) + QLatin1Char(' ') + unit;
    }
    return text;
}

std::optional<QString> ChartGeometry::captionThatFits(
    const QString &label, double room, const std::function<double(const QString &)> &widthOf)
{
    if (widthOf(label) <= room)
        return label;
    static const QString separator = QStringLiteral(" · ");
    const qsizetype last = label.lastIndexOf(separator);
    if (last >= 0) {
        const QString shortForm = label.mid(last + separator.size());
        if (widthOf(shortForm) <= room)
            return shortForm;
    }
    return std::nullopt;
}

QList<ChartGeometry::PlacedCaption> ChartGeometry::phaseCaptions(const QList<LatencyPhase> &phases,
    const QList<PhaseSpan> &spans, double width, const std::function<double(const QString &)> &widthOf)
{
    QList<PlacedCaption> placed;
    double free[2] = { gutter, gutter }; // where each row is free from
    static const QString separator = QStringLiteral(" · ");
    for (const PhaseSpan &span : spans) {
        const QString &full = phases[span.phase].label;
        QStringList wholes { full };
        if (phases[span.phase].pending && full.contains(separator))
            wholes.append(full.left(full.lastIndexOf(separator)));
        PlacedCaption caption { span.phase, std::max(span.left + 6, free[0]), full, std::nullopt, 0 };
        // Whole, under its span or moved left as far as its row leaves room, so it ends at the edge.
        for (const QString &label : wholes)
            for (int row = 0; row < 2 && !caption.shown; ++row) {
                const double labelWidth = widthOf(label);
                const double x = std::max(free[row], std::min(span.left + 6, width - labelWidth));
                if (x + labelWidth <= width)
                    caption = { span.phase, x, label, label, row };
            }
        for (int row = 0; row < 2 && !caption.shown; ++row) {
            const double x = std::max(span.left + 6, free[row]);
            if (const std::optional<QString> shortForm = captionThatFits(full, width - x, widthOf))
                caption = { span.phase, x, full, shortForm, row };
        }
        if (!caption.shown && wholes.size() > 1)
            caption.label = wholes.last();
        if (caption.shown)
            free[caption.row] = caption.x + widthOf(*caption.shown) + captionGap;
        placed.append(caption);
    }
    return placed;
}

QRectF ChartGeometry::timelineBandRect(const TimelineBand &band, double plotWidth, double plotHeight)
{
    const double left = timelineX(band.start, plotWidth);
    const double right = std::max(timelineX(band.end, plotWidth), left + 1);
    return QRectF(QPointF(left, 0), QPointF(right, plotHeight));
}

double ChartGeometry::timelineX(double fraction, double plotWidth)
{
    return std::clamp(fraction, 0.0, 1.0) * plotWidth + gutter;
}

QPolygonF ChartGeometry::timelinePoints(
    const QList<double> &values, double ceiling, double plotWidth, double plotHeight)
{
    QPolygonF points;
    const qsizetype n = values.size();
    if (n == 1) {
        points.append(QPointF(gutter + plotWidth / 2, valueY(values[0], ceiling, plotHeight)));
        return points;
    }
    points.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        points.append(QPointF(gutter + plotWidth * double(i) / double(n - 1), valueY(values[i], ceiling, plotHeight)));
    return points;
}

ChartGeometry::AxisCaption ChartGeometry::axisCaption(int i, int n, double plotWidth)
{
    if (n <= 1)
        return { gutter, Align::left };
    const double x = double(i) / double(n - 1) * plotWidth + gutter;
    if (i == 0)
        return { x, Align::left };
    if (i == n - 1)
        return { x, Align::right };
    return { x, Align::center };
}

QList<std::pair<QPointF, QPointF>> ChartGeometry::dashes(QPointF from, QPointF to)
{
    static constexpr double dash = 3;
    static constexpr double gap = 4;
    QList<std::pair<QPointF, QPointF>> segments;
    const QPointF delta = to - from;
    const double length = std::hypot(delta.x(), delta.y());
    if (!(length > 0))
        return segments;
    const QPointF unit = delta / length;
    for (double start = 0; start < length; start += dash + gap)
        segments.append({ from + unit * start, from + unit * std::min(start + dash, length) });
    return segments;
}

} // namespace lagwarden
