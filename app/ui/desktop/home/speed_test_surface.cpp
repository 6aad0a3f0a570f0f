#include "ui/desktop/home/speed_test_surface.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QDesktopServices>
#include <QPainter>
#include <QPainterPath>

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "models/home/connection_verdict.h"
#include "models/home/significant_rise.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/boost_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/measurement_coordinator.h"
#include "state/settings/preferences_controller.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/phase_rail.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/result_sentences.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/account/result_sync_status_line.h"
#include "ui/desktop/assistant/copilot_analysis_card.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/live_connection_test_view.h"
#include "ui/desktop/home/speed_dial.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/desktop/surface_layouts.h"

namespace lagwarden {

namespace {

const QString emDash = QStringLiteral("—");
const QColor downloadColor = LagwardenColors::accent;
const QColor uploadFigureColor { 0xA78BFA };
const QColor combinedColor { 0xE040FB };
constexpr int recentRowCount = 5;

// The five steps of the rail, in order.
enum class SpeedTestPhase { locating, ping, download, upload, combined };

struct RailStep {
    SpeedTestPhase phase;
    ConnectionTestPhase testPhase;
    QColor color;
};

const RailStep railSteps[] = {
    { SpeedTestPhase::locating, ConnectionTestPhase::locating, LagwardenColors::good },
    { SpeedTestPhase::ping, ConnectionTestPhase::measuringLatency, LagwardenColors::good },
    { SpeedTestPhase::download, ConnectionTestPhase::measuringDownload, downloadColor },
    { SpeedTestPhase::upload, ConnectionTestPhase::measuringUpload, LagwardenColors::attention },
    { SpeedTestPhase::combined, ConnectionTestPhase::measuringCombined, combinedColor },
};

QString railLabel(const AppLocalizations &strings, SpeedTestPhase phase)
{
    switch (phase) {
    case SpeedTestPhase::locating:
        return strings.speedPhaseLocating();
    case SpeedTestPhase::ping:
        return strings.speedPhasePing();
    case SpeedTestPhase::download:
        return strings.speedPhaseDownloadTest();
    case SpeedTestPhase::upload:
        return strings.speedPhaseUploadTest();
    case SpeedTestPhase::combined:
        return strings.liveCombinedPhase();
    }
    return {};
}

// The rail step of a test phase; none for idle, complete and failed.
const RailStep *railStepOf(std::optional<ConnectionTestPhase> phase)
{
    for (const RailStep &step : railSteps)
        if (phase == step.testPhase)
            return &step;
    return nullptr;
}

QString gradeLetter(const ConnectionTestResult &result)
{
    return label(gradeBufferbloat(result.latencyIncreaseMs()));
}

// One of the two speeds of the hero: the label, the figure (or a dimmed "—") and the suffix line.
class BigFigure : public ResponsiveWidget {
public:
    BigFigure(const QString &key, QWidget *parent)
        : ResponsiveWidget(parent)
    {
        setObjectName(key);
        _label = textView(QStringLiteral("label"), LagwardenType::monoLabel(), this);
        _label->setWraps(false);
        _value = textView(QStringLiteral("value"), LagwardenType::figureLarge(), this);
        _value->setWraps(false);
        _suffix
            = textView(QStringLiteral("suffix"), LagwardenType::monoLabel().withColor(LagwardenColors::inkLabel), this);
        _suffix->setWraps(false);
    }

    void set(const QString &label, const QColor &labelColor, std::optional<double> value, const QString &suffix)
    {
        _label->setTextStyle(LagwardenType::monoLabel().withColor(labelColor));
        _label->setText(label);
        _value->setTextStyle(
            LagwardenType::figureLarge().withColor(value ? LagwardenColors::ink : LagwardenColors::border));
        _value->setText(value ? formatMbps(value) : emDash);
        _suffix->setText(suffix);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews({ { _label, 0 }, { _value, 6 }, { _suffix, 6 } }, width, apply);
    }
    int preferredWidth() const override
    {
        return int(std::max({ _label->naturalWidth(), _value->naturalWidth(), _suffix->naturalWidth(), 96.0 })) + 1;
    }

private:
    TextView *_label;
    TextView *_value;
    TextView *_suffix;
};

// The bufferbloat grade: its label above a 66 px tile with the letter in the grade's colour, or a
// dashed placeholder without a result.
class GradeTile : public ResponsiveWidget {
public:
    static constexpr int tileSize = 66;

    explicit GradeTile(QWidget *parent)
        : ResponsiveWidget(parent)
    {
        setObjectName(QStringLiteral("speed-grade-tile"));
        _label
            = textView(QStringLiteral("label"), LagwardenType::monoLabel().withColor(LagwardenColors::inkLabel), this);
        _label->setWraps(false);
        _placeholder = new DashedPlaceholder({ QStringLiteral("placeholder"), double(tileSize) }, this);
        _letter = textView(QStringLiteral("grade"), LagwardenType::serif(LagwardenColors::ink, 38, 500), this);
        _letter->setAlignment(Qt::AlignCenter);
        _letter->setWraps(false);
    }

