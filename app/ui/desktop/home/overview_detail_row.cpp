#include "ui/desktop/home/overview_detail_row.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include <QAbstractButton>
#include <QPainter>

#include "l10n/generated/app_localizations.h"
#include "state/home/connection_test_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"

namespace lagwarden {

namespace {

// Below these counts a figure rests on too few tests to be more than a hint, and carries a "*".
constexpr int citySmallSample = 30;
constexpr int ispSmallSample = 10;
constexpr int shownIsps = 3;

std::optional<double> medianElseAverage(const CityMetricSummary &summary)
{
    return summary.median ? summary.median : summary.avg;
}

QString normalizedName(const QString &name)
{
    return name.trimmed().toLower();
}

} // namespace

WeekOfIncidents WeekOfIncidents::of(const QList<Incident> &incidents, Instant now)
{
    const Instant weekStart = now.addSeconds(-lengthSeconds);
    WeekOfIncidents week;
    // Chosen by their start: one that began before the week is left out even while it is still open.
    for (const Incident &incident : incidents) {
        if (incident.startedAt > weekStart)
            week.incidents.append(incident);
    }
    std::stable_sort(week.incidents.begin(), week.incidents.end(),
        [](const Incident &a, const Incident &b) { return a.startedAt > b.startedAt; });
    // Where a moment falls in the week, counted in whole seconds as the chart's scale is.
    const auto fraction = [weekStart](Instant moment) {
        const qint64 seconds = weekStart.microsecondsTo(moment) / 1'000'000;
        return std::clamp(double(seconds) / double(lengthSeconds), 0.0, 1.0);
    };
    for (const Incident &incident : std::as_const(week.incidents)) {
        // Truncated one incident at a time: two of 1 min 50 s are 2 minutes, not 3.
        week.lostMinutes += incident.durationAt(now) / 60'000'000;
        const double start = fraction(incident.startedAt);
        double end = fraction(incident.endedAt.value_or(now));
        // A short incident still shows, as a thin band.
        if (end <= start)
            end = start + 0.004;
        week.bands.append({ start, end, LagwardenColors::danger });
    }
    return week;
}

namespace {
constexpr int incidentDotSize = 6;
constexpr int incidentDotDrop = 5; // onto the middle of the label's first line
constexpr int incidentDotGap = 12;
constexpr int incidentWhenGap = 10;
} // namespace

IncidentRow::IncidentRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _dot(new StatusDot({ QStringLiteral("dot"), LagwardenColors::danger, true, incidentDotSize }, this))
    , _label(new TextView(LagwardenType::listRow(), this))
    , _when(new TextView(LagwardenType::monoMeta(), this))
{
    _label->setObjectName(QStringLiteral("label"));
    _label->setMaxLines(2);
    _label->setElides(true);
    _when->setObjectName(QStringLiteral("when"));
    _when->setWraps(false);
}

void IncidentRow::setIncident(const Incident &incident, Instant now, const AppLocalizations &strings)
{
    QStringList labels;
    for (MonitorAlertKind kind : incident.kinds)
        labels.append(label(kind));
    labels.sort();
    _label->setText(labels.isEmpty() ? incident.summary() : labels.join(QStringLiteral(" · ")));
    _when->setText(formatClock(incident.startedAt.toDateTimeLocal()) + QStringLiteral(" · ")
        + strings.durationMinutes(formatMinutes(std::chrono::milliseconds(incident.durationAt(now) / 1000))));
    relayout();
}

int IncidentRow::arrange(int width, bool apply) const
{
    // The halo of the dot needs its margin inside the row, or Qt cuts it.
    const int labelX = StatusDot::haloMargin + incidentDotSize + incidentDotGap;
    const int whenWidth = int(std::ceil(_when->naturalWidth())) + 1;
    const int labelWidth = std::max(0, width - labelX - incidentWhenGap - whenWidth);
    const int labelHeight = heightOf(_label, labelWidth);
    const int whenHeight = heightOf(_when, whenWidth);
    if (apply) {
        _dot->setGeometry(0, incidentDotDrop - StatusDot::haloMargin, incidentDotSize + 2 * StatusDot::haloMargin,
            incidentDotSize + 2 * StatusDot::haloMargin);
        _label->setGeometry(labelX, 0, labelWidth, labelHeight);
        _when->setGeometry(width - whenWidth, 0, whenWidth, whenHeight);
    }
    return std::max({ labelHeight, whenHeight, incidentDotDrop + incidentDotSize });
}

// The week's chart (or its placeholder while the history is too short to draw), then the two newest
// incidents, or the sentence that nothing was recorded.
class IncidentsBlock::Content : public ResponsiveWidget {
public:
    explicit Content(QWidget *parent)
        : ResponsiveWidget(parent)
        , _chart(new TimelineChart({}, this))
        , _placeholder(new DashedPlaceholderRow({ QStringLiteral("overview-incidents-placeholder"), 70 }, this))
        , _none(new TextView(LagwardenType::interpretation(), this))
    {
        _chart->setObjectName(QStringLiteral("overview-incidents-chart"));
        _none->setObjectName(QStringLiteral("overview-incidents-none"));
        for (int i = 0; i < shownIncidents; ++i) {
            auto *row = new IncidentRow(this);
            row->setObjectName(QStringLiteral("overview-incident-%1").arg(i));
            _rows.append(row);
        }
    }

