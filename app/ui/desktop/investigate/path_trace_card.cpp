#include "ui/desktop/investigate/path_trace_card.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPointer>

#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_run.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/layout/layout_rules.h"
#include "ui/design_system/layout/surface_hero_columns.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_monitor_chart.h"
#include "ui/desktop/surface_layouts.h"

namespace lagwarden {

namespace {

const QString emDash = QStringLiteral("—");
const QString ellipsis = QStringLiteral("…");
const QColor lossColor(0xFB923C);
const QColor silentDot(0x4A4A55);
const QColor cellInk(0xD8D6CF);
constexpr double significantLoss = 10;

// The loss of `stats` in percent; none when nothing was sent.
std::optional<double> lossOf(const HopStats &stats)
{
    if (stats.sent <= 0)
        return std::nullopt;
    return double(stats.sent - stats.answered) * 100 / stats.sent;
}

QString hopMs(const std::optional<double> &ms, const AppLocalizations &strings)
{
    return formatLatencyMsWithUnit(ms, strings);
}

QString clockOf(Instant at)
{
    return formatClock(at.toDateTimeLocal());
}

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// A legend key: a swatch and its label.
class LegendKey : public ResponsiveWidget {
public:
    LegendKey(QSize swatch, QColor color, QWidget *parent)
        : ResponsiveWidget(parent)
        , _swatch(swatch)
        , _color(color)
        , _label(new TextView(LagwardenType::interpretation().withSize(11), this))
    {
        _label->setWraps(false);
    }
    TextView *label() const { return _label; }

protected:
    int preferredWidth() const override { return _swatch.width() + 6 + int(std::ceil(_label->naturalWidth())); }
    int arrange(int width, bool apply) const override
    {
        const int textHeight = heightOf(_label, std::max(0, width - _swatch.width() - 6));
        const int height = std::max(textHeight, _swatch.height());
        if (apply)
            _label->setGeometry(
                _swatch.width() + 6, (height - textHeight) / 2, std::max(0, width - _swatch.width() - 6), textHeight);
        return height;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(0, (height() - _swatch.height()) / 2.0, _swatch.width(), _swatch.height()), _color);
    }

private:
    QSize _swatch;
    QColor _color;
    TextView *_label;
};

} // namespace

namespace {

// The hop table beside the chart in the hero columns, or above it at the full width when its column would
// be too narrow for the table's headers and figures.
class PathTimeline : public SurfaceHeroColumns {
public:
    PathTimeline(const HopTable *table, int tablePadding, QWidget *parent)
        : SurfaceHeroColumns({}, parent)
        , _table(table)
        , _tablePadding(tablePadding)
    {
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QWidget *left = props().left;
        QWidget *right = props().right;
        if (!left || !right || !_table || heroColumns(width).left.width >= _table->neededWidth() + _tablePadding)
            return SurfaceHeroColumns::arrange(width, apply);
        const int leftHeight = heightOf(left, width);
        const int rightHeight = heightOf(right, width);
        if (apply) {
            left->setGeometry(0, 0, width, leftHeight);
            right->setGeometry(0, leftHeight + 14, width, rightHeight);
        }
        return leftHeight + 14 + rightHeight;
    }

private:
    QPointer<const HopTable> _table;
    int _tablePadding;
};

} // namespace

QString pathDurationText(const AppLocalizations &strings, qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return strings.durationHoursMinutes(QString::number(hours), twoDigits(minutes));
    if (minutes == 0)
        return strings.durationSeconds(QString::number(rest));
    return strings.durationMinutesSeconds(QString::number(minutes), twoDigits(rest));
}

