#include "ui/desktop/gaming/gaming_surface.h"

#include <algorithm>
#include <cmath>

#include <QScrollBar>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/connection_verdict.h"
#include "services/probes/ping_monitor_service.h"
#include "state/fix/boost_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/charts/track_bar.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/text/result_sentences.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/fix/optimizer_permission.h"
#include "ui/desktop/gaming/gaming_session_detail.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/desktop/watch/evidence_report_export.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/focus_node.h"
#include "ui/runtime/landing_scroll.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace gaming {

std::optional<GamingSessionReport> _shownReport(
    const std::optional<GamingSessionReport> &lastReport, const QList<GamingSessionReport> &history)
{
    if (lastReport)
        return lastReport;
    if (history.isEmpty())
        return std::nullopt;
    return history.first();
}

bool _baselineLost(const GamingSessionReport &report)
{
    return report.totalPacketLossPercent >= 100.0;
}

bool _lossy(const GamingSessionReport &report)
{
    return report.totalPacketLossPercent > VerdictThresholds::packetLossPercent && !_baselineLost(report);
}

bool _nothingAnswered(const GamingSessionReport &report)
{
    return _baselineLost(report) && !report.gameServer();
}

std::optional<NetworkHealthScore> _sessionReadiness(const GamingSessionReport &report, const QuickStats &line)
{
    // Jitter and loss are the baseline's: without one reply of it (or without a sample, a loss of no
    // number) the session says nothing of the line.
    if (!(report.totalPacketLossPercent < 100.0))
        return std::nullopt;
    const std::optional<SessionServerSummary> server = report.gameServer();
    const double latencyMs = server && !server->isNearHop() ? server->averageLatencyMs : report.avgLatencyMs;
    return NetworkHealthScore::compute(line.bufferbloatGrade, line.bandwidthMbps, report.avgJitterMs, latencyMs,
        report.totalPacketLossPercent, line.uploadMbps);
}

QString _headline(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report)
{
    if (!report)
        return strings.gamingHeadlineNotRun();
    if (_nothingAnswered(*report))
        return strings.gamingHeadlineNoReplies();
    const int spikes = _spikeCount(*report);
    if (spikes == 0 && _baselineLost(*report))
        return strings.gamingHeadlineBaselineLost();
    if (spikes == 0 && _lossy(*report))
        return strings.gamingHeadlineLoss(int(std::lround(report->totalPacketLossPercent)));
    if (spikes == 0)
        return strings.gamingHeadlineClean();
    if (spikes == 1)
        return strings.gamingHeadlineOneSpike();
    return strings.gamingHeadlineManySpikes(spikes);
}

QString _body(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report)
{
    if (!report)
        return strings.gamingBodyNotRun();
    const auto ms = [&strings](double value) { return formatLatencyMsWithUnit(value, strings); };
    const std::optional<SessionServerSummary> server = report->gameServer();
    // Averages of no reading at all would read "0 ms".
    if (_nothingAnswered(*report))
        return strings.gamingBodyNoReplies();
    if (!server)
        return strings.gamingBodyBaselineOnly(
            ms(report->avgLatencyMs), ms(report->maxLatencyMs), ms(report->avgJitterMs));
    // The baseline's average of no reading would read "held at 0 ms".
    if (_baselineLost(*report))
        return strings.gamingBodyServerBaselineLost(ms(server->averageLatencyMs), ms(server->maxLatencyMs()));
    if (server->isNearHop())
        return strings.gamingBodyNearHop(
            ms(server->averageLatencyMs), ms(server->maxLatencyMs()), ms(report->avgLatencyMs));
    return strings.gamingBodyGameServer(
        ms(server->averageLatencyMs), ms(server->maxLatencyMs()), ms(report->avgLatencyMs));
}