    void refresh(const WeekOfIncidents &week, int liveIncidents, const QList<double> &idleLatency, Instant now,
        const AppLocalizations &strings)
    {
        const bool drawn = idleLatency.size() >= 2;
        _chart->setVisible(drawn);
        _placeholder->setVisible(!drawn);
        if (drawn)
            _chart->setProps({ QStringLiteral("overview-incidents-chart"), idleLatency, LagwardenColors::good, 70,
                week.bands, {}, {}, 2, strings.unitMilliseconds() });
        for (int i = 0; i < shownIncidents; ++i) {
            if (i < week.incidents.size())
                _rows[i]->setIncident(week.incidents[i], now, strings);
            _rows[i]->setVisible(i < week.incidents.size());
        }
        _none->setText(
            liveIncidents > 0 ? strings.overviewIncidentsNoneButLive(liveIncidents) : strings.overviewIncidentsNone());
        _none->setVisible(week.incidents.isEmpty());
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views { { _chart, 0 }, { _placeholder, 0 }, { _none, 14 } };
        for (int i = 0; i < _rows.size(); ++i)
            views.append({ _rows[i], i == 0 ? 14 : 10 });
        return stackViews(views, width, apply);
    }

private:
    TimelineChart *_chart;
    DashedPlaceholderRow *_placeholder;
    QList<IncidentRow *> _rows;
    TextView *_none;
};

// The footer's sentence, which opens the watch section by click or by the keyboard.
class IncidentsBlock::Footer : public QAbstractButton {
public:
    explicit Footer(QWidget *parent)
        : QAbstractButton(parent)
        , _text(new TextView(LagwardenType::interpretation().withColor(LagwardenColors::accent), this))
    {
        setObjectName(QStringLiteral("overview-incidents-footer"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        _text->setObjectName(QStringLiteral("text"));
        _text->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_onTap)
                _onTap();
        });
    }

    void setContent(const QString &text, std::function<void()> onTap)
    {
        if (_text->text() != text) {
            _text->setText(text);
            setText(text);
            setAccessibleName(text);
            updateGeometry();
        }
        _onTap = std::move(onTap);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightOf(_text, width); }
    QSize sizeHint() const override
    {
        const int width = int(std::ceil(_text->naturalWidth())) + 1;
        return QSize(width, heightForWidth(width));
    }

protected:
    void resizeEvent(QResizeEvent *) override { _text->setGeometry(0, 0, width(), height()); }
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        // The keyboard's place: a line under the sentence.
        QPainter painter(this);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), LagwardenColors::accent);
    }

