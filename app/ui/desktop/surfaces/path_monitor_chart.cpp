#include "ui/desktop/surfaces/path_monitor_chart.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "models/path_run.h"
#include "ui/design_system/chart_style.h"
#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/desktop/display_format.h"

namespace lagwarden {

QColor pathHopColor(int index)
{
    static const QColor colors[] = { QColor(0x22D3EE), QColor(0x8B5CF6), QColor(0x34D399), QColor(0xF472B6),
        QColor(0x60A5FA), QColor(0xFBBF24), QColor(0xA3E635), QColor(0xFB7185) };
    return colors[((index % 8) + 8) % 8];
}

namespace {

const QColor gridColor(0x1A1A20);
const QColor labelColor(0x6C6C79);
const QColor lossColor(0xF87171);
const QColor loadColor(0x22D3EE);
const QColor symptomColor(0xFACC15);

// Whole milliseconds from `from` to `to`, the fraction dropped.
qint64 wholeMsBetween(Instant from, Instant to)
{
    return from.microsecondsTo(to) / 1000;
}

// Adds the points of one pixel column to `line`: its first, lowest, highest and last point, in the order
// they were taken. Every point between lies inside the column's vertical extent, so leaving it out
// changes nothing the column can show.
void flushColumn(QPolygonF &line, const QList<QPointF> &column)
{
    if (column.size() <= 4) {
        line.append(column);
        return;
    }
    qsizetype low = 0;
    qsizetype high = 0;
    for (qsizetype i = 1; i < column.size(); ++i) {
        if (column[i].y() > column[low].y())
            low = i; // larger y: the lower round trip
        if (column[i].y() < column[high].y())
            high = i;
    }
    const qsizetype kept[] = { 0, std::min(low, high), std::max(low, high), column.size() - 1 };
    for (int i = 0; i < 4; ++i)
        if (i == 0 || kept[i] != kept[i - 1])
            line.append(column[kept[i]]);
}

} // namespace

Instant PathChartGeometry::windowStart(const PathRun &run, Instant now)
{
    const Instant hourAgo = now.addSeconds(-windowSeconds);
    return run.startedAt > hourAgo ? run.startedAt : hourAgo;
}

double PathChartGeometry::ceiling(const PathRun &run)
{
    double largest = minimumCeilingMs;
    for (const HopSeries &series : run.hops)
        for (const HopSample &sample : series.samples)
            if (sample.ms && *sample.ms > largest)
                largest = *sample.ms;
    return largest * headRoom;
}

double PathChartGeometry::Frame::x(Instant at) const
{
    const double fraction = double(wholeMsBetween(start, at)) / double(spanMs);
    return plotLeft + plotWidth() * std::clamp(fraction, 0.0, 1.0);
}

double PathChartGeometry::Frame::y(double ms) const
{
    return baseline() - plotHeight() * std::clamp(ms / ceiling, 0.0, 1.0);
}

std::optional<PathChartGeometry::Frame> PathChartGeometry::frame(const PathRun &run, Instant now, QSizeF size)
{
    Frame frame;
    frame.width = size.width();
    frame.height = size.height();
    frame.start = windowStart(run, now);
    frame.spanMs = wholeMsBetween(frame.start, now);
    if (frame.spanMs <= 0)
        return std::nullopt;
    frame.ceiling = ceiling(run);
    return frame;
}

QList<PathChartGeometry::GridLine> PathChartGeometry::gridLines(const Frame &frame)
{
    QList<GridLine> lines;
    for (int i = 0; i <= 3; ++i) {
        const double y = frame.baseline() - frame.plotHeight() * i / 3;
        // std::round takes halves away from zero.
        lines.append({ y, QString::number(qint64(std::round(i * frame.ceiling / 3))) });
    }
    return lines;
}

QList<QRectF> PathChartGeometry::loadSpans(const PathRun &run, const Frame &frame, Instant now)
{
    QList<QRectF> spans;
    for (const PathAnnotation &annotation : run.annotations) {
        if (annotation.kind != QLatin1String("load"))
            continue;
        const Instant end = annotation.until.value_or(now);
        if (end < frame.start)
            continue;
        const double left = frame.x(annotation.at);
        spans.append(QRectF(left, plotTop, frame.x(end) - left, frame.baseline() - plotTop));
    }
    return spans;
}

QList<PathChartGeometry::HopTrace> PathChartGeometry::hopTraces(const PathRun &run, const Frame &frame)
{
    QList<HopTrace> traces;
    for (int index = 0; index < int(run.hops.size()); ++index) {
        const HopSeries &series = run.hops[size_t(index)];
        if (!series.hop.address)
            continue;
        HopTrace trace { index, {}, {} };
        QPolygonF line;
        QList<QPointF> column;
        std::optional<int> columnIndex;
        bool open = false;
        const auto endLine = [&] {
            if (!open)
                return;
            flushColumn(line, column);
            column.clear();
            columnIndex.reset();
            trace.lines.append(line);
            line.clear();
            open = false;
        };
        for (const HopSample &sample : series.samples) {
            if (sample.at < frame.start)
                continue;
            const double x = frame.x(sample.at);
            if (!sample.ms) {
                endLine();
                trace.lossTicks.append(x);
                continue;
            }
            const int pixel = int(std::floor(x));
            if (columnIndex && *columnIndex != pixel) {
                flushColumn(line, column);
                column.clear();
            }
            columnIndex = pixel;
            column.append(QPointF(x, frame.y(*sample.ms)));
            open = true;
        }
        endLine();
        traces.append(trace);
    }
    return traces;
}

QList<double> PathChartGeometry::symptomLines(const PathRun &run, const Frame &frame)
{
    QList<double> lines;
    for (const PathAnnotation &annotation : run.annotations)
        if (annotation.kind == QLatin1String("symptom") && !(annotation.at < frame.start))
            lines.append(frame.x(annotation.at));
    return lines;
}

std::pair<QString, QString> PathChartGeometry::clockLabels(const Frame &frame, Instant now)
{
    return { formatClock(frame.start.toDateTimeLocal()), formatClock(now.toDateTimeLocal()) };
}

PathMonitorChart::PathMonitorChart(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PathMonitorChart::setRun(std::shared_ptr<const PathRun> run, Instant now)
{
    _run = std::move(run);
    _now = now;
    update();
}

void PathMonitorChart::paint(QPainter &painter, QSizeF size, const PathRun &run, Instant now)
{
    using G = PathChartGeometry;
    const std::optional<G::Frame> frame = G::frame(run, now, size);
    if (!frame)
        return;
    painter.save();
    const TextStyle labelStyle = LagwardenType::monoAxis().withSize(10).withColor(labelColor);
    const double right = frame->width - G::rightInset;
    for (const G::GridLine &line : G::gridLines(*frame)) {
        ChartStyle::hairline(painter, QPointF(G::plotLeft, line.y), QPointF(right, line.y), gridColor);
        ChartStyle::text(
            painter, line.label, QPointF(0, line.y - 6), labelStyle, ChartGeometry::Align::left, G::plotLeft);
    }
    for (const QRectF &span : G::loadSpans(run, *frame, now))
        painter.fillRect(span, withOpacity(loadColor, 0.12));

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QPen tickPen(lossColor, 1.5);
    for (const G::HopTrace &trace : G::hopTraces(run, *frame)) {
        painter.setPen(ChartStyle::seriesPaint(pathHopColor(trace.hopIndex), 1.5));
        for (const QPolygonF &line : trace.lines)
            if (line.size() >= 2) // a single answered point draws nothing
                ChartStyle::strokeInPieces(painter, line);
        painter.setPen(tickPen);
        for (const double x : trace.lossTicks)
            painter.drawLine(QPointF(x, frame->baseline()), QPointF(x, frame->baseline() - G::tickHeight));
    }
    painter.setPen(QPen(symptomColor, 2));
    for (const double x : G::symptomLines(run, *frame))
        painter.drawLine(QPointF(x, G::plotTop), QPointF(x, frame->baseline()));

    const auto [from, to] = G::clockLabels(*frame, now);
    ChartStyle::text(painter, from, QPointF(G::plotLeft, frame->height - 14), labelStyle);
    ChartStyle::text(painter, to, QPointF(frame->width - 42, frame->height - 14), labelStyle);
    painter.restore();
}

void PathMonitorChart::paintEvent(QPaintEvent *)
{
    if (!_run)
        return;
    QPainter painter(this);
    paint(painter, size(), *_run, _now);
}

} // namespace lagwarden