std::optional<std::pair<QString, QString>> _stallLines(
    const AppLocalizations &strings, const GamingSessionReport &report)
{
    if (!report.stall)
        return std::nullopt;
    const SessionStallSummary &stall = *report.stall;
    const int worst = int(stall.worstMs.value_or(0));
    switch (stall.locus) {
    case StallLocus::ownRouter:
        return std::pair { strings.deskRouterStallOwnHead(),
            strings.deskRouterStallOwnBody(stall.stalledRounds, stall.rounds, worst) };
    case StallLocus::ispGateway:
        return std::pair { strings.deskRouterStallGatewayHead(),
            strings.deskRouterStallGatewayBody(stall.stalledRounds, stall.rounds, worst) };
    case StallLocus::provider:
        return std::pair { strings.deskRouterStallProviderHead(),
            strings.deskRouterStallProviderBody(stall.stalledRounds, stall.rounds, worst) };
    case StallLocus::none:
    case StallLocus::beyond:
        break;
    }
    return std::nullopt;
}

} // namespace gaming

namespace {

using gaming::SessionDetailCells;

constexpr int liveChartHeight = 96;
constexpr int componentLabelWidth = 60;
constexpr int componentValueWidth = 30;

QString clockOf(Instant at)
{
    return formatClock(at.toDateTimeLocal());
}

TextView *oneLine(const QString &key, const TextStyle &style, QWidget *parent)
{
    TextView *view = textView(key, style, parent);
    view->setWraps(false);
    return view;
}

// One line per entry, each after a dot.
QString bulleted(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out.append(QStringLiteral("· ") + line);
    return out.join(QLatin1Char('\n'));
}

QCoro::Task<void> applyPowerPlan(QPointer<PreferencesController> preferences, bool value)
{
    if (preferences)
        preferences->setAutoPowerPlan(value);
    co_return;
}

QCoro::Task<void> setPowerPlanToggle(QPointer<QWidget> context, QPointer<OptimizationController> optimization,
    QPointer<PreferencesController> preferences, bool value)
{
    const auto apply = [preferences](bool on) { return applyPowerPlan(preferences, on); };
    co_await setElevatedToggle(context, optimization, value, apply);
}

QCoro::Task<void> setDiscoveryConsent(QPointer<QWidget> context, QPointer<GamingController> gaming, bool granted)
{
    if (!gaming)
        co_return;
    const bool stored = co_await gaming->setGameServerDiscoveryConsent(granted);
    // The switch shows what holds now; the message says what a restart would bring.
    if (!stored && context) {
        const AppLocalizations strings = appStrings(context);
        MessageBar::of(context)->showMessage(
            granted ? strings.deskGameServerDiscoveryNotSaved() : strings.deskGameServerDiscoveryStoppedNotSaved());
    }
}

} // namespace

