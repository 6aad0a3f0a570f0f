#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/watch/incident.h"
#include "models/watch/incident_week.h"
#include "models/watch/monitor_alert.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/desktop/desktop_navigation.h"

class QComboBox;

namespace lagwarden {

class AssistantController;
class Clock;
class ConnectionTestController;
class PingMonitorService;
class PreferencesController;
class AppLocalizations;
class DashedPlaceholder;
class DetailBlock;
class DetailRow;
class HeroLayout;
class LandingScroll;
class LiveIncidentCard;
class MetricColumn;
class MonitoringController;
class PrimaryAction;
class ReportsRows;
class SecondaryAction;
class StatusLine;
class SurfaceBody;
class TextView;
class TimelineChart;
class ToggleWithConsequence;
class ToolCard;
class ViewStack;
struct MonitorUsage;
struct SymptomMarker;

// The chart's ranges: 24 hours, 7 days and 30 days.
enum class Range { day, week, month };
qint64 _rangeSeconds(Range range);

// The colour of the during figures: loss only for a packet-loss incident (red from 1 %, yellow above 0,
// green otherwise), latency only for a latency or lag-under-load incident.
std::optional<QColor> _lossDuringColor(const Incident &incident, std::optional<double> during);
std::optional<QColor> _latencyDuringColor(const Incident &incident);

// The chart's shaded stretches: one per incident, as fractions of the time from the first to the last of
// `results` (its end `now` while open), unclamped; 0..0 when the results span no time.
QList<TimelineBand> _chartBands(
    const QList<ConnectionTestResult> &results, const QList<Incident> &incidents, Instant now);
// The four axis captions under the chart: the upper-cased short weekday of the first result's time plus
// 0, 1/3, 2/3 and all of the span, to the nearest millisecond.
QStringList _axisLabels(const QList<ConnectionTestResult> &results, const QString &localeName);
// "Mon 21:07": the short weekday and the clock of a time, in local time.
QString _weekdayClock(Instant at, const QString &localeName);

// The lines under the monitoring switch: what it does, then, while it is on, that its scheduled checks
// cannot run here (no measurement server), the metered pause and this month's checks.
QString _monitoringConsequence(const AppLocalizations &strings, bool monitoring, bool checksAvailable,
    bool pausedForMeteredConnection, const MonitorUsage &usage);

// What the week rests on, for the hero's body.
struct WeekWatch {
    bool watching = false; // the monitoring switch is on
    bool checksAvailable = false; // scheduled checks can run here (a measurement server is set up)
    int checksThisWeek = 0; // scheduled checks that ran to an end this week
    int recordedIncidents = 0; // the week's incidents from the scheduled checks
    int liveIncidents = 0; // the week's live incidents the hero counts
};
// The hero's body: never a scheduled check that did not run. Without the switch, what monitoring would do;
// without a measurement server, that no check runs here and the live log keeps what the pings see; before
// the week's first check, that none has run yet; with the checks' incidents, what the schedule is for;
// with only live incidents, that the checks found nothing and the live log holds what went wrong; else how
// many checks ran and found nothing.
QString _heroBodyText(const AppLocalizations &strings, const WeekWatch &week);

// The lines of a marked moment's measurements: "<at> · ↓ <down> ms · ↑ <up> ms", in stored order.
QStringList _markedMeasurementLines(const SymptomMarker &marker, const AppLocalizations &strings);
// "3/7/2025 09:05": the locale's numeric date and the 24-hour clock of a time, in local time.
QString _markedTime(Instant at, const QString &localeName);

// The watch section's screen: how the last seven days went under monitoring, the monitoring switches,
// the latency of recent results with the incidents shaded, the live incident log, the last incidents with
// their figures and the alert thresholds, the weekly report rows and the marked moment. The section host
// makes it for the watch section with the connection test, monitoring, preferences and assistant controllers
// and the live ping's monitor; it refreshes on every change of any of them and reads the time once per refresh. Its own
// state is the chart's range and which incident's explanation is shown.
class LookoutSurface : public QWidget {
    Q_OBJECT
public:
    // The choice of the live ping's target: the application keeps it with its state and retargets the monitor.
    using ChoosePingTarget = std::function<void(const QString &address)>;

