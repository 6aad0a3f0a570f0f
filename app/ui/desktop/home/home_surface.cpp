#include "ui/desktop/home/home_surface.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include <QDesktopServices>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/significant_rise.h"
#include "models/watch/incident_week.h"
#include "services/watch/live_incident_monitor.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/measurement_coordinator.h"
#include "state/settings/preferences_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/numbered_step.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/rich_body.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_spacing.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/home_path_card.h"
#include "ui/desktop/home/overview_copy.h"
#include "ui/desktop/home/overview_detail_row.h"
#include "ui/desktop/home/speed_test_surface.h"
#include "ui/desktop/this_pc/memory_surface.h"
#include "ui/desktop/this_pc/raroz_uzad_full_check.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/focus_node.h"
#include "ui/runtime/landing_scroll.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

// The first Home of the process sets it; every later Home (one per visit of the section) takes it over.
std::optional<Instant> processFirstOpenedAt;

const QColor combinedColor { 0xE0, 0x40, 0xFB };

SurfaceStatus surfaceStatusOf(VerdictStatus status)
{
    switch (status) {
    case VerdictStatus::needsAttention:
        return SurfaceStatus::needsAttention;
    case VerdictStatus::allClear:
        return SurfaceStatus::allClear;
    case VerdictStatus::notMeasured:
        break;
    }
    return SurfaceStatus::notMeasured;
}

std::vector<double> samplesOf(const QList<double> &values)
{
    return std::vector<double>(values.begin(), values.end());
}

void runTest(ConnectionTestController *connectionTest)
{
    if (connectionTest)
        detach(connectionTest->runConnectionTest(), QStringLiteral("home.run_connection_test"));
}

} // namespace

// The three numbered steps of a first run, then the note on contributing results.
class FirstRunSteps : public ResponsiveWidget {
public:
    explicit FirstRunSteps(QWidget *parent)
        : ResponsiveWidget(parent)
        , _note(new TextView(LagwardenType::interpretation(), this))
    {
        for (int i = 0; i < 3; ++i)
            _steps.append(new NumberedStep({}, this));
        _note->setObjectName(QStringLiteral("overview-first-run-note"));
    }

    void refresh(const AppLocalizations &strings, ConnectionTestController::ResultDestination destination)
    {
        const QString texts[] = { strings.overviewFirstRunStepTest(), strings.overviewFirstRunStepDiagnose(),
            strings.overviewFirstRunStepFix() };
        for (int i = 0; i < 3; ++i)
            _steps[i]->setProps({ QStringLiteral("overview-first-run-step-%1").arg(i + 1), i + 1, texts[i] });
        _note->setText(noteFor(strings, destination));
    }

    // Where the results of the tests go, as the uploads do it: the promise of the public averages with
    // nothing identifying attached only while that is what happens.
    static QString noteFor(const AppLocalizations &strings, ConnectionTestController::ResultDestination destination)
    {
        using Destination = ConnectionTestController::ResultDestination;
        switch (destination) {
        case Destination::anonymousAverages:
            return strings.overviewFirstRunContributeNote();
        case Destination::account:
            return strings.overviewFirstRunNoteAccount();
        case Destination::thisDeviceOnly:
            return strings.overviewFirstRunNoteSharingOff();
        case Destination::noService:
            break;
        }
        return strings.overviewFirstRunNoteNoService();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews({ { _steps[0], 0 }, { _steps[1], 10 }, { _steps[2], 10 }, { _note, 16 } }, width, apply);
    }

private:
    QList<NumberedStep *> _steps;
    TextView *_note;
};

// The times of the last full check and of the newest test, right-aligned, one per line.
class Timestamps : public ResponsiveWidget {
public:
    explicit Timestamps(QWidget *parent)
        : ResponsiveWidget(parent)
    {
        for (const char *key : { "overview-scan-at", "overview-test-at" }) {
            auto *line = new TextView(LagwardenType::monoMeta(), this);
            line->setObjectName(QLatin1String(key));
            line->setWraps(false);
            line->setAlignment(Qt::AlignRight);
            _lines.append(line);
        }
    }