private:
    TextView *_text;
    std::function<void()> _onTap;
};

IncidentsBlock::IncidentsBlock(QWidget *parent)
    : DetailBlock({}, parent)
    , _content(new Content(this))
    , _footer(new Footer(this))
{
    _footer->hide();
}

void IncidentsBlock::refresh(const ConnectionTestController &connectionTest, const QList<Incident> &incidents,
    int liveIncidents, Instant now, const AppLocalizations &strings, const SelectSection &select)
{
    const WeekOfIncidents week = WeekOfIncidents::of(incidents, now);
    _content->refresh(week, liveIncidents, connectionTest.trendFor(TrendMetric::idleLatency).values, now, strings);
    _footer->setContent(strings.overviewIncidentsFooter() + QStringLiteral(" →"), [select] {
        if (select)
            select(DesktopSection::watch);
    });
    const bool any = !week.incidents.isEmpty();
    setProps({ QStringLiteral("overview-incidents"), strings.overviewIncidentsTitle(), _content,
        any ? std::optional<QString>(strings.overviewIncidentsMeta(week.lostMinutes)) : std::nullopt, std::nullopt,
        any ? _footer : nullptr });
}

IspRow::IspRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _name(new TextView(LagwardenType::listRow(), this))
    , _you(new TextView(LagwardenType::monoLabel().withColor(LagwardenColors::accent), this))
    , _value(new TextView(LagwardenType::monoValue(), this))
{
    _name->setObjectName(QStringLiteral("name"));
    _name->setWraps(false);
    _name->setElides(true);
    _you->setObjectName(QStringLiteral("you"));
    _you->setWraps(false);
    _you->hide();
    _value->setObjectName(QStringLiteral("value"));
    _value->setWraps(false);
    _props.name = QStringLiteral("\x01"); // forces the first setProps through
    setProps({});
}

void IspRow::setProps(const Props &props)
{
    if (props == _props)
        return;
    _name->setText(props.name);
    _name->setTextStyle(
        LagwardenType::listRow().withColor(props.youLabel ? LagwardenColors::ink : LagwardenColors::inkSoft));
    _you->setText(props.youLabel.value_or(QString()));
    _you->setVisible(props.youLabel.has_value());
    _value->setText(props.value);
    _props = props;
    relayout();
    update();
}

int IspRow::arrange(int width, bool apply) const
{
    // The text sits inside the box's padding, so every row (highlighted or not) lines up with the others.
    const int inner = std::max(0, width - 2 * padX);
    const int valueWidth = std::min(inner, int(std::ceil(_value->naturalWidth())));
    const int youWidth = isOwn() ? int(std::ceil(_you->naturalWidth())) : 0;
    const int youGap = isOwn() ? 10 : 0;
    const int gapBeforeValue = 10;
    const int nameWidth = std::max(0, inner - valueWidth - youWidth - youGap - gapBeforeValue);
    const int line = std::max(
        { heightOf(_name, nameWidth), heightOf(_value, valueWidth), isOwn() ? heightOf(_you, youWidth) : 0 });
    if (apply) {
        int x = padX;
        _name->setGeometry(x, padY + (line - heightOf(_name, nameWidth)) / 2, nameWidth, heightOf(_name, nameWidth));
        x += nameWidth;
        if (isOwn()) {
            x += youGap / 2;
            _you->setGeometry(x, padY + (line - heightOf(_you, youWidth)) / 2, youWidth, heightOf(_you, youWidth));
            x += youWidth + youGap / 2;
        }
        _value->setGeometry(width - padX - valueWidth, padY + (line - heightOf(_value, valueWidth)) / 2, valueWidth,
            heightOf(_value, valueWidth));
    }
    return padY + line + padY + below;
}

