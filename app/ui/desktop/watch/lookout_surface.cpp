#include "ui/desktop/watch/lookout_surface.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/date_patterns.h"
#include "models/this_pc/storage_insight.h"
#include "models/watch/incident_week.h"
#include "models/watch/monitor_state.h"
#include "models/watch/symptom_marker.h"
#include "services/home/root_cause_analyzer.h"
#include "services/probes/ping_monitor_service.h"
#include "state/assistant/assistant_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/layout/surface_rule.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/desktop/watch/evidence_report_export.h"
#include "ui/desktop/watch/live_incident_card.h"
#include "ui/desktop/watch/reports_surface.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/landing_scroll.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

constexpr int chartHeight = 130;
constexpr int tripletLabelWidth = 78;
constexpr int tripletGap = 16;
const QColor pillSelectedFill { 0x17171D };
const QColor pillSelectedText { 0xF4F2ED };
const QColor pillText { 0x6C6C79 };
const QColor beforeAfterText { 0x5A5A66 };

// The ping targets the field offers, in its order.
struct PingTargetChoice {
    const char *address;
    const char *label;
};
constexpr PingTargetChoice pingTargets[] = {
    { "8.8.8.8", "Google · 8.8.8.8" },
    { "1.1.1.1", "Cloudflare · 1.1.1.1" },
};

bool hasKind(const Incident &incident, MonitorAlertKind kind)
{
    return incident.kinds.contains(kind);
}

QString upper(const QString &text)
{
    return text.toUpper();
}

QString msText(std::optional<double> value, const AppLocalizations &strings)
{
    return value ? formatMs(value) + QLatin1Char(' ') + strings.unitMilliseconds() : QStringLiteral("—");
}

// Views left to right in lines: `spacing` between items, `runSpacing` between lines.
class WrapLine : public ResponsiveWidget {
public:
    WrapLine(int spacing, int runSpacing, QWidget *parent)
        : ResponsiveWidget(parent)
        , _spacing(spacing)
        , _runSpacing(runSpacing)
    {
    }
    void setViews(const QList<QWidget *> &views)
    {
        QList<QPointer<QWidget>> held;
        for (QWidget *view : _views)
            held.append(view);
        adoptChildren(this, held, views);
        _views = views;
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override { return flowViews(_views, width, _spacing, _runSpacing, apply); }

private:
    int _spacing;
    int _runSpacing;
    QList<QWidget *> _views;
};

// One line of an incident's figures: the label in a fixed cell, then before, during and after in equal
// cells. The header line has an empty label cell.
class TripletRow : public ResponsiveWidget {
public:
    TripletRow(const QString &key, const TextStyle &style, QWidget *parent)
        : ResponsiveWidget(parent)
        , _style(style)
    {
        setObjectName(key);
        _label = textView(QStringLiteral("label"), LagwardenType::monoLabel(), this);
        _label->setWraps(false);
        _label->setElides(true);
        const QString keys[] = { QStringLiteral("before"), QStringLiteral("during"), QStringLiteral("after") };
        for (int i = 0; i < 3; ++i) {
            _values[i] = textView(keys[i], style, this);
            _values[i]->setWraps(false);
            _values[i]->setElides(true);
        }
    }
    // `colors`: the colour of each figure, none for the plain style; `strong` makes the during figure
    // semibold.
    void set(const QString &label, const QString (&values)[3], const std::optional<QColor> (&colors)[3], bool strong)
    {
        _label->setText(label);
        for (int i = 0; i < 3; ++i) {
            _values[i]->setText(values[i]);
            TextStyle style = colors[i] ? _style.withColor(*colors[i]) : _style;
            if (i == 1 && strong)
                style = style.withWeight(600);
            _values[i]->setTextStyle(style);
        }
        relayout();
    }
    TextView *value(int index) const { return _values[index]; }

protected:
    int arrange(int width, bool apply) const override
    {
        const int cell = std::max(0, (width - tripletLabelWidth - 3 * tripletGap) / 3);
        int height = heightOf(_label, tripletLabelWidth);
        for (const TextView *value : _values)
            height = std::max(height, heightOf(value, cell));
        if (apply) {
            _label->setGeometry(0, 0, tripletLabelWidth, height);
            for (int i = 0; i < 3; ++i)
                _values[i]->setGeometry(tripletLabelWidth + tripletGap + i * (cell + tripletGap), 0, cell, height);
        }
        return height;
    }

private:
    TextStyle _style;
    TextView *_label;
    TextView *_values[3];
};

// One alert kind of the thresholds column: its icon, then its title above its description.
class ThresholdRow : public ResponsiveWidget {
public:
    ThresholdRow(const QString &key, const QString &icon, QWidget *parent)
        : ResponsiveWidget(parent)
        , _icon(new IconView(AppIcon::outlined(icon), 14, LagwardenColors::inkIcon, this))
        , _title(textView(QStringLiteral("title"), LagwardenType::listRow(), this))
        , _description(textView(QStringLiteral("description"), LagwardenType::interpretation(), this))
    {
        setObjectName(key);
    }
    void set(const QString &title, const QString &description)
    {
        _title->setText(title);
        _description->setText(description);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int textX = 14 + 10;
        const int textWidth = std::max(0, width - textX);
        const int titleHeight = heightOf(_title, textWidth);
        const int descriptionHeight = heightOf(_description, textWidth);
        if (apply) {
            _icon->setGeometry(0, std::max(0, (titleHeight - 14) / 2), 14, 14);
            _title->setGeometry(textX, 0, textWidth, titleHeight);
            _description->setGeometry(textX, titleHeight + 2, textWidth, descriptionHeight);
        }
        return titleHeight + 2 + descriptionHeight;
    }

private:
    IconView *_icon;
    TextView *_title;
    TextView *_description;
};

// A range choice under the chart: light text on a dark fill while selected, grey text on nothing else.
class RangePill : public QAbstractButton {
public:
    RangePill(const QString &key, QWidget *parent)
        : QAbstractButton(parent)
        , _text(textView(QStringLiteral("label"), LagwardenType::monoLabel(), this))
    {
        setObjectName(key);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        _text->setWraps(false);
        _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const QString &label, bool selected)
    {
        _text->setText(label);
        _text->setTextStyle(LagwardenType::monoLabel().withColor(selected ? pillSelectedText : pillText));
        _selected = selected;
        setAccessibleName(label);
        setChecked(selected);
        updateGeometry();
        update();
    }
    bool selected() const { return _selected; }
    QSize sizeHint() const override
    {
        return QSize(int(_text->naturalWidth()) + 1 + 2 * 10, std::max(24, heightOf(_text, 200) + 8));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_selected && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        if (_selected)
            painter.fillPath(path, pillSelectedFill);
        if (hasFocus())
            painter.strokePath(path, QPen(LagwardenColors::accent, 1));
    }
    void resizeEvent(QResizeEvent *) override
    {
        const int textHeight = heightOf(_text, width());
        _text->setGeometry(10, (height() - textHeight) / 2, std::max(0, width() - 20), textHeight);
    }

private:
    TextView *_text;
    bool _selected = false;
};

} // namespace

