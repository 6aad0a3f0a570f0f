#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "models/gaming/gaming_session_report.h"
#include "models/home/quick_stats.h"
#include "models/investigate/network_health_score.h"
#include "models/support/crash_analysis.h"
#include "services/platform/platform_capabilities.h"
#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {

class Clock;
class ConnectionTestController;
class OptimizationController;
class DeviceCareController;
class PreferencesController;
class AppLocalizations;
class GamingController;
class DashedPlaceholder;
class DetailBlock;
class FocusNode;
class HeroLayout;
class LandingScroll;
class PingMonitorService;
class PrimaryAction;
class SecondaryAction;
class StatusLine;
class SurfaceBody;
class TextView;
class TimelineChart;
class ToggleWithConsequence;
class TrackBar;
class ViewLine;
class ViewStack;

namespace gaming {
class SessionDetailCells;
class ChartRow;
class Detail;

// The report the section shows: the last session of this run, else the newest stored one.
std::optional<GamingSessionReport> _shownReport(
    const std::optional<GamingSessionReport> &lastReport, const QList<GamingSessionReport> &history);
// Every ping of the session's internet baseline was lost.
bool _baselineLost(const GamingSessionReport &report);
// More of the internet baseline's pings were lost than the connection verdict lets pass (above 1 %),
// short of all of them: such a session is no all clear.
bool _lossy(const GamingSessionReport &report);
// The baseline was lost and no game server answered: there is no reading to report on.
bool _nothingAnswered(const GamingSessionReport &report);
// The gaming readiness of a finished session: its own latency (the game server's where the server
// answered itself, else the internet baseline's), jitter and loss, with the bandwidth and bufferbloat
// grade of `line` (the quick figures of the last connection test; all zero before one). None when every
// ping to the internet baseline was lost: the session then has no reading of the line.
std::optional<NetworkHealthScore> _sessionReadiness(const GamingSessionReport &report, const QuickStats &line);
// The hero's headline and body sentence of a report (or of none).
QString _headline(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report);
QString _body(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report);
// The stall head and body of a report; none unless its stall lies with the own router, the provider's
// gateway or the provider.
std::optional<std::pair<QString, QString>> _stallLines(
    const AppLocalizations &strings, const GamingSessionReport &report);
} // namespace gaming

// The gaming section's screen: the hero with the readiness score (or, while a session runs, the live
// ping), the verdict of the shown session with its crash-analysis answer, the session chart and details,
// and the "During a game" switches. The section host makes it for the gaming section and hands it the
// shell's select operation and pending target; it rebuilds on every notification of the controllers it
// shows, and its live column on every sample of the ping monitor the session holds. It holds no claim and
// starts no timer.
class GamingSurface : public QWidget {
    Q_OBJECT
public:
    // What the screen is given beside the controllers it shows.
    struct Options {
        SelectSection select {};
        DesktopTargetRef target {};
        // The system it runs on: the switches speak in its words, and only macOS switches the power plan.
        HostPlatform host {};
        // The web site's base address the port-forwarding guide opens on; empty: none.
        QString siteUrl {};
        // The system's opening of an address (a guide); none: nothing opens.
        std::function<bool(const QUrl &)> openUrl {};
    };

    // The readiness and the evidence come from `connectionTest`, the live column from `pingMonitor`'s
    // samples, its times from `clock`.
    GamingSurface(ConnectionTestController *connectionTest, OptimizationController *optimization,
        GamingController *gaming, DeviceCareController *deviceCare, PreferencesController *preferences,
        PingMonitorService *pingMonitor, const Clock &clock, Options options, QWidget *parent = nullptr);

    // A new target object is a new request, also for the panel already shown.
    void setTarget(DesktopTargetRef target);
    // Brings the "During a game" block into view after the next frame and then, when named ("autoBoost",
    // "powerPlan", "serverDiscovery"), gives that switch the keyboard focus.
    void showDuringGame(std::optional<QString> switchName = std::nullopt);
    // The scrolls to the block so far, for tests of landing.
    int landings() const { return _landings; }

private:
    void _refresh();
    void _refreshHero(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report, bool compact);
    void _refreshActions(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report);
    // False when the shown report has no answer.
    bool _refreshAnalysis(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report);
    // The readiness of the shown report when it is newer than the last connection test, else the test's.
    void _refreshReadiness(const AppLocalizations &strings, const std::optional<GamingSessionReport> &report);
    void _refreshLive();
    void _refreshDuringGame(const AppLocalizations &strings, bool compact);
    void _landOnTarget();
    void _analyze(GamingSessionReport report);
    void _setDiscovery(bool granted);
    void _setPowerPlan(bool value);
    FocusNode *_focusOf(const QString &switchName) const;

    QPointer<ConnectionTestController> _connectionTest;
    // The boost checklist whose automatic-boost switch the screen shows.
    QPointer<OptimizationController> _optimization;
    QPointer<GamingController> _gaming;
    // The running bandwidth-heavy apps it lists.
    QPointer<DeviceCareController> _deviceCare;
    QPointer<PreferencesController> _preferences;
    QPointer<PingMonitorService> _pingMonitor;
    const Clock &_clock;
    Options _options;
    DesktopTargetRef _landedOn;
    int _landings = 0;
    LandingScroll *_landing;

    SurfaceBody *_body;
    HeroLayout *_hero;

    ViewStack *_heroText;
    StatusLine *_status;
    TextView *_headlineView;
    TextView *_bodyView;
    TextView *_stallHead;
    TextView *_stallBody;
    ViewLine *_actions;
    PrimaryAction *_analyzeAction;
    SecondaryAction *_saveEvidence;
    ViewStack *_analysis;
    TextView *_analysisTitle;
    TextView *_analysisMeta;
    TextView *_analysisCause;
    TextView *_analysisEvidenceLabel;
    TextView *_analysisEvidence;
    TextView *_analysisStepsLabel;
    TextView *_analysisSteps;
    TextView *_analysisTrend;

    ViewStack *_readiness;
    TextView *_readinessTitle;
    ViewLine *_readinessFigure;
    TextView *_readinessScore;
    TextView *_readinessSuffix;
    QList<gaming::SessionDetailCells *> _components;
    TextView *_readinessFooter;

    ViewStack *_live;
    TextView *_liveHeader;
    ViewLine *_liveFigure;
    TextView *_liveValue;
    TextView *_liveUnit;
    TextView *_liveLabel;
    TimelineChart *_liveChart;
    DashedPlaceholder *_livePlaceholder;
    TextView *_liveFooter;

    gaming::ChartRow *_chart;
    gaming::Detail *_detail;

    DetailBlock *_duringGame;
    ViewStack *_switches;
    ToggleWithConsequence *_autoBoost;
    ToggleWithConsequence *_powerPlan;
    ToggleWithConsequence *_serverDiscovery;
    FocusNode *_autoBoostFocus;
    FocusNode *_powerPlanFocus;
    FocusNode *_serverDiscoveryFocus;
};

} // namespace lagwarden