    // `assistant` explains the latest incident; none: nothing is explained. The target field shows
    // `pingMonitor`'s target and hands a pick to `choosePingTarget`; the times are `clock`'s.
    LookoutSurface(ConnectionTestController *connectionTest, MonitoringController *monitoring,
        PreferencesController *preferences, AssistantController *assistant, PingMonitorService *pingMonitor,
        const Clock &clock, ChoosePingTarget choosePingTarget, QWidget *parent = nullptr);

    // The section host passes the shell's target; a new target object for the watchReports panel brings
    // the reports heading into view.
    void setTarget(DesktopTargetRef target);
    SurfaceBody *body() const { return _body; }
    Range range() const { return _range; }

private:
    struct IncidentViews {
        DetailBlock *block = nullptr;
        ViewStack *body = nullptr;
        QWidget *header = nullptr;
        QWidget *loss = nullptr;
        QWidget *latency = nullptr;
        TextView *cause = nullptr;
        TextView *truncated = nullptr;
        TextView *samples = nullptr;
    };

    void _refresh();
    void _refreshHero(const AppLocalizations &strings, const QList<Incident> &week, int liveInWeek,
        const WeekStats &stats, Instant now, bool compact);
    void _refreshSwitches(const AppLocalizations &strings, bool compact);
    void _refreshChart(const AppLocalizations &strings, Instant now);
    void _refreshDetail(const AppLocalizations &strings, const QList<Incident> &week, int liveInWeek, bool compact);
    void _refreshIncident(const AppLocalizations &strings, IncidentViews &views, const Incident &incident);
    void _refreshMarkedMoments(const AppLocalizations &strings);
    void _selectRange(Range range);
    void _explain(const Incident &incident);
    void _landOnTarget();

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<MonitoringController> _monitoringController;
    QPointer<PreferencesController> _preferences;
    QPointer<AssistantController> _assistant;
    QPointer<PingMonitorService> _pingMonitor;
    const Clock &_clock;
    ChoosePingTarget _choosePingTarget;
    SurfaceBody *_body;
    Range _range = Range::week;
    // The incident whose explanation shows under the explain action; none until asked.
    DesktopTargetRef _target;
    DesktopTargetRef _landedOn;
    LandingScroll *_landing;

    HeroLayout *_hero;
    ViewStack *_heroText;
    StatusLine *_status;
    TextView *_headline;
    TextView *_heroBody;
    QWidget *_actions;
    PrimaryAction *_explainAction;
    SecondaryAction *_exportAction;
    TextView *_explanation;
    ViewStack *_sideMetrics;
    MetricColumn *_reachable;
    MetricColumn *_worstMinute;

    ViewStack *_switches;
    ToggleWithConsequence *_monitoring;
    QWidget *_pingTarget;
    TextView *_pingTargetLabel;
    QComboBox *_pingTargetField;
    ToggleWithConsequence *_alerts;

    DetailBlock *_chartBlock;
    TimelineChart *_chart;
    DashedPlaceholder *_chartPlaceholder;
    QWidget *_rangePills;

    LiveIncidentCard *_liveIncidents;

    DetailRow *_detail;
    IncidentViews _incidents[2];
    DetailBlock *_noIncidents;
    TextView *_noIncidentsBody;
    DetailBlock *_thresholds;
    ViewStack *_thresholdRows;
    TextView *_thresholdsFooter;

    TextView *_heading;
    ReportsRows *_reports;

    ToolCard *_marked;
    ViewStack *_markedBody;
    TextView *_markedAt;
    TextView *_markedSaved;
    TextView *_markedMeasurementsTitle;
    TextView *_markedMeasurements;
    TextView *_markedBrowser;
    QWidget *_markedButtons;
    TextView *_markedOpenFailed;
};

} // namespace lagwarden