std::optional<QString> pathVerdictHeadline(
    const AppLocalizations &strings, const PathRun &run, const PathVerdict &verdict)
{
    const std::optional<PathFinding> &finding = verdict.finding;
    const int ttl = finding ? finding->riseTtl : 0;
    const bool stops = finding && finding->propagates == false;
    switch (verdict.kind) {
    case PathVerdictKind::tracing:
    case PathVerdictKind::gathering:
        return std::nullopt;
    case PathVerdictKind::targetSilent:
        return verdict.lastAnsweringTtl ? strings.deskPathTargetSilent(run.target, *verdict.lastAnsweringTtl)
                                        : strings.deskPathTargetSilentNoHop(run.target);
    case PathVerdictKind::targetStopped:
        return strings.deskPathTargetStopped(run.target, verdict.since ? clockOf(*verdict.since) : emDash);
    case PathVerdictKind::traceFailed:
        return strings.deskPathTraceFailed();
    case PathVerdictKind::noRise:
        return strings.deskPathNoRise();
    case PathVerdictKind::rise:
        return stops ? strings.deskPathStopsAtHop(ttl) : strings.deskPathRiseAt(ttl);
    case PathVerdictKind::riseUnderLoad:
        return stops ? strings.deskPathStopsAtHop(ttl) : strings.deskPathRiseUnderLoad(ttl);
    case PathVerdictKind::riseNow: {
        const QString since = verdict.since ? clockOf(*verdict.since) : emDash;
        return stops ? strings.deskPathSlowHopSince(ttl, since) : strings.deskPathRoseAt(ttl, since);
    }
    case PathVerdictKind::riseEnded: {
        const QString since = verdict.since ? clockOf(*verdict.since) : emDash;
        const QString until = verdict.until ? clockOf(*verdict.until) : emDash;
        return stops ? strings.deskPathSlowHopBetween(ttl, since, until)
                     : strings.deskPathRoseBetween(ttl, since, until);
    }
    }
    return std::nullopt;
}

bool pathTraceFailed(const PathRun &run)
{
    return run.hops.size() == 1 && run.hops.front().hop.ttl == 0;
}

bool pathHasProbes(const PathRun &run)
{
    return std::any_of(
        run.hops.begin(), run.hops.end(), [](const HopSeries &series) { return !series.samples.empty(); });
}

ToolCardState pathTraceCardState(const PathRun *run, bool monitorActive)
{
    if (monitorActive)
        return ToolCardState::running;
    if (!run)
        return ToolCardState::empty;
    if (pathTraceFailed(*run))
        return ToolCardState::error;
    if (!pathHasProbes(*run))
        return ToolCardState::lowSample;
    return ToolCardState::result;
}

int pathChartHeight(int hops)
{
    return std::max(220, 28 * hops + 60);
}

PathTraceCard::PathTraceCard(QWidget *parent)
    : ToolCard({}, parent)
    , _result(new ViewStack(this))
    , _meta(textView(QStringLiteral("investigate-path-meta"), LagwardenType::interpretation(), _result))
    , _verdict(new WhatToDoCallout({}, _result))
    , _table(new HopTable(_result))
    , _tablePanel(new SurfacePanel(_result))
    , _chart(new PathMonitorChart(LagwardenColors::surface, _result)) // on the chart panel's surface
    , _legend(new ViewLine(16, _result))
    , _chartPanel(new SurfacePanel(_result))
    , _timeline(new PathTimeline(_table, 24, _result))
    , _metrics(new MetricRow({}, _result))
    , _transports(new SurfacePanel(_result))
{
    _result->setObjectName(QStringLiteral("investigate-path-result"));
    _result->hide(); // until there is a run to show
    _table->setObjectName(QStringLiteral("investigate-path-hops"));
    _chart->setObjectName(QStringLiteral("investigate-path-chart"));
    _legend->setObjectName(QStringLiteral("investigate-path-legend"));
    const std::pair<QSize, QColor> keys[] = {
        { QSize(2, 10), QColor(0xFACC15) },
        { QSize(10, 10), withOpacity(QColor(0x22D3EE), 0.25) },
        { QSize(10, 10), QColor(0xF87171) },
    };
    QList<QWidget *> legendViews;
    for (const auto &[swatch, color] : keys) {
        auto *key = new LegendKey(swatch, color, _legend);
        _legendLabels.append(key->label());
        legendViews.append(key);
    }
    _legend->setViews(legendViews);
    _tablePanel->setProps({ QStringLiteral("investigate-path-table"), _table, std::nullopt, std::nullopt, nullptr,
        QMargins(12, 12, 12, 12) });
    _timeline->setProps({ QStringLiteral("investigate-path-timeline"), _tablePanel, _chartPanel });
    _result->setViews({ { _meta, 0 }, { _verdict, 14 }, { _timeline, 14 }, { _transports, 14 } });
}