    void set(const QString &label, std::optional<QString> grade)
    {
        _label->setText(label);
        _grade = grade;
        _placeholder->setVisible(!grade);
        _letter->setVisible(grade.has_value());
        if (grade) {
            _letter->setTextStyle(LagwardenType::serif(LagwardenColors::grade(*grade), 38, 500));
            _letter->setText(*grade);
        }
        relayout();
        update();
    }
    std::optional<QString> grade() const { return _grade; }

protected:
    int arrange(int width, bool apply) const override
    {
        const int labelHeight = heightOf(_label, std::max(width, tileSize));
        if (apply) {
            _label->setGeometry(0, 0, std::max(width, tileSize), labelHeight);
            const QRect tile(0, labelHeight + 8, tileSize, tileSize);
            _placeholder->setGeometry(tile);
            const int letterHeight = heightOf(_letter, tileSize);
            _letter->setGeometry(0, tile.top() + (tileSize - letterHeight) / 2, tileSize, letterHeight);
        }
        return labelHeight + 8 + tileSize;
    }
    int preferredWidth() const override { return std::max(tileSize, int(_label->naturalWidth()) + 1); }
    void paintEvent(QPaintEvent *) override
    {
        if (!_grade)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF tile(0, _label->height() + 8, tileSize, tileSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(LagwardenColors::grade(*_grade), 0.12));
        painter.drawRoundedRect(tile, 10, 10);
    }

private:
    TextView *_label;
    DashedPlaceholder *_placeholder;
    TextView *_letter;
    std::optional<QString> _grade;
};

// A body of a fixed height with its one view centred in it.
class FixedHeightBox : public ResponsiveWidget {
public:
    FixedHeightBox(int height, QWidget *parent)
        : ResponsiveWidget(parent)
        , _height(height)
    {
    }
    void setView(QWidget *view)
    {
        replaceView(this, _view, view);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        if (apply && _view) {
            const int height = std::min(_height, heightOf(_view, width));
            _view->setGeometry(0, (_height - height) / 2, width, height);
        }
        return _height;
    }

private:
    int _height;
    QPointer<QWidget> _view;
};

// One line of the recent tests: the time (or "NOW"), the figures and the grade.
class RecentRow : public ResponsiveWidget {
public:
    static constexpr int timeWidth = 52;

    explicit RecentRow(QWidget *parent)
        : ResponsiveWidget(parent)
    {
        _time = textView(QStringLiteral("time"), LagwardenType::monoValue(), this);
        _time->setWraps(false);
        _figures
            = textView(QStringLiteral("figures"), LagwardenType::monoValue().withColor(LagwardenColors::inkSoft), this);
        _figures->setWraps(false);
        _figures->setElides(true);
        _grade = textView(QStringLiteral("grade"), LagwardenType::monoValue(), this);
        _grade->setWraps(false);
        _grade->setAlignment(Qt::AlignRight);
    }