    void refresh(const ConnectionVerdict &verdict, const AppLocalizations &strings)
    {
        const std::optional<Instant> times[] = { verdict.scannedAt, verdict.latestTestAt };
        for (int i = 0; i < 2; ++i) {
            const QString clock = times[i] ? formatClock(times[i]->toDateTimeLocal()) : QString();
            _lines[i]->setText(
                (i == 0 ? strings.overviewMetaScanAt(clock) : strings.overviewMetaTestAt(clock)).toUpper());
            _lines[i]->setVisible(times[i].has_value());
        }
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews({ { _lines[0], 0 }, { _lines[1], 2 } }, width, apply);
    }

private:
    QList<TextView *> _lines;
};

// The buttons the verdict calls for, and the timestamps at the right end.
class HomeActions : public ResponsiveWidget {
public:
    explicit HomeActions(QWidget *parent)
        : ResponsiveWidget(parent)
        , _primary(new PrimaryAction({}, this))
        , _secondary(new SecondaryAction({}, this))
        , _timestamps(new Timestamps(this))
    {
    }

    void refresh(ConnectionTestController &connectionTest, const ConnectionVerdict &verdict,
        const AppLocalizations &strings, const OverviewRows::Inputs &inputs)
    {
        QPointer<ConnectionTestController> owner(&connectionTest);
        const SelectSection &select = inputs.select;
        const std::function<void()> &showFullCheck = inputs.showFullCheck;
        const auto selectSection = [select](DesktopSection section) {
            return [select, section] {
                if (select)
                    select(section);
            };
        };
        switch (verdict.status) {
        case VerdictStatus::notMeasured:
            _primary->setProps({ QStringLiteral("overview-run-first-test"), strings.overviewActionFirstRun(),
                AppIcon::filled(QStringLiteral("play_arrow")), [owner] { runTest(owner); }, 44, std::nullopt });
            _secondary->hide();
            break;
        case VerdictStatus::needsAttention: {
            // The primary button does what the advice says and this platform can do. No platform of this
            // build can cap the upload, so a rise under load goes to the router's queue management and its
            // guide (a new test where the build has no site to show it); the fix section offers its fixes
            // only where its tools exist.
            const QUrl guide = routerGuideUrl(inputs.siteUrl);
            if (verdict.cause() == VerdictCause::riseUnderLoad && !guide.isEmpty())
                _primary->setProps({ QStringLiteral("overview-router-guide"), strings.boostRouterGuide(),
                    AppIcon::outlined(QStringLiteral("open_in_new")), [guide] { QDesktopServices::openUrl(guide); }, 44,
                    std::nullopt });
            else if (verdict.cause() == VerdictCause::riseUnderLoad || !inputs.fixesHere)
                _primary->setProps({ QStringLiteral("overview-check-again"), strings.overviewActionCheckAgain(),
                    AppIcon::filled(QStringLiteral("refresh")), [owner] { runTest(owner); }, 44, std::nullopt });
            else
                _primary->setProps({ QStringLiteral("overview-fix"), strings.overviewActionFix(),
                    AppIcon::filled(QStringLiteral("auto_fix_high")), selectSection(DesktopSection::fix), 44,
                    std::nullopt });
            // Its evidence is the full-check card below the rows.
            _secondary->setProps({ QStringLiteral("overview-evidence"), strings.overviewActionEvidence(), std::nullopt,
                showFullCheck, 44, false, false });
            _secondary->show();
            break;
        }
        case VerdictStatus::allClear:
            _primary->setProps({ QStringLiteral("overview-check-again"), strings.overviewActionCheckAgain(),
                AppIcon::filled(QStringLiteral("refresh")), [owner] { runTest(owner); }, 44, std::nullopt });
            _secondary->setProps({ QStringLiteral("overview-evidence"), strings.overviewActionEvidence(), std::nullopt,
                selectSection(DesktopSection::watch), 44, false, false });
            _secondary->show();
            break;
        }
        _timestamps->refresh(verdict, strings);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int primaryWidth = std::min(width, preferredWidthOf(_primary));
        int x = primaryWidth;
        const bool secondary = !_secondary->isHidden();
        const int secondaryWidth = secondary ? std::min(std::max(0, width - x - 12), preferredWidthOf(_secondary)) : 0;
        if (apply) {
            _primary->setGeometry(0, 0, primaryWidth, 44);
            if (secondary)
                _secondary->setGeometry(x + 12, 0, secondaryWidth, 44);
        }
        if (secondary)
            x += 12 + secondaryWidth;
        // The timestamps keep to the right end; where the buttons leave them no room they go below.
        const int stampsWidth = std::min(width, preferredWidthOf(_timestamps));
        const int stampsHeight = heightOf(_timestamps, stampsWidth);
        const bool beside = x + 16 + stampsWidth <= width;
        const int stampsY = beside ? std::max(0, (44 - stampsHeight) / 2) : 44 + 10;
        if (apply)
            _timestamps->setGeometry(width - stampsWidth, stampsY, stampsWidth, stampsHeight);
        return stampsHeight == 0 ? 44 : std::max(44, stampsY + stampsHeight);
    }

private:
    PrimaryAction *_primary;
    SecondaryAction *_secondary;
    Timestamps *_timestamps;
};