void PathTraceCard::setCardProps(const PathTraceCardProps &props)
{
    const AppLocalizations strings = appStrings(this);
    const PathRun *run = props.run.get();
    const ToolCardState state = pathTraceCardState(run, props.monitorActive);
    ToolCardProps card;
    card.key = QStringLiteral("investigate-path-card");
    card.title = strings.deskInvestigatePathTitle();
    card.subtitle = strings.deskInvestigatePathQuestion();
    card.state = state;
    card.actionLabel = strings.deskInvestigateTracePath();
    card.onAction = props.onTrace;
    card.emptyText = strings.deskInvestigatePathEmpty();
    card.lowSampleText = strings.deskInvestigatePathLowSample();
    card.errorText = strings.deskInvestigatePathError();
    if (props.tracingRoute && props.sweptTtls > 0)
        card.runningText = strings.deskPathTracingHops(props.sweptTtls, props.sweepMaxTtl);
    else if (props.tracingRoute)
        card.runningText = strings.deskPathTracing();
    else if (run)
        card.runningText = strings.deskPathRunning(
            run->target, pathDurationText(strings, run->startedAt.microsecondsTo(props.now) / 1'000'000));
    _reading = props.reading;
    if (!_reading && run)
        _reading = std::make_shared<const PathReading>(pathReadingOf(*run, props.now, props.tracingRoute));
    if (!run)
        _reading.reset();
    const PathVerdict *verdict = _reading ? &_reading->verdict : nullptr;
    const std::optional<PathFinding> finding = verdict ? verdict->finding : std::nullopt;
    const bool judged = verdict && verdict->kind != PathVerdictKind::targetSilent
        && verdict->kind != PathVerdictKind::targetStopped && verdict->kind != PathVerdictKind::traceFailed;
    if (state == ToolCardState::result && judged && finding && finding->riseTtl <= 1 && finding->propagates != false)
        card.fixLink = ToolCardFixLink { strings.deskInvestigateFixBoost(), props.onGoToFix };
    // The live table and chart stay under the running line while the monitor runs: the progress slot
    // holds them then, the result slot otherwise.
    if (run) {
        _fillResult(strings, props);
        if (state == ToolCardState::running)
            card.progress = _result;
        else
            card.resultBody = _result;
    }
    setProps(card);
}

void PathTraceCard::_fillVerdict(const AppLocalizations &strings, const PathRun &run, const PathVerdict &verdict)
{
    const std::optional<QString> headline = pathVerdictHeadline(strings, run, verdict);
    QStringList body;
    const std::optional<PathFinding> &finding = verdict.finding;
    const bool rises = finding && verdict.kind != PathVerdictKind::noRise
        && verdict.kind != PathVerdictKind::targetSilent && verdict.kind != PathVerdictKind::targetStopped
        && verdict.kind != PathVerdictKind::traceFailed;
    if (verdict.kind == PathVerdictKind::targetSilent)
        body.append(strings.deskPathTargetSilentBody());
    if (rises) {
        const int ttl = finding->riseTtl;
        const bool stops = finding->propagates == false;
        if (stops)
            body.append(strings.deskPathStopsAtHopBody());
        else
            body.append(ttl > 1 ? strings.deskPathRiseUpstream() : strings.deskPathRiseLocal());
        const bool loadRises = finding->hopRiseMs && finding->destinationRiseMs;
        if (loadRises)
            body.append(strings.deskPathLoadCompare(
                ttl, formatLatencyMs(finding->hopRiseMs), formatLatencyMs(finding->destinationRiseMs)));
        if (finding->propagates == true)
            body.append(verdict.kind == PathVerdictKind::riseEnded ? strings.deskPathReachedTarget()
                                                                   : strings.deskPathReachesTarget());
        // A load test tells whether a steady rise carries through; a rise over the hop's own level and a
        // load test's rise have said so already.
        if (!loadRises && verdict.kind == PathVerdictKind::rise)
            body.append(strings.deskPathRunLoadToConfirm());
    }
    if (verdict.kind != PathVerdictKind::targetSilent) {
        if (verdict.lossOnPath)
            body.append(strings.deskPathLossOnPath(
                verdict.lossOnPath->fromTtl, qint64(roundHalfAwayFromZero(verdict.lossOnPath->percent))));
        else if (verdict.middleHopLoss)
            body.append(strings.deskPathIntermediateLossNote());
        else if (verdict.kind == PathVerdictKind::noRise)
            body.append(strings.deskPathNoRiseBody());
    }
    _verdict->setProps({ rises ? QStringLiteral("investigate-path-verdict") : QString(), false,
        headline.value_or(QString()), body.join(QLatin1Char(' ')) });
}

