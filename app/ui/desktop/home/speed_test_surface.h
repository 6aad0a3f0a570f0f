#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "models/home/connection_test_progress.h"
#include "models/home/connection_test_result.h"
#include "state/measurement_coordinator.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/controls/phase_rail.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {

class GradeExplanationCard;

class ActionButton;
class AssistantController;
class ConnectionTestController;
class MeasurementCoordinator;
class OptimizationController;
class PreferencesController;
class AppLocalizations;
class BandedLatencyChart;
class DashedPlaceholder;
class DetailBlock;
class DetailRow;
class HeroLayout;
class LiveConnectionTestView;
class MetricColumn;
class MetricRow;
class PhaseRail;
class PrimaryAction;
class ResultSyncStatusLine;
class SecondaryAction;
class SpeedDial;
class SurfacePanel;
class TextView;
class TimelineChart;
class ViewLine;
class ViewStack;

// What the speed-test rows read of the connection test at one refresh; read again at every refresh.
struct SpeedTestState {
    bool isTesting = false;
    std::optional<QString> testError;
    ConnectionTestProgress progress; // the running test's latest event
    std::optional<ConnectionTestResult> lastResult;
    bool resultNotSaved = false; // the newest result was measured but not written to the history
    // While the test waits for another loaded measurement to end: that one, which the hero names.
    std::optional<LoadedMeasurement> waitingFor {};
    // After a failed test: the phase it was in, whose figures and those of the phases after it are missing.
    std::optional<ConnectionTestPhase> failedPhase {};

    static SpeedTestState of(
        const ConnectionTestController &connectionTest, const MeasurementCoordinator &measurements);

    // The newest result, except that none is shown while a test runs or after a failed test.
    std::optional<ConnectionTestResult> shownResult() const;
    // The phase of the running test; none when no test runs.
    std::optional<ConnectionTestPhase> currentPhase() const;
    bool failed() const { return !isTesting && testError.has_value(); }
    // The download and upload figures in Mbps: live from the progress while their phase runs, the
    // finished phase's rate later in the test, the shown result's once no test runs, and after a failed
    // test the rate of each phase that finished before it failed.
    std::optional<double> downloadFigure() const;
    std::optional<double> uploadFigure() const;
};

// The rail step the test has reached: 5 without a current phase or once it is complete or failed, -1
// while idle, else the position 0 to 4 of locating, ping, download, upload and combined.
int _reachedIndex(std::optional<ConnectionTestPhase> phase);
// The rail's segments and caption of a state: done before the reached step, the running step active and
// the failed one stopped, the rest pending; "Running · phase 2 of 5", "Finishing" once the last phase
// has ended while the result is put together, "Stopped in phase 4 of 5" after a failure, else "Done".
struct SpeedTestRailState {
    QList<TestPhaseState> segments;
    QString caption; // upper-cased
    QColor captionColor;
};
SpeedTestRailState _railState(const AppLocalizations &strings, const SpeedTestState &state);

// The metric column to bring to the front: only with a significant rise, 3 (combined) when combined is
// the worst loaded phase, else 2 (loaded up) when up is at least down, else 1 (loaded down).
std::optional<int> speedMetricLeadIndex(const ConnectionTestResult &result);
// "High enough to be heard on a call." for jitter the verdict counts as a fault, else "Fine on its own.":
// the row never calls fine what makes Home say the connection needs attention.
QString speedJitterInterpretation(const AppLocalizations &strings, double jitterMs);
// Idle, loaded-down and loaded-up samples stored in a result; the combined samples are not counted.
int storedLatencySampleCount(const ConnectionTestResult &result);

// The hero's meta line (upper-cased), body sentence and a figure's suffix line (upper-cased). The meta line
// gives the streams the shown result ran with (`configuredStreams` for a result that does not say) and
// names a scheduled check as such.
QString _meta(const AppLocalizations &strings, const SpeedTestState &state, int configuredStreams);
QString _body(const AppLocalizations &strings, const SpeedTestState &state, bool slow);
// `ended`: the test failed, so a missing figure was not measured rather than waiting for its phase.
QString _suffix(const AppLocalizations &strings, std::optional<double> value, bool live, std::optional<double> peak,
    bool ended = false);
// "3.4 times idle." or "Holds up under load." for a loaded latency, the ratio of the whole milliseconds
// shown; "29 ms above idle." where either of them reads under 1 ms; "Not measured yet." without a loaded
// latency or without an idle latency above 0.
QString _timesIdle(const AppLocalizations &strings, std::optional<double> latency, const ConnectionTestResult &result);
// The chart phases of a finished result: idle, download, upload and, when measured, combined; a phase
// with fewer than 2 stored samples is drawn flat at its summary latency.
QList<LatencyPhase> _phases(const AppLocalizations &strings, const ConnectionTestResult &result);

// The rate at the end of the speed dial's arc: the first of 10, 25, 50, 100, 250, 500, 1000, 2500, 5000 and
// 10000 Mbps at or above the highest rate the running test has shown (the current one and the phases'
// finished ones), else the next whole 10000.
double speedDialScale(const ConnectionTestProgress &progress);
// The rate the dial shows: the progress's current rate while a transfer phase runs; none otherwise.
std::optional<double> speedDialRate(const ConnectionTestProgress &progress);