// Status, headline, body and advice, then the actions.
class VerdictColumn : public ResponsiveWidget {
public:
    explicit VerdictColumn(QWidget *parent)
        : ResponsiveWidget(parent)
        , _status(new StatusLine({}, this))
        , _headline(new TextView(LagwardenType::verdictHero(), this))
        , _body(new RichBody({}, this))
        , _steps(new FirstRunSteps(this))
        , _callout(new WhatToDoCallout({}, this))
        , _actions(new HomeActions(this))
    {
        setObjectName(QStringLiteral("overview-verdict-column"));
        _headline->setObjectName(QStringLiteral("overview-headline"));
    }

    void refresh(ConnectionTestController &connectionTest, const OverviewCopy &copy, const AppLocalizations &strings,
        const OverviewRows::Inputs &inputs)
    {
        const ConnectionVerdict &verdict = copy.verdict();
        _status->setProps({ QStringLiteral("overview-status"), surfaceStatusOf(verdict.status), copy.statusLabel(),
            copy.statusFacts() });
        _headline->setText(copy.headline());
        _body->setProps({ QStringLiteral("overview-body"), copy.body(), copy.bodyValues(), std::nullopt });
        const bool firstRun = verdict.status == VerdictStatus::notMeasured;
        _steps->setVisible(firstRun);
        _callout->setVisible(!firstRun);
        if (firstRun)
            _steps->refresh(strings, connectionTest.resultDestination());
        else
            _callout->setProps({ QStringLiteral("overview-what-to-do"), verdict.status == VerdictStatus::allClear,
                strings.overviewWhatToDoLabel(), copy.whatToDo() });
        _actions->refresh(connectionTest, verdict, strings, inputs);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews(
            { { _status, 0 }, { _headline, 16 }, { _body, 14 }, { _steps, 18 }, { _callout, 18 }, { _actions, 20 } },
            width, apply);
    }

private:
    StatusLine *_status;
    TextView *_headline;
    RichBody *_body;
    FirstRunSteps *_steps;
    WhatToDoCallout *_callout;
    HomeActions *_actions;
};

// The grade letter of the newest rise in its colour, and what that grade means for a call.
class GradeFooter : public ResponsiveWidget {
public:
    static constexpr int badgeSize = 32;