void PathTraceCard::_fillResult(const AppLocalizations &strings, const PathTraceCardProps &props)
{
    const PathRun &run = *props.run;
    const PathReading &reading = *_reading;
    QStringList meta { run.isNative() ? strings.deskPathMethodNative() : strings.deskPathMethodFallback() };
    if (run.routeChanges > 0)
        meta.append(strings.deskPathRouteChanges(run.routeChanges));
    if (props.reportedAt)
        meta.append(strings.deskPathReported(formatClock(props.reportedAt->toDateTimeLocal())));
    _meta->setText(meta.join(QStringLiteral(" · ")));

    // No verdict while nothing was probed: the running line says how far the trace has come.
    const bool judged
        = reading.verdict.kind != PathVerdictKind::tracing && reading.verdict.kind != PathVerdictKind::gathering;
    _fillVerdict(strings, run, reading.verdict);
    _verdict->setVisible(judged);
    if (judged)
        _result->setViews({ { _meta, 0 }, { _verdict, 14 }, { _timeline, 14 }, { _transports, 14 } });
    else
        _result->setViews({ { _meta, 0 }, { _timeline, 14 }, { _transports, 14 } });

    _table->setRun(&run, reading.hopStats, props.compact, strings);
    _chart->setFixedHeight(pathChartHeight(int(run.hops.size())));
    _chart->setRun(props.run, props.now);
    const QString legend[] = { strings.deskPathSymptomLegend(), strings.deskPathLoadLegend(), strings.deskPathLoss() };
    for (int i = 0; i < 3; ++i)
        _legendLabels[i]->setText(legend[i]);
    _chartPanel->setProps({ QStringLiteral("investigate-path-chart-panel"), _chart, run.target, std::nullopt, _legend,
        QMargins(16, 16, 16, 16) });

    QString port = QStringLiteral("443");
    for (const ProtocolSeries &series : run.protocols)
        if (series.transport == ProbeTransport::tcp) {
            port = series.endpoint.section(QLatin1Char('/'), 0, 0);
            break;
        }
    while (_transportColumns.size() < int(run.protocols.size()))
        _transportColumns.append(new MetricColumn({}, _metrics));
    QList<QWidget *> columns;
    for (size_t i = 0; i < run.protocols.size(); ++i) {
        const ProtocolSeries &series = run.protocols[i];
        // The same minutes as the table above it, not the hour the chart keeps.
        const HopStats stats
            = i < reading.protocolStats.size() ? reading.protocolStats[i] : HopStats::of(series.samples);
        const std::optional<double> loss = lossOf(stats);
        MetricColumnProps column;
        column.key = QStringLiteral("investigate-path-transport-") + QString::number(i);
        column.label = series.endpoint.toUpper();
        if (stats.median)
            column.value = formatLatencyMs(stats.median);
        column.unit = strings.unitMilliseconds();
        column.interpretation
            = loss ? formatMs(loss) + QStringLiteral("% ") + strings.deskPathLoss().toLower() : ellipsis;
        if (loss && *loss >= significantLoss)
            column.color = lossColor;
        const size_t first = series.samples.size() > 60 ? series.samples.size() - 60 : 0;
        for (size_t k = first; k < series.samples.size(); ++k)
            column.samples.push_back(series.samples[k].ms.value_or(0));
        if (stats.sent > 0 && stats.answered == 0)
            column.emptyInterpretation = emDash;
        _transportColumns[int(i)]->setProps(column);
        columns.append(_transportColumns[int(i)]);
    }
    _metrics->setProps({ QStringLiteral("investigate-path-transport-row"), columns, props.compact, std::nullopt });
    _transports->setProps({ QStringLiteral("investigate-path-transports"), _metrics, strings.deskPathTransports(),
        strings.deskPathTransportNote(port), nullptr, QMargins(16, 16, 16, 16) });
}