void IspRow::paintEvent(QPaintEvent *)
{
    if (!isOwn())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = LagwardenColors::accent;
    fill.setAlpha(0x12);
    QColor border = LagwardenColors::accent;
    border.setAlpha(0x47);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1.0, height() - below - 1.0), 6, 6);
}

class CityBlock::Content : public ResponsiveWidget {
public:
    explicit Content(QWidget *parent)
        : ResponsiveWidget(parent)
        , _placeholder(new DashedPlaceholderRow({ QStringLiteral("overview-city-loading"), 84 }, this))
        , _note(new TextView(LagwardenType::interpretation(), this))
        , _unavailable(new TextView(LagwardenType::interpretation(), this))
    {
        for (int i = 0; i < 3; ++i) {
            auto *line = new TextView(LagwardenType::listRow(), this);
            line->setObjectName(QStringLiteral("overview-city-line-%1").arg(i));
            _lines.append(line);
        }
        for (int i = 0; i < shownIsps; ++i) {
            auto *row = new IspRow(this);
            row->setObjectName(QStringLiteral("overview-city-isp-%1").arg(i));
            _isps.append(row);
        }
        _note->setObjectName(QStringLiteral("overview-city-note"));
        _unavailable->setObjectName(QStringLiteral("overview-city-unavailable"));
    }

    void refresh(const ConnectionTestController &connectionTest, const AppLocalizations &strings)
    {
        const std::optional<CityStatsSnapshot> &snapshot = connectionTest.cityStats();
        const bool hasData = snapshot && snapshot->hasData;
        const bool loading = connectionTest.isLoadingCityStats() && !hasData;
        _placeholder->setVisible(loading);
        _unavailable->setVisible(!loading && !hasData);
        _unavailable->setText(strings.overviewCityUnavailable());
        for (TextView *line : _lines)
            line->setVisible(hasData);
        if (!hasData) {
            _note->hide();
            for (IspRow *row : _isps)
                row->hide();
            relayout();
            return;
        }

        const QString marker = snapshot->testCount < citySmallSample ? QStringLiteral("*") : QString();
        const std::optional<double> latency = medianElseAverage(snapshot->latency);
        _lines[0]->setText(strings.deskDownload() + QStringLiteral(": ")
            + formatMbpsWithUnit(medianElseAverage(snapshot->download), strings) + marker);
        _lines[1]->setText(strings.careUploadLabel() + QStringLiteral(": ")
            + formatMbpsWithUnit(medianElseAverage(snapshot->upload), strings) + marker);
        // The city's latency keeps its decimal: figures of a few milliseconds differ in it.
        _lines[2]->setText(strings.speedReadinessLatency() + QStringLiteral(": ")
            + (latency ? withUnit(formatMbps(latency), strings.unitMilliseconds()) : formatMbps(latency)) + marker);

        // Every ranking counts for the note, not only the ones shown.
        const bool thinIsp = std::any_of(snapshot->ispRankings.begin(), snapshot->ispRankings.end(),
            [](const LocalIspAverage &isp) { return isp.testCount < ispSmallSample; });
        _note->setText(strings.adaptiveTooFew());
        _note->setVisible(snapshot->testCount < citySmallSample || thinIsp);

        const std::optional<ConnectionTestResult> &newest = connectionTest.lastResult();
        const QString ownIsp = newest && newest->context.isp ? normalizedName(*newest->context.isp) : QString();
        for (int i = 0; i < shownIsps; ++i) {
            IspRow *row = _isps[i];
            if (i >= snapshot->ispRankings.size()) {
                row->hide();
                continue;
            }
            const LocalIspAverage &isp = snapshot->ispRankings[i];
            const bool own = !ownIsp.isEmpty() && normalizedName(isp.name) == ownIsp;
            row->setProps({ isp.name,
                formatMbps(medianElseAverage(isp.download))
                    + (isp.testCount < ispSmallSample ? QStringLiteral("*") : QString()),
                own ? std::optional<QString>(strings.overviewCityYou().toUpper()) : std::nullopt });
            row->show();
        }
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views { { _placeholder, 0 }, { _unavailable, 0 } };
        for (int i = 0; i < _lines.size(); ++i)
            views.append({ _lines[i], i == 0 ? 0 : 4 });
        views.append({ _note, 10 });
        for (int i = 0; i < _isps.size(); ++i)
            views.append({ _isps[i], i == 0 ? 12 : 0 });
        return stackViews(views, width, apply);
    }

private:
    DashedPlaceholderRow *_placeholder;
    QList<TextView *> _lines;
    TextView *_note;
    QList<IspRow *> _isps;
    TextView *_unavailable;
};

