#include "ui/desktop/watch/reports_surface.h"

#include <algorithm>
#include <set>

#include <QDate>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "models/home/connection_verdict.h"
#include "models/home/significant_rise.h"
#include "state/home/connection_test_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/speed_test_surface.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/desktop/watch/evidence_report_export.h"

namespace lagwarden {

namespace {

const QColor uploadColor { 0xA78BFA };
constexpr int riseColumn = 2;
constexpr int weekChartHeight = 72;

// One line of what the report contains: a green check and the text.
class ContentRow : public ResponsiveWidget {
public:
    ContentRow(const QString &key, QWidget *parent)
        : ResponsiveWidget(parent)
        , _icon(new IconView(AppIcon::filled(QStringLiteral("check_circle")), 16, LagwardenColors::good, this))
        , _text(textView(QStringLiteral("text"), LagwardenType::listRow(), this))
    {
        setObjectName(key);
    }
    void setText(const QString &text)
    {
        _text->setText(text);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int textX = 16 + 10;
        const int height = std::max(16, heightOf(_text, std::max(0, width - textX)));
        if (apply) {
            _icon->setGeometry(0, (height - 16) / 2, 16, 16);
            _text->setGeometry(textX, 0, std::max(0, width - textX), height);
        }
        return height;
    }

private:
    IconView *_icon;
    TextView *_text;
};

// A label filling the line, upper-cased, and its value at the right.
class StatLine : public ResponsiveWidget {
public:
    StatLine(const QString &key, QWidget *parent)
        : ResponsiveWidget(parent)
        , _label(textView(QStringLiteral("label"), LagwardenType::monoLabel(), this))
        , _value(textView(QStringLiteral("value"), LagwardenType::monoValue(), this))
    {
        setObjectName(key);
        _label->setWraps(false);
        _label->setElides(true);
        _value->setWraps(false);
        _value->setAlignment(Qt::AlignRight);
    }
    void set(const QString &label, int value)
    {
        _label->setText(label.toUpper());
        _value->setText(QString::number(value));
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int valueWidth = int(_value->naturalWidth()) + 1;
        const int labelWidth = std::max(0, width - valueWidth - 8);
        const int height = std::max(heightOf(_label, labelWidth), heightOf(_value, valueWidth));
        if (apply) {
            _label->setGeometry(0, 0, labelWidth, height);
            _value->setGeometry(width - valueWidth, 0, valueWidth, height);
        }
        return height;
    }

private:
    TextView *_label;
    TextView *_value;
};

std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

std::vector<double> asVector(const QList<double> &values)
{
    return { values.begin(), values.end() };
}

} // namespace

ReportsSurfaceStats _computeStats(const QList<ConnectionTestResult> &history, const WeeklyReport &report,
    const QList<Incident> &incidents, Instant now, const LiveIncidents &liveIncidents)
{
    ReportsSurfaceStats stats;
    std::vector<double> rises;
    std::set<QDate> testedDates;
    std::optional<QDate> firstTested; // of the whole history: the days before it are no gaps
    for (const ConnectionTestResult &result : history) {
        const QDate date = result.timestamp.toDateTimeLocal().date();
        if (!firstTested || date < *firstTested)
            firstTested = date;
        if (result.timestamp < report.start || result.timestamp > report.end)
            continue;
        stats.results.append(result);
        rises.push_back(result.latencyIncreaseMs());
        stats.samples += storedLatencySampleCount(result);
        testedDates.insert(result.timestamp.toDateTimeLocal().date());
    }
    stats.medianRiseMs = median(std::move(rises));
    // The incidents the report counts, covered minutes as Watch's hero counts them.
    QList<Incident> recorded;
    std::copy_if(incidents.begin(), incidents.end(), std::back_inserter(recorded), [&](const Incident &incident) {
        return incident.startedAt >= report.start && incident.startedAt <= report.end;
    });
    stats.incidentMinutes = minutesWrongOf(recorded, report.liveIncidentsCounted(liveIncidents), report.start, now);
    const QDate last = report.end.toDateTimeLocal().date();
    QDate first = report.start.toDateTimeLocal().date();
    if (firstTested && *firstTested > first)
        first = *firstTested;
    for (QDate date = first; date.isValid() && date <= last; date = date.addDays(1)) {
        if (!testedDates.contains(date))
            ++stats.daysWithoutTests;
    }
    return stats;
}

QList<TimelineBand> _weekIncidentBands(const QList<ConnectionTestResult> &results, const QList<Incident> &incidents,
    const WeeklyReport &report, Instant now)
{
    if (results.isEmpty())
        return {};
    const auto [oldest, newest] = std::minmax_element(results.begin(), results.end(),
        [](const ConnectionTestResult &a, const ConnectionTestResult &b) { return a.timestamp < b.timestamp; });
    const Instant first = oldest->timestamp;
    const qint64 spanMs = first.microsecondsTo(newest->timestamp) / 1000;
    // Whole milliseconds from the oldest test, as a fraction of the span.
    const auto fraction
        = [&](Instant at) { return spanMs == 0 ? 0.0 : double(first.microsecondsTo(at) / 1000) / double(spanMs); };
    QList<TimelineBand> bands;
    for (const Incident &incident : incidents) {
        if (incident.startedAt < report.start || incident.startedAt > report.end)
            continue;
        bands.append(
            { fraction(incident.startedAt), fraction(incident.endedAt.value_or(now)), LagwardenColors::danger });
    }
    return bands;
}

bool weekNeedsAttention(const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats)
{
    if (!report)
        return false;
    const double rise = stats ? stats->medianRiseMs.value_or(0.0) : 0.0;
    return isSignificantRise(rise);
}

ReportsRows::ReportsRows(ConnectionTestController *connectionTest, PreferencesController *preferences,
    MonitoringController *monitoring, const Clock &clock, QWidget *viewParent)
    : QObject(viewParent)
    , _connectionTest(connectionTest)
    , _preferences(preferences)
    , _monitoring(monitoring)
    , _clock(clock)
{
    QWidget *parent = viewParent;
    const QList<QWidget *> before = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);