HopTable::HopTable(QWidget *parent)
    : ResponsiveWidget(parent)
{
    // The rule is placed by the size; a dot is repainted where its colour changes.
    setPaintsOnlyItsGeometry();
    for (TextView *&header : _header) {
        header = new TextView(LagwardenType::sans(LagwardenColors::inkLabel, 12, 600), this);
        header->setWraps(false);
        header->setElides(true);
    }
}

void HopTable::setRun(
    const PathRun *run, const std::vector<HopStats> &recent, bool compact, const AppLocalizations &strings)
{
    // Whether more than the text of some cells changed: a header, the rows shown, or a column's width.
    bool reshaped = false;
    std::array<bool, 6> columnChanged {};
    std::vector<std::pair<size_t, int>> changed; // (row, column) of each cell whose text or style changed
    const auto set = [](TextView *view, const TextStyle &style, const QString &text) {
        const QList<TextRun> before = view->runs();
        view->setTextStyle(style);
        view->setText(text);
        return view->runs() != before;
    };
    const TextStyle headerStyle = LagwardenType::sans(LagwardenColors::inkLabel, compact ? 11 : 12, 600);
    const QString headers[] = { QString(), strings.deskPathAddress(), strings.deskPathLoss(), strings.deskPathMedian(),
        strings.deskPathJitter(), strings.deskPathWorst() };
    for (int i = 0; i < 6; ++i)
        reshaped |= set(_header[i], headerStyle, headers[i]);
    const size_t count = run ? run->hops.size() : 0;
    while (_rows.size() < count) {
        Row row;
        row.box = new QWidget(this);
        row.box->setObjectName(QStringLiteral("path-hop-") + QString::number(_rows.size()));
        const char *keys[] = { "ttl", "address", "loss", "median", "jitter", "worst" };
        for (int i = 0; i < 6; ++i) {
            row.cells[i] = new TextView(LagwardenType::listRow(), row.box);
            row.cells[i]->setObjectName(QString::fromLatin1(keys[i]));
            row.cells[i]->setWraps(false);
            row.cells[i]->setElides(true);
        }
        _rows.push_back(row);
    }
    if (count != _shown) {
        reshaped = true;
        _shown = count;
    }
    const double size = compact ? 12 : 13;
    const TextStyle sansCell = LagwardenType::sans(cellInk, size);
    // Figures in the mono face line up from row to row.
    const TextStyle figureCell = LagwardenType::mono(cellInk, size - 1);
    for (size_t index = 0; index < _rows.size(); ++index) {
        Row &row = _rows[index];
        row.box->setVisible(index < count);
        if (index >= count)
            continue;
        const HopSeries &series = run->hops[index];
        const HopStats &stats = recent[index];
        const bool silent = !series.hop.address;
        const QColor dot = silent ? silentDot : pathHopColor(int(index));
        if (dot != row.dot) {
            row.dot = dot;
            update(row.box->geometry());
        }
        const std::optional<double> loss = lossOf(stats);
        const std::optional<double> times[] = { stats.median, stats.jitter, stats.max };
        const std::pair<TextStyle, QString> cells[] = {
            { figureCell, QString::number(series.hop.ttl) },
            { silent ? sansCell.withColor(LagwardenColors::inkLabel) : figureCell,
                silent ? strings.deskPathUnknownHop() : *series.hop.address },
            { !silent && loss && *loss >= significantLoss ? figureCell.withColor(lossColor) : figureCell,
                silent     ? emDash
                    : loss ? formatMs(loss) + QStringLiteral("%")
                           : ellipsis },
            { figureCell, silent ? emDash : hopMs(times[0], strings) },
            { figureCell, silent ? emDash : hopMs(times[1], strings) },
            { figureCell, silent ? emDash : hopMs(times[2], strings) },
        };
        for (int i = 0; i < 6; ++i)
            if (set(row.cells[i], cells[i].first, cells[i].second)) {
                changed.emplace_back(index, i);
                columnChanged[size_t(i)] = true;
            }
        // The address column gives way to the figures in a narrow table; the whole address is kept here.
        const QString tip = silent ? QString() : *series.hop.address;
        if (row.cells[1]->toolTip() != tip)
            row.cells[1]->setToolTip(tip);
    }
    // The first column's width is fixed; the others' follow the widest of their cells.
    for (int column = 1; column < 6; ++column) {
        if (!reshaped && !columnChanged[size_t(column)])
            continue;
        const double need = _columnNeed(column);
        reshaped |= need != _needs[size_t(column)];
        _needs[size_t(column)] = need;
    }
    if (reshaped || !isVisible() || width() != _placedWidth) {
        _placedWidth = -1;
        relayout();
        return;
    }
    // The columns stand where they were: only the changed cells are measured and placed again.
    for (const auto &[index, column] : changed)
        _place(_rows[index].cells[column], column, _placed, 0, 14);
}