CityBlock::CityBlock(QWidget *parent)
    : DetailBlock({}, parent)
    , _content(new Content(this))
    , _footer(new TextView(LagwardenType::interpretation(), this))
{
    _footer->setObjectName(QStringLiteral("overview-city-footer"));
    _footer->hide();
}

void CityBlock::refresh(
    const ConnectionTestController &connectionTest, const ConnectionVerdict &verdict, const AppLocalizations &strings)
{
    _content->refresh(connectionTest, strings);
    const std::optional<CityStatsSnapshot> &snapshot = connectionTest.cityStats();
    const bool hasData = snapshot && snapshot->hasData;
    const bool footer = hasData && snapshot->testCount >= citySmallSample;
    _footer->setText(verdict.cause() == VerdictCause::riseUnderLoad ? strings.overviewCityFooterTypical()
                                                                    : strings.overviewCityFooterFine());
    setProps({ QStringLiteral("overview-city"), strings.overviewCityTitle(), _content, std::nullopt,
        hasData ? std::optional<QString>(
            strings.overviewCitySubtitle(strings.overviewCitySubtitleTests(snapshot->testCount), snapshot->city))
                : std::nullopt,
        footer ? _footer : nullptr });
}

RunningAppRow::RunningAppRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _icon(new IconView({}, 15, LagwardenColors::inkIcon, this))
    , _name(new TextView(LagwardenType::listRow(), this))
    , _kind(new TextView(LagwardenType::monoLabel(), this))
{
    _name->setObjectName(QStringLiteral("name"));
    _name->setWraps(false);
    _name->setElides(true);
    _kind->setObjectName(QStringLiteral("kind"));
    _kind->setWraps(false);
}

void RunningAppRow::setTarget(const SuspendableTarget &target)
{
    setObjectName(QStringLiteral("overview-running-app-") + target.id);
    switch (target.category) {
    case SuspendCategory::cloudSync:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("cloud_sync")), 15, QColor(0xFB923C));
        break;
    case SuspendCategory::windowsUpdate:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("system_update")), 15, QColor(0xA78BFA));
        break;
    case SuspendCategory::communication:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("chat")), 15, LagwardenColors::inkIcon);
        break;
    case SuspendCategory::gamePlatform:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("sports_esports")), 15, LagwardenColors::inkIcon);
        break;
    case SuspendCategory::searchIndexing:
        _icon->setIcon(AppIcon::outlined(QStringLiteral("search")), 15, LagwardenColors::inkIcon);
        break;
    }
    _name->setText(target.displayName);
    _kind->setText(target.type == SuspendTargetType::service ? QStringLiteral("SERVICE") : QStringLiteral("RUNNING"));
    relayout();
}

int RunningAppRow::arrange(int width, bool apply) const
{
    const int kindWidth = int(std::ceil(_kind->naturalWidth())) + 1;
    const int nameX = 15 + 10;
    const int nameWidth = std::max(0, width - nameX - kindWidth - 10);
    const int height = std::max({ 15, _name->heightForWidth(nameWidth), _kind->heightForWidth(kindWidth) });
    if (apply) {
        _icon->setGeometry(0, (height - 15) / 2, 15, 15);
        _name->setGeometry(nameX, 0, nameWidth, height);
        _kind->setGeometry(width - kindWidth, (height - _kind->heightForWidth(kindWidth)) / 2, kindWidth,
            _kind->heightForWidth(kindWidth));
    }
    return height;
}