GamingSurface::GamingSurface(ConnectionTestController *connectionTest, OptimizationController *optimization,
    GamingController *gaming, DeviceCareController *deviceCare, PreferencesController *preferences,
    PingMonitorService *pingMonitor, const Clock &clock, Options options, QWidget *parent)
    : QWidget(parent)
    , _connectionTest(connectionTest)
    , _optimization(optimization)
    , _gaming(gaming)
    , _deviceCare(deviceCare)
    , _preferences(preferences)
    , _pingMonitor(pingMonitor)
    , _clock(clock)
    , _options(std::move(options))
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("gaming-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    QWidget *parentView = _body;

    _hero = new HeroLayout(parentView);
    _hero->setObjectName(QStringLiteral("gaming-hero"));
    _heroText = new ViewStack(_hero);
    _heroText->setObjectName(QStringLiteral("gaming-hero-text"));
    _status = new StatusLine({}, _heroText);
    _headlineView = textView(QStringLiteral("gaming-headline"), LagwardenType::verdict(), _heroText);
    _bodyView = textView(QStringLiteral("gaming-body"), LagwardenType::body(), _heroText);
    _stallHead = textView(QStringLiteral("gaming-stall-head"),
        LagwardenType::body().withColor(LagwardenColors::ink).withWeight(600), _heroText);
    _stallBody = textView(QStringLiteral("gaming-stall-body"), LagwardenType::body(), _heroText);
    _actions = new ViewLine(10, _heroText);
    _actions->setObjectName(QStringLiteral("gaming-actions"));
    _analyzeAction = new PrimaryAction({}, _actions);
    _saveEvidence = new SecondaryAction({}, _actions);
    _actions->setViews({ _analyzeAction, _saveEvidence });

    _analysis = new ViewStack(_heroText);
    _analysis->setObjectName(QStringLiteral("gaming-analysis"));
    _analysisTitle = oneLine(QStringLiteral("gaming-analysis-title"), LagwardenType::monoLabel(), _analysis);
    _analysisMeta = oneLine(QStringLiteral("gaming-analysis-meta"), LagwardenType::monoMeta(), _analysis);
    _analysisCause = textView(
        QStringLiteral("gaming-analysis-cause"), LagwardenType::body().withColor(LagwardenColors::ink), _analysis);
    _analysisEvidenceLabel
        = oneLine(QStringLiteral("gaming-analysis-evidence-label"), LagwardenType::monoLabel(), _analysis);
    _analysisEvidence
        = textView(QStringLiteral("gaming-analysis-evidence"), LagwardenType::interpretation(), _analysis);
    _analysisStepsLabel = oneLine(QStringLiteral("gaming-analysis-steps-label"), LagwardenType::monoLabel(), _analysis);
    _analysisSteps = textView(QStringLiteral("gaming-analysis-steps"), LagwardenType::interpretation(), _analysis);
    _analysisTrend = textView(QStringLiteral("gaming-analysis-trend"), LagwardenType::interpretation(), _analysis);

    _readiness = new ViewStack(_hero);
    _readiness->setObjectName(QStringLiteral("gaming-readiness"));
    _readinessTitle = oneLine(QStringLiteral("gaming-readiness-title"), LagwardenType::monoLabel(), _readiness);
    _readinessFigure = new ViewLine(4, _readiness);
    _readinessScore = oneLine(QStringLiteral("gaming-readiness-score"), LagwardenType::figureLarge(), _readinessFigure);
    _readinessSuffix
        = oneLine(QStringLiteral("gaming-readiness-suffix"), LagwardenType::unitSuffix(), _readinessFigure);
    _readinessFigure->setViews({ _readinessScore, _readinessSuffix });
    for (const char *name : { "latency", "jitter", "bufferbloat" }) {
        auto *cells = new SessionDetailCells(QStringLiteral("gaming-readiness-") + QLatin1String(name), 10, _readiness);
        auto *label = oneLine(QStringLiteral("label"), LagwardenType::monoLabel(), cells);
        label->setElides(true);
        auto *bar = new TrackBar({}, cells);
        bar->setObjectName(QStringLiteral("bar"));
        auto *value = oneLine(QStringLiteral("value"), LagwardenType::monoValue().withSize(10.5), cells);
        value->setAlignment(Qt::AlignRight);
        cells->setCells(
            { { label, componentLabelWidth }, { bar, SessionDetailCells::flex }, { value, componentValueWidth } });
        _components.append(cells);
    }
    _readinessFooter = textView(QStringLiteral("gaming-readiness-footer"), LagwardenType::interpretation(), _readiness);

    _live = new ViewStack(_hero);
    _live->setObjectName(QStringLiteral("gaming-live"));
    _liveHeader = oneLine(
        QStringLiteral("gaming-live-header"), LagwardenType::monoLabel().withColor(LagwardenColors::good), _live);
    _liveHeader->setElides(true);
    _liveFigure = new ViewLine(6, _live);
    _liveValue = oneLine(QStringLiteral("gaming-live-figure"), LagwardenType::figureLarge(), _liveFigure);
    _liveUnit = oneLine(QStringLiteral("gaming-live-unit"), LagwardenType::unitSuffix(), _liveFigure);
    _liveFigure->setViews({ _liveValue, _liveUnit });
    _liveLabel = oneLine(QStringLiteral("gaming-live-label"), LagwardenType::monoLabel(), _live);
    _liveChart = new TimelineChart({}, _live);
    _livePlaceholder
        = new DashedPlaceholder({ QStringLiteral("gaming-live-placeholder"), double(liveChartHeight) }, _live);
    _liveFooter = textView(QStringLiteral("gaming-live-footer"), LagwardenType::interpretation(), _live);

    _chart = new gaming::ChartRow(parentView);
    // "Turn on below" brings the discovery switch into view and gives it the focus.
    QPointer<GamingSurface> self(this);
    _detail = new gaming::Detail(
        parentView,
        [self] {
            if (self)
                self->showDuringGame(QStringLiteral("serverDiscovery"));
        },
        [self](const QUrl &url) {
            if (self && self->_options.openUrl)
                self->_options.openUrl(url);
        });

    _duringGame = new DetailBlock({}, parentView);
    _switches = new ViewStack(_duringGame);
    _switches->setObjectName(QStringLiteral("gaming-during-game"));
    _autoBoost = new ToggleWithConsequence({}, _switches);
    _powerPlan = new ToggleWithConsequence({}, _switches);
    _serverDiscovery = new ToggleWithConsequence({}, _switches);
    _switches->setViews({ { _autoBoost, 0 }, { _powerPlan, 14 }, { _serverDiscovery, 14 } });
    _autoBoostFocus = new FocusNode(QStringLiteral("autoBoost"), this);
    _powerPlanFocus = new FocusNode(QStringLiteral("powerPlan"), this);
    _serverDiscoveryFocus = new FocusNode(QStringLiteral("serverDiscovery"), this);
    _autoBoostFocus->attach(_autoBoost);
    _powerPlanFocus->attach(_powerPlan);
    _serverDiscoveryFocus->attach(_serverDiscovery);

    _landing = new LandingScroll(_body, this);
    // The live column follows the samples of the monitor the running session holds; it only listens.
    if (pingMonitor)
        connect(pingMonitor, &PingMonitorService::sampled, this, [this] {
            if (_gaming && _gaming->isSessionActive())
                _refreshLive();
        });
    // The session's readings and the latency the screen shows beside them.
    ScreenBinding *binding = bindScreen(this, connectionTest, [this] { _refresh(); });
    binding->follow(gaming);
    binding->follow(preferences);
    if (optimization)
        binding->follow(optimization);
    binding->follow(deviceCare);
    afterNextFrame(this, [this] { _landOnTarget(); });
}