    explicit GradeFooter(QWidget *parent)
        : ResponsiveWidget(parent)
        , _letter(new TextView(LagwardenType::panelTitleSmall(), this))
        , _sentence(new TextView(LagwardenType::interpretation(), this))
    {
        setObjectName(QStringLiteral("overview-grade-footer"));
        _letter->setObjectName(QStringLiteral("grade"));
        _letter->setWraps(false);
        _letter->setAlignment(Qt::AlignCenter);
        _sentence->setObjectName(QStringLiteral("overview-grade-sentence"));
    }

    void refresh(const ConnectionTestResult &newest, const ConnectionVerdict &verdict, const AppLocalizations &strings)
    {
        const QString letter = label(newest.bufferbloatGrade());
        _color = LagwardenColors::grade(letter);
        _letter->setTextStyle(LagwardenType::panelTitleSmall().withColor(_color));
        _letter->setText(letter);
        if (hasSignificantRise(newest))
            _sentence->setText(
                verdict.isSlow() ? strings.overviewGradeFooterBadSlow(letter) : strings.overviewGradeFooterBad(letter));
        else
            _sentence->setText(strings.overviewGradeFooterGood(letter));
        relayout();
        update();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int textX = badgeSize + 12;
        const int textWidth = std::max(0, width - textX);
        const int textHeight = heightOf(_sentence, textWidth);
        const int height = std::max(badgeSize, textHeight);
        if (apply) {
            const int letterHeight = heightOf(_letter, badgeSize);
            _letter->setGeometry(0, (height - badgeSize) / 2 + (badgeSize - letterHeight) / 2, badgeSize, letterHeight);
            _sentence->setGeometry(textX, (height - textHeight) / 2, textWidth, textHeight);
        }
        return height;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(_color, 0.13));
        const int top = (height() - badgeSize) / 2;
        painter.drawRoundedRect(QRectF(0, top, badgeSize, badgeSize), 6, 6);
    }

private:
    TextView *_letter;
    TextView *_sentence;
    QColor _color;
};

// The latency of the newest test through its phases, or an empty chart before the first test.
class BusyPanel : public SurfacePanel {
public:
    static constexpr int chartHeight = 172;
    static constexpr int panelWidth = 548;

    explicit BusyPanel(QWidget *parent)
        : SurfacePanel(parent)
        , _area(new Area(this))
        , _footer(new GradeFooter(this))
    {
        _footer->hide();
    }

    void refresh(const ConnectionTestController &connectionTest, const ConnectionVerdict &verdict,
        const AppLocalizations &strings)
    {
        const std::optional<ConnectionTestResult> &newest = connectionTest.lastResult();
        _area->setChart(
            newest ? std::optional<BandedLatencyChartProps>(_chartProps(*newest, verdict, strings)) : std::nullopt);
        if (newest)
            _footer->refresh(*newest, verdict, strings);
        std::optional<QString> meta;
        // The samples the chart draws, counted as the speed-test screen's latency panel counts the same test's;
        // the result's own count is of the idle phase alone.
        if (const int samples = newest ? storedLatencySampleCount(*newest) : 0; samples > 0)
            meta = strings.speedTrendMeta(samples).toUpper();
        setProps({ QStringLiteral("overview-busy-panel"), _area, strings.overviewBusyPanelTitle(), meta,
            newest ? _footer : nullptr, QMargins(16, 16, 16, 16) });
    }

private:
    // The 172 px under the title: the chart, or the dashed placeholder in its middle.
    class Area : public ResponsiveWidget {
    public:
        explicit Area(QWidget *parent)
            : ResponsiveWidget(parent)
            , _empty(new DashedPlaceholder({ QStringLiteral("overview-empty-chart"), 120 }, this))
            , _chart(new BandedLatencyChart({}, this))
        {
        }
        void setChart(const std::optional<BandedLatencyChartProps> &chart)
        {
            _empty->setVisible(!chart);
            _chart->setVisible(chart.has_value());
            if (chart)
                _chart->setProps(*chart);
        }

