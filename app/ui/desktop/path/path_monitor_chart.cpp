#include "ui/desktop/path/path_monitor_chart.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QPainter>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/path/path_run.h"
#include "ui/design_system/chart_style.h"
#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/line_raster.h"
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

constexpr double hopLineWidth = 1.5;
constexpr double tickWidth = 1.5;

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
    return ChartGeometry::roundCeiling(largest * headRoom, 3);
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

std::optional<PathChartGeometry::HopTrace> PathChartGeometry::hopTrace(
    const PathRun &run, int index, const Frame &frame, double pixelRatio)
{
    const HopSeries &series = run.hops[size_t(index)];
    if (!series.hop.address)
        return std::nullopt;
    HopTrace trace { index, {}, {} };
    ColumnPoints line(1 / (pixelRatio > 0 ? pixelRatio : 1.0));
    // Each piece between two lost probes is mapped whole and then thinned in one go.
    std::vector<QPointF> piece;
    const auto endPiece = [&] {
        if (piece.empty())
            return;
        line.add(piece.data(), piece.size());
        trace.lines.append(line.take());
        piece.clear();
    };
    for (const HopSample &sample : series.samples) {
        if (sample.at < frame.start)
            continue;
        if (!sample.ms) {
            endPiece();
            trace.lossTicks.append(frame.x(sample.at));
            continue;
        }
        piece.emplace_back(frame.x(sample.at), frame.y(*sample.ms));
    }
    endPiece();
    return trace;
}

QList<PathChartGeometry::HopTrace> PathChartGeometry::hopTraces(
    const PathRun &run, const Frame &frame, double pixelRatio)
{
    QList<HopTrace> traces;
    traces.reserve(qsizetype(run.hops.size()));
    for (int index = 0; index < int(run.hops.size()); ++index)
        if (std::optional<HopTrace> trace = hopTrace(run, index, frame, pixelRatio))
            traces.append(std::move(*trace));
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

PathMonitorChart::PathMonitorChart(QColor background, QWidget *parent)
    : QWidget(parent)
    , _background(background)
{
    setAttribute(Qt::WA_OpaquePaintEvent, background.alpha() == 255);
}

void PathMonitorChart::setRun(std::shared_ptr<const PathRun> run, Instant now)
{
    if (run == _run && (!run || run->revision.count == _revision) && now == _now)
        return;
    _run = std::move(run);
    _revision = _run ? _run->revision.count : 0;
    _now = now;
    _plot.invalidate();
    update();
}

QString PathMonitorChart::unit() const
{
    return appStrings(this).unitMilliseconds();
}

ChartCaptions PathMonitorChart::paint(
    QPainter &painter, QSizeF size, const PathRun &run, Instant now, const QString &unit)
{
    using G = PathChartGeometry;
    const std::optional<G::Frame> frame = G::frame(run, now, size);
    if (!frame)
        return {};
    painter.save();
    ChartCaptions captions;
    const TextStyle labelStyle = LagwardenType::monoAxis().withSize(10).withColor(labelColor);
    const double right = frame->width - G::rightInset;
    const QList<G::GridLine> grid = G::gridLines(*frame);
    for (const G::GridLine &line : grid) {
        ChartStyle::hairline(painter, QPointF(G::plotLeft, line.y), QPointF(right, line.y), gridColor);
        captions.add(line.label,
            ChartStyle::text(
                painter, line.label, QPointF(0, line.y - 6), labelStyle, ChartGeometry::Align::left, G::plotLeft));
    }
    // The unit under the top line's caption, whose line lies 8 px down: the next line is a third of the plot
    // further, far below it.
    if (!unit.isEmpty() && !grid.isEmpty())
        captions.add(unit,
            ChartStyle::text(painter, unit, QPointF(0, grid.constLast().y + 7), labelStyle, ChartGeometry::Align::left,
                G::plotLeft));
    for (const QRectF &span : G::loadSpans(run, *frame, now))
        ChartStyle::fillRect(painter, span, withOpacity(loadColor, 0.12));

    // The hop lines and their loss ticks go straight into the pixels, each column only with what it can show.
    const double pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double baseline = frame->baseline();
    LineRaster::paintLayer(painter, QRectF(0, 0, frame->width, frame->height), [&](LineRaster &raster) {
        // Hop by hop, so that each hop's points are drawn while they are still in the processor's cache.
        for (int index = 0; index < int(run.hops.size()); ++index) {
            const std::optional<G::HopTrace> trace = G::hopTrace(run, index, *frame, pixelRatio);
            if (!trace)
                continue;
            const QColor color = pathHopColor(trace->hopIndex);
            for (const QPolygonF &line : trace->lines)
                raster.stroke(line, color, hopLineWidth); // a single answered point draws nothing
            // A tick's square ends reach half its width beyond both of its ends.
            for (const double x : trace->lossTicks)
                raster.fill(QRectF(x - tickWidth / 2, baseline - G::tickHeight - tickWidth / 2, tickWidth,
                                G::tickHeight + tickWidth),
                    lossColor);
        }
    });
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(symptomColor, 2));
    for (const double x : G::symptomLines(run, *frame))
        painter.drawLine(QPointF(x, G::plotTop), QPointF(x, frame->baseline()));

    const auto [from, to] = G::clockLabels(*frame, now);
    captions.add(from, ChartStyle::text(painter, from, QPointF(G::plotLeft, frame->height - 14), labelStyle));
    captions.add(to, ChartStyle::text(painter, to, QPointF(frame->width - 42, frame->height - 14), labelStyle));
    painter.restore();
    return captions;
}

void PathMonitorChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _plot.draw(painter, *this, [this](QPainter &plot, QSizeF size) {
        plot.fillRect(QRectF(QPointF(), size), _background);
        _captions = _run ? paint(plot, size, *_run, _now, unit()) : ChartCaptions();
    });
}

} // namespace lagwarden