// The router guide's page on the site at `siteUrl`; empty when that is not a web address (the build
// has no site address configured), so that nothing is opened.
QUrl routerGuideUrl(const QString &siteUrl);

// The rows Home shows around a connection test: the error row after a failed test, the phase rail, the
// hero with the speeds, the grade and what to do, the result's cloud-save line, the latency metrics and
// the speed trend with the recent tests. While a test runs in the dial presentation (the speed-test hero
// experiment's `gauge` arm, Settings' "Show the speed dial"), the speed dial leads the hero in place of
// the phase rail and the live latency chart, over the same progress. Home makes it once over its own view and asks for
// rows() at every refresh; the rows' views are made once and refreshed in place, and nothing of the controller is kept
// between refreshes. Lives as long as `viewParent`.
class SpeedTestRows : public QObject {
    Q_OBJECT
public:
    // Opens a site page in the default browser.
    using OpenUrl = std::function<void(const QUrl &)>;

    // The rows show `connectionTest` in the layout of `preferences`, and what its test waits for on
    // `measurements`. `assistant` explains a poor grade; none: no explanation is offered. The router guide
    // opens on the site at `siteUrl`; none without one.
    SpeedTestRows(ConnectionTestController *connectionTest, PreferencesController *preferences,
        const MeasurementCoordinator &measurements, AssistantController *assistant,
        OptimizationController *optimization, SelectSection select, GoToTarget go, QWidget *viewParent,
        OpenUrl openUrl = {}, QString siteUrl = {});

    // Refreshes the views from the controller and gives the rows to show now, in order.
    QList<SurfaceRow> rows();

private:
    void _refreshErrorRow(const AppLocalizations &strings, const SpeedTestState &state);
    void _refreshRail(const AppLocalizations &strings, const SpeedTestState &state);
    // `dial`: the speed dial leads the hero in place of the latency panel.
    void _refreshHero(const AppLocalizations &strings, const SpeedTestState &state, bool compact, bool dial);
    void _refreshActions(const AppLocalizations &strings, const SpeedTestState &state);
    void _refreshLatencyPanel(const AppLocalizations &strings, const SpeedTestState &state);
    void _refreshDial(const AppLocalizations &strings, const SpeedTestState &state);
    void _refreshMetrics(const AppLocalizations &strings, const SpeedTestState &state, bool compact);
    void _refreshDetail(const AppLocalizations &strings, const SpeedTestState &state, bool compact);
    void _runTest();
    void _fixTheRise();
    void _openRouterGuide();

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<PreferencesController> _preferences;
    const MeasurementCoordinator &_measurements;
    QPointer<AssistantController> _assistant;
    // The boost checklist the rise's fix hands over to.
    QPointer<OptimizationController> _optimization;
    SelectSection _select;
    GoToTarget _go;
    OpenUrl _openUrl;
    QString _siteUrl;

    ViewStack *_errorRow;
    TextView *_errorText;
    // The service's own account of the failure, in English: on a line of its own, so that the sentence
    // above reads whole in the screen's language.
    TextView *_errorDetail;
    TextView *_errorPrevious;
    TextView *_notSaved;
    ActionButton *_retryButton;
    QWidget *_retry;

    PhaseRail *_rail;
    TextView *_railCaption;
    SecondaryAction *_runAgain;

    HeroLayout *_hero;
    ViewStack *_heroFigures;
    TextView *_heroMeta;
    ViewLine *_figureLine;
    QWidget *_downloadFigure;
    QWidget *_uploadFigure;
    QWidget *_gradeTile;
    TextView *_heroBody;
    ViewStack *_actions;
    ViewLine *_actionLine;
    PrimaryAction *_fixRise;
    SecondaryAction *_saveEvidence;
    TextView *_downloadSideNotice;
    ActionButton *_routerGuideButton;
    QWidget *_routerGuide;

    SurfacePanel *_dialPanel;
    SpeedDial *_dial;

    SurfacePanel *_latencyPanel;
    LiveConnectionTestView *_liveTest;
    BandedLatencyChart *_latencyChart;
    DashedPlaceholder *_latencyPlaceholder;
    QWidget *_latencyEmpty;

    GradeExplanationCard *_gradeCard;
    ResultSyncStatusLine *_resultSync;

    MetricRow *_metrics;
    MetricColumn *_idle;
    MetricColumn *_loadedDown;
    MetricColumn *_loadedUp;
    MetricColumn *_combined;
    MetricColumn *_jitter;
    MetricColumn *_loss;

    DetailRow *_detail;
    DetailBlock *_trendBlock;
    TimelineChart *_trendChart;
    DashedPlaceholder *_trendPlaceholder;
    ViewStack *_trendFooter;
    ViewLine *_deltaLine;
    TextView *_downloadDelta;
    TextView *_uploadDelta;
    TextView *_trendSentence;
    DetailBlock *_recentBlock;
    ViewStack *_recentList;
    TextView *_recentEmpty;
    QList<QWidget *> _recentRows;
};

} // namespace lagwarden