    protected:
        int arrange(int width, bool apply) const override
        {
            if (apply) {
                _chart->setGeometry(0, 0, width, chartHeight);
                _empty->setGeometry(0, (chartHeight - 120) / 2, width, 120);
            }
            return chartHeight;
        }

    private:
        DashedPlaceholder *_empty;
        BandedLatencyChart *_chart;
    };

    static BandedLatencyChartProps _chartProps(
        const ConnectionTestResult &newest, const ConnectionVerdict &verdict, const AppLocalizations &strings)
    {
        // A phase with fewer than two samples is drawn flat at its summary latency.
        const auto phase
            = [](QString label, QColor color, const QList<double> &samples, double summary, double opacity) {
                  return LatencyPhase { color, samples.size() >= 2 ? samples : QList<double> { summary, summary },
                      std::move(label), opacity, false };
              };
        QList<LatencyPhase> phases {
            phase(strings.overviewBandIdle(formatLatencyMsWithUnit(newest.idleLatencyMs, strings)),
                LagwardenColors::good, newest.idleSamplesMs, newest.idleLatencyMs, 0.035),
            phase(strings.overviewBandDownloading(formatLatencyMsWithUnit(newest.loadedLatencyDownMs, strings)),
                LagwardenColors::accent, newest.loadedDownSamplesMs, newest.loadedLatencyDownMs, 0.045),
            phase(strings.overviewBandUploading(formatLatencyMsWithUnit(newest.loadedLatencyUpMs, strings)),
                LagwardenColors::attention, newest.loadedUpSamplesMs, newest.loadedLatencyUpMs, 0.06),
        };
        if (newest.loadedLatencyCombinedMs)
            phases.append(phase(strings.liveCombinedLabel() + QStringLiteral(" · ")
                    + formatLatencyMsWithUnit(*newest.loadedLatencyCombinedMs, strings),
                combinedColor, newest.loadedCombinedSamplesMs, *newest.loadedLatencyCombinedMs, 0.045));
        return { QStringLiteral("overview-busy-chart"), phases,
            newest.idleBaselineMs > 0 ? newest.idleBaselineMs : newest.idleLatencyMs, false, 4,
            verdict.gapMs ? std::optional<QString>(strings.overviewMetricGap()) : std::nullopt,
            strings.unitMilliseconds() };
    }

    Area *_area;
    GradeFooter *_footer;
};

// The verdict column beside the busy panel from 1240 px on, above it when narrower.
class Hero : public ResponsiveWidget {
public:
    static constexpr int sideBySideWidth = 1240;

    explicit Hero(QWidget *parent)
        : ResponsiveWidget(parent)
        , _verdict(new VerdictColumn(this))
        , _busy(new BusyPanel(this))
    {
        setObjectName(QStringLiteral("overview-hero"));
    }

    void refresh(ConnectionTestController &connectionTest, const OverviewCopy &copy, const AppLocalizations &strings,
        const OverviewRows::Inputs &inputs)
    {
        _compact = inputs.compact;
        _verdict->refresh(connectionTest, copy, strings, inputs);
        _busy->refresh(connectionTest, copy.verdict(), strings);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        if (width >= sideBySideWidth) {
            const int gap = LagwardenSpacing::columnGap(_compact);
            const int verdictWidth = std::max(0, width - BusyPanel::panelWidth - gap);
            const int verdictHeight = heightOf(_verdict, verdictWidth);
            const int busyHeight = heightOf(_busy, BusyPanel::panelWidth);
            if (apply) {
                _verdict->setGeometry(0, 0, verdictWidth, verdictHeight);
                _busy->setGeometry(width - BusyPanel::panelWidth, 0, BusyPanel::panelWidth, busyHeight);
            }
            return std::max(verdictHeight, busyHeight);
        }
        return stackViews({ { _verdict, 0 }, { _busy, _compact ? 14 : 18 } }, width, apply);
    }

private:
    VerdictColumn *_verdict;
    BusyPanel *_busy;
    bool _compact = false;
};