qint64 _rangeSeconds(Range range)
{
    switch (range) {
    case Range::day:
        return 86'400;
    case Range::week:
        return lookoutWeekSeconds;
    case Range::month:
        return 30 * 86'400;
    }
    return lookoutWeekSeconds;
}

std::optional<QColor> _lossDuringColor(const Incident &incident, std::optional<double> during)
{
    if (!hasKind(incident, MonitorAlertKind::packetLoss))
        return std::nullopt;
    if (during && *during >= 1.0)
        return LagwardenColors::danger;
    if (during && *during > 0.0)
        return LagwardenColors::caution;
    return LagwardenColors::good;
}

std::optional<QColor> _latencyDuringColor(const Incident &incident)
{
    if (hasKind(incident, MonitorAlertKind::latencyDegraded)
        || hasKind(incident, MonitorAlertKind::bufferbloatRegressed))
        return LagwardenColors::attention;
    return std::nullopt;
}

QList<TimelineBand> _chartBands(
    const QList<ConnectionTestResult> &results, const QList<Incident> &incidents, Instant now)
{
    if (results.isEmpty())
        return {};
    const Instant first = results.first().timestamp;
    const double spanMs = double(first.microsecondsTo(results.last().timestamp)) / 1000.0;
    const auto fraction
        = [&](Instant at) { return spanMs <= 0 ? 0.0 : (double(first.microsecondsTo(at)) / 1000.0) / spanMs; };
    QList<TimelineBand> bands;
    for (const Incident &incident : incidents)
        bands.append(
            { fraction(incident.startedAt), fraction(incident.endedAt.value_or(now)), LagwardenColors::danger });
    return bands;
}

QStringList _axisLabels(const QList<ConnectionTestResult> &results, const QString &localeName)
{
    if (results.isEmpty())
        return {};
    const Instant first = results.first().timestamp;
    const double spanMs = double(first.microsecondsTo(results.last().timestamp)) / 1000.0;
    QStringList labels;
    for (int j = 0; j < 4; ++j) {
        const Instant at = first.addMilliseconds(qint64(std::llround(spanMs * j / 3.0)));
        labels.append(formatWeekdayShort(at.toDateTimeLocal(), localeName).toUpper());
    }
    return labels;
}

QString _weekdayClock(Instant at, const QString &localeName)
{
    return formatWeekdayClock(at, localeName);
}