void GamingSurface::setTarget(DesktopTargetRef target)
{
    const bool fresh = target != _options.target;
    _options.target = std::move(target);
    if (fresh)
        _landOnTarget();
}

void GamingSurface::_landOnTarget()
{
    const DesktopTargetRef &target = _options.target;
    if (!target || target.get() == _landedOn.get() || target->panel != DesktopPanel::gamingDuringGame)
        return;
    _landedOn = target;
    showDuringGame();
}

FocusNode *GamingSurface::_focusOf(const QString &switchName) const
{
    if (switchName == QLatin1String("autoBoost"))
        return _autoBoostFocus;
    if (switchName == QLatin1String("powerPlan"))
        return _powerPlanFocus;
    if (switchName == QLatin1String("serverDiscovery"))
        return _serverDiscoveryFocus;
    return nullptr;
}

void GamingSurface::showDuringGame(std::optional<QString> switchName)
{
    afterNextFrame(this, [this, switchName] {
        if (!_connectionTest || !_duringGame->isVisible())
            return;
        ++_landings;
        QPointer<FocusNode> focus(switchName ? _focusOf(*switchName) : nullptr);
        _landing->land(_duringGame, _preferences && _preferences->reduceMotion(), [this, focus] {
            if (focus && isVisible())
                focus->requestFocus();
        });
    });
}

