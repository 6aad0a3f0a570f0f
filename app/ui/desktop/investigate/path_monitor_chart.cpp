#include "ui/desktop/investigate/path_monitor_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

#include <QEvent>
#include <QPainter>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/investigate/path_run.h"
#include "ui/design_system/charts/chart_style.h"
#include "ui/design_system/charts/line_raster.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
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

constexpr qint64 windowMs = PathChartGeometry::windowSeconds * 1000;
// Times and widths on the clock's columns stay below these, so that their products fit in 64 bits and
// device positions are exact in a double.
constexpr qint64 largestWholeMs = 4'000'000'000'000; // the year 2096
constexpr qint64 mostColumns = 1'000'000;
// A column's position inside it, to 1/65536 of a column: a whole column count plus it is exact.
constexpr int fractionBits = 16;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

qint64 wholeMsSinceEpoch(Instant at)
{
    return std::clamp(floorDiv(at.microsecondsSinceEpoch(), 1000), -largestWholeMs, largestWholeMs);
}

bool powerOfTwo(double ratio)
{
    int exponent = 0;
    return ratio > 0 && std::frexp(ratio, &exponent) == 0.5;
}

// The first of a hop's samples at or after `at`; samples are kept in time order.
std::deque<HopSample>::const_iterator firstAtOrAfter(const std::deque<HopSample> &samples, Instant at)
{
    return std::lower_bound(samples.begin(), samples.end(), at,
        [](const HopSample &sample, Instant instant) { return sample.at < instant; });
}

// Two samples or more to a device pixel column over the window, lost ones counted.
bool denseHop(const HopSeries &series, const PathChartGeometry::Frame &frame)
{
    const auto inWindow = double(series.samples.end() - firstAtOrAfter(series.samples, frame.start));
    return inWindow >= 2 * frame.plotWidth() * frame.pixelRatio;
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
    return ChartGeometry::roundCeiling(largest * headRoom, 3);
}

std::optional<PathChartGeometry::Frame> PathChartGeometry::frame(
    const PathRun &run, Instant now, QSizeF size, double pixelRatio)
{
    return frame(run, now, size, pixelRatio, ceiling(run));
}

std::optional<PathChartGeometry::Frame> PathChartGeometry::frame(
    const PathRun &run, Instant now, QSizeF size, double pixelRatio, double ceiling)
{
    Frame frame;
    frame.width = size.width();
    frame.height = size.height();
    frame.start = windowStart(run, now);
    frame.spanMs = wholeMsBetween(frame.start, now);
    if (frame.spanMs <= 0)
        return std::nullopt;
    frame.ceiling = ceiling;
    frame.pixelRatio = pixelRatio > 0 ? pixelRatio : 1.0;
    const double columns = frame.plotWidth() * frame.pixelRatio;
    const double left = plotLeft * frame.pixelRatio;
    const qint64 nowMs = floorDiv(now.microsecondsSinceEpoch(), 1000);
    if (frame.start == now.addSeconds(-windowSeconds) && powerOfTwo(frame.pixelRatio) && columns >= 1
        && columns <= double(mostColumns) && columns == std::floor(columns) && left == std::floor(left)
        && std::abs(nowMs) < largestWholeMs) {
        frame.columns = qint64(columns);
        frame.nowColumn = floorDiv(nowMs * frame.columns, windowMs);
    }
    return frame;
}

double PathChartGeometry::Frame::columnX(Instant at) const
{
    const qint64 scaled = wholeMsSinceEpoch(at) * columns;
    const qint64 column = floorDiv(scaled, windowMs);
    const qint64 within = scaled - column * windowMs; // 0 … windowMs − 1
    // Now's column ends at the plot's right edge; a column further back, a device pixel further left.
    // Far outside the plot the position is cut short; x() puts it on the edge anyway.
    const qint64 behind = std::clamp(nowColumn - column, qint64(-2), columns + 2);
    const qint64 whole = qint64(plotLeft * pixelRatio) + columns - behind;
    const double fraction = double((within << fractionBits) / windowMs) / double(1 << fractionBits);
    return (double(whole) + fraction) / pixelRatio;
}

Instant PathChartGeometry::Frame::columnStart(qint64 column) const
{
    const qint64 scaled = column * windowMs;
    return Instant::fromMilliseconds(-floorDiv(-scaled, columns)); // the first whole ms of the column
}

