#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QPointer>

#include "core/instant.h"
#include "models/path/path_run.h"
#include "ui/design_system/redesign/tool_card.h"
#include "models/path/path_finding.h"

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

// An elapsed time as the path views write it: "59s", "1m 05s", "1h 02m".
QString pathDurationText(qint64 seconds);
// The route trace of the run failed: its one hop is the pseudo-hop of TTL 0 for the target.
bool pathTraceFailed(const PathRun &run);
// Some hop of the run has sent a probe.
bool pathHasProbes(const PathRun &run);
// The card's state: running while the monitor is active, then empty, error, low sample, result.
ToolCardState pathTraceCardState(const PathRun *run, bool monitorActive);
// The height of the chart box for a run of `hops` hops: 28 per hop and 60, at least 220.
int pathChartHeight(int hops);

struct PathTraceCardProps {
    std::shared_ptr<const PathRun> run; // the current run, or none
    bool monitorActive = false;
    bool tracingRoute = false; // the current run's route is being traced
    bool compact = false;
    Instant now; // the time of the refresh: the chart's right edge and the running time
    std::optional<Instant> reportedAt; // the last upload of the remote window
    std::function<void()> onTrace; // absent: the action is disabled
    std::function<void()> onGoToFix;
};

// The path trace card of the investigate section: the running line, the verdict on where latency rises,
// the hop table beside the hop chart, and the end-to-end latency per transport. While the monitor runs the
// live table and chart stay shown under the running line. A view of the run it is given; keeps nothing.
class PathTraceCard : public ToolCard {
    Q_OBJECT
public:
    explicit PathTraceCard(QWidget *parent = nullptr);
    void setCardProps(const PathTraceCardProps &props);

    // pathFindingOf the run last given, at its time: it reads every sample of the run, so the section's
    // status row takes it from here rather than working it out again.
    const std::optional<PathFinding> &finding() const { return _finding; }
    PathMonitorChart *chart() const { return _chart; }
    HopTable *hopTable() const { return _table; }

private:
    void _fillResult(
        const AppLocalizations &strings, const PathTraceCardProps &props, const std::vector<HopStats> &recent);
    // The `recentStats()` of `run`: worked out again only for another run or revision of it, as they sort
    // every hop's hour of samples.
    const std::vector<HopStats> &_recentStatsOf(const std::shared_ptr<const PathRun> &run);

    std::weak_ptr<const PathRun> _statsRun;
    quint64 _statsRevision = 0;
    std::vector<HopStats> _stats;
    std::optional<PathFinding> _finding;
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
// Rows are reused from refresh to refresh; row i carries the key "path-hop-<i>".
class HopTable : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    explicit HopTable(QWidget *parent = nullptr);
    // `recent` is the `recentStats()` of `run`, worked out by the caller.
    void setRun(const PathRun *run, const std::vector<HopStats> &recent, bool compact, const AppLocalizations &strings);
    int rowCount() const { return int(_rows.size()); }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Row {
        QWidget *box;
        TextView *cells[6];
        QColor dot;
    };
    TextView *_header[6];
    std::vector<Row> _rows;
};

// "Earlier runs": the finished runs newest first, at most five, each with its length, its hops and where
// latency first rose. The rows open nothing and are drawn as a list, not as buttons.
class PathHistoryPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit PathHistoryPanel(QWidget *parent = nullptr);
    // `runs` oldest first, as the path monitor keeps them.
    void setRuns(const std::vector<std::shared_ptr<const PathRun>> &runs, const AppLocalizations &strings);

protected:
    int arrange(int width, bool apply) const override;

private:
    // Where latency first rose in each run shown: a finished run never changes, and the rise walks all of
    // its samples, so it is worked out once per run rather than at every refresh while a monitor runs.
    std::optional<int> _riseOf(const std::shared_ptr<const PathRun> &run);

    SurfacePanel *_panel;
    ViewStack *_list;
    QList<InlineRowAction *> _rows;
    std::vector<std::pair<std::weak_ptr<const PathRun>, std::optional<int>>> _rises;
};

} // namespace lagwarden