void GamingSurface::_refresh()
{
    if (!_connectionTest || !_gaming)
        return;
    const AppLocalizations strings = appStrings(this);
    const bool compact = _preferences && _preferences->compactLayout();
    // Read once: the stored reports are decoded from the state file's records at every call.
    const QList<GamingSessionReport> history = _gaming->sessionHistory();
    const std::optional<GamingSessionReport> report = gaming::_shownReport(_gaming->lastSessionReport(), history);

    _refreshHero(strings, report, compact);
    _chart->refresh(report);

    gaming::DetailInputs inputs;
    inputs.report = report;
    inputs.consentGranted = _gaming->gameEndpointConsent() == GameEndpointConsent::granted;
    inputs.sessionActive = _gaming->isSessionActive();
    if (inputs.sessionActive) {
        inputs.liveServers = _gaming->liveSessionServers();
        inputs.localPorts = _gaming->sessionLocalPorts();
    }
    inputs.history = history;
    inputs.siteUrl = _options.siteUrl;
    inputs.autoSuspendProcesses = _preferences && _preferences->portablePreferences().autoSuspendProcesses;
    if (_deviceCare)
        inputs.runningApps = _deviceCare->runningBandwidthApps();
    inputs.hostName = _options.host.name;
    inputs.hostIsMacos = _options.host.isMacos;
    inputs.compact = compact;
    _detail->refresh(inputs);

    _refreshDuringGame(strings, compact);
    _body->setProps({ QStringLiteral("gaming"),
        { { _hero, std::nullopt }, { _chart->block(), std::nullopt }, { _detail->row(), 220.0 },
            { _duringGame, std::nullopt } },
        compact });
}

void GamingSurface::_refreshHero(
    const AppLocalizations &strings, const std::optional<GamingSessionReport> &report, bool compact)
{
    StatusLineProps status { QStringLiteral("gaming-status"), SurfaceStatus::notMeasured,
        strings.overviewStatusNotChecked(), {} };
    if (report) {
        const bool clean
            = gaming::_spikeCount(*report) == 0 && !gaming::_baselineLost(*report) && !gaming::_lossy(*report);
        status.status = clean ? SurfaceStatus::allClear : SurfaceStatus::needsAttention;
        status.label = clean ? strings.overviewStatusAllClear() : strings.overviewStatusNeedsAttention();
        status.facts = { gaming::_gameName(*report),
            gaming::_formatSessionDuration(strings, report->startedAt.microsecondsTo(report->endedAt) / 1'000'000),
            clockOf(report->startedAt) + QStringLiteral(" → ") + clockOf(report->endedAt) };
    }
    _status->setProps(status);
    _headlineView->setText(gaming::_headline(strings, report));
    _bodyView->setText(gaming::_body(strings, report));

    QList<std::pair<QWidget *, int>> views { { _status, 0 }, { _headlineView, 14 }, { _bodyView, 10 } };
    const std::optional<std::pair<QString, QString>> stall
        = report ? gaming::_stallLines(strings, *report) : std::nullopt;
    if (stall) {
        _stallHead->setText(stall->first);
        _stallBody->setText(stall->second);
        views.append({ _stallHead, 14 });
        views.append({ _stallBody, 4 });
    } else {
        _stallHead->hide();
        _stallBody->hide();
    }
    if (report) {
        _refreshActions(strings, report);
        views.append({ _actions, 18 });
    } else {
        _actions->hide();
    }
    if (_refreshAnalysis(strings, report))
        views.append({ _analysis, 18 });
    _heroText->setViews(views);

    QWidget *right = _readiness;
    if (_gaming->isSessionActive()) {
        _readiness->hide();
        _refreshLive();
        right = _live;
    } else {
        _live->hide();
        _refreshReadiness(strings, report);
    }
    _hero->setViews(_heroText, right, compact);
}

void GamingSurface::_refreshActions(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report)
{
    const bool analyzing = _gaming->isAnalyzingCrash();
    QPointer<GamingSurface> self(this);
    const GamingSessionReport shown = *report;
    _analyzeAction->setProps(
        { QStringLiteral("gaming-analyze"), analyzing ? strings.deskAnalyzing() : strings.gamingActionAnalyze(),
            AppIcon::outlined(QStringLiteral("auto_awesome")),
            analyzing ? std::function<void()>() : std::function<void()>([self, shown] {
                if (self)
                    self->_analyze(shown);
            }),
            44, std::nullopt, false });
    // Writes the evidence report of the tests and says where, here: switching to Watch saved nothing.
    QPointer<ConnectionTestController> connectionTest = _connectionTest;
    _saveEvidence->setProps({ QStringLiteral("gaming-save-evidence"), strings.speedActionSaveEvidence(), std::nullopt,
        std::function<void()>([connectionTest, self] {
            if (connectionTest && self)
                exportEvidenceReportAndSay(connectionTest, self, QStringLiteral("gaming evidence"));
        }),
        44, false, false, false });
    _actions->setViews({ _analyzeAction, _saveEvidence });
}