// Five weekly figures with their sparklines; the gap leads when the rise under load is the fault.
class HomeMetricRow : public MetricRow {
public:
    explicit HomeMetricRow(QWidget *parent)
        : MetricRow({}, parent)
    {
        for (int i = 0; i < 5; ++i)
            _columns.append(new MetricColumn({}, this));
    }

    void refresh(const ConnectionTestController &connectionTest, const OverviewCopy &copy,
        const AppLocalizations &strings, bool compact)
    {
        const ConnectionVerdict &verdict = copy.verdict();
        const bool measured = verdict.status != VerdictStatus::notMeasured;
        const bool riseLeads = verdict.cause() == VerdictCause::riseUnderLoad;
        const MetricTrend download = connectionTest.trendFor(TrendMetric::download);
        const MetricTrend upload = connectionTest.trendFor(TrendMetric::upload);
        const MetricTrend idle = connectionTest.trendFor(TrendMetric::idleLatency);
        const MetricTrend gap = connectionTest.trendFor(TrendMetric::gap);
        const MetricTrend loss = connectionTest.trendFor(TrendMetric::packetLoss);
        // The newest result's figures, as the headline's body, the chart's bands and the grade footer beside
        // them read them (a week's median here would put a second idle latency on the screen); the
        // sparklines show the week, and the sentence reads the same number as the figure.
        const std::optional<double> idleMs = verdict.idleLatencyMs;
        const std::optional<double> gapMs = verdict.gapMs;
        const auto shown = [measured](QString text) { return measured ? std::optional<QString>(text) : std::nullopt; };
        const QString empty = strings.overviewInterpNotMeasured();

        _columns[0]->setProps({ QStringLiteral("overview-metric-download"), strings.overviewMetricDownload(),
            shown(formatMbps(download.recentMedian ? download.recentMedian : verdict.downloadMbps)),
            copy.trendSentence(download), strings.unitMbps(), std::nullopt, samplesOf(download.values),
            LagwardenColors::accent, empty });
        _columns[1]->setProps({ QStringLiteral("overview-metric-upload"), strings.overviewMetricUpload(),
            shown(formatMbps(upload.recentMedian ? upload.recentMedian : verdict.uploadMbps)),
            copy.trendSentence(upload), strings.unitMbps(), std::nullopt, samplesOf(upload.values),
            QColor(0xA7, 0x8B, 0xFA), empty });
        _columns[2]->setProps({ QStringLiteral("overview-metric-idle"), strings.overviewMetricIdleLatency(),
            shown(formatLatencyMs(idleMs)), copy.idleSentence(idleMs), strings.unitMilliseconds(), std::nullopt,
            samplesOf(idle.values), LagwardenColors::good, empty });
        _columns[3]->setProps({ QStringLiteral("overview-metric-gap"), strings.overviewMetricGap(),
            shown(formatSignedWhole(gapMs)), copy.gapSentence(gapMs), strings.unitMilliseconds(),
            riseLeads ? std::optional<QColor>(LagwardenColors::attention) : std::nullopt, samplesOf(gap.values),
            riseLeads ? LagwardenColors::attention : LagwardenColors::inkIcon, empty });
        _columns[4]->setProps({ QStringLiteral("overview-metric-loss-jitter"), strings.overviewMetricLossJitter(),
            shown(copy.lossAndJitterValue(connectionTest.lastResult())), copy.lossSentence(connectionTest.history()),
            std::nullopt, std::nullopt, samplesOf(loss.values), LagwardenColors::caution, empty });
        setProps({ QStringLiteral("overview-metrics"), { _columns.begin(), _columns.end() }, compact,
            riseLeads ? std::optional<int>(3) : std::nullopt });
    }

private:
    QList<MetricColumn *> _columns;
};

