#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QPointer>

#include "core/instant.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_run.h"
#include "ui/design_system/layout/layout_rules.h"
#include "ui/design_system/panels/tool_card.h"

namespace lagwarden {

class AppLocalizations;
class HopTable;
class InlineRowAction;
class MetricColumn;
class MetricRow;
class PathMonitorChart;
class SurfaceHeroColumns;
class SurfacePanel;
class TextView;
class ViewLine;
class ViewStack;
class WhatToDoCallout;

// An elapsed time as the path views write it, in the catalog's units: "59s", "1m 05s", "1h 02m" in English.
QString pathDurationText(const AppLocalizations &strings, qint64 seconds);
// The one sentence the path views say of `run` by its verdict: where latency rises and when, that the
// target never answered, or that the route could not be traced; none while nothing was probed.
std::optional<QString> pathVerdictHeadline(
    const AppLocalizations &strings, const PathRun &run, const PathVerdict &verdict);
// The route trace of the run failed: its one hop is the pseudo-hop of TTL 0 for the target.
bool pathTraceFailed(const PathRun &run);
// Some hop of the run has sent a probe.
bool pathHasProbes(const PathRun &run);
// The card's state: running while the monitor is active, then empty, error, low sample, result.
ToolCardState pathTraceCardState(const PathRun *run, bool monitorActive);
// The height of the chart box for a run of `hops` hops: 28 per hop and 60, at least 220.
int pathChartHeight(int hops);

struct PathTraceCardProps {
    std::shared_ptr<const PathRun> run; // the run shown, or none
    bool monitorActive = false; // the run shown is the active one, and the monitor is active
    bool tracingRoute = false; // the run's route is being traced
    bool compact = false;
    Instant now; // the time of the refresh: the chart's right edge and the running time
    std::optional<Instant> reportedAt; // the last upload of the remote window
    std::function<void()> onTrace; // absent: the action is disabled
    std::function<void()> onGoToFix;
    // What is said of the run (PathToolsController::pathReading); none: the card works it out at `now`.
    std::shared_ptr<const PathReading> reading {};
    int sweptTtls = 0; // of a first trace: the TTLs done so far, of at most sweepMaxTtl
    int sweepMaxTtl = 0;
};

// The path trace card of the investigate section: the running line, the verdict on where latency rises,
// the hop table beside the hop chart, and the end-to-end latency per transport. While the monitor runs the
// live table and chart stay shown under the running line. A view of the run it is given; keeps nothing.
class PathTraceCard : public ToolCard {
    Q_OBJECT
public:
    explicit PathTraceCard(QWidget *parent = nullptr);
    void setCardProps(const PathTraceCardProps &props);

    // The verdict's finding on the run last given.
    std::optional<PathFinding> finding() const { return _reading ? _reading->verdict.finding : std::nullopt; }
    const std::shared_ptr<const PathReading> &reading() const { return _reading; }
    PathMonitorChart *chart() const { return _chart; }
    HopTable *hopTable() const { return _table; }

private:
    void _fillResult(const AppLocalizations &strings, const PathTraceCardProps &props);
    void _fillVerdict(const AppLocalizations &strings, const PathRun &run, const PathVerdict &verdict);

    std::shared_ptr<const PathReading> _reading;
    ViewStack *_result;
    TextView *_meta;
    WhatToDoCallout *_verdict;
    HopTable *_table;
    SurfacePanel *_tablePanel;
    PathMonitorChart *_chart;
    ViewLine *_legend;
    QList<TextView *> _legendLabels;
    SurfacePanel *_chartPanel;
    SurfaceHeroColumns *_timeline;
    MetricRow *_metrics;
    QList<MetricColumn *> _transportColumns;
    SurfacePanel *_transports;
};

// The table of a run's hops: a coloured dot and the TTL, the address, loss, median, jitter and worst time.
// Rows are reused from refresh to refresh; row i carries the key "path-hop-<i>". A refresh that changes no
// header, no row's presence and no column's width places only the cells whose text changed, in the columns
// they had, and asks nothing of the views around it.
class HopTable : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    explicit HopTable(QWidget *parent = nullptr);
    // `recent` is the `recentStats()` of `run`, worked out by the caller.
    void setRun(const PathRun *run, const std::vector<HopStats> &recent, bool compact, const AppLocalizations &strings);
    int rowCount() const { return int(_rows.size()); }
    // The width at which every header and figure of the shown rows stands whole.
    int neededWidth() const;

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    using Columns = std::array<Span, 6>;
    // The widest header or shown cell of column `column` (0 to 5).
    double _columnNeed(int column) const;
    // Where the columns stand at `width`.
    Columns _columns(int width) const;
    // Places cell `column` of a row (or the header) in the columns, within a row whose top is `top`; the
    // first cell leaves `dotRoom` for the dot.
    static void _place(TextView *cell, int column, const Columns &columns, int top, int dotRoom);

    struct Row {
        QWidget *box;
        TextView *cells[6];
        QColor dot;
    };
    TextView *_header[6];
    std::vector<Row> _rows;
    size_t _shown = 0; // the rows shown
    std::array<double, 6> _needs {}; // _columnNeed() of each column at the last refresh
    // The columns of the last placing of every cell, and the width they were placed at (-1: none since the
    // layout last changed).
    mutable Columns _placed {};
    mutable int _placedWidth = -1;
};

// "Earlier runs": the finished runs newest first, at most five, each with its length, its hops and what
// its verdict said. Pressing one opens it (to be shown read-only).
class PathHistoryPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    using ReadingOf = std::function<std::shared_ptr<const PathReading>(const std::shared_ptr<const PathRun> &)>;
    using Open = std::function<void(const std::shared_ptr<const PathRun> &)>;

    explicit PathHistoryPanel(QWidget *parent = nullptr);
    // `runs` oldest first, as the path monitor keeps them; `readingOf` says what each verdict is (none: the
    // panel works them out, once a run); `open` is called with the run pressed (none: the rows open nothing).
    void setRuns(const std::vector<std::shared_ptr<const PathRun>> &runs, const AppLocalizations &strings,
        ReadingOf readingOf = {}, Open open = {});

protected:
    int arrange(int width, bool apply) const override;

private:
    SurfacePanel *_panel;
    ViewStack *_list;
    QList<InlineRowAction *> _rows;
    std::vector<std::pair<std::weak_ptr<const PathRun>, std::shared_ptr<const PathReading>>> _readings;
};

} // namespace lagwarden