HopTable::Columns HopTable::_columns(int width) const
{
    // The first column is 36 wide; the address takes 3 parts of the rest and each figure 1.2, but a figure
    // column never less than its header and its figures need: the address gives up the difference.
    std::vector<Span> flex = flexSpans(std::max(0, width - 36), { 3, 1.2, 1.2, 1.2, 1.2 }, 8);
    double taken = 0;
    for (size_t column = 1; column < flex.size(); ++column) {
        const double needed = _columnNeed(int(column) + 1);
        taken += std::max(0.0, needed - flex[column].width);
        flex[column].width = std::max(flex[column].width, needed);
    }
    if (taken > 0 && !flex.empty()) {
        flex[0].width = std::max(0.0, flex[0].width - taken);
        for (size_t column = 1; column < flex.size(); ++column)
            flex[column].x = flex[column - 1].x + flex[column - 1].width + 8;
    }
    Columns columns { Span { 0, 36 } };
    for (size_t i = 0; i < flex.size() && i + 1 < columns.size(); ++i)
        columns[i + 1] = Span { flex[i].x + 36, flex[i].width };
    return columns;
}

void HopTable::_place(TextView *cell, int column, const Columns &columns, int top, int dotRoom)
{
    const Span &span = columns[size_t(column)];
    const int left = int(span.x) + (column == 0 ? dotRoom : 0);
    const int cellWidth = std::max(0, int(span.width) - (column == 0 ? dotRoom : 0));
    const int height = heightOf(cell, cellWidth);
    cell->setGeometry(left, top + (rowHeight - height) / 2, cellWidth, height);
}

int HopTable::arrange(int width, bool apply) const
{
    const Columns columns = apply ? _columns(width) : Columns {};
    if (apply) {
        for (int i = 0; i < 6; ++i)
            _place(_header[i], i, columns, 0, 0);
        _placed = columns;
        _placedWidth = width;
    }
    int y = rowHeight;
    for (const Row &row : _rows) {
        if (row.box->isHidden())
            continue;
        if (apply) {
            row.box->setGeometry(0, y, width, rowHeight);
            for (int i = 0; i < 6; ++i)
                _place(row.cells[i], i, columns, 0, 14);
        }
        y += rowHeight;
    }
    return y;
}