OverviewRows::OverviewRows(QWidget *parent)
    : QObject(parent)
    , _hero(new Hero(parent))
    , _metrics(new HomeMetricRow(parent))
    , _detail(new OverviewDetailRow(parent))
{
    _metrics->setObjectName(QStringLiteral("overview-metrics"));
    // Nothing shows until a row takes it: Home may show the test's rows from the start.
    for (QWidget *view : std::initializer_list<QWidget *> { _hero, _metrics, _detail })
        view->hide();
}

QList<SurfaceRow> OverviewRows::overviewRows(ConnectionTestController &connectionTest,
    const DeviceCareController &deviceCare, const QList<Incident> &incidents, const Inputs &inputs)
{
    const AppLocalizations strings = appStrings(_hero);
    const std::optional<ConnectionTestResult> &newest = connectionTest.lastResult();
    const OverviewCopy copy(strings, connectionTest.verdict(),
        newest ? std::optional<LoadedPhase>(newest->worstLoadedPhase()) : std::nullopt);
    _hero->refresh(connectionTest, copy, strings, inputs);
    _metrics->refresh(connectionTest, copy, strings, inputs.compact);
    _detail->refresh(connectionTest, deviceCare, incidents, inputs.liveIncidents, inputs.now, copy.verdict(), strings,
        inputs.select, inputs.compact);
    return { { _hero, std::nullopt }, { _metrics, std::nullopt }, { _detail, detailRowMinHeight } };
}

HomeSurface::HomeSurface(ConnectionTestController *connectionTest, PreferencesController *preferences,
    const MeasurementCoordinator &measurements, const Clock &clock, OptimizationController *optimization,
    DeviceCareController *deviceCare, MonitoringController *monitoring, AssistantController *assistant, Options options,
    QWidget *parent)
    : QWidget(parent)
    , _connectionTest(connectionTest)
    , _preferences(preferences)
    , _optimization(optimization)
    , _measurements(measurements)
    , _clock(clock)
    , _deviceCare(deviceCare)
    , _monitoring(monitoring)
    , _options(std::move(options))
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("home-surface"));
    if (!processFirstOpenedAt)
        processFirstOpenedAt = clock.now();
    _openedAt = *processFirstOpenedAt;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    _overview = new OverviewRows(_body);
    _speedTest = new SpeedTestRows(connectionTest, preferences, measurements, assistant, optimization, _options.select,
        _options.go, _body, {}, _options.siteUrl);
    _fullCheck = new RarozUzadFullCheck(_body);
    if (_options.pathTools) {
        _pathCard = new HomePathCard(
            _options.pathTools, _options.select, [this] { _refresh(); }, _body);
        // Shown only once the body adopts it as a row: until then it would stand over the page's top left.
        _pathCard->hide();
    }
    _fullCheckFocus = new FocusNode(QStringLiteral("home-full-check"), this);
    // The banner's review opens This PC on its memory view.
    MemorySurface::Options bannerOptions { true, [this] {
                                              if (!_deviceCare)
                                                  return;
                                              _deviceCare->deviceCareMemorySelected = true;
                                              if (_options.select)
                                                  _options.select(DesktopSection::thisPc);
                                          } };
    _firstRow
        = new MemoryBannerColumn(new MemorySurface(&deviceCare->memoryMonitor(), std::move(bannerOptions)), _body);
    _landing = new LandingScroll(_body, this);
    ScreenBinding *binding = bindScreen(this, connectionTest, [this] { _refresh(); });
    binding->follow(preferences);
    // What a test or the check-up waits for, and the check-up's diagnostic checks.
    binding->follow(&measurements);
    if (_options.pathTools)
        connect(_options.pathTools, &PathToolsController::diagnosticCheckEnded, binding, &ScreenBinding::schedule);
    binding->follow(deviceCare);
    if (monitoring)
        binding->follow(monitoring);
    if (assistant)
        binding->follow(assistant);
    // The context of the detail row is fetched once Home is on screen; Home does not wait for it.
    afterNextFrame(this, [this] {
        if (!_connectionTest || !_deviceCare)
            return;
        detach(_connectionTest->loadCityStats(), QStringLiteral("home.load_city_stats"));
        detach(_deviceCare->loadRunningBandwidthApps(), QStringLiteral("home.load_running_apps"));
        _landOnTarget();
    });
}