bool GamingSurface::_refreshAnalysis(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report)
{
    // The answer shows with the session it answers, and only there.
    const std::optional<SessionCrashAnalysis> &analysis = _gaming->lastCrashAnalysis();
    if (!report || !analysis || !analysis->answers(*report)) {
        _analysis->hide();
        return false;
    }
    const CrashAnalysisResult &result = analysis->result;
    _analysisTitle->setText(strings.aiAnalysisHeading().toUpper());
    _analysisMeta->setText(strings.deskLatestAnalysisConfidence(result.confidence).toUpper());
    _analysisCause->setText(result.rootCause);
    QList<std::pair<QWidget *, int>> views { { _analysisTitle, 0 }, { _analysisMeta, 4 }, { _analysisCause, 10 } };
    const auto list = [&](TextView *label, TextView *lines, const QString &title, const QStringList &entries) {
        if (entries.isEmpty()) {
            label->hide();
            lines->hide();
            return;
        }
        label->setText(title.toUpper());
        lines->setText(bulleted(entries));
        views.append({ label, 12 });
        views.append({ lines, 4 });
    };
    list(_analysisEvidenceLabel, _analysisEvidence, strings.careEvidenceLabel(), result.evidence);
    list(_analysisStepsLabel, _analysisSteps, strings.overviewWhatToDoLabel(), result.recommendations);
    if (result.trendNote && !result.trendNote->isEmpty()) {
        _analysisTrend->setText(*result.trendNote);
        views.append({ _analysisTrend, 10 });
    } else {
        _analysisTrend->hide();
    }
    _analysis->setViews(views);
    return true;
}

void GamingSurface::_refreshReadiness(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report)
{
    std::optional<NetworkHealthScore> score = _connectionTest->healthScore();
    // A session played after the last test is the newer reading of the line: the test's score beside a
    // session whose every ping was lost would contradict the verdict next to it.
    const std::optional<ConnectionTestResult> &test = _connectionTest->lastResult();
    const bool fromSession = report && (!test || test->timestamp <= report->endedAt);
    if (fromSession)
        score = gaming::_sessionReadiness(*report, _connectionTest->quickStats());
    _readinessTitle->setText(strings.speedReadinessTitle().toUpper());
    if (score) {
        _readinessScore->setTextStyle(LagwardenType::figureLarge().withColor(gaming::_readinessColor(score->score)));
        _readinessScore->setText(QString::number(score->score));
        _readinessSuffix->setText(QStringLiteral("/100"));
        _readinessFigure->setViews({ _readinessScore, _readinessSuffix });
    } else {
        _readinessScore->setTextStyle(LagwardenType::figureLarge().withColor(LagwardenColors::border));
        _readinessScore->setText(QStringLiteral("—"));
        _readinessSuffix->hide();
        _readinessFigure->setViews({ _readinessScore });
    }
    // Without a score there is no breakdown either.
    const std::optional<HealthScoreBreakdown> breakdown
        = score ? std::optional<HealthScoreBreakdown>(score->breakdown) : std::nullopt;
    // A session scored before any connection test has no grade: its bufferbloat part is a stand-in, not a
    // reading, and is neither shown nor named.
    const bool graded = !fromSession || _connectionTest->quickStats().bufferbloatGrade.has_value();
    const std::optional<int> bufferbloat
        = breakdown && graded ? std::optional<int>(breakdown->bufferbloat) : std::nullopt;
    const struct {
        QString label;
        QColor color;
        std::optional<int> value;
    } parts[] = {
        { strings.speedReadinessLatency(), LagwardenColors::good,
            breakdown ? std::optional<int>(breakdown->latency) : std::nullopt },
        { strings.deskPathJitter(), LagwardenColors::caution,
            breakdown ? std::optional<int>(breakdown->jitter) : std::nullopt },
        { strings.speedBufferbloatLabel(), LagwardenColors::attention, bufferbloat },
    };
    QList<std::pair<QWidget *, int>> views { { _readinessTitle, 0 }, { _readinessFigure, 8 } };
    // The label box is 60 px unless a label of this language needs more: the three boxes widen together,
    // so that the bars keep one left edge and no label is cut ("BUFFERBLOAT" alone is wider).
    int labelWidth = componentLabelWidth;
    for (int i = 0; i < _components.size(); ++i) {
        auto *label = _components[i]->findChild<TextView *>(QStringLiteral("label"));
        label->setText(parts[i].label.toUpper());
        labelWidth = std::max(labelWidth, int(std::ceil(label->naturalWidth())));
    }
    for (int i = 0; i < _components.size(); ++i) {
        SessionDetailCells *cells = _components[i];
        cells->setCells({ { cells->findChild<TextView *>(QStringLiteral("label")), labelWidth },
            { cells->findChild<TrackBar *>(QStringLiteral("bar")), SessionDetailCells::flex },
            { cells->findChild<TextView *>(QStringLiteral("value")), componentValueWidth } });
        cells->findChild<TrackBar *>(QStringLiteral("bar"))
            ->setProps({ QStringLiteral("bar"), parts[i].value ? *parts[i].value / 100.0 : 0.0, parts[i].color, 4,
                LagwardenColors::track });
        cells->findChild<TextView *>(QStringLiteral("value"))
            ->setText(parts[i].value ? QString::number(*parts[i].value) + QLatin1Char('%') : QStringLiteral("—"));
        views.append({ cells, i == 0 ? 14 : 8 });
    }
    if (breakdown)
        _readinessFooter->setText(
            readinessFooter(strings, breakdown->latency, breakdown->jitter, bufferbloat, score->loss));
    else
        _readinessFooter->setText(
            fromSession ? strings.gamingReadinessNoReading() : strings.overviewInterpNotMeasured());
    views.append({ _readinessFooter, 14 });
    _readiness->setViews(views);
    _readiness->show();
}