    _hero = new HeroLayout(parent);
    _hero->setObjectName(QStringLiteral("reports-hero"));
    _heroText = new ViewStack(parent);
    _status = new StatusLine({}, parent);
    _headline = textView(QStringLiteral("reports-headline"), LagwardenType::verdict(), parent);
    _body = textView(QStringLiteral("reports-body"), LagwardenType::body(), parent);
    _preliminary = textView(QStringLiteral("reports-preliminary"), LagwardenType::interpretation(), parent);
    _heroActions = new ViewStack(parent);
    _exportWeekly = new PrimaryAction({}, parent);
    _exportCsv = new SecondaryAction({}, parent);
    _includes = textView(QStringLiteral("reports-includes"), LagwardenType::interpretation(), parent);

    _metrics = new MetricRow({}, parent);
    for (int i = 0; i < 5; ++i)
        _columns.append(new MetricColumn({}, parent));

    _detail = new DetailRow({}, parent);
    _contents = new DetailBlock({}, parent);
    _contentRows = new ViewStack(parent);
    _contentsFooter = textView(QStringLiteral("reports-contents-footer"), LagwardenType::interpretation(), parent);
    for (int i = 0; i < 6; ++i)
        _contentItems.append(new ContentRow(QStringLiteral("reports-content-%1").arg(i), parent));
    _week = new DetailBlock({}, parent);
    _weekChart = new TimelineChart({}, parent);
    _weekPlaceholder
        = new DashedPlaceholder({ QStringLiteral("reports-week-placeholder"), double(weekChartHeight) }, parent);
    _weekFooter = new ViewStack(parent);
    _testsLine = new StatLine(QStringLiteral("reports-week-tests"), parent);
    _samplesLine = new StatLine(QStringLiteral("reports-week-samples"), parent);
    _gapsLine = new StatLine(QStringLiteral("reports-week-gaps"), parent);
    _gapsNote = textView(QStringLiteral("reports-week-gaps-note"), LagwardenType::interpretation(), parent);
    _earlier = new DetailBlock({}, parent);
    _earlierBody = new ViewStack(parent);
    _earlierPath = textView(QStringLiteral("reports-earlier-path"), LagwardenType::monoValue(), parent);
    _earlierPath->setMaxLines(2);
    _earlierPath->setElides(true);
    _earlierNote = textView(QStringLiteral("reports-earlier-note"), LagwardenType::interpretation(), parent);

    // Nothing shows until a row takes it.
    for (QWidget *view : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!before.contains(view))
            view->hide();
    }
}

QList<SurfaceRow> ReportsRows::rows(std::optional<Instant> at)
{
    if (!_connectionTest)
        return {};
    const Instant now = at.value_or(_clock.now());
    const bool compact = _preferences && _preferences->compactLayout();
    const std::optional<WeeklyReport> report = _connectionTest->weeklyReport();
    const QList<Incident> incidents = _monitoring ? _monitoring->incidents() : QList<Incident> {};
    const LiveIncidents live = _monitoring ? _monitoring->liveIncidents().incidents() : LiveIncidents {};
    const std::optional<ReportsSurfaceStats> stats = report
        ? std::optional<ReportsSurfaceStats>(_computeStats(_connectionTest->history(), *report, incidents, now, live))
        : std::nullopt;
    _refreshHero(report, stats, compact);
    _refreshMetrics(report, stats, compact);
    _refreshDetail(report, stats, compact, now);
    return { { _hero, std::nullopt }, { _metrics, std::nullopt }, { _detail, 210.0 } };
}