qint64 PathChartGeometry::Frame::columnAt(double deviceX) const
{
    return qint64(std::floor(deviceX)) - qint64(plotLeft * pixelRatio) - columns + nowColumn;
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
    const PathRun &run, int index, const Frame &frame, double pixelRatio, const std::optional<Span> &span)
{
    const HopSeries &series = run.hops[size_t(index)];
    if (!series.hop.address)
        return std::nullopt;
    HopTrace trace { index, {}, {}, denseHop(series, frame) };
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
    // The whole window walks every sample. A part of it takes one sample more either side, whose line into
    // the part may cross many columns where no probe came back in time.
    auto first = series.samples.begin();
    auto end = series.samples.end();
    if (span) {
        first = firstAtOrAfter(series.samples, std::max(span->from, frame.start));
        if (first != series.samples.begin() && !(std::prev(first)->at < frame.start))
            --first;
        end = firstAtOrAfter(series.samples, span->to);
        if (end != series.samples.end())
            ++end;
    }
    for (auto sample = first; sample != end; ++sample) {
        if (sample->at < frame.start)
            continue;
        if (!sample->ms) {
            endPiece();
            trace.lossTicks.append(frame.x(sample->at));
            continue;
        }
        piece.emplace_back(frame.x(sample->at), frame.y(*sample->ms));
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

ChartCaptions PathMonitorChart::paint(
    QPainter &painter, QSizeF size, const PathRun &run, Instant now, const QString &unit)
{
    return paint(painter, size, run, now, unit, QRectF(QPointF(), size));
}

ChartCaptions PathMonitorChart::paint(
    QPainter &painter, QSizeF size, const PathRun &run, Instant now, const QString &unit, const QRectF &area)
{
    const double pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const std::optional<PathChartGeometry::Frame> frame = PathChartGeometry::frame(run, now, size, pixelRatio);
    return frame ? paintFrame(painter, run, *frame, now, unit, area) : ChartCaptions();
}

ChartCaptions PathMonitorChart::paintFrame(QPainter &painter, const PathRun &run, const PathChartGeometry::Frame &frame,
    Instant now, const QString &unit, const QRectF &area)
{
    using G = PathChartGeometry;
    const double pixelRatio = frame.pixelRatio;
    const bool whole = area.contains(QRectF(0, 0, frame.width, frame.height));
    painter.save();
    if (!whole)
        painter.setClipRect(area, Qt::IntersectClip);
    ChartCaptions captions;
    const TextStyle labelStyle = LagwardenType::monoAxis().withSize(10).withColor(labelColor);
    const double right = frame.width - G::rightInset;
    const QList<G::GridLine> grid = G::gridLines(frame);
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
    for (const QRectF &span : G::loadSpans(run, frame, now))
        ChartStyle::fillRect(painter, span, withOpacity(loadColor, 0.12));

    // A part of the window on the clock's columns takes only the samples that reach into it: those a few
    // columns either side (and the next beyond), where cutting the lines short changes no pixel of the part.
    std::optional<G::Span> samples;
    if (!whole && frame.onColumns()) {
        constexpr qint64 reach = 4;
        samples = G::Span { frame.columnStart(frame.columnAt(area.left() * pixelRatio) - reach),
            frame.columnStart(frame.columnAt(area.right() * pixelRatio) + reach) };
    }
    // The hop lines and their loss ticks go straight into the pixels, each column only with what it can show.
    const double baseline = frame.baseline();
    const QRectF layer = whole ? QRectF(0, 0, frame.width, frame.height) : area;
    // Lines and ticks reach from the plot's top to the baseline, and less than a pixel beyond.
    const bool reached = layer.bottom() > G::plotTop - 1 && layer.top() < baseline + 1;
    LineRaster::paintLayer(painter, reached ? layer : QRectF(), [&](LineRaster &raster) {
        // Hop by hop, so that each hop's points are drawn while they are still in the processor's cache.
        for (int index = 0; index < int(run.hops.size()); ++index) {
            const std::optional<G::HopTrace> trace = G::hopTrace(run, index, frame, pixelRatio, samples);
            if (!trace)
                continue;
            const QColor color = pathHopColor(trace->hopIndex);
            const LineRaster::Strips strips = trace->dense ? LineRaster::Strips::dense : LineRaster::Strips::sparse;
            for (const QPolygonF &line : trace->lines)
                raster.stroke(line, color, hopLineWidth, strips); // a single answered point draws nothing
            // A tick's square ends reach half its width beyond both of its ends.
            for (const double x : trace->lossTicks)
                raster.fill(QRectF(x - tickWidth / 2, baseline - G::tickHeight - tickWidth / 2, tickWidth,
                                G::tickHeight + tickWidth),
                    lossColor);
        }
    });
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(symptomColor, 2));
    for (const double x : G::symptomLines(run, frame))
        painter.drawLine(QPointF(x, G::plotTop), QPointF(x, frame.baseline()));

    const auto [from, to] = G::clockLabels(frame, now);
    captions.add(from, ChartStyle::text(painter, from, QPointF(G::plotLeft, frame.height - 14), labelStyle));
    captions.add(to, ChartStyle::text(painter, to, QPointF(frame.width - 42, frame.height - 14), labelStyle));
    painter.restore();
    return captions;
}

namespace {

// The samples of `samples` at `at`.
std::pair<std::deque<HopSample>::const_iterator, std::deque<HopSample>::const_iterator> samplesAt(
    const std::deque<HopSample> &samples, Instant at)
{
    return std::equal_range(samples.begin(), samples.end(), HopSample { at, std::nullopt },
        [](const HopSample &a, const HopSample &b) { return a.at < b.at; });
}

// The samples at the time of samples[end - 1] just before `end`.
qsizetype tiesAtBack(const std::deque<HopSample> &samples, size_t end)
{
    qsizetype ties = 0;
    for (size_t i = end; i > 0 && samples[i - 1].at == samples[end - 1].at; --i)
        ++ties;
    return ties;
}

// Takes `sample` into the largest answer so far and the time of its newest sample, which stays longest.
void takePeak(const HopSample &sample, std::optional<double> &peak, Instant &peakAt)
{
    if (!sample.ms || std::isnan(*sample.ms))
        return;
    if (!peak || *sample.ms >= *peak) {
        peak = *sample.ms;
        peakAt = sample.at;
    }
}

} // namespace

PathChartCeiling::Hop PathChartCeiling::whole(const HopSeries &series)
{
    Hop hop;
    hop.ttl = series.hop.ttl;
    hop.address = series.hop.address;
    hop.empty = series.samples.empty();
    if (hop.empty)
        return hop;
    hop.front = series.samples.front().at;
    hop.back = series.samples.back().at;
    hop.backTies = tiesAtBack(series.samples, series.samples.size());
    for (auto it = series.samples.begin(); it != series.samples.end(); ++it) {
        if (it != series.samples.begin() && it->at < std::prev(it)->at)
            hop.inOrder = false;
        takePeak(*it, hop.peak, hop.peakAt);
    }
    return hop;
}

double PathChartCeiling::of(const PathRun &run)
{
    std::vector<Hop> hops;
    hops.reserve(run.hops.size());
    for (size_t index = 0; index < run.hops.size(); ++index) {
        const HopSeries &series = run.hops[index];
        const std::deque<HopSample> &samples = series.samples;
        const Hop *kept = index < _hops.size() && _hops[index].ttl == series.hop.ttl
                && _hops[index].address == series.hop.address && !_hops[index].empty && _hops[index].inOrder
                && !samples.empty() && samples.front().at >= _hops[index].front
            ? &_hops[index]
            : nullptr;
        // The newest samples then are all still there, nothing came at their time since, and what came after
        // them is in time order: the samples are still in time order, which the search for the peak needs.
        size_t added = samples.size();
        if (kept) {
            while (added > 0 && samples[added - 1].at > kept->back)
                --added;
            const qsizetype ties = added > 0 && samples[added - 1].at == kept->back ? tiesAtBack(samples, added) : 0;
            const size_t before = added - size_t(ties);
            if (ties != kept->backTies || (before > 0 && samples[before - 1].at > kept->back))
                kept = nullptr;
            for (size_t i = added + 1; kept && i < samples.size(); ++i)
                if (samples[i].at < samples[i - 1].at)
                    kept = nullptr;
        }
        if (kept && kept->peak) {
            const auto [from, to] = samplesAt(samples, kept->peakAt);
            if (std::none_of(from, to, [&](const HopSample &sample) { return sample.ms == kept->peak; }))
                kept = nullptr;
        }
        if (!kept) {
            hops.push_back(whole(series));
            continue;
        }
        Hop hop = *kept;
        for (auto it = samples.begin() + qsizetype(added); it != samples.end(); ++it)
            takePeak(*it, hop.peak, hop.peakAt);
        hop.front = samples.front().at;
        hop.back = samples.back().at;
        hop.backTies = tiesAtBack(samples, samples.size());
        hops.push_back(std::move(hop));
    }
    _hops = std::move(hops);
    double largest = PathChartGeometry::minimumCeilingMs;
    for (const Hop &hop : _hops)
        if (hop.peak && *hop.peak > largest)
            largest = *hop.peak;
    return ChartGeometry::roundCeiling(largest * PathChartGeometry::headRoom, 3);
}

PathChartPicture::Drawn PathChartPicture::drawnOf(const std::shared_ptr<const PathRun> &run,
    const std::optional<PathChartGeometry::Frame> &frame, QSize size, double pixelRatio, QColor background,
    const QString &unit)
{
    Drawn drawn { run, size, pixelRatio, background, unit, 0, 0, 0, {}, {}, {} };
    if (!run || !frame)
        return drawn;
    drawn.ceiling = frame->ceiling;
    drawn.columns = frame->columns;
    drawn.nowColumn = frame->nowColumn;
    drawn.hops.reserve(run->hops.size());
    drawn.newest.reserve(run->hops.size());
    for (const HopSeries &series : run->hops) {
        drawn.hops.push_back({ series.hop.address, denseHop(series, *frame) });
        drawn.newest.push_back(
            series.samples.empty() ? std::nullopt : std::optional<Instant>(series.samples.back().at));
    }
    drawn.annotations = run->annotations;
    return drawn;
}

std::optional<qint64> PathChartPicture::_shift(const Drawn &next) const
{
    const Drawn &last = _drawn;
    if (!_valid || !next.run || next.run != last.run || next.columns <= 0 || next.columns != last.columns
        || next.size != last.size || next.pixelRatio != last.pixelRatio || next.background != last.background
        || next.unit != last.unit || next.ceiling != last.ceiling || next.hops != last.hops
        || next.annotations != last.annotations)
        return std::nullopt;
    const qint64 shift = next.nowColumn - last.nowColumn;
    if (shift < 0 || shift > next.columns / 4)
        return std::nullopt;
    // Rounds only ever come after the samples drawn: each hop's newest then is still there.
    for (size_t hop = 0; hop < next.hops.size(); ++hop) {
        if (!last.newest[hop])
            continue;
        const std::deque<HopSample> &samples = next.run->hops[hop].samples;
        const auto found = firstAtOrAfter(samples, *last.newest[hop]);
        if (found == samples.end() || found->at != *last.newest[hop])
            return std::nullopt;
    }
    return shift;
}

const ChartCaptions &PathChartPicture::draw(const std::shared_ptr<const PathRun> &run, Instant now, QSize size,
    double pixelRatio, QColor background, const QString &unit)
{
    using G = PathChartGeometry;
    const std::optional<G::Frame> frame
        = run ? G::frame(*run, now, QSizeF(size), pixelRatio, _ceiling.of(*run)) : std::nullopt;
    Drawn next = drawnOf(run, frame, size, pixelRatio, background, unit);
    const std::optional<qint64> shift = _shift(next);
    const QSize pixels = (QSizeF(size) * pixelRatio).toSize();
    // The picture's parts, in device pixels: the axis labels and the samples leaving at the left, the new
    // rounds and the clamped newest column at the right (a few columns spare for the pen and the columns'
    // thinning), the clock labels under the baseline.
    constexpr int spare = 6;
    const int left = frame ? int(G::plotLeft * pixelRatio) + spare : 0;
    const int right
        = frame ? int(G::plotLeft * pixelRatio + double(frame->columns)) - int(shift.value_or(0)) - spare : 0;
    const int bottom = frame ? int((frame->baseline() + 2) * pixelRatio) : 0;
    if (!shift || left >= right || bottom <= 0 || bottom > pixels.height()) {
        if (_image.size() != pixels)
            _image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _image.setDevicePixelRatio(pixelRatio);
        _image.fill(background);
        QPainter painter(&_image);
        _captions = frame
            ? PathMonitorChart::paintFrame(painter, *run, *frame, now, unit, QRectF(QPointF(), QSizeF(size)))
            : ChartCaptions();
        ++_wholePaints;
    } else {
        // The rows above the clock labels move left by the columns the clock went.
        const int moved = int(*shift);
        if (moved > 0)
            for (int row = 0; row < bottom; ++row) {
                uchar *line = _image.scanLine(row);
                std::memmove(line, line + qsizetype(moved) * 4, size_t(pixels.width() - moved) * 4);
            }
        QPainter painter(&_image);
        const auto part = [&](QRect devicePixels) {
            const QRectF area(QPointF(devicePixels.topLeft()) / pixelRatio, QSizeF(devicePixels.size()) / pixelRatio);
            painter.fillRect(area, background);
            _captions = PathMonitorChart::paintFrame(painter, *run, *frame, now, unit, area);
        };
        part(QRect(0, 0, left, bottom));
        part(QRect(right, 0, pixels.width() - right, bottom));
        part(QRect(0, bottom, pixels.width(), pixels.height() - bottom));
    }
    _drawn = std::move(next);
    _valid = true;
    ++_paints;
    return _captions;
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
    _current = false;
    update();
}

QString PathMonitorChart::unit() const
{
    return appStrings(this).unitMilliseconds();
}

void PathMonitorChart::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (!_current || _picture.image().size() != pixels || _picture.image().devicePixelRatio() != ratio) {
        _captions = _picture.draw(_run, _now, size(), ratio, _background, unit());
        _current = true;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(), _picture.image());
}

void PathMonitorChart::changeEvent(QEvent *event)
{
    // Another language or style draws everything anew.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        _picture.invalidate();
        _current = false;
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace lagwarden