void HomeSurface::setTarget(DesktopTargetRef target)
{
    // A new object is a new navigation, even to the same panel; the same object again is not.
    const bool fresh = target != _options.target;
    _options.target = std::move(target);
    if (fresh)
        _landOnTarget();
}

void HomeSurface::setPrompt(QWidget *prompt)
{
    if (prompt == _prompt)
        return;
    _prompt = prompt;
    _refresh();
}

void HomeSurface::_landOnTarget()
{
    if (_options.target && _options.target.get() != _landedOn.get()
        && _options.target->panel == DesktopPanel::homeFullCheck) {
        _landedOn = _options.target;
        showFullCheck();
    }
}

void HomeSurface::showFullCheck()
{
    afterNextFrame(this, [this] {
        if (!_connectionTest || !_fullCheck->isVisible())
            return;
        _landing->land(
            _fullCheck, _preferences && _preferences->reduceMotion(), [this] { _fullCheckFocus->requestFocus(); });
    });
}

std::optional<Instant> HomeSurface::firstOpenedAt()
{
    return processFirstOpenedAt;
}

bool HomeSurface::_showsSpeedTestRows() const
{
    const std::optional<ConnectionTestResult> &newest = _connectionTest->lastResult();
    return _connectionTest->isTesting() || _connectionTest->testError() || (newest && newest->timestamp > _openedAt);
}

QList<SurfaceRow> HomeSurface::_rows()
{
    // The speed-test rows of the running, failed or newest test take the overview's place.
    if (_showsSpeedTestRows())
        return _speedTest->rows();
    const QList<Incident> incidents = _monitoring ? _monitoring->incidents() : QList<Incident> {};
    const Instant now = _clock.now();
    // What Watch's live log holds of the same week.
    const int live = _monitoring
        ? int(
            liveIncidentsInWindow(_monitoring->liveIncidents().incidents(), now, WeekOfIncidents::lengthSeconds).size())
        : 0;
    // The fix section offers its fixes only where its tools exist.
    const bool fixesHere = _optimization && _optimization->hostPlatform().isMacos;
    return _overview->overviewRows(*_connectionTest, *_deviceCare, incidents,
        { _compact(), now, fixesHere, _options.siteUrl, [this] { showFullCheck(); }, _options.select, live });
}

void HomeSurface::_refresh()
{
    if (!_connectionTest || !_deviceCare)
        return;
    QList<SurfaceRow> rows = _rows();
    _firstRow->setChild(rows.first().child);
    rows.first().child = _firstRow;
    // Right under the first row: monitoring that stopped when Lagwarden closed is news on opening.
    if (_pathCard && _pathCard->relevant())
        rows.insert(1, { _pathCard, std::nullopt });
    static const QStringList noChecks;
    _fullCheck->refresh(*_connectionTest, *_deviceCare, _measurements.waitingFor(LoadedMeasurement::checkUp),
        _options.pathTools ? _options.pathTools->diagnosticChecksDone() : noChecks, _compact(), _fullCheckFocus);
    rows.append({ _fullCheck, std::nullopt });
    if (_prompt && !_connectionTest->isTesting())
        rows.append({ _prompt, std::nullopt });
    _body->setProps({ QStringLiteral("home-body"), rows, _compact() });
}

bool HomeSurface::_compact() const
{
    return _preferences && _preferences->compactLayout();
}

} // namespace lagwarden