    void set(const QString &time, const QColor &timeColor, const QString &figures, const QString &grade,
        const QColor &gradeColor)
    {
        _time->setTextStyle(LagwardenType::monoValue().withColor(timeColor));
        _time->setText(time);
        _figures->setText(figures);
        _grade->setTextStyle(LagwardenType::monoValue().withColor(gradeColor));
        _grade->setText(grade);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int gradeWidth = int(_grade->naturalWidth()) + 1;
        const int figuresWidth = std::max(0, width - timeWidth - 10 - gradeWidth);
        const int height
            = std::max({ heightOf(_time, timeWidth), heightOf(_figures, figuresWidth), heightOf(_grade, gradeWidth) });
        if (apply) {
            _time->setGeometry(0, 0, timeWidth, height);
            _figures->setGeometry(timeWidth, 0, figuresWidth, height);
            _grade->setGeometry(width - gradeWidth, 0, gradeWidth, height);
        }
        return height;
    }

private:
    TextView *_time;
    TextView *_figures;
    TextView *_grade;
};

QString withPlus(double value)
{
    return value >= 0 ? QStringLiteral("+") + formatFixed(value, 1) : formatFixed(value, 1);
}

} // namespace

SpeedTestState SpeedTestState::of(
    const ConnectionTestController &connectionTest, const MeasurementCoordinator &measurements)
{
    return { connectionTest.isTesting(), connectionTest.testError(), connectionTest.testProgress(),
        connectionTest.lastResult(), connectionTest.resultNotSaved(),
        measurements.waitingFor(LoadedMeasurement::connectionTest), connectionTest.failedPhase() };
}

std::optional<ConnectionTestResult> SpeedTestState::shownResult() const
{
    if (isTesting || testError)
        return std::nullopt;
    return lastResult;
}

std::optional<ConnectionTestPhase> SpeedTestState::currentPhase() const
{
    if (!isTesting)
        return std::nullopt;
    return progress.phase;
}

std::optional<double> SpeedTestState::downloadFigure() const
{
    // What a failed test measured stays: the rate of a phase it finished (none of the phase it failed in).
    if (failed())
        return progress.downloadMbps;
    const std::optional<ConnectionTestPhase> phase = currentPhase();
    if (phase == ConnectionTestPhase::measuringDownload)
        return progress.currentMbps;
    if (_reachedIndex(phase) < 3)
        return std::nullopt;
    if (isTesting)
        return progress.downloadMbps;
    const std::optional<ConnectionTestResult> shown = shownResult();
    return shown ? std::optional<double>(shown->downloadMbps) : std::nullopt;
}

std::optional<double> SpeedTestState::uploadFigure() const
{
    if (failed())
        return progress.uploadMbps;
    const std::optional<ConnectionTestPhase> phase = currentPhase();
    if (phase == ConnectionTestPhase::measuringUpload)
        return progress.currentMbps;
    if (_reachedIndex(phase) < 4)
        return std::nullopt;
    if (isTesting)
        return progress.uploadMbps;
    const std::optional<ConnectionTestResult> shown = shownResult();
    return shown ? std::optional<double>(shown->uploadMbps) : std::nullopt;
}

int _reachedIndex(std::optional<ConnectionTestPhase> phase)
{
    if (!phase || phase == ConnectionTestPhase::complete || phase == ConnectionTestPhase::failed)
        return 5;
    if (phase == ConnectionTestPhase::idle)
        return -1;
    for (int i = 0; i < int(std::size(railSteps)); ++i) {
        if (railSteps[i].testPhase == *phase)
            return i;
    }
    return 5;
}

SpeedTestRailState _railState(const AppLocalizations &strings, const SpeedTestState &state)
{
    const int count = int(std::size(railSteps));
    SpeedTestRailState rail;
    const auto fill = [&](int reached, TestPhaseState at) {
        for (int i = 0; i < count; ++i)
            rail.segments.append(i < reached ? TestPhaseState::done : i == reached ? at : TestPhaseState::pending);
    };
    if (state.failed()) {
        // The phases before the failure finished; the one it failed in and those after it did not.
        const int stopped = std::max(0, _reachedIndex(state.failedPhase.value_or(ConnectionTestPhase::locating)));
        fill(stopped, TestPhaseState::stopped);
        rail.caption = stopped < count ? strings.speedRailStopped(stopped + 1, count) : strings.speedTestIncomplete();
        rail.captionColor = LagwardenColors::danger;
    } else if (state.isTesting) {
        const std::optional<ConnectionTestPhase> phase = state.currentPhase();
        const int reached = _reachedIndex(phase);
        fill(reached, TestPhaseState::active);
        if (phase == ConnectionTestPhase::complete) {
            // Every phase has measured; the result is still being put together (where the delay arises,
            // the save), so the test is not done yet, and the live card says the same.
            rail.caption = strings.speedFinishing();
        } else {
            rail.caption = strings.speedRailRunning(std::clamp(reached + 1, 1, count), count);
        }
        rail.captionColor = LagwardenColors::accent;
    } else {
        fill(count, TestPhaseState::done);
        rail.caption = strings.speedRailDone();
        rail.captionColor = LagwardenColors::good;
    }
    rail.caption = rail.caption.toUpper();
    return rail;
}

std::optional<int> speedMetricLeadIndex(const ConnectionTestResult &result)
{
    if (!hasSignificantRise(result))
        return std::nullopt;
    if (result.worstLoadedPhase() == LoadedPhase::both)
        return 3;
    return result.loadedLatencyUpMs >= result.loadedLatencyDownMs ? 2 : 1;
}

int storedLatencySampleCount(const ConnectionTestResult &result)
{
    return int(result.idleSamplesMs.size() + result.loadedDownSamplesMs.size() + result.loadedUpSamplesMs.size());
}

QString _meta(const AppLocalizations &strings, const SpeedTestState &state, int configuredStreams)
{
    if (state.failed())
        return strings.speedTestIncomplete().toUpper();
    if (const std::optional<ConnectionTestResult> shown = state.shownResult()) {
        // The streams the result ran with, not what the settings say now; a scheduled check says so.
        const QString at = formatClock(shown->timestamp.toDateTimeLocal());
        const int streams = shown->streamCount().value_or(configuredStreams);
        return (
            shown->scheduledCheck ? strings.speedHeroMetaScheduled(at, streams) : strings.speedHeroMeta(at, streams))
            .toUpper();
    }
    const QString running = strings.speedHeroBodyRunning();
    const qsizetype stop = running.indexOf(QLatin1Char('.'));
    return (stop < 0 ? running : running.left(stop)).toUpper();
}

QString _body(const AppLocalizations &strings, const SpeedTestState &state, bool slow)
{
    if (state.failed())
        return strings.speedNoCurrentResult();
    const std::optional<ConnectionTestResult> shown = state.shownResult();
    if (const std::optional<QString> waiting = measurementWaitText(strings, state.waitingFor); !shown && waiting)
        return *waiting;
    if (!shown)
        return strings.speedHeroBodyRunning();
    const QString worst = formatLatencyMsWithUnit(shown->worstLoadedLatencyMs(), strings);
    const QString idle = formatLatencyMsWithUnit(shown->idleLatencyMs, strings);
    if (!hasSignificantRise(*shown))
        return strings.speedHeroBodyClean(worst, idle);
    return bloatSentence(strings, *shown, idle, worst, slow);
}

QString _suffix(
    const AppLocalizations &strings, std::optional<double> value, bool live, std::optional<double> peak, bool ended)
{
    // After a failed test no phase comes next: a missing figure was not measured.
    if (!value)
        return (ended ? strings.speedFigureNotMeasured() : strings.speedNextPhase()).toUpper();
    if (live)
        return strings.speedStillClimbing(strings.unitMbps()).toUpper();
    if (!peak)
        return strings.unitMbps().toUpper();
    return strings.speedPeakSuffix(strings.unitMbps(), formatMbps(peak)).toUpper();
}

QString speedJitterInterpretation(const AppLocalizations &strings, double jitterMs)
{
    return VerdictThresholds::jitterIsFault(jitterMs) ? strings.speedInterpJitterHigh()
                                                      : strings.speedInterpJitterFine();
}

QString _timesIdle(const AppLocalizations &strings, std::optional<double> latency, const ConnectionTestResult &result)
{
    if (!latency || !(result.idleLatencyMs > 0))
        return strings.overviewInterpNotMeasured();
    // The ratio of the figures as they stand beside it (whole milliseconds): a latency and an idle figure
    // that read "30 ms" and "0.30 ms" make no "101.5 times idle". Below a millisecond, where a figure keeps
    // its decimals, the rise is said instead.
    const qint64 loaded = roundHalfAwayFromZero(*latency);
    const qint64 idle = roundHalfAwayFromZero(result.idleLatencyMs);
    if (*latency < 1.0 || result.idleLatencyMs < 1.0) {
        const double rise = std::max(0.0, *latency - result.idleLatencyMs);
        if (roundHalfAwayFromZero(rise) < 1)
            return strings.speedInterpHoldsUnderLoad();
        return strings.speedInterpAboveIdle(formatMsWithUnit(rise, strings));
    }
    const double ratio = double(loaded) / double(idle);
    if (ratio >= 1.5)
        return strings.speedInterpTimesIdle(formatFixed(ratio, 1));
    return strings.speedInterpHoldsUnderLoad();
}

QList<LatencyPhase> _phases(const AppLocalizations &strings, const ConnectionTestResult &result)
{
    const auto samplesOr = [](const QList<double> &samples, double summary) {
        return samples.size() >= 2 ? samples : QList<double> { summary, summary };
    };
    QList<LatencyPhase> phases {
        { LagwardenColors::good, samplesOr(result.idleSamplesMs, result.idleLatencyMs),
            strings.overviewBandIdle(formatLatencyMsWithUnit(result.idleLatencyMs, strings)), 0.035, false },
        { downloadColor, samplesOr(result.loadedDownSamplesMs, result.loadedLatencyDownMs),
            strings.overviewBandDownloading(formatLatencyMsWithUnit(result.loadedLatencyDownMs, strings)), 0.045,
            false },
        { LagwardenColors::attention, samplesOr(result.loadedUpSamplesMs, result.loadedLatencyUpMs),
            strings.overviewBandUploading(formatLatencyMsWithUnit(result.loadedLatencyUpMs, strings)), 0.06, false },
    };
    if (const std::optional<double> combined = result.loadedLatencyCombinedMs) {
        phases.append({ combinedColor, samplesOr(result.loadedCombinedSamplesMs, *combined),
            strings.liveCombinedLabel() + QStringLiteral(" · ") + formatLatencyMsWithUnit(*combined, strings), 0.045,
            false });
    }
    return phases;
}

SpeedTestRows::SpeedTestRows(ConnectionTestController *connectionTest, PreferencesController *preferences,
    const MeasurementCoordinator &measurements, AssistantController *assistant, OptimizationController *optimization,
    SelectSection select, GoToTarget go, QWidget *viewParent, OpenUrl openUrl, QString siteUrl)
    : QObject(viewParent)
    , _connectionTest(connectionTest)
    , _preferences(preferences)
    , _measurements(measurements)
    , _assistant(assistant)
    , _optimization(optimization)
    , _select(std::move(select))
    , _go(std::move(go))
    , _openUrl(std::move(openUrl))
    , _siteUrl(std::move(siteUrl))
{
    if (!_openUrl)
        _openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    QWidget *parent = viewParent;
    const QList<QWidget *> before = childViews(parent);

    _errorRow = new ViewStack(parent);
    _errorRow->setObjectName(QStringLiteral("speed-error"));
    _errorText = textView(QStringLiteral("speed-error-text"), LagwardenType::body(), parent);
    _errorDetail = textView(QStringLiteral("speed-error-detail"), LagwardenType::interpretation(), parent);
    _errorPrevious = textView(QStringLiteral("speed-error-previous"), LagwardenType::body(), parent);
    _retryButton = textButton(QStringLiteral("speed-error-retry"), parent);
    _retryButton->setOnPressed([this] { _runTest(); });
    auto *retryLine = new ViewLine(0, parent);
    retryLine->setViews({ _retryButton });
    _retry = retryLine;
    _notSaved = textView(QStringLiteral("speed-not-saved"), LagwardenType::body(), parent);

    _rail = new PhaseRail({}, parent);
    _railCaption = textView(QStringLiteral("speed-rail-caption"), LagwardenType::monoLabelWide(), parent);
    _railCaption->setWraps(false);
    _runAgain = new SecondaryAction({}, parent);

    _hero = new HeroLayout(parent);
    _hero->setObjectName(QStringLiteral("speed-hero"));
    _heroFigures = new ViewStack(parent);
    _heroMeta = textView(QStringLiteral("speed-hero-meta"), LagwardenType::monoMeta(), parent);
    _figureLine = new ViewLine(40, parent);
    _downloadFigure = new BigFigure(QStringLiteral("speed-download"), parent);
    _uploadFigure = new BigFigure(QStringLiteral("speed-upload"), parent);
    _gradeTile = new GradeTile(parent);
    _figureLine->setViews({ _downloadFigure, _uploadFigure, _gradeTile });
    _heroBody = textView(QStringLiteral("speed-hero-body"), LagwardenType::verdict(), parent);
    _actions = new ViewStack(parent);
    _actionLine = new ViewLine(12, parent);
    _fixRise = new PrimaryAction({}, parent);
    _saveEvidence = new SecondaryAction({}, parent);
    _actionLine->setViews({ _fixRise, _saveEvidence });
    _downloadSideNotice = textView(QStringLiteral("download-side-notice"), LagwardenType::interpretation(), parent);
    _routerGuideButton = textButton(QStringLiteral("speed-router-guide"), parent);
    _routerGuideButton->setOnPressed([this] { _openRouterGuide(); });
    auto *guideLine = new ViewLine(0, parent);
    guideLine->setViews({ _routerGuideButton });
    _routerGuide = guideLine;

    _dialPanel = new SurfacePanel(parent);
    _dial = new SpeedDial(parent);

    _latencyPanel = new SurfacePanel(parent);
    _liveTest = new LiveConnectionTestView({}, parent);
    _latencyChart = new BandedLatencyChart({}, parent);
    _latencyPlaceholder = new DashedPlaceholder({ QStringLiteral("speed-latency-placeholder"), 120 }, parent);
    // Without a result the placeholder stands centred in the chart's height.
    auto *latencyEmpty = new FixedHeightBox(BandedLatencyChart::chartHeight, parent);
    latencyEmpty->setView(_latencyPlaceholder);
    _latencyEmpty = latencyEmpty;

    _gradeCard = new GradeExplanationCard(parent);
    _resultSync = new ResultSyncStatusLine({}, parent);

    _metrics = new MetricRow({}, parent);
    for (MetricColumn **column : { &_idle, &_loadedDown, &_loadedUp, &_combined, &_jitter, &_loss })
        *column = new MetricColumn({}, parent);

    _detail = new DetailRow({}, parent);
    _trendBlock = new DetailBlock({}, parent);
    _trendChart = new TimelineChart({}, parent);
    _trendPlaceholder = new DashedPlaceholder({ QStringLiteral("speed-trend-placeholder"), 86 }, parent);
    _trendFooter = new ViewStack(parent);
    _deltaLine = new ViewLine(20, parent);
    _downloadDelta = textView(QStringLiteral("speed-trend-download-delta"), LagwardenType::monoValue(), parent);
    _uploadDelta = textView(QStringLiteral("speed-trend-upload-delta"), LagwardenType::monoValue(), parent);
    _downloadDelta->setWraps(false);
    _uploadDelta->setWraps(false);
    _deltaLine->setViews({ _downloadDelta, _uploadDelta });
    _trendSentence = textView(QStringLiteral("speed-trend-sentence"), LagwardenType::interpretation(), parent);
    _trendFooter->setViews({ { _deltaLine, 0 }, { _trendSentence, 8 } });
    _recentBlock = new DetailBlock({}, parent);
    _recentList = new ViewStack(parent);
    _recentList->setObjectName(QStringLiteral("speed-recent-rows"));
    _recentEmpty = textView(QStringLiteral("speed-recent-empty"), LagwardenType::interpretation(), parent);
    for (int i = 0; i <= recentRowCount; ++i) {
        auto *row = new RecentRow(parent);
        row->setObjectName(QStringLiteral("speed-recent-row-%1").arg(i));
        _recentRows.append(row);
    }

    // Nothing shows until a row takes it.
    hideViewsMadeSince(parent, before);
}

QList<SurfaceRow> SpeedTestRows::rows()
{
    if (!_connectionTest)
        return {};
    const AppLocalizations strings = appStrings(_rail);
    const SpeedTestState state = SpeedTestState::of(*_connectionTest, _measurements);
    const bool compact = _preferences && _preferences->compactLayout();
    const std::optional<ConnectionTestResult> shown = state.shownResult();

    // The dial presentation shows a running test on the dial, in place of the rail and the live chart.
    const bool dial = state.isTesting && _connectionTest->speedTestHeroArm() == SpeedTestHeroArm::gauge;

    QList<SurfaceRow> rows;
    if (state.failed()) {
        _refreshErrorRow(strings, state);
        rows.append({ _errorRow, std::nullopt });
    }
    if (!dial) {
        _refreshRail(strings, state);
        rows.append({ _rail, std::nullopt });
    }
    _refreshHero(strings, state, compact, dial);
    rows.append({ _hero, std::nullopt });
    if (shown && state.resultNotSaved) {
        _notSaved->setTextStyle(LagwardenType::body().withColor(LagwardenColors::caution));
        _notSaved->setText(strings.speedResultNotSaved());
        rows.append({ _notSaved, std::nullopt });
    }
    // A poor grade offers the assistant's explanation of this very result.
    const BufferbloatGrade grade = shown ? gradeBufferbloat(shown->latencyIncreaseMs()) : BufferbloatGrade::aPlus;
    if (_assistant && !state.isTesting && shown
        && (grade == BufferbloatGrade::c || grade == BufferbloatGrade::d || grade == BufferbloatGrade::f)) {
        const bool ofThisResult = _assistant->copilotResultAt() == shown->timestamp;
        QPointer<AssistantController> assistant = _assistant;
        GradeExplanationCardProps card;
        card.grade = grade;
        card.analysis = ofThisResult ? _assistant->copilotAnalysis() : std::nullopt;
        card.analyzing = _assistant->isAnalyzingWithAi();
        card.onExplain = [assistant] {
            if (assistant)
                detach(assistant->requestCopilotAnalysis(std::nullopt, QStringLiteral("bad_grade")),
                    QStringLiteral("grade explanation"));
        };
        card.error = !ofThisResult               ? std::nullopt
            : _assistant->copilotNotConfigured() ? std::optional(appStrings(this).vizServiceNotConfigured())
                                                 : _assistant->copilotError();
        card.onReviewFixes = [go = _go] {
            if (go)
                go(DesktopTarget { DesktopSection::fix, DesktopPanel::aiSuggestions });
        };
        _gradeCard->setProps(std::move(card));
        rows.append({ _gradeCard, std::nullopt });
    }
    if (!state.isTesting && shown && _connectionTest->resultSync()) {
        QPointer<ConnectionTestController> connectionTest = _connectionTest;
        _resultSync->setProps(
            { QStringLiteral("speed-result-sync"), _connectionTest->resultSync(), shown->timestamp, [connectionTest] {
                 if (connectionTest)
                     detach(connectionTest->retryResultSync(), QStringLiteral("retry result sync"));
             } });
        rows.append({ _resultSync, std::nullopt });
    }
    _refreshMetrics(strings, state, compact);
    rows.append({ _metrics, std::nullopt });
    _refreshDetail(strings, state, compact);
    rows.append({ _detail, 210.0 });
    return rows;
}

void SpeedTestRows::_refreshErrorRow(const AppLocalizations &strings, const SpeedTestState &state)
{
    static const QColor errorColor = AppTheme::build().colorScheme.error;
    _errorText->setTextStyle(LagwardenType::body().withColor(errorColor));
    _errorText->setText(strings.speedTestDidNotFinish());
    _errorPrevious->setText(strings.speedPreviousResultKept());
    _retryButton->setContent(strings.speedRetryTest(), std::nullopt);
    QList<std::pair<QWidget *, int>> views { { _errorText, 0 } };
    if (state.testError && !state.testError->isEmpty()) {
        _errorDetail->setText(*state.testError);
        views.append({ _errorDetail, 4 });
    }
    if (state.lastResult)
        views.append({ _errorPrevious, 6 });
    views.append({ _retry, 8 });
    _errorRow->setViews(views);
}

void SpeedTestRows::_refreshRail(const AppLocalizations &strings, const SpeedTestState &state)
{
    const SpeedTestRailState rail = _railState(strings, state);
    QList<TestPhase> phases;
    for (int i = 0; i < int(std::size(railSteps)); ++i)
        phases.append(
            { railLabel(strings, railSteps[i].phase), railSteps[i].color, state.progress.progress, rail.segments[i] });
    _railCaption->setTextStyle(LagwardenType::monoLabelWide().withColor(rail.captionColor));
    _railCaption->setText(rail.caption);
    if (!state.isTesting)
        _runAgain->setProps({ QStringLiteral("speed-run-again"), strings.speedRunAgain(), std::nullopt,
            [this] { _runTest(); }, 34, false, true });
    _rail->setProps({ QStringLiteral("speed-rail"), phases, _railCaption, state.isTesting ? nullptr : _runAgain });
}

void SpeedTestRows::_refreshHero(const AppLocalizations &strings, const SpeedTestState &state, bool compact, bool dial)
{
    const std::optional<ConnectionTestResult> shown = state.shownResult();
    const std::optional<ConnectionTestPhase> phase = state.currentPhase();
    _heroMeta->setText(_meta(strings, state,
        (_preferences ? _preferences->portablePreferences() : AppPreferences {}).speedTestMaxConnections));

    const bool downloadLive = phase == ConnectionTestPhase::measuringDownload;
    const bool uploadLive = phase == ConnectionTestPhase::measuringUpload;
    const std::optional<double> download = state.downloadFigure();
    const std::optional<double> upload = state.uploadFigure();
    const std::optional<double> downloadPeak = shown ? shown->downloadPeakMbps : std::nullopt;
    const std::optional<double> uploadPeak = shown ? shown->uploadPeakMbps : std::nullopt;
    static_cast<BigFigure *>(_downloadFigure)
        ->set(strings.deskDownload().toUpper(), downloadLive ? downloadColor : LagwardenColors::inkLabel, download,
            _suffix(strings, download, downloadLive, downloadPeak, state.failed()));
    static_cast<BigFigure *>(_uploadFigure)
        ->set(strings.careUploadLabel().toUpper(), uploadLive ? uploadFigureColor : LagwardenColors::inkLabel, upload,
            _suffix(strings, upload, uploadLive, uploadPeak, state.failed()));
    static_cast<GradeTile *>(_gradeTile)
        ->set(strings.speedBufferbloatLabel().toUpper(),
            shown ? std::optional<QString>(gradeLetter(*shown)) : std::nullopt);
    _heroBody->setText(_body(strings, state, _connectionTest->verdict().isSlow()));
    _refreshActions(strings, state);
    _heroFigures->setViews({ { _heroMeta, 0 }, { _figureLine, 14 }, { _heroBody, 18 }, { _actions, 18 } });

    if (dial) {
        // The dial first: beside the figures where there is room, above them where there is not.
        _refreshDial(strings, state);
        _hero->setViews(_dialPanel, _heroFigures, compact);
        return;
    }
    _refreshLatencyPanel(strings, state);
    _hero->setViews(_heroFigures, _latencyPanel, compact);
}

void SpeedTestRows::_refreshDial(const AppLocalizations &strings, const SpeedTestState &state)
{
    const ConnectionTestProgress &progress = state.progress;
    const std::optional<double> rate = speedDialRate(progress);
    const double scale = speedDialScale(progress);
    const RailStep *step = railStepOf(state.currentPhase());
    SpeedDialProps props;
    props.key = QStringLiteral("speed-dial");
    props.mbps = rate;
    props.scaleMbps = scale;
    props.value = formatMbps(rate);
    props.unit = strings.unitMbps().toUpper();
    props.scaleStart = QStringLiteral("0");
    props.scaleEnd = QString::number(qint64(scale));
    props.color = step ? step->color : LagwardenColors::accent;
    // Before the first phase the dial names the first; the step counts as the rail does.
    props.phase = railLabel(strings, step ? step->phase : SpeedTestPhase::locating);
    props.step = strings.speedRailRunning(std::clamp(_reachedIndex(state.currentPhase()) + 1, 1, 5), 5).toUpper();
    _dial->setProps(std::move(props));
    _dialPanel->setProps({ QStringLiteral("speed-dial-panel"), _dial, strings.speedDialTitle(), std::nullopt, nullptr,
        QMargins(16, 16, 16, 16) });
}

void SpeedTestRows::_refreshActions(const AppLocalizations &strings, const SpeedTestState &state)
{
    const std::optional<ConnectionTestResult> shown = state.shownResult();
    const bool significant = !state.isTesting && shown && hasSignificantRise(*shown);
    _fixRise->setProps({ QStringLiteral("speed-fix-rise"), strings.speedActionFixRise(),
        AppIcon::outlined(QStringLiteral("auto_fix_high")),
        significant ? std::function<void()>([this] { _fixTheRise(); }) : std::function<void()>(), 44,
        state.isTesting ? std::optional<QString>(strings.speedActionUnavailableWhileRunning().toUpper())
                        : std::nullopt });
    SelectSection select = _select;
    _saveEvidence->setProps({ QStringLiteral("speed-save-evidence"), strings.speedActionSaveEvidence(), std::nullopt,
        !state.isTesting && shown && select ? std::function<void()>([select] { select(DesktopSection::watch); })
                                            : std::function<void()>(),
        44, false, false });
    QList<std::pair<QWidget *, int>> views { { _actionLine, 0 } };
    if (significant && hasDownloadSideRise(*shown)) {
        _downloadSideNotice->setText(strings.boostDownloadSideNotice());
        _routerGuideButton->setContent(strings.boostRouterGuide(), AppIcon::outlined(QStringLiteral("open_in_new")));
        views.append({ _downloadSideNotice, 14 });
        views.append({ _routerGuide, 6 });
    }
    _actions->setViews(views);
}

void SpeedTestRows::_refreshLatencyPanel(const AppLocalizations &strings, const SpeedTestState &state)
{
    if (state.isTesting) {
        _liveTest->setProps({ QStringLiteral("speed-live-test"), state.progress, true });
        _latencyPanel->setProps({ QStringLiteral("speed-latency-panel"), _liveTest, strings.liveBufferbloatTitle(),
            std::nullopt, nullptr, QMargins(16, 16, 16, 16) });
        return;
    }
    if (state.failed()) {
        // The samples the failed test took stay on screen as it left them, without its progress bar.
        _liveTest->setProps({ QStringLiteral("speed-live-test"), state.progress, false });
        _latencyPanel->setProps({ QStringLiteral("speed-latency-panel"), _liveTest, strings.speedLatencyPanelTitle(),
            std::nullopt, nullptr, QMargins(16, 16, 16, 16) });
        return;
    }
    const std::optional<ConnectionTestResult> shown = state.shownResult();
    std::optional<QString> meta;
    QWidget *body = _latencyEmpty;
    if (shown) {
        if (const int samples = storedLatencySampleCount(*shown); samples > 0)
            meta = strings.speedTrendMeta(samples).toUpper();
        const double reference = shown->idleBaselineMs > 0 ? shown->idleBaselineMs : shown->idleLatencyMs;
        _latencyChart->setProps({ QStringLiteral("speed-latency-chart"), _phases(strings, *shown), reference, false, 4,
            std::nullopt, strings.unitMilliseconds() });
        body = _latencyChart;
    }
    _latencyPanel->setProps({ QStringLiteral("speed-latency-panel"), body, strings.speedLatencyPanelTitle(), meta,
        nullptr, QMargins(16, 16, 16, 16) });
}

void SpeedTestRows::_refreshMetrics(const AppLocalizations &strings, const SpeedTestState &state, bool compact)
{
    const std::optional<ConnectionTestResult> shown = state.shownResult();
    const QString notMeasured = strings.overviewInterpNotMeasured();
    const QString ms = strings.unitMilliseconds();
    const auto column = [&](const QString &key, const QString &label) {
        MetricColumnProps props;
        props.key = key;
        props.label = label;
        props.emptyInterpretation = notMeasured;
        return props;
    };
    MetricColumnProps idle = column(QStringLiteral("speed-metric-idle"), strings.speedMetricIdle());
    MetricColumnProps down = column(QStringLiteral("speed-metric-loaded-down"), strings.speedMetricLoadedDown());
    MetricColumnProps up = column(QStringLiteral("speed-metric-loaded-up"), strings.speedMetricLoadedUp());
    MetricColumnProps combined = column(QStringLiteral("speed-metric-combined"), strings.liveCombinedLabel());
    MetricColumnProps jitter = column(QStringLiteral("speed-metric-jitter"), strings.deskPathJitter());
    MetricColumnProps loss = column(QStringLiteral("speed-metric-loss"), strings.deskPacketLoss());
    std::optional<int> lead;
    QList<QWidget *> columns { _idle, _loadedDown, _loadedUp };
    if (shown) {
        const bool significant = hasSignificantRise(*shown);
        const LoadedPhase worst = shown->worstLoadedPhase();
        const auto emphasis = [&](LoadedPhase phase) {
            return significant && worst == phase ? std::optional<QColor>(LagwardenColors::attention) : std::nullopt;
        };
        idle.value = formatLatencyMs(shown->idleLatencyMs);
        idle.unit = ms;
        if (shown->idleSamplesMs.isEmpty()) {
            idle.interpretation = notMeasured;
        } else {
            const auto [min, max] = std::minmax_element(shown->idleSamplesMs.begin(), shown->idleSamplesMs.end());
            idle.interpretation = strings.speedInterpIdleRange(formatLatencyMs(*min), formatLatencyMs(*max));
        }
        down.value = formatLatencyMs(shown->loadedLatencyDownMs);
        down.unit = ms;
        down.color = emphasis(LoadedPhase::down);
        down.interpretation = _timesIdle(strings, shown->loadedLatencyDownMs, *shown);
        up.value = formatLatencyMs(shown->loadedLatencyUpMs);
        up.unit = ms;
        up.color = emphasis(LoadedPhase::up);
        up.interpretation = significant && worst == LoadedPhase::up
            ? strings.speedInterpWorstPhase()
            : _timesIdle(strings, shown->loadedLatencyUpMs, *shown);
        if (const std::optional<double> value = shown->loadedLatencyCombinedMs) {
            combined.value = formatLatencyMs(*value);
            combined.unit = ms;
            combined.color = emphasis(LoadedPhase::both);
            // Only a significant rise makes a call stutter: the worst phase of a rise that is no fault reads
            // as any other phase, beside a hero that says nothing here would break a call.
            combined.interpretation = significant && worst == LoadedPhase::both ? strings.speedInterpWorstPhase()
                                                                                : _timesIdle(strings, *value, *shown);
            columns.append(_combined);
        }
        jitter.value = formatLatencyMs(shown->jitterMs);
        jitter.unit = ms;
        jitter.interpretation = speedJitterInterpretation(strings, shown->jitterMs);
        loss.value = formatPercent(shown->packetLossPercent);
        if (shown->packetLossPercent > 0) {
            loss.color = LagwardenColors::caution;
            loss.interpretation = strings.overviewInterpLossSome(1, 1);
        } else {
            loss.interpretation = strings.overviewInterpLossNone();
        }
        lead = speedMetricLeadIndex(*shown);
    } else if (state.failed()) {
        // A failed test leaves no result, but the latency of each phase it finished was measured, and the
        // chart beside the row shows it: the row reads the same samples. The phase it stopped in and those
        // after it stay not measured, as the rail marks them.
        const int stopped = _reachedIndex(state.failedPhase.value_or(ConnectionTestPhase::locating));
        const auto measured = [&](ConnectionTestPhase phase, const QList<double> &samples) -> std::optional<double> {
            if (_reachedIndex(phase) >= stopped || samples.isEmpty())
                return std::nullopt;
            return std::accumulate(samples.cbegin(), samples.cend(), 0.0) / double(samples.size());
        };
        const ConnectionTestProgress &progress = state.progress;
        if (const std::optional<double> value
            = measured(ConnectionTestPhase::measuringLatency, progress.idleSamplesMs)) {
            idle.value = formatLatencyMs(*value);
            idle.unit = ms;
            const auto [min, max] = std::minmax_element(progress.idleSamplesMs.begin(), progress.idleSamplesMs.end());
            idle.interpretation = strings.speedInterpIdleRange(formatLatencyMs(*min), formatLatencyMs(*max));
            ConnectionTestResult reference;
            reference.idleLatencyMs = *value;
            const auto loaded
                = [&](MetricColumnProps &column, ConnectionTestPhase phase, const QList<double> &samples) {
                      if (const std::optional<double> latency = measured(phase, samples)) {
                          column.value = formatLatencyMs(*latency);
                          column.unit = ms;
                          column.interpretation = _timesIdle(strings, latency, reference);
                      }
                  };
            loaded(down, ConnectionTestPhase::measuringDownload, progress.loadedDownSamplesMs);
            loaded(up, ConnectionTestPhase::measuringUpload, progress.loadedUpSamplesMs);
        }
    }
    _idle->setProps(idle);
    _loadedDown->setProps(down);
    _loadedUp->setProps(up);
    _combined->setProps(combined);
    _jitter->setProps(jitter);
    _loss->setProps(loss);
    columns.append({ _jitter, _loss });
    _metrics->setProps({ QStringLiteral("speed-metrics"), columns, compact, lead });
}

void SpeedTestRows::_refreshDetail(const AppLocalizations &strings, const SpeedTestState &state, bool compact)
{
    const MetricTrend download = _connectionTest->trendFor(TrendMetric::download);
    const MetricTrend upload = _connectionTest->trendFor(TrendMetric::upload);
    const QString historyCaption = strings.speedHistoryUnaffected().toUpper();

    QWidget *trendBody = _trendPlaceholder;
    if (download.hasShape()) {
        TimelineChartProps chart;
        chart.key = QStringLiteral("speed-trend-chart");
        chart.values = download.values;
        chart.color = downloadColor;
        chart.height = 86;
        chart.gridLines = 2;
        chart.unit = strings.unitMbps();
        _trendChart->setProps(chart);
        trendBody = _trendChart;
    }
    const auto delta = [&](TextView *view, const MetricTrend &trend, const QColor &color) {
        if (trend.recentMedian && trend.previousMedian) {
            view->setTextStyle(LagwardenType::monoValue().withColor(color));
            view->setText(
                withPlus(*trend.recentMedian - *trend.previousMedian) + QLatin1Char(' ') + strings.unitMbps());
        } else {
            view->setTextStyle(LagwardenType::monoValue().withColor(LagwardenColors::border));
            view->setText(emDash);
        }
    };
    delta(_downloadDelta, download, downloadColor);
    delta(_uploadDelta, upload, uploadFigureColor);
    _deltaLine->setViews({ _downloadDelta, _uploadDelta });
    QList<std::pair<QWidget *, int>> footer { { _deltaLine, 0 } };
    // A sentence about the speed needs a result to speak of.
    if (!_connectionTest->history().isEmpty()) {
        if (_connectionTest->verdict().isSlow())
            _trendSentence->setText(strings.speedTrendFooterAlsoSlow());
        else if (download.direction == TrendDirection::worsening)
            _trendSentence->setText(strings.overviewInterpWorsening());
        else
            _trendSentence->setText(strings.speedTrendFooterNotTheProblem());
        footer.append({ _trendSentence, 8 });
    }
    _trendFooter->setViews(footer);
    _trendBlock->setProps({ QStringLiteral("speed-trend"), strings.speedTrendTitle(), trendBody,
        state.isTesting ? historyCaption : strings.speedTrendMeta(download.values.size()).toUpper(), std::nullopt,
        _trendFooter });

    const QList<ConnectionTestResult> &history = _connectionTest->history();
    QList<std::pair<QWidget *, int>> recent;
    int used = 0;
    if (state.isTesting) {
        static_cast<RecentRow *>(_recentRows[used])
            ->set(strings.speedRecentNow().toUpper(), LagwardenColors::accent, emDash, emDash, LagwardenColors::border);
        recent.append({ _recentRows[used++], 9 });
    }
    for (qsizetype i = history.size() - 1; i >= 0 && i >= history.size() - recentRowCount; --i) {
        const ConnectionTestResult &result = history[i];
        const QString grade = gradeLetter(result);
        static_cast<RecentRow *>(_recentRows[used])
            ->set(formatClock(result.timestamp.toDateTimeLocal()), LagwardenColors::inkFaint,
                formatMbps(result.downloadMbps) + QStringLiteral(" / ") + formatMbps(result.uploadMbps)
                    + QStringLiteral(" · ") + formatLatencyMs(result.idleLatencyMs) + QLatin1Char(' ')
                    + strings.unitMilliseconds(),
                grade, LagwardenColors::grade(grade));
        recent.append({ _recentRows[used++], 9 });
    }
    if (recent.isEmpty()) {
        _recentEmpty->setText(strings.overviewInterpNotMeasured());
        recent.append({ _recentEmpty, 0 });
    }
    _recentList->setViews(recent);
    _recentBlock->setProps({ QStringLiteral("speed-recent"), strings.speedRecentTitle(), _recentList,
        state.isTesting ? std::optional<QString>(historyCaption) : std::nullopt, std::nullopt, nullptr });
    _detail->setProps({ QStringLiteral("speed-detail"), { _trendBlock, _recentBlock }, {}, compact });
}

void SpeedTestRows::_runTest()
{
    if (_connectionTest)
        detach(_connectionTest->runConnectionTest(), QStringLiteral("connection test"));
}

void SpeedTestRows::_fixTheRise()
{
    // The hand-over to the boost checklist: the upload limiter highlighted and a run waiting when the rise
    // is on the upload side. This platform's fix section shows no checklist, so neither is read there.
    if (_connectionTest && _optimization) {
        const SpeedTestState state = SpeedTestState::of(*_connectionTest, _measurements);
        const std::optional<ConnectionTestResult> shown = state.shownResult();
        const bool uploadSide = shown && hasUploadSideRise(*shown);
        BoostController &boost = _optimization->boost();
        boost.setHighlightItem(uploadSide ? std::optional(BoostItemId::shaper) : std::nullopt);
        boost.setPendingRun(uploadSide && !boost.isStoreBuild());
    }
    if (_select)
        _select(DesktopSection::fix);
}

double speedDialScale(const ConnectionTestProgress &progress)
{
    static constexpr double steps[] = { 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000 };
    const double highest = std::max({ speedDialRate(progress).value_or(0.0), progress.downloadMbps.value_or(0.0),
        progress.uploadMbps.value_or(0.0) });
    for (const double step : steps)
        if (highest <= step)
            return step;
    return std::ceil(highest / 10000) * 10000;
}

std::optional<double> speedDialRate(const ConnectionTestProgress &progress)
{
    switch (progress.phase) {
    case ConnectionTestPhase::measuringDownload:
    case ConnectionTestPhase::measuringUpload:
    case ConnectionTestPhase::measuringCombined:
        return progress.currentMbps;
    default:
        return std::nullopt;
    }
}

QUrl routerGuideUrl(const QString &siteUrl)
{
    return sitePageUrl(siteUrl, QStringLiteral("/learn/fix-bufferbloat"));
}

void SpeedTestRows::_openRouterGuide()
{
    const QUrl url = routerGuideUrl(_siteUrl);
    if (!url.isEmpty())
        _openUrl(url);
}

} // namespace lagwarden