// The first four running apps (or the sentence that none is open), then the note that per-app
// throughput is not measured.
class RunningAppsBlock::Content : public ResponsiveWidget {
public:
    explicit Content(QWidget *parent)
        : ResponsiveWidget(parent)
        , _none(new TextView(LagwardenType::interpretation(), this))
        , _noThroughput(new TextView(LagwardenType::interpretation(), this))
    {
        _none->setObjectName(QStringLiteral("overview-running-apps-none"));
        _noThroughput->setObjectName(QStringLiteral("overview-running-apps-no-throughput"));
        for (int i = 0; i < shownApps; ++i)
            _rows.append(new RunningAppRow(this));
    }

    void refresh(const QList<SuspendableTarget> &apps, const AppLocalizations &strings)
    {
        for (int i = 0; i < shownApps; ++i) {
            if (i < apps.size())
                _rows[i]->setTarget(apps[i]);
            _rows[i]->setVisible(i < apps.size());
        }
        _none->setText(strings.overviewUploadingNoneOpen());
        _none->setVisible(apps.isEmpty());
        _noThroughput->setText(strings.overviewUploadingNoThroughput());
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        QList<std::pair<QWidget *, int>> views { { _none, 0 } };
        for (RunningAppRow *row : _rows)
            views.append({ row, row == _rows.first() ? 0 : 10 });
        views.append({ _noThroughput, 12 });
        return stackViews(views, width, apply);
    }

private:
    QList<RunningAppRow *> _rows;
    TextView *_none;
    TextView *_noThroughput;
};

RunningAppsBlock::RunningAppsBlock(QWidget *parent)
    : DetailBlock({}, parent)
    , _content(new Content(this))
    , _action(new InlineRowAction({}, this))
{
    _action->setObjectName(QStringLiteral("overview-running-apps-action"));
    _action->hide();
}

void RunningAppsBlock::refresh(
    const DeviceCareController &deviceCare, const AppLocalizations &strings, const SelectSection &select)
{
    const QList<SuspendableTarget> &apps = deviceCare.runningBandwidthApps();
    _content->refresh(apps, strings);
    _action->setProps({ QStringLiteral("overview-running-apps-action"), strings.overviewUploadingAction(),
        AppIcon::outlined(QStringLiteral("pause_circle")), AppIcon::outlined(QStringLiteral("chevron_right")),
        std::nullopt, [select] {
            if (select)
                select(DesktopSection::gaming);
        } });
    setProps({ QStringLiteral("overview-running-apps"), strings.overviewUploadingTitle(), _content, std::nullopt,
        strings.overviewUploadingSubtitle(), apps.isEmpty() ? nullptr : _action });
}

OverviewDetailRow::OverviewDetailRow(QWidget *parent)
    : DetailRow({}, parent)
    , _incidents(new IncidentsBlock(this))
    , _runningApps(new RunningAppsBlock(this))
    , _city(new CityBlock(this))
{
}

void OverviewDetailRow::refresh(const ConnectionTestController &connectionTest, const DeviceCareController &deviceCare,
    const QList<Incident> &incidents, int liveIncidents, Instant now, const ConnectionVerdict &verdict,
    const AppLocalizations &strings, const SelectSection &select, bool compact)
{
    _incidents->refresh(connectionTest, incidents, liveIncidents, now, strings, select);
    _runningApps->refresh(deviceCare, strings, select);
    _city->refresh(connectionTest, verdict, strings);
    setProps(
        { QStringLiteral("overview-detail-row"), { _incidents, _runningApps, _city }, { 1.4, 1.0, 1.0 }, compact });
}

} // namespace lagwarden