void ReportsRows::_refreshHero(
    const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats, bool compact)
{
    const AppLocalizations strings = appStrings(_hero);
    const bool attention = weekNeedsAttention(report, stats);
    StatusLineProps status { QStringLiteral("reports-status"), SurfaceStatus::notMeasured,
        strings.overviewStatusNotChecked(), {} };
    if (report) {
        status.status = attention ? SurfaceStatus::needsAttention : SurfaceStatus::allClear;
        status.label = attention ? strings.overviewStatusNeedsAttention() : strings.overviewStatusAllClear();
        status.facts
            = { strings.reportsHeroMeta(report->tests), strings.reportsHeroMetaIncidents(report->incidentCount) };
    }
    _status->setProps(status);
    QString headline = report ? strings.reportsHeadlineReady() : strings.reportsHeadlineNotEnough();
    if (report && report->tests <= 2)
        headline += QLatin1Char('*');
    _headline->setText(headline);
    _body->setText(report ? strings.reportsBodyReady() : strings.reportsBodyNotEnough());
    QList<std::pair<QWidget *, int>> text { { _status, 0 }, { _headline, 14 }, { _body, 10 } };
    if (report && report->tests < 3) {
        _preliminary->setText(strings.adaptiveTooFew());
        text.append({ _preliminary, 10 });
    }
    _heroText->setViews(text);

    QPointer<ConnectionTestController> connectionTest = _connectionTest;
    const bool exporting = _connectionTest->isExportingWeeklyReport();
    _exportWeekly->setProps({ QStringLiteral("reports-export-weekly"),
        exporting ? strings.deskExporting() : strings.deskExportWeeklyReport(),
        AppIcon::outlined(QStringLiteral("description")),
        report && !exporting ? std::function<void()>([connectionTest, view = QPointer<QWidget>(_hero)] {
            if (connectionTest && view)
                exportWeeklyReportAndSay(connectionTest, view, QStringLiteral("weekly report export"));
        })
                             : std::function<void()>(),
        44, std::nullopt, true });
    _exportCsv->setProps({ QStringLiteral("reports-export-csv"), strings.reportsActionExportCsv(),
        AppIcon::outlined(QStringLiteral("table_chart")),
        _connectionTest->canExportEvidenceReport()
            ? std::function<void()>([connectionTest, view = QPointer<QWidget>(_hero)] {
                  if (connectionTest && view)
                      exportEvidenceReportAndSay(connectionTest, view, QStringLiteral("evidence report export"));
              })
            : std::function<void()>(),
        44, false, false, true });
    _includes->setText(strings.reportsIncludesNote());
    _heroActions->setViews({ { _exportWeekly, 0 }, { _exportCsv, 10 }, { _includes, 12 } });
    _hero->setViews(_heroText, _heroActions, compact);
}

void ReportsRows::_refreshMetrics(
    const std::optional<WeeklyReport> &report, const std::optional<ReportsSurfaceStats> &stats, bool compact)
{
    const AppLocalizations strings = appStrings(_metrics);
    const bool data = report && stats;
    const bool attention = weekNeedsAttention(report, stats);
    const QString notMeasured = strings.overviewInterpNotMeasured();
    const auto column = [&](const QString &key, const QString &label, const QString &interpretation) {
        MetricColumnProps props;
        props.key = key;
        props.label = label;
        props.interpretation = interpretation;
        props.emptyInterpretation = notMeasured;
        return props;
    };
    MetricColumnProps download = column(
        QStringLiteral("reports-metric-download"), strings.reportsMetricDownload(), strings.reportsInterpGeneric());
    download.samples = asVector(_connectionTest->trendFor(TrendMetric::download).values);
    download.sparkColor = LagwardenColors::accent;
    MetricColumnProps upload = column(
        QStringLiteral("reports-metric-upload"), strings.reportsMetricUpload(), strings.reportsInterpGeneric());
    upload.samples = asVector(_connectionTest->trendFor(TrendMetric::upload).values);
    upload.sparkColor = uploadColor;
    MetricColumnProps rise = column(QStringLiteral("reports-metric-rise"), strings.reportsMetricRise(),
        attention ? strings.reportsInterpRiseBad() : strings.reportsInterpRiseFine());
    MetricColumnProps degraded = column(
        QStringLiteral("reports-metric-degraded"), strings.reportsMetricDegraded(), strings.reportsInterpDegraded());
    MetricColumnProps grade
        = column(QStringLiteral("reports-metric-grade"), strings.reportsMetricGrade(), strings.reportsInterpGrade());
    if (data) {
        download.value = formatMbps(report->downloadMbps);
        download.unit = strings.unitMbps();
        upload.value = formatMbps(report->uploadMbps);
        upload.unit = strings.unitMbps();
        rise.value = formatSignedWhole(stats->medianRiseMs);
        rise.unit = strings.unitMilliseconds();
        if (attention)
            rise.color = LagwardenColors::attention;
        degraded.value = QString::number(stats->incidentMinutes);
        degraded.unit = strings.reportsUnitMinutes();
        grade.value = report->mostCommonGradeLabel();
    }
    const MetricColumnProps props[] = { download, upload, rise, degraded, grade };
    QList<QWidget *> columns;
    for (int i = 0; i < 5; ++i) {
        _columns[i]->setProps(props[i]);
        columns.append(_columns[i]);
    }
    _metrics->setProps({ QStringLiteral("reports-metrics"), columns, compact,
        attention ? std::optional<int>(riseColumn) : std::nullopt });
}

