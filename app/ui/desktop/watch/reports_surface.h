#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/watch/incident.h"
#include "models/watch/weekly_report.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/layout/surface_body.h"

namespace lagwarden {

class Clock;
class ConnectionTestController;
class DashedPlaceholder;
class DetailBlock;
class DetailRow;
class HeroLayout;
class MetricColumn;
class MetricRow;
class MonitoringController;
class PreferencesController;
class PrimaryAction;
class SecondaryAction;
class StatusLine;
class TextView;
class TimelineChart;
class ViewStack;

// The figures of the weekly report's week that the report itself does not carry, computed from the
// connection history at every refresh.
struct ReportsSurfaceStats {
    std::optional<double> medianRiseMs; // of the week's tests; none without a test
    // Whole minutes the incidents that started in the window covered, recorded and live (those Watch's week
    // counts): where they overlap, once, and one at least for each stretch.
    int incidentMinutes = 0;
    int samples = 0; // idle, loaded-down and loaded-up samples of the week's tests
    // Local calendar dates of the window without a test, from the first date the history has a test on:
    // the days before the program was first used are not gaps.
    int daysWithoutTests = 0;
    QList<ConnectionTestResult> results; // the week's tests, in history order

    friend bool operator==(const ReportsSurfaceStats &, const ReportsSurfaceStats &) = default;
};

// The tests of `history` inside the report's window (both ends included) and their figures; the
// incidents, recorded and live, that started in the window add their minutes, an open one up to `now`.
ReportsSurfaceStats _computeStats(const QList<ConnectionTestResult> &history, const WeeklyReport &report,
    const QList<Incident> &incidents = {}, Instant now = Instant(), const LiveIncidents &liveIncidents = {});

// The week chart's bands: one per incident that started in the report window, as fractions of the time
// from the oldest to the newest of `results` (its end now for an open incident), unclamped; 0..0 when
// the tests span no time.
QList<TimelineBand> _weekIncidentBands(const QList<ConnectionTestResult> &results, const QList<Incident> &incidents,
    const WeeklyReport &report, Instant now);

// The week needs attention: a report whose median rise (0 without one) reaches the gap threshold.
bool weekNeedsAttention(const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats);

// The weekly report view of the watch section: a hero that says whether the week needs attention and
// offers the exports, five weekly figures, and a detail row with what the report contains, the week it is
// built from and the last export's path. The watch screen makes it once over its own view and asks for
// rows() at every refresh; nothing of the controller is kept between refreshes. Lives as long as
// `viewParent`.
class ReportsRows : public QObject {
    Q_OBJECT
public:
    // `connectionTest` gives the week's report and results, `preferences` the layout, `clock` "now";
    // `monitoring` gives the week its incidents; none: the week shows none.
    ReportsRows(ConnectionTestController *connectionTest, PreferencesController *preferences,
        MonitoringController *monitoring, const Clock &clock, QWidget *viewParent);

    // Refreshes the views from the controller and gives the hero, the metrics and the detail row; `now`
    // is the time of the screen's refresh (the clock's when none is given).
    QList<SurfaceRow> rows(std::optional<Instant> now = std::nullopt);

private:
    void _refreshHero(
        const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats, bool compact);
    void _refreshMetrics(
        const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats, bool compact);
    void _refreshDetail(const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats,
        bool compact, Instant now);

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<PreferencesController> _preferences;
    QPointer<MonitoringController> _monitoring;
    const Clock &_clock;
    HeroLayout *_hero;
    ViewStack *_heroText;
    StatusLine *_status;
    TextView *_headline;
    TextView *_body;
    TextView *_preliminary;
    ViewStack *_heroActions;
    PrimaryAction *_exportWeekly;
    SecondaryAction *_exportCsv;
    TextView *_includes;

    MetricRow *_metrics;
    QList<MetricColumn *> _columns;

    DetailRow *_detail;
    DetailBlock *_contents;
    ViewStack *_contentRows;
    QList<QWidget *> _contentItems;
    TextView *_contentsFooter;
    DetailBlock *_week;
    TimelineChart *_weekChart;
    DashedPlaceholder *_weekPlaceholder;
    ViewStack *_weekFooter;
    QWidget *_testsLine;
    QWidget *_samplesLine;
    QWidget *_gapsLine;
    TextView *_gapsNote;
    DetailBlock *_earlier;
    ViewStack *_earlierBody;
    TextView *_earlierPath;
    TextView *_earlierNote;
};

} // namespace lagwarden