double HopTable::_columnNeed(int column) const
{
    double needed = std::ceil(_header[column]->naturalWidth());
    for (const Row &row : _rows)
        if (!row.box->isHidden())
            needed = std::max(needed, std::ceil(row.cells[column]->naturalWidth()));
    return needed;
}

int HopTable::neededWidth() const
{
    // The first column, the five others and the four gaps between them.
    double width = 36 + 4 * 8;
    for (int column = 1; column < 6; ++column)
        width += _columnNeed(column);
    return int(std::ceil(width));
}

void HopTable::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, rowHeight - 1, width(), 1), LagwardenColors::rule);
    for (const Row &row : _rows) {
        if (row.box->isHidden())
            continue;
        const QRect box = row.box->geometry();
        painter.setPen(Qt::NoPen);
        painter.setBrush(row.dot);
        painter.drawEllipse(QRectF(box.left(), box.top() + (rowHeight - 8) / 2.0, 8, 8));
    }
}

PathHistoryPanel::PathHistoryPanel(QWidget *parent)
    : ResponsiveWidget(parent)
    , _panel(new SurfacePanel(this))
    , _list(new ViewStack(this))
{
    setObjectName(QStringLiteral("investigate-history"));
    setPaintsOnlyItsGeometry();
}

void PathHistoryPanel::setRuns(const std::vector<std::shared_ptr<const PathRun>> &runs, const AppLocalizations &strings,
    ReadingOf readingOf, Open open)
{
    if (!readingOf) {
        std::erase_if(_readings, [](const auto &entry) { return entry.first.expired(); });
        readingOf = [this](const std::shared_ptr<const PathRun> &run) {
            for (const auto &[known, reading] : _readings)
                if (known.lock() == run)
                    return reading;
            auto reading = std::make_shared<const PathReading>(
                pathReadingOf(*run, run->endedAt.value_or(run->startedAt), false));
            _readings.emplace_back(run, reading);
            return std::shared_ptr<const PathReading>(reading);
        };
    }
    QList<std::pair<QWidget *, int>> views;
    const int shown = std::min<int>(5, int(runs.size()));
    while (_rows.size() < shown)
        _rows.append(new InlineRowAction({}, _list));
    for (int i = 0; i < shown; ++i) {
        const std::shared_ptr<const PathRun> &held = runs[runs.size() - 1 - size_t(i)];
        const PathRun &run = *held;
        QStringList parts { pathDurationText(
                                strings, run.startedAt.microsecondsTo(run.endedAt.value_or(run.startedAt)) / 1'000'000),
            strings.deskPathHopCount(qint64(run.hops.size())) };
        // A finished run never changes: its verdict is worked out once.
        if (const std::shared_ptr<const PathReading> reading = readingOf ? readingOf(held) : nullptr) {
            const PathVerdictKind kind = reading->verdict.kind;
            if (kind != PathVerdictKind::noRise)
                if (const std::optional<QString> headline = pathVerdictHeadline(strings, run, reading->verdict))
                    parts.append(*headline);
        }
        std::function<void()> onTap;
        if (open)
            onTap = [open, weak = std::weak_ptr<const PathRun>(held)] {
                if (const std::shared_ptr<const PathRun> run = weak.lock())
                    open(run);
            };
        _rows[i]->setProps({ QStringLiteral("investigate-history-") + QString::number(i), run.target,
            AppIcon::outlined(QStringLiteral("history")), std::nullopt, parts.join(QStringLiteral(" · ")),
            std::move(onTap), !open });
        _rows[i]->show();
        views.append({ _rows[i], i == 0 ? 0 : 4 });
    }
    for (int i = shown; i < _rows.size(); ++i)
        _rows[i]->hide();
    _list->setViews(views);
    _panel->setProps({ QStringLiteral("investigate-history-panel"), _list, strings.deskPathHistory(), std::nullopt,
        nullptr, QMargins(16, 16, 16, 16) });
    relayout();
}

int PathHistoryPanel::arrange(int width, bool apply) const
{
    const int height = heightOf(_panel, width);
    if (apply)
        _panel->setGeometry(0, 0, width, height);
    return height;
}

} // namespace lagwarden