void ReportsRows::_refreshDetail(const std::optional<WeeklyReport> &report,
    const std::optional<ReportsSurfaceStats> &stats, bool compact, Instant now)
{
    const AppLocalizations strings = appStrings(_detail);
    const QString contents[]
        = { strings.reportsContentTests(), strings.reportsContentSpeeds(), strings.reportsContentGrade(),
              strings.reportsContentLoss(), strings.reportsContentIncidents(), strings.reportsContentNetworkChanges() };
    QList<std::pair<QWidget *, int>> rows;
    for (int i = 0; i < 6; ++i) {
        static_cast<ContentRow *>(_contentItems[i])->setText(contents[i]);
        rows.append({ _contentItems[i], 10 });
    }
    _contentRows->setViews(rows);
    _contentsFooter->setText(strings.reportsContentsFooter());
    _contents->setProps({ QStringLiteral("reports-contents"), strings.reportsContentsTitle(), _contentRows,
        std::nullopt, std::nullopt, _contentsFooter });

    if (!report || !stats || stats->results.isEmpty()) {
        _week->setProps({ QStringLiteral("reports-week"), strings.reportsWeekTitle(), _weekPlaceholder, std::nullopt,
            std::nullopt, nullptr });
    } else {
        QList<ConnectionTestResult> byTime = stats->results;
        std::stable_sort(byTime.begin(), byTime.end(),
            [](const ConnectionTestResult &a, const ConnectionTestResult &b) { return a.timestamp < b.timestamp; });
        TimelineChartProps chart;
        chart.key = QStringLiteral("reports-week-chart");
        for (const ConnectionTestResult &result : byTime)
            chart.values.append(result.idleLatencyMs);
        chart.color = LagwardenColors::good;
        chart.height = weekChartHeight;
        chart.gridLines = 3;
        chart.unit = strings.unitMilliseconds();
        chart.bands
            = _weekIncidentBands(byTime, _monitoring ? _monitoring->incidents() : QList<Incident> {}, *report, now);
        _weekChart->setProps(chart);
        static_cast<StatLine *>(_testsLine)->set(strings.reportsWeekTests(), report->tests);
        static_cast<StatLine *>(_samplesLine)->set(strings.reportsWeekSamples(), stats->samples);
        static_cast<StatLine *>(_gapsLine)->set(strings.reportsWeekGaps(), stats->daysWithoutTests);
        _gapsNote->setText(strings.reportsWeekGapsNote());
        _weekFooter->setViews({ { _testsLine, 0 }, { _samplesLine, 6 }, { _gapsLine, 6 }, { _gapsNote, 10 } });
        _week->setProps({ QStringLiteral("reports-week"), strings.reportsWeekTitle(), _weekChart, std::nullopt,
            std::nullopt, _weekFooter });
    }

    if (const std::optional<QString> &path = _connectionTest->lastWeeklyReportPath()) {
        _earlierPath->setText(*path);
        _earlierNote->setText(strings.reportsEarlierNote());
        _earlierBody->setViews({ { _earlierPath, 0 }, { _earlierNote, 8 } });
    } else {
        _earlierNote->setText(strings.reportsEarlierEmpty());
        _earlierBody->setViews({ { _earlierNote, 0 } });
    }
    _earlier->setProps({ QStringLiteral("reports-earlier"), strings.reportsEarlierTitle(), _earlierBody, std::nullopt,
        std::nullopt, nullptr });
    _detail->setProps({ QStringLiteral("reports-detail"), { _contents, _week, _earlier }, {}, compact });
}

} // namespace lagwarden