void GamingSurface::_refreshLive()
{
    if (!_connectionTest || !_gaming)
        return;
    const AppLocalizations strings = appStrings(this);
    const QList<SessionServerSummary> servers = _gaming->liveSessionServers();
    const std::optional<SessionServerSummary> server = GamingSessionReport::pickGameServer(servers);
    const bool serverLive = server && !server->timeline.isEmpty();
    const std::optional<PingDataPoint> last = _pingMonitor ? _pingMonitor->lastSample() : std::nullopt;
    const std::optional<double> sample
        = last && last->latencyMs > 0 ? std::optional<double>(last->latencyMs) : std::nullopt;
    const QList<SessionPingSnapshot> points = serverLive ? server->timeline : _gaming->liveBaselineTimeline();
    const std::optional<double> figure = serverLive ? std::optional<double>(server->latestLatencyMs()) : sample;
    const Instant now = _clock.now();

    QStringList header { strings.gamingLiveTitle() };
    if (const std::optional<DetectedGame> &game = _gaming->detectedGame())
        header.append(game->definition.name);
    const std::optional<Instant> started = _gaming->liveSessionStartedAt();
    header.append(gaming::_formatSessionDuration(strings, started ? started->microsecondsTo(now) / 1'000'000 : 0));
    _liveHeader->setText(header.join(QStringLiteral(" · ")).toUpper());

    if (figure) {
        _liveValue->setTextStyle(LagwardenType::figureLarge().withColor(gaming::_liveFigureColor(*figure)));
        _liveValue->setText(formatLatencyMs(*figure));
        _liveUnit->setText(strings.unitMilliseconds());
        _liveFigure->setViews({ _liveValue, _liveUnit });
    } else {
        _liveValue->setTextStyle(LagwardenType::figureLarge().withColor(LagwardenColors::border));
        _liveValue->setText(QStringLiteral("—"));
        _liveUnit->hide();
        _liveFigure->setViews({ _liveValue });
    }
    QString label = strings.gamingLiveBaseline();
    if (serverLive)
        label = server->isNearHop() ? strings.gamingLiveNearGameServer() : strings.gamingLiveGameServer();
    _liveLabel->setText(label.toUpper());

    QWidget *chart = _livePlaceholder;
    if (points.size() >= 2) {
        TimelineChartProps props;
        props.key = QStringLiteral("gaming-live-chart");
        for (const SessionPingSnapshot &point : points)
            props.values.append(point.latencyMs);
        props.color = LagwardenColors::good;
        props.height = liveChartHeight;
        props.axisLabels = { started ? clockOf(*started) : QString(), clockOf(now) };
        props.gridLines = 3;
        props.unit = strings.unitMilliseconds();
        _liveChart->setProps(props);
        _livePlaceholder->hide();
        chart = _liveChart;
    } else {
        _liveChart->hide();
    }
    if (serverLive) {
        QString footer = server->display();
        if (sample)
            footer += QStringLiteral(" · ") + strings.gamingLiveBaseline() + QLatin1Char(' ')
                + formatLatencyMsWithUnit(*sample, strings);
        _liveFooter->setText(footer);
    } else {
        _liveFooter->setText(strings.gamingLiveWaiting());
    }
    _live->setViews({ { _liveHeader, 0 }, { _liveFigure, 8 }, { _liveLabel, 4 }, { chart, 14 }, { _liveFooter, 10 } });
    _live->show();
}