QString _monitoringConsequence(const AppLocalizations &strings, bool monitoring, bool checksAvailable,
    bool pausedForMeteredConnection, const MonitorUsage &usage)
{
    QStringList lines { strings.deskMonitoringToggleSubtitle() };
    if (monitoring) {
        // The switch stays on for the live incidents; what it does not run here is said beside it.
        if (!checksAvailable)
            lines.append(strings.deskMonitoringChecksNeedServer());
        if (pausedForMeteredConnection)
            lines.append(strings.deskMonitoringPausedMetered());
        if (usage.checks > 0) {
            QString line = strings.deskMonitoringUsage(
                strings.deskMonitoringChecks(usage.checks), formatBytes(usage.bytes, strings));
            if (usage.unfinished > 0)
                line += QLatin1Char(' ') + strings.deskMonitoringUsageUnfinished(usage.unfinished);
            lines.append(line);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString _heroBodyText(const AppLocalizations &strings, const WeekWatch &week)
{
    if (!week.watching)
        return strings.lookoutBodyNotWatching();
    if (!week.checksAvailable)
        return strings.lookoutBodyNoScheduledChecks();
    if (week.checksThisWeek == 0)
        return strings.lookoutBodyNoCheckYet();
    if (week.recordedIncidents > 0)
        // The schedule's fixed six hours.
        return strings.lookoutBodyIncidents(strings.deskIntervalHours(6));
    if (week.liveIncidents > 0)
        return strings.lookoutBodyChecksCleanLive(week.checksThisWeek);
    return strings.lookoutBodyChecksClean(week.checksThisWeek);
}

QString _markedTime(Instant at, const QString &localeName)
{
    const QDateTime local = at.toDateTimeLocal();
    return formatNumericDate(local, localeName) + QLatin1Char(' ') + local.toString(QStringLiteral("HH:mm"));
}

QStringList _markedMeasurementLines(const SymptomMarker &marker, const AppLocalizations &strings)
{
    const QString localeName = strings.localeName();
    const QString ms = QLatin1Char(' ') + strings.unitMilliseconds();
    const auto rise = [](const Json &measurement, const char *key) {
        const auto found = measurement.find(key);
        if (found == measurement.end() || !found->is_number())
            return QStringLiteral("—");
        return formatFixed(found->get<double>(), 1);
    };
    QStringList lines;
    for (const Json &measurement : marker.preceding) {
        QString at = QStringLiteral("—");
        const auto found = measurement.find("at");
        if (found != measurement.end() && found->is_string()) {
            if (const std::optional<Instant> time = parseIsoInstant(json::toQString(found->get<std::string>())))
                at = _markedTime(*time, localeName);
        }
        lines.append(at + QStringLiteral(" · ↓ ") + rise(measurement, "downRise") + ms + QStringLiteral(" · ↑ ")
            + rise(measurement, "upRise") + ms);
    }
    return lines;
}

LookoutSurface::LookoutSurface(ConnectionTestController *connectionTest, MonitoringController *monitoring,
    PreferencesController *preferences, AssistantController *assistant, PingMonitorService *pingMonitor,
    const Clock &clock, ChoosePingTarget choosePingTarget, QWidget *parent)
    : QWidget(parent)
    , _connectionTest(connectionTest)
    , _monitoringController(monitoring)
    , _preferences(preferences)
    , _assistant(assistant)
    , _pingMonitor(pingMonitor)
    , _clock(clock)
    , _choosePingTarget(std::move(choosePingTarget))
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("lookout-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    const QList<QWidget *> before = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);

    _hero = new HeroLayout(this);
    _hero->setObjectName(QStringLiteral("lookout-hero"));
    _heroText = new ViewStack(this);
    _status = new StatusLine({}, this);
    _headline = textView(QStringLiteral("lookout-headline"), LagwardenType::verdict(), this);
    _heroBody = textView(QStringLiteral("lookout-body"), LagwardenType::body(), this);
    _actions = new WrapLine(12, 8, this);
    _actions->setObjectName(QStringLiteral("lookout-actions"));
    _explainAction = new PrimaryAction({}, this);
    _exportAction = new SecondaryAction({}, this);
    // What the controller gives for an incident is plain text: nothing in it is read as markup.
    _explanation = textView(QStringLiteral("lookout-explanation"), LagwardenType::bodyPanel(), this);
    _sideMetrics = new ViewStack(this);
    _sideMetrics->setObjectName(QStringLiteral("lookout-side-metrics"));
    _reachable = new MetricColumn({}, this);
    _worstMinute = new MetricColumn({}, this);
    auto *rule = new SurfaceRule(this);
    _sideMetrics->setViews({ { _reachable, 0 }, { rule, 16 }, { _worstMinute, 16 } });

    _switches = new ViewStack(this);
    _switches->setObjectName(QStringLiteral("lookout-switches"));
    _monitoring = new ToggleWithConsequence({}, this);
    _pingTarget = new ViewStack(this);
    _pingTarget->setObjectName(QStringLiteral("lookout-ping-target"));
    _pingTargetLabel = textView(QStringLiteral("lookout-ping-target-label"), LagwardenType::monoLabel(), this);
    _pingTargetField = new QComboBox(this);
    _pingTargetField->setObjectName(QStringLiteral("lookout-ping-target-field"));
    _pingTargetField->setStyleSheet(QStringLiteral(
        "QComboBox { background: #101015; color: #F4F2ED; border: 1px solid #2A2A32; border-radius: 8px;"
        " padding: 6px 10px; }"
        "QComboBox:focus { border-color: #22D3EE; }"
        "QComboBox::drop-down { border: none; width: 24px; }"
        "QComboBox QAbstractItemView { background: #101015; color: #F4F2ED; selection-background-color: #17171D; }"));
    for (const PingTargetChoice &choice : pingTargets)
        _pingTargetField->addItem(QString::fromUtf8(choice.label), QString::fromLatin1(choice.address));
    connect(_pingTargetField, &QComboBox::activated, this, [this](int index) {
        const QString address = _pingTargetField->itemData(index).toString();
        if (_choosePingTarget && !address.isEmpty())
            _choosePingTarget(address);
    });
    static_cast<ViewStack *>(_pingTarget)->setViews({ { _pingTargetLabel, 0 }, { _pingTargetField, 6 } });
    _alerts = new ToggleWithConsequence({}, this);
    _switches->setViews({ { _monitoring, 0 }, { _pingTarget, 16 }, { _alerts, 16 } });

    _chartBlock = new DetailBlock({}, this);
    _chart = new TimelineChart({}, this);
    _chartPlaceholder
        = new DashedPlaceholder({ QStringLiteral("lookout-chart-placeholder"), double(chartHeight) }, this);
    auto *pills = new WrapLine(8, 8, this);
    pills->setObjectName(QStringLiteral("lookout-range-pills"));
    QList<QWidget *> pillViews;
    for (const auto &[range, key] : { std::pair { Range::day, "lookout-range-day" },
             std::pair { Range::week, "lookout-range-week" }, std::pair { Range::month, "lookout-range-month" } }) {
        auto *pill = new RangePill(QString::fromLatin1(key), this);
        connect(pill, &QAbstractButton::clicked, this, [this, range = range] { _selectRange(range); });
        pillViews.append(pill);
    }
    pills->setViews(pillViews);
    _rangePills = pills;

    _liveIncidents = new LiveIncidentCard(&monitoring->liveIncidents(), this);

    _detail = new DetailRow({}, this);
    for (int i = 0; i < 2; ++i) {
        IncidentViews &views = _incidents[i];
        views.block = new DetailBlock({}, this);
        views.body = new ViewStack(this);
        views.header = new TripletRow(QStringLiteral("lookout-incident-header"), LagwardenType::monoLabel(), this);
        views.loss = new TripletRow(QStringLiteral("lookout-incident-loss"), LagwardenType::monoValue(), this);
        views.latency = new TripletRow(QStringLiteral("lookout-incident-latency"), LagwardenType::monoValue(), this);
        views.cause = textView(QStringLiteral("lookout-incident-cause"), LagwardenType::interpretation(), this);
        views.truncated = textView(QStringLiteral("lookout-incident-truncated"), LagwardenType::interpretation(), this);
        views.samples = textView(QStringLiteral("lookout-incident-samples"), LagwardenType::interpretation(), this);
    }
    _noIncidents = new DetailBlock({}, this);
    _noIncidentsBody = textView(QStringLiteral("lookout-no-incidents-body"), LagwardenType::bodyPanel(), this);
    _thresholds = new DetailBlock({}, this);
    _thresholdRows = new ViewStack(this);
    _thresholdsFooter = textView(QStringLiteral("lookout-thresholds-footer"), LagwardenType::interpretation(), this);
    {
        const std::pair<MonitorAlertKind, const char *> kinds[] = {
            { MonitorAlertKind::latencyDegraded, "speed" },
            { MonitorAlertKind::bufferbloatRegressed, "trending_up" },
            { MonitorAlertKind::throughputDropped, "arrow_downward" },
            { MonitorAlertKind::packetLoss, "scatter_plot" },
            { MonitorAlertKind::connectionUnreachable, "link_off" },
        };
        QList<std::pair<QWidget *, int>> rows;
        for (const auto &[kind, icon] : kinds)
            rows.append({ new ThresholdRow(
                              QStringLiteral("lookout-threshold-") + nameOf(kind), QString::fromLatin1(icon), this),
                rows.isEmpty() ? 0 : 12 });
        _thresholdRows->setViews(rows);
    }

    _heading = textView(QStringLiteral("watch-reports-heading"), LagwardenType::sectionHeading(), this);
    _reports = new ReportsRows(connectionTest, preferences, monitoring, clock, this);

    _markedBody = new ViewStack(this);
    _markedAt = textView(QStringLiteral("lookout-marked-at"), LagwardenType::bodyPanel(), this);
    _markedSaved = textView(QStringLiteral("lookout-marked-saved"), LagwardenType::interpretation(), this);
    _markedMeasurementsTitle
        = textView(QStringLiteral("lookout-marked-measurements-title"), LagwardenType::monoLabel(), this);
    _markedMeasurements = textView(QStringLiteral("lookout-marked-measurements"), LagwardenType::monoValue(), this);
    _markedBrowser = textView(QStringLiteral("lookout-marked-browser"), LagwardenType::interpretation(), this);
    auto *markedButtons = new WrapLine(12, 8, this);
    auto *retest = textButton(QStringLiteral("lookout-marked-retest"), this);
    retest->setOnPressed([this] {
        if (_monitoringController)
            _monitoringController->openSymptomRetest();
    });
    auto *clear = textButton(QStringLiteral("lookout-marked-clear"), this);
    clear->setOnPressed([this] {
        if (_monitoringController)
            detach(_monitoringController->clearSymptomMarker(), QStringLiteral("clear symptom marker"));
    });
    markedButtons->setViews({ retest, clear });
    _markedButtons = markedButtons;
    _markedOpenFailed = textView(QStringLiteral("lookout-marked-open-failed"), LagwardenType::interpretation(), this);
    _markedOpenFailed->setTextStyle(LagwardenType::interpretation().withColor(LagwardenColors::danger));
    _marked = new ToolCard({}, this);

    // Nothing shows until a row takes it.
    for (QWidget *view : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!before.contains(view))
            view->hide();
    }
    _landing = new LandingScroll(_body, this);
    // The week's tests and the idle latency of the newest.
    ScreenBinding *binding = bindScreen(this, connectionTest, [this] { _refresh(); });
    binding->follow(monitoring);
    binding->follow(preferences);
    // The target field follows the monitor's target, wherever it was chosen.
    if (pingMonitor)
        connect(pingMonitor, &PingMonitorService::targetChanged, binding, &ScreenBinding::schedule);
    if (assistant)
        binding->follow(assistant);
}

void LookoutSurface::setTarget(DesktopTargetRef target)
{
    // A new object is a new navigation, even to the same panel; the same object again is not.
    const bool fresh = target != _target;
    _target = std::move(target);
    if (fresh)
        _landOnTarget();
}

void LookoutSurface::_landOnTarget()
{
    if (!_target || _target.get() == _landedOn.get() || _target->panel != DesktopPanel::watchReports)
        return;
    _landedOn = _target;
    afterNextFrame(this, [this] {
        if (_connectionTest && _heading->isVisible())
            _landing->land(_heading, _preferences && _preferences->reduceMotion());
    });
}

void LookoutSurface::_refresh()
{
    if (!_connectionTest || !_monitoringController)
        return;
    const AppLocalizations strings = appStrings(this);
    const bool compact = _preferences && _preferences->compactLayout();
    // One time for the whole refresh, so every window ends at the same moment.
    const Instant now = _clock.now();
    const QList<Incident> week = incidentsInWindow(_monitoringController->incidents(), now, lookoutWeekSeconds);
    // What the live log on the same page shows counts too.
    const LiveIncidents live
        = liveIncidentsInWindow(_monitoringController->liveIncidents().incidents(), now, lookoutWeekSeconds);
    const WeekStats stats = weekStatsOf(_connectionTest->history(), week, live, now);

    _refreshHero(strings, week, int(live.size()), stats, now, compact);
    _refreshSwitches(strings, compact);
    _refreshChart(strings, now);
    _liveIncidents->setProps({ _monitoringController->liveIncidentCaptureRunning(), compact });
    _refreshDetail(strings, week, int(live.size()), compact);
    _heading->setText(strings.deskNavReports().toUpper());
    _refreshMarkedMoments(strings);

    QList<SurfaceRow> rows { { _hero, std::nullopt }, { _switches, std::nullopt }, { _chartBlock, std::nullopt },
        { _liveIncidents, std::nullopt }, { _detail, 220.0 }, { _heading, std::nullopt } };
    rows.append(_reports->rows(now));
    rows.append({ _marked, std::nullopt });
    _body->setProps({ QStringLiteral("lookout"), rows, compact });
}

void LookoutSurface::_refreshHero(const AppLocalizations &strings, const QList<Incident> &week, int liveInWeek,
    const WeekStats &stats, Instant now, bool compact)
{
    const bool watching = _monitoringController->monitoringEnabled();
    const int count = int(week.size()) + liveInWeek;
    StatusLineProps status { QStringLiteral("lookout-status"), SurfaceStatus::notMeasured,
        strings.lookoutStatusNotWatching(), {} };
    if (watching && count > 0) {
        status.status = SurfaceStatus::needsAttention;
        status.label = strings.overviewStatusNeedsAttention();
        status.facts = { strings.lookoutHeroMetaIncidents(count), strings.lookoutHeroMetaSamples(stats.samples) };
    } else if (watching) {
        status.status = SurfaceStatus::allClear;
        status.label = strings.lookoutStatusWatching();
        status.facts = { strings.lookoutHeroMetaClean(stats.samples) };
    }
    _status->setProps(status);

    if (!watching)
        _headline->setText(strings.lookoutHeadlineNotWatching());
    else if (count == 0)
        _headline->setText(strings.lookoutHeadlineClean());
    else if (count == 1)
        _headline->setText(strings.lookoutHeadlineOneIncident(stats.minutesWrong));
    else
        _headline->setText(strings.lookoutHeadlineManyIncidents(
            strings.lookoutHeadlineManyIncidentsMinutes(stats.minutesWrong), count));
    const WeekWatch watch { watching, _monitoringController->backgroundChecksAvailable(),
        MonitorUsage::checksRunSince(
            _monitoringController->monitorService().records(), now.addSeconds(-lookoutWeekSeconds)),
        int(week.size()), liveInWeek };
    _heroBody->setText(_heroBodyText(strings, watch));

    QPointer<ConnectionTestController> connectionTest = _connectionTest;
    std::function<void()> explain;
    std::optional<QString> latestId;
    if (const std::optional<Incident> newest = latestIncident(week)) {
        const Incident latest = *newest;
        latestId = latest.id;
        // Disabled while the assistant is asked about an incident.
        if (_assistant && !_assistant->isExplainingIncident())
            explain = [this, latest] { _explain(latest); };
    }
    _explainAction->setProps({ QStringLiteral("lookout-explain"), strings.lookoutActionExplain(),
        AppIcon::outlined(QStringLiteral("auto_awesome")), explain, 44, std::nullopt, false });
    _exportAction->setProps({ QStringLiteral("lookout-export-evidence"), strings.deskExportEvidenceReport(),
        AppIcon::outlined(QStringLiteral("description")),
        _connectionTest->canExportEvidenceReport() ? std::function<void()>([connectionTest, this] {
            if (connectionTest)
                exportEvidenceReportAndSay(connectionTest, this, QStringLiteral("evidence report export"));
        })
                                                   : std::function<void()>(),
        44, false, false, false });
    static_cast<WrapLine *>(_actions)->setViews({ _explainAction, _exportAction });

    QList<std::pair<QWidget *, int>> text { { _status, 0 }, { _headline, 14 }, { _heroBody, 10 }, { _actions, 18 } };
    // The assistant's last reply, when it is about the incident the action explains: its words, as plain text.
    std::optional<QString> explanation;
    if (_assistant) {
        if (const auto &reply = _assistant->lastIncidentExplanation(); reply && reply->incidentId == latestId)
            explanation = reply->notConfigured ? strings.vizServiceNotConfigured() : reply->text;
    }
    if (explanation) {
        _explanation->setText(*explanation);
        text.append({ _explanation, 12 });
    }
    _heroText->setViews(text);

    const QString localeName = strings.localeName();
    MetricColumnProps reachable;
    reachable.key = QStringLiteral("lookout-reachable");
    reachable.label = strings.lookoutReachableLabel();
    reachable.emptyInterpretation = strings.lookoutReachableNotMeasured();
    _reachable->setProps(reachable);

    MetricColumnProps worst;
    worst.key = QStringLiteral("lookout-worst-minute");
    worst.label = strings.lookoutWorstMinuteLabel();
    worst.emptyInterpretation = strings.overviewInterpNotMeasured();
    worst.sparkColor = LagwardenColors::attention;
    for (double value : _connectionTest->trendFor(TrendMetric::idleLatency).values)
        worst.samples.push_back(value);
    if (stats.worstMs) {
        worst.value = formatMs(stats.worstMs);
        worst.unit = strings.unitMilliseconds();
        if (count > 0)
            worst.color = LagwardenColors::attention;
        const QString when = _weekdayClock(*stats.worstAt, localeName);
        if (stats.readingsAbove80 == 0)
            worst.interpretation = strings.lookoutWorstMinuteInterpCalm(when);
        else if (stats.readingsAbove80 == 1)
            worst.interpretation = strings.lookoutWorstMinuteInterpOne(when);
        else
            worst.interpretation = strings.lookoutWorstMinuteInterpMany(when, stats.readingsAbove80);
    } else {
        worst.interpretation = strings.overviewInterpNotMeasured();
    }
    _worstMinute->setProps(worst);
    _hero->setViews(_heroText, _sideMetrics, compact);
}

void LookoutSurface::_refreshSwitches(const AppLocalizations &strings, bool compact)
{
    QPointer<MonitoringController> monitoringController = _monitoringController;
    const bool monitoring = _monitoringController->monitoringEnabled();
    _monitoring->setProps({ QStringLiteral("lookout-monitoring"), strings.deskMonitoringToggleLabel(),
        _monitoringConsequence(strings, monitoring, _monitoringController->backgroundChecksAvailable(),
            _monitoringController->monitorPausedForMeteredConnection(), _monitoringController->monitorUsageThisMonth()),
        monitoring,
        [monitoringController](bool value) {
            if (monitoringController)
                detach(monitoringController->setMonitoringEnabled(value), QStringLiteral("monitoring switch"));
        },
        compact });
    _pingTargetLabel->setText(strings.deskLivePingTarget());
    // The field follows the monitor's target, so a change made elsewhere shows here too.
    if (_pingMonitor)
        _pingTargetField->setCurrentIndex(_pingTargetField->findData(_pingMonitor->target()));
    _alerts->setProps({ QStringLiteral("lookout-alerts"), strings.deskConnectionDegradedAlerts(),
        strings.deskConnectionDegradedAlertsDescription(), _monitoringController->canNotifyConnectionDegraded(),
        [preferences = _preferences](bool value) {
            if (preferences)
                preferences->setNotifyConnectionDegraded(value);
        },
        compact });
}

void LookoutSurface::_refreshChart(const AppLocalizations &strings, Instant now)
{
    const qint64 window = _rangeSeconds(_range);
    const Instant since = now.addSeconds(-window);
    QList<ConnectionTestResult> results;
    for (const ConnectionTestResult &result : _connectionTest->history()) {
        if (result.timestamp > since)
            results.append(result);
    }
    QWidget *child = _chartPlaceholder;
    if (results.size() >= 2) {
        TimelineChartProps chart;
        chart.key = QStringLiteral("lookout-chart-plot");
        for (const ConnectionTestResult &result : results)
            chart.values.append(result.idleLatencyMs);
        chart.color = LagwardenColors::good;
        chart.height = chartHeight;
        chart.gridLines = 3;
        chart.unit = strings.unitMilliseconds();
        chart.bands = _chartBands(results, incidentsInWindow(_monitoringController->incidents(), now, window), now);
        chart.axisLabels = _axisLabels(results, strings.localeName());
        _chart->setProps(chart);
        child = _chart;
    }
    const QString labels[] = { strings.lookoutRangeDay(), strings.lookoutRangeWeek(), strings.lookoutRangeMonth() };
    const Range ranges[] = { Range::day, Range::week, Range::month };
    const QList<RangePill *> pills = _rangePills->findChildren<RangePill *>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < 3 && i < pills.size(); ++i)
        pills[i]->set(labels[i], ranges[i] == _range);
    // The title names the range on show.
    const QString title = _range == Range::day ? strings.lookoutChartTitleDay()
        : _range == Range::month               ? strings.lookoutChartTitleMonth()
                                               : strings.lookoutChartTitle();
    _chartBlock->setProps(
        { QStringLiteral("lookout-chart"), title, child, strings.lookoutChartMeta(), std::nullopt, _rangePills });
}

void LookoutSurface::_refreshDetail(
    const AppLocalizations &strings, const QList<Incident> &week, int liveInWeek, bool compact)
{
    QList<QWidget *> columns;
    // The last two of the week, the older of them first.
    const qsizetype first = std::max<qsizetype>(0, week.size() - 2);
    for (qsizetype i = first; i < week.size(); ++i) {
        IncidentViews &views = _incidents[i - first];
        _refreshIncident(strings, views, week[i]);
        columns.append(views.block);
    }
    if (week.isEmpty()) {
        // The checks recorded nothing; what the live log above holds is said, not denied.
        _noIncidentsBody->setText(
            liveInWeek > 0 ? strings.lookoutNoIncidentsBodyLive(liveInWeek) : strings.lookoutNoIncidentsBody());
        _noIncidents->setProps({ QStringLiteral("lookout-no-incidents"), strings.lookoutNoIncidentsTitle(),
            _noIncidentsBody, std::nullopt, std::nullopt, nullptr });
        columns.append(_noIncidents);
    }
    const QString descriptions[] = { strings.lookoutThresholdLatency(), strings.lookoutThresholdBufferbloat(),
        strings.lookoutThresholdThroughput(), strings.lookoutThresholdLoss(), strings.lookoutThresholdUnreachable() };
    const MonitorAlertKind kinds[] = { MonitorAlertKind::latencyDegraded, MonitorAlertKind::bufferbloatRegressed,
        MonitorAlertKind::throughputDropped, MonitorAlertKind::packetLoss, MonitorAlertKind::connectionUnreachable };
    for (int i = 0; i < 5; ++i) {
        // The titles are the alerts' English names in every language.
        if (auto *row = findChild<ThresholdRow *>(QStringLiteral("lookout-threshold-") + nameOf(kinds[i])))
            row->set(label(kinds[i]), descriptions[i]);
    }
    _thresholdsFooter->setText(strings.lookoutThresholdsFooter());
    _thresholds->setProps({ QStringLiteral("lookout-thresholds"), strings.lookoutThresholdsTitle(), _thresholdRows,
        std::nullopt, std::nullopt, _thresholdsFooter });
    columns.append(_thresholds);
    _detail->setProps({ QStringLiteral("lookout-detail"), columns, {}, compact });
}

void LookoutSurface::_refreshIncident(const AppLocalizations &strings, IncidentViews &views, const Incident &incident)
{
    const QString localeName = strings.localeName();
    const QList<ConnectionTestResult> &history = _connectionTest->history();
    QString meta = _weekdayClock(incident.startedAt, localeName).toUpper() + QStringLiteral(" → ");
    meta += incident.endedAt ? formatClock(incident.endedAt->toDateTimeLocal()) : strings.lookoutOngoing().toUpper();

    const QString header[]
        = { upper(strings.lookoutBefore()), upper(strings.lookoutDuring()), upper(strings.lookoutAfter()) };
    const std::optional<QColor> plain[] = { std::nullopt, std::nullopt, std::nullopt };
    static_cast<TripletRow *>(views.header)->set(QString(), header, plain, false);

    const IncidentFigures loss = incidentLossFigures(incident, history);
    const QString lossValues[] = { formatPercent(loss.before), formatPercent(loss.during), formatPercent(loss.after) };
    const std::optional<QColor> lossColor = _lossDuringColor(incident, loss.during);
    const std::optional<QColor> lossColors[] = { beforeAfterText, lossColor, beforeAfterText };
    static_cast<TripletRow *>(views.loss)
        ->set(upper(strings.deskPacketLoss()), lossValues, lossColors, bool(lossColor));

    const IncidentFigures latency = incidentLatencyFigures(incident, history);
    const QString latencyValues[]
        = { msText(latency.before, strings), msText(latency.during, strings), msText(latency.after, strings) };
    const std::optional<QColor> latencyColor = _latencyDuringColor(incident);
    const std::optional<QColor> latencyColors[] = { beforeAfterText, latencyColor, beforeAfterText };
    static_cast<TripletRow *>(views.latency)
        ->set(upper(strings.speedMetricIdle()), latencyValues, latencyColors, bool(latencyColor));

    views.cause->setText(RootCauseAnalyzer().analyze(incident).summary());
    QList<std::pair<QWidget *, int>> body { { views.header, 0 }, { views.loss, 8 }, { views.latency, 8 },
        { views.cause, 12 } };
    // Why the record is partial: results dropped at the capture limit, or the program closed meanwhile.
    QStringList partial;
    if (incident.truncated)
        partial.append(strings.deskRecordingStoppedAtCaptureLimit());
    if (incident.endedWithProgram)
        partial.append(strings.deskRecordingEndedWithApp());
    if (!partial.isEmpty()) {
        views.truncated->setText(partial.join(QLatin1Char(' ')));
        body.append({ views.truncated, 8 });
    }
    views.body->setViews(body);
    views.samples->setText(strings.lookoutSamplesKept(int(incident.allSamples().size())));
    views.block->setProps({ QStringLiteral("lookout-incident-") + incident.id, incident.summary(), views.body, meta,
        std::nullopt, views.samples });
}

void LookoutSurface::_refreshMarkedMoments(const AppLocalizations &strings)
{
    QPointer<MonitoringController> monitoring = _monitoringController;
    const std::optional<SymptomMarker> &marker = _monitoringController->symptomMarker();
    ToolCardProps card;
    card.key = QStringLiteral("lookout-marked-moments");
    card.title = strings.watchMarkedMomentsTitle();
    card.subtitle = strings.watchMarkedMomentsQuestion();
    card.actionLabel = strings.deskMarkLag();
    card.onAction = [monitoring] {
        if (monitoring)
            detach(monitoring->markSymptom(), QStringLiteral("mark lag"));
    };
    card.emptyText = strings.watchMarkedMomentsEmpty();
    card.lowSampleText = strings.watchMarkedMomentsLowSample();
    card.state = marker ? ToolCardState::result : ToolCardState::empty;
    if (marker) {
        const QString localeName = strings.localeName();
        _markedAt->setText(
            _markedTime(marker->at, localeName) + QStringLiteral(" · ") + strings.symptomMarkerRecorded());
        _markedSaved->setText(_monitoringController->symptomMarkerSaved() ? strings.symptomMarkerLocal()
                                                                          : strings.symptomMarkerTemporary());
        QList<std::pair<QWidget *, int>> body { { _markedAt, 0 }, { _markedSaved, 6 } };
        const QStringList lines = _markedMeasurementLines(*marker, strings);
        if (lines.isEmpty()) {
            _markedMeasurementsTitle->setText(strings.symptomMarkerMissing());
            body.append({ _markedMeasurementsTitle, 12 });
        } else {
            _markedMeasurementsTitle->setText(strings.symptomMarkerMeasurements());
            _markedMeasurements->setText(lines.join(QLatin1Char('\n')));
            body.append({ _markedMeasurementsTitle, 12 });
            body.append({ _markedMeasurements, 6 });
        }
        _markedBrowser->setText(strings.symptomMarkerBrowser());
        body.append({ _markedBrowser, 12 });
        auto *retest = findChild<ActionButton *>(QStringLiteral("lookout-marked-retest"));
        auto *clear = findChild<ActionButton *>(QStringLiteral("lookout-marked-clear"));
        retest->setContent(strings.symptomMarkerRetest(), std::nullopt);
        clear->setContent(strings.careClearButton(), std::nullopt);
        static_cast<WrapLine *>(_markedButtons)->setViews({ retest, clear });
        body.append({ _markedButtons, 8 });
        if (!_monitoringController->symptomRetestOk()) {
            _markedOpenFailed->setText(_monitoringController->siteConfigured() ? strings.symptomMarkerOpenFailed()
                                                                               : strings.vizServiceNotConfigured());
            body.append({ _markedOpenFailed, 6 });
        }
        _markedBody->setViews(body);
        card.resultBody = _markedBody;
    }
    _marked->setProps(card);
}

void LookoutSurface::_selectRange(Range range)
{
    if (range == _range)
        return;
    _range = range;
    _refresh();
}

void LookoutSurface::_explain(const Incident &incident)
{
    if (_assistant)
        detach(_assistant->explainIncident(incident), QStringLiteral("incident explanation"));
}

} // namespace lagwarden