void GamingSurface::_refreshDuringGame(const AppLocalizations &strings, bool compact)
{
    // Auto-Boost cannot be switched on this platform: the switch shows the boost controller's setting,
    // which a session's start still reads, and takes no clicks. Elsewhere than on macOS it says why in
    // the words of the system it runs on, and so does the power plan, which nothing there switches.
    const HostPlatform &host = _options.host;
    _autoBoost->setProps({ QStringLiteral("gaming-auto-boost"), strings.boostAuto(),
        host.isMacos ? strings.deskAvailableWithWindowsOptimization() : strings.deskAutoBoostUnavailable(host.name),
        _optimization && _optimization->boost().settings().autoBoost, {}, compact });
    QPointer<GamingSurface> self(this);
    std::function<void(bool)> powerPlanChange;
    if (host.isMacos)
        powerPlanChange = [self](bool value) {
            if (self)
                self->_setPowerPlan(value);
        };
    _powerPlan->setProps({ QStringLiteral("gaming-power-plan"), strings.deskSwitchPowerPlan(),
        host.isMacos ? strings.deskSwitchPowerBehavior() : strings.deskPowerPlanUnavailable(host.name),
        _preferences && _preferences->portablePreferences().autoPowerPlan, std::move(powerPlanChange), compact });
    const bool granted = _gaming->gameEndpointConsent() == GameEndpointConsent::granted;
    _serverDiscovery->setProps({ QStringLiteral("gaming-server-discovery"), strings.deskGameServerDiscoveryToggle(),
        strings.deskGameServerDiscoveryDescription(), granted,
        _gaming->canDiscoverGameServers() ? std::function<void(bool)>([self](bool value) {
            if (self)
                self->_setDiscovery(value);
        })
                                          : std::function<void(bool)>(),
        compact });
    _switches->setViews({ { _autoBoost, 0 }, { _powerPlan, 14 }, { _serverDiscovery, 14 } });
    _duringGame->setProps({ QStringLiteral("gaming-during-game-block"), strings.gamingDuringGameTitle(), _switches,
        std::nullopt, strings.gamingDuringGameIntro(), nullptr });
}

void GamingSurface::_analyze(GamingSessionReport report)
{
    if (_gaming)
        detach(_gaming->analyzeCrash(std::move(report)), QStringLiteral("gaming.analyze_crash"));
}

void GamingSurface::_setDiscovery(bool granted)
{
    detach(setDiscoveryConsent(this, _gaming, granted), QStringLiteral("gaming.server_discovery"));
}

void GamingSurface::_setPowerPlan(bool value)
{
    detach(setPowerPlanToggle(this, _optimization, _preferences, value), QStringLiteral("gaming.power_plan"));
}

} // namespace lagwarden
