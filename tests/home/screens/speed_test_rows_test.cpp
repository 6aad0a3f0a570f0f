#include "ui/desktop/home/speed_test_surface.h"

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "models/home/connection_verdict.h"
#include "models/home/significant_rise.h"
#include "services/account/result_upload_service.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/boost_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/read_only_folder.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/phase_rail.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/text/result_sentences.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/account/result_sync_status_line.h"
#include "ui/desktop/display_format.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionTestPhase;

const QString emDash = QStringLiteral("—");

TEST(SpeedTestRail, ReachedIndexOfEveryPhase)
{
    const std::pair<std::optional<Phase>, int> cases[] = {
        { std::nullopt, 5 },
        { Phase::idle, -1 },
        { Phase::locating, 0 },
        { Phase::measuringLatency, 1 },
        { Phase::measuringDownload, 2 },
        { Phase::measuringUpload, 3 },
        { Phase::measuringCombined, 4 },
        { Phase::complete, 5 },
        { Phase::failed, 5 },
    };
    for (const auto &[phase, reached] : cases) {
        SCOPED_TRACE((phase ? nameOf(*phase) : QStringLiteral("none")).toStdString());
        EXPECT_EQ(_reachedIndex(phase), reached);
    }
}

using test::resultWith;

// The dial's scale ends at the first round rate above everything the running test has shown, so the
// needle never leaves the arc; its rate is the progress's only while something transfers.
TEST(SpeedDialScale, EndsAboveTheHighestRateShown)
{
    struct Case {
        const char *name;
        ConnectionTestPhase phase;
        std::optional<double> current, download, upload;
        double scale;
        std::optional<double> rate;
    };
    using Phase = ConnectionTestPhase;
    const Case cases[] = {
        { "nothing moved yet", Phase::measuringLatency, std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt },
        { "a rate left from a phase is not shown while pinging", Phase::measuringLatency, 55.0, std::nullopt,
            std::nullopt, 10, std::nullopt },
        { "exactly a step", Phase::measuringDownload, 10.0, std::nullopt, std::nullopt, 10, 10.0 },
        { "just above a step", Phase::measuringDownload, 10.1, std::nullopt, std::nullopt, 25, 10.1 },
        { "a fast download", Phase::measuringDownload, 940.0, std::nullopt, std::nullopt, 1000, 940.0 },
        { "the download's rate holds the scale during the upload", Phase::measuringUpload, 20.0, 700.0, std::nullopt,
            1000, 20.0 },
        { "the combined phase", Phase::measuringCombined, 300.0, 700.0, 40.0, 1000, 300.0 },
        { "past the ladder", Phase::measuringDownload, 12000.0, std::nullopt, std::nullopt, 20000, 12000.0 },
        { "finished", Phase::complete, 80.0, 700.0, 40.0, 1000, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTestProgress progress;
        progress.phase = c.phase;
        progress.currentMbps = c.current;
        progress.downloadMbps = c.download;
        progress.uploadMbps = c.upload;
        EXPECT_EQ(speedDialRate(progress), c.rate);
        EXPECT_EQ(speedDialScale(progress), c.scale);
    }
}

// The row calls jitter high exactly where the verdict counts it as a fault: above 10 ms, by the figure
// measured and not the whole milliseconds shown beside it.
TEST(SpeedTestJitter, IsHighExactlyWhereTheVerdictCountsItAsAFault)
{
    const AppLocalizations strings = appStrings(nullptr);
    const QString high = QStringLiteral("High enough to be heard on a call.");
    const QString fine = QStringLiteral("Fine on its own.");
    const std::pair<double, QString> cases[] = {
        { 0.0, fine },
        { 9.9, fine },
        { 10.0, fine },
        { 10.1, high },
        { 19.7, high },
        { 20.0, high },
    };
    for (const auto &[jitterMs, interpretation] : cases) {
        SCOPED_TRACE(jitterMs);
        EXPECT_EQ(speedJitterInterpretation(strings, jitterMs), interpretation);
        EXPECT_EQ(VerdictThresholds::jitterIsFault(jitterMs), interpretation == high);
    }
}

TEST(SpeedTestFigures, FollowTheRunningPhaseAndThenTheResult)
{
    const AppLocalizations strings = appStrings(nullptr);
    ConnectionTestResult finished = resultWith(10, 20, 30);
    finished.downloadPeakMbps = 120.04;

    struct Case {
        const char *name;
        SpeedTestState state;
        std::optional<double> download;
        std::optional<double> upload;
        QString downloadSuffix;
        QString uploadSuffix;
    };
    const auto running
        = [](Phase phase, std::optional<double> current, std::optional<double> down, std::optional<double> up) {
              SpeedTestState state;
              state.isTesting = true;
              state.progress.phase = phase;
              state.progress.currentMbps = current;
              state.progress.downloadMbps = down;
              state.progress.uploadMbps = up;
              return state;
          };
    const Case cases[] = {
        { "idle", running(Phase::idle, std::nullopt, std::nullopt, std::nullopt), std::nullopt, std::nullopt,
            "NEXT PHASE", "NEXT PHASE" },
        { "latency", running(Phase::measuringLatency, std::nullopt, std::nullopt, std::nullopt), std::nullopt,
            std::nullopt, "NEXT PHASE", "NEXT PHASE" },
        { "download", running(Phase::measuringDownload, 55.5, std::nullopt, std::nullopt), 55.5, std::nullopt,
            "MBPS · STILL CLIMBING", "NEXT PHASE" },
        // The download's rate stays while the upload climbs; no peaks while a test runs.
        { "upload", running(Phase::measuringUpload, 12.0, 90.0, std::nullopt), 90.0, 12.0, "MBPS",
            "MBPS · STILL CLIMBING" },
        { "combined", running(Phase::measuringCombined, 70.0, 90.0, 17.0), 90.0, 17.0, "MBPS", "MBPS" },
        { "finished", SpeedTestState { false, std::nullopt, {}, finished }, 94.25, 18.0, "MBPS · PEAK 120.0", "MBPS" },
        { "failed", SpeedTestState { false, QStringLiteral("boom"), {}, finished }, std::nullopt, std::nullopt,
            "NEXT PHASE", "NEXT PHASE" },
        { "nothing yet", SpeedTestState {}, std::nullopt, std::nullopt, "NEXT PHASE", "NEXT PHASE" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.downloadFigure(), c.download);
        EXPECT_EQ(c.state.uploadFigure(), c.upload);
        const std::optional<Phase> phase = c.state.currentPhase();
        const std::optional<ConnectionTestResult> shown = c.state.shownResult();
        EXPECT_EQ(_suffix(strings, c.download, phase == Phase::measuringDownload,
                      shown ? shown->downloadPeakMbps : std::nullopt),
            c.downloadSuffix);
        EXPECT_EQ(
            _suffix(strings, c.upload, phase == Phase::measuringUpload, shown ? shown->uploadPeakMbps : std::nullopt),
            c.uploadSuffix);
    }
}

TEST(SpeedTestResult, RulesOfTheRiseUnderLoad)
{
    struct Case {
        const char *name;
        ConnectionTestResult result;
        bool significant;
        bool uploadSide;
        bool downloadSide;
        std::optional<int> lead;
    };
    const Case cases[] = {
        // Beyond 60 ms counts; exactly 60, still grade B, does not.
        { "up rise of 60.1", resultWith(20, 30, 80.1), true, true, false, 2 },
        { "up rise of exactly 60", resultWith(20, 30, 80), false, false, false, std::nullopt },
        { "up rise of 59.9", resultWith(20, 30, 79.9), false, false, false, std::nullopt },
        // A tie between the loaded phases goes to the upload.
        { "equal loaded latencies", resultWith(20, 100, 100), true, true, false, 2 },
        { "download worse", resultWith(20, 120, 90), true, false, true, 1 },
        // The rise is measured from the baseline when there is one, the sides from the idle latency: here
        // the upload rose 55 ms and the download 10, so the rise is no download's.
        { "baseline makes it significant", resultWith(40, 50, 95, std::nullopt, 30), true, false, false, 2 },
        // Only the combined load is significant: the side is the one of the larger loaded rise.
        { "combined is the worst, upload rose more", resultWith(20, 60, 70, 90), true, false, false, 3 },
        { "combined is the worst, download rose more", resultWith(20, 70, 60, 90), true, false, true, 3 },
        { "combined worst but small", resultWith(20, 30, 40, 45), false, false, false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasSignificantRise(c.result), c.significant);
        EXPECT_EQ(hasUploadSideRise(c.result), c.uploadSide);
        EXPECT_EQ(hasDownloadSideRise(c.result), c.downloadSide);
        EXPECT_EQ(speedMetricLeadIndex(c.result), c.lead);
    }
}

TEST(SpeedTestResult, BodySentenceAndMetaByState)
{
    const AppLocalizations strings = appStrings(nullptr);
    const ConnectionTestResult clean = resultWith(20, 30, 80);
    const ConnectionTestResult bloated = resultWith(20, 30, 80.1);
    const QString running = strings.speedHeroBodyRunning();

    EXPECT_EQ(_body(strings, { false, std::nullopt, {}, clean }, false),
        strings.speedHeroBodyClean(QStringLiteral("80 ms"), QStringLiteral("20 ms")));
    EXPECT_EQ(_body(strings, { false, std::nullopt, {}, bloated }, true),
        bloatSentence(strings, bloated, QStringLiteral("20 ms"), QStringLiteral("80 ms"), true));
    EXPECT_EQ(_body(strings, { false, QStringLiteral("x"), {}, bloated }, false),
        QStringLiteral("No current result is available. Retry when you are ready."));
    EXPECT_EQ(_body(strings, { true, std::nullopt, {}, bloated }, false), running);
    EXPECT_EQ(_body(strings, {}, false), running);
    // A test that waits for another loaded measurement names it, in the user's language.
    SpeedTestState waiting { true, std::nullopt, {}, bloated };
    waiting.waitingFor = LoadedMeasurement::backgroundCheck;
    EXPECT_EQ(_body(strings, waiting, false), QStringLiteral("Waiting for the background check to finish…"));
    waiting.waitingFor = LoadedMeasurement::queueLocator;
    EXPECT_EQ(_body(*lookupAppLocalizations(AppLocale { QStringLiteral("de"), QString() }), waiting, false),
        QStringLiteral("Warten, bis die Warteschlangensuche abgeschlossen ist …"));

    // The meta line: the running text's first sentence, the failure, or the result's time and streams.
    EXPECT_EQ(_meta(strings, { true, std::nullopt, {}, bloated }, 16), QStringLiteral("MEASURING"));
    EXPECT_EQ(_meta(strings, { false, QStringLiteral("x"), {}, bloated }, 16), QStringLiteral("TEST INCOMPLETE"));
    ConnectionTestResult timed = bloated;
    timed.timestamp = Instant::fromDateTime(QDateTime(QDate(2026, 3, 4), QTime(7, 5, 59)));
    EXPECT_EQ(_meta(strings, { false, std::nullopt, {}, timed }, 24), QStringLiteral("MEASURED 07:05 · 24 STREAMS"));
    // A result says the streams it ran with, whatever the settings say now, and a scheduled check is named so.
    SpeedTestState own;
    own.lastResult = timed;
    own.lastResult->measurementMethod = QStringLiteral("load:10:4:true");
    EXPECT_EQ(_meta(strings, own, 16), QStringLiteral("MEASURED 07:05 · 4 STREAMS"));
    own.lastResult->measurementMethod = QStringLiteral("load:6:8:true");
    own.lastResult->scheduledCheck = true;
    EXPECT_EQ(_meta(strings, own, 16), QStringLiteral("SCHEDULED CHECK 07:05 · 8 STREAMS"));
    EXPECT_EQ(_meta(*lookupAppLocalizations(AppLocale { QStringLiteral("de"), QString() }), own, 16),
        QStringLiteral("GEPLANTE PRÜFUNG 07:05 · 8 STREAMS"));
}

TEST(SpeedTestResult, TimesIdleText)
{
    const AppLocalizations strings = appStrings(nullptr);
    const struct {
        double idle;
        std::optional<double> latency;
        QString text;
    } cases[] = {
        { 20, 30, QStringLiteral("1.5 times idle.") },
        { 20, 29.4, QStringLiteral("Holds up under load.") },
        { 20, 67, QStringLiteral("3.4 times idle.") },
        // The ratio of the figures as shown: 29.6 reads "30 ms" beside "20 ms".
        { 20, 29.6, QStringLiteral("1.5 times idle.") },
        { 1.4, 30, QStringLiteral("30.0 times idle.") },
        // An idle figure that reads "0 ms" gives no ratio (30.4 / 0.3 would be "101.3 times idle").
        { 0.3, 30.4, QStringLiteral("30 ms above idle.") },
        { 0.3, 0.7, QStringLiteral("Holds up under load.") },
        { 20, std::nullopt, QStringLiteral("Not measured yet.") },
        { 0, 30, QStringLiteral("Not measured yet.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(_timesIdle(strings, c.latency, resultWith(c.idle, 30, 30)), c.text);
    }
}

TEST(SpeedTestResult, ChartPhasesDrawThinPhasesFlat)
{
    const AppLocalizations strings = appStrings(nullptr);
    ConnectionTestResult result = resultWith(12.4, 40.5, 61, 70.2);
    result.idleSamplesMs = { 11.0, 13.0, 12.0 };
    result.loadedDownSamplesMs = { 41.0 };
    result.loadedCombinedSamplesMs = { 69.0, 71.0 };
    const QList<LatencyPhase> phases = _phases(strings, result);
    ASSERT_EQ(phases.size(), 4);
    EXPECT_EQ(phases[0].samples, result.idleSamplesMs);
    EXPECT_EQ(phases[1].samples, (QList<double> { 40.5, 40.5 }));
    EXPECT_EQ(phases[2].samples, (QList<double> { 61.0, 61.0 }));
    EXPECT_EQ(phases[3].samples, result.loadedCombinedSamplesMs);
    QStringList labels;
    for (const LatencyPhase &phase : phases) {
        labels.append(phase.label);
        EXPECT_FALSE(phase.pending);
    }
    EXPECT_EQ(labels,
        (QStringList { QStringLiteral("IDLE · 12 ms"), QStringLiteral("DOWNLOADING · 41 ms"),
            QStringLiteral("UPLOADING · 61 ms"), strings.liveCombinedLabel() + QStringLiteral(" · 70 ms") }));
    EXPECT_EQ(storedLatencySampleCount(result), 4); // the combined samples do not count
    EXPECT_EQ(_phases(strings, resultWith(10, 20, 30)).size(), 3);
}

TEST(SpeedTestRouterGuide, OpensOnlyAPageOfTheWeb)
{
    const std::pair<const char *, const char *> cases[] = {
        { "https://site.example", "https://site.example/learn/fix-bufferbloat" },
        { "http://127.0.0.1:8080/", "http://127.0.0.1:8080/learn/fix-bufferbloat" },
        // Not configured, or not the web: nothing to open.
        { "", "" },
        { "file:///etc", "" },
        { "site.example", "" },
        { "https://", "" },
    };
    for (const auto &[site, page] : cases) {
        SCOPED_TRACE(site);
        EXPECT_EQ(routerGuideUrl(QLatin1String(site)).toString().toStdString(), page);
    }
}

// The rows as Home shows them: a screen bound to the controller that puts the rows into its body.
class SpeedTestRowsTest : public test::SurfaceFixture {
protected:
    void show(AppController &source)
    {
        rows = new SpeedTestRows(
            &source.connectionTest(), features.preferences.get(), source.measurements(), features.assistant.get(),
            features.optimization.get(), [this](DesktopSection section) { selected.append(section); },
            [this](const DesktopTarget &target) { targets.append(target); }, screen.get(),
            [this](const QUrl &url) { opened.append(url); }, siteUrl);
        showRows(
            source, [this] { return rows->rows(); }, QSize(1400, 1600));
    }
    bool enabled(const QString &key) const { return button(key)->isEnabled(); }

    SpeedTestRows *rows = nullptr;
    QList<DesktopSection> selected;
    QList<DesktopTarget> targets;
    QList<QUrl> opened;
    // The site address the rows are made with, as the composition hands it on.
    QString siteUrl;
};

TEST_F(SpeedTestRowsTest, AFinishedDownloadSideResultShowsItsFiguresGradeAndWhatToDo)
{
    siteUrl = QStringLiteral("https://site.example");
    ConnectionTestResult result = resultAgo(60, 20, 120, 40);
    result.downloadPeakMbps = 130.0;
    result.idleSamplesMs = { 18.0, 22.4 };
    result.packetLossPercent = 2.5;
    storeHistory({ resultAgo(3600, 15, 20, 25), result });
    AppController &controller = start();
    show(controller);
    const AppLocalizations strings = appStrings(screen.get());

    // Rail, hero, the explanation card of its grade C, metrics and detail; no error row, and a result-sync
    // line only with an upload service.
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[0].child, view(QStringLiteral("speed-rail")));
    EXPECT_EQ(shown[2].child, view(QStringLiteral("grade-explanation")));
    EXPECT_EQ(shown[4].minHeight, 210.0);
    EXPECT_FALSE(isShown(QStringLiteral("speed-error")));
    EXPECT_EQ(text(QStringLiteral("speed-rail-caption")), QStringLiteral("DONE"));
    for (const PhaseRailSegment *segment : view<PhaseRail>(QStringLiteral("speed-rail"))->segments())
        EXPECT_EQ(segment->phase().state, TestPhaseState::done);
    EXPECT_TRUE(isShown(QStringLiteral("speed-run-again")));

    EXPECT_EQ(text(QStringLiteral("speed-hero-meta")),
        QStringLiteral("MEASURED %1 · 16 STREAMS")
            .arg(result.timestamp.toDateTimeLocal().toString(QStringLiteral("HH:mm"))));
    EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("value")), QStringLiteral("94.3"));
    EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("suffix")), QStringLiteral("MBPS · PEAK 130.0"));
    EXPECT_EQ(textIn(QStringLiteral("speed-upload"), QStringLiteral("value")), QStringLiteral("18.0"));
    EXPECT_EQ(textIn(QStringLiteral("speed-grade-tile"), QStringLiteral("grade")), QStringLiteral("C")); // 100 ms rise
    EXPECT_EQ(text(QStringLiteral("speed-hero-body")),
        bloatSentence(strings, result, QStringLiteral("20 ms"), QStringLiteral("120 ms"),
            controller.connectionTest().verdict().isSlow()));

    // A download-side rise: the fix is offered, with the router notice and its guide.
    EXPECT_TRUE(enabled(QStringLiteral("speed-fix-rise")));
    EXPECT_TRUE(isShown(QStringLiteral("download-side-notice")));
    test::click(button(QStringLiteral("speed-fix-rise")));
    // A download-side rise hands the boost checklist nothing.
    EXPECT_EQ(features.optimization->boost().highlightItem(), std::nullopt);
    EXPECT_FALSE(features.optimization->boost().pendingRun());
    test::click(button(QStringLiteral("speed-save-evidence")));
    EXPECT_EQ(selected, (QList<DesktopSection> { DesktopSection::fix, DesktopSection::watch }));
    test::click(view(QStringLiteral("speed-router-guide")));
    EXPECT_EQ(opened, (QList<QUrl> { QUrl(QStringLiteral("https://site.example/learn/fix-bufferbloat")) }));

    // Metrics: download is the worst phase, coloured and led with, and keeps its times-idle text.
    const MetricRowProps metrics = view<MetricRow>(QStringLiteral("speed-metrics"))->props();
    EXPECT_EQ(metrics.children.size(), 5);
    EXPECT_EQ(metrics.leadIndex, 1);
    EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).interpretation, QStringLiteral("min 18 · max 22"));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).color, QColor(0xFB923C));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).interpretation, QStringLiteral("6.0 times idle."));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-up")).color, std::nullopt);
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loss")).value, QStringLiteral("2.5%"));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loss")).color, QColor(0xFACC15));
    EXPECT_EQ(
        metric(QStringLiteral("speed-metric-loss")).interpretation, QStringLiteral("1 of 1 tests dropped packets."));

    // Recent tests, newest first, and the latency panel's sample count.
    EXPECT_TRUE(isShown(QStringLiteral("speed-recent-row-0")));
    EXPECT_TRUE(isShown(QStringLiteral("speed-recent-row-1")));
    EXPECT_FALSE(isShown(QStringLiteral("speed-recent-row-2")));
    EXPECT_EQ(textIn(QStringLiteral("speed-recent-row-0"), QStringLiteral("grade")), QStringLiteral("C"));
    EXPECT_EQ(
        textIn(QStringLiteral("speed-recent-row-1"), QStringLiteral("figures")), QStringLiteral("94.3 / 18.0 · 15 ms"));
    EXPECT_TRUE(isShown(QStringLiteral("speed-latency-chart")));
    EXPECT_TRUE(isShown(QStringLiteral("speed-trend-chart")));
    test::grabPng(screen.get(), QStringLiteral("speed-test-rows-download-side"));
}

TEST_F(SpeedTestRowsTest, AnUploadSideRiseJustBeyondTheGapLeadsWithLoadedUpAndHasNoRouterNotice)
{
    storeHistory({ resultAgo(60, 20, 50, 80.1) });
    AppController &controller = start();
    show(controller);

    EXPECT_TRUE(enabled(QStringLiteral("speed-fix-rise")));
    EXPECT_FALSE(isShown(QStringLiteral("download-side-notice")));
    // Acting on it highlights the upload limiter, leaves a boost run waiting and opens the fix section;
    // nothing starts.
    test::click(button(QStringLiteral("speed-fix-rise")));
    EXPECT_EQ(features.optimization->boost().highlightItem(), BoostItemId::shaper);
    EXPECT_TRUE(features.optimization->boost().pendingRun());
    EXPECT_EQ(features.optimization->boost().phase(), BoostPhase::idle);
    EXPECT_EQ(selected, QList<DesktopSection> { DesktopSection::fix });
    EXPECT_EQ(view<MetricRow>(QStringLiteral("speed-metrics"))->props().leadIndex, 2);
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-up")).color, QColor(0xFB923C));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-up")).interpretation,
        QStringLiteral("The worst phase. A call would stutter."));
    // One result: the trend has no shape yet.
    EXPECT_FALSE(isShown(QStringLiteral("speed-trend-chart")));
    EXPECT_TRUE(isShown(QStringLiteral("speed-trend-placeholder")));
}

// A bed's link of 20 Mbit/s with a deep queue: the download rose 28 ms, the upload 38 ms and the combined
// load 89 ms. The rise is a fault, but not the download's, so the router's download limit is not named as
// its fix.
TEST_F(SpeedTestRowsTest, ACombinedRiseWhereTheUploadRoseMoreHasNoDownloadSideNotice)
{
    storeHistory({ resultAgo(60, 0.37, 28, 39, 89) });
    show(start());

    EXPECT_TRUE(enabled(QStringLiteral("speed-fix-rise")));
    EXPECT_FALSE(isShown(QStringLiteral("download-side-notice")));
    EXPECT_FALSE(isShown(QStringLiteral("speed-router-guide")));
    EXPECT_EQ(view<MetricRow>(QStringLiteral("speed-metrics"))->props().leadIndex, 3);
}

// The worst phase of a rise that is no fault (grade B here) is no reason for a call to stutter: it reads
// as every other phase does, beside a headline that says nothing would break a call.
TEST_F(SpeedTestRowsTest, ACleanResultOffersNoFixAndItsCombinedWorstPhaseReadsAsAnyOther)
{
    storeHistory({ resultAgo(60, 20, 40, 50, 80) });
    show(start());

    EXPECT_FALSE(enabled(QStringLiteral("speed-fix-rise")));
    EXPECT_TRUE(enabled(QStringLiteral("speed-save-evidence")));
    EXPECT_FALSE(isShown(QStringLiteral("download-side-notice")));
    EXPECT_EQ(view<MetricRow>(QStringLiteral("speed-metrics"))->props().children.size(), 6);
    EXPECT_EQ(view<MetricRow>(QStringLiteral("speed-metrics"))->props().leadIndex, std::nullopt);
    EXPECT_EQ(metric(QStringLiteral("speed-metric-combined")).interpretation, QStringLiteral("4.0 times idle."));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-combined")).color, std::nullopt);
    EXPECT_EQ(text(QStringLiteral("speed-hero-body")),
        QStringLiteral(
            "The line holds its shape under load: 80 ms against 20 ms idle. Nothing here would break a call."));
    for (const char *key : { "speed-metric-idle", "speed-metric-loaded-down", "speed-metric-loaded-up",
             "speed-metric-combined", "speed-metric-jitter", "speed-metric-loss" }) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(metric(QLatin1String(key)).interpretation.contains(QStringLiteral("stutter")));
    }
}

// A result whose only fault is its jitter (19.7 ms, shown as 20): the verdict Home shows needs attention for
// high idle latency, and the row beside it says the jitter is high rather than fine.
TEST_F(SpeedTestRowsTest, AJitterTheVerdictCountsAsAFaultReadsAsHigh)
{
    ConnectionTestResult result = resultAgo(60, 20, 30, 30);
    result.jitterMs = 19.7;
    storeHistory({ result });
    AppController &controller = start();
    show(controller);

    const ConnectionVerdict verdict = controller.connectionTest().verdict();
    EXPECT_EQ(verdict.status, VerdictStatus::needsAttention);
    EXPECT_EQ(verdict.causes, QList<VerdictCause> { VerdictCause::highIdleLatency });
    EXPECT_EQ(metric(QStringLiteral("speed-metric-jitter")).value, QStringLiteral("20"));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-jitter")).interpretation,
        QStringLiteral("High enough to be heard on a call."));
}

// The background monitor's check is the first result: the hero names it a scheduled check, with the
// streams it ran (the kit's short light check runs 2), not the 16 of the user's settings.
TEST_F(SpeedTestRowsTest, AScheduledChecksResultIsShownAsOneWithItsOwnStreams)
{
    monitorSchedule = MonitorSchedule {};
    configure = [](test::ControllerKit &kit) { kit.makeTheFirstCheckDue(); };
    AppController &controller = start();
    // The history holds the check before its save; the screens show it once it is saved and read back.
    ASSERT_TRUE(test::spinUntil([&] { return controller.connectionTest().lastResult().has_value(); }, 60s));
    ASSERT_TRUE(test::spinUntil([&] { return !features.monitoring->monitorService().isChecking(); }, 60s));
    ASSERT_EQ(controller.connectionTest().history().size(), 1);
    const ConnectionTestResult check = controller.connectionTest().history().last();
    ASSERT_TRUE(check.scheduledCheck);
    ASSERT_EQ(check.streamCount(), 2);
    EXPECT_EQ(controller.persisted().speedTestMaxConnections, 16);
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    show(controller);
    EXPECT_EQ(text(QStringLiteral("speed-hero-meta")),
        QStringLiteral("GEPLANTE PRÜFUNG %1 · 2 STREAMS")
            .arg(check.timestamp.toDateTimeLocal().toString(QStringLiteral("HH:mm"))));
}

TEST_F(SpeedTestRowsTest, WithoutAnyResultEverythingWaitsForTheFirstTest)
{
    show(start());

    EXPECT_EQ(text(QStringLiteral("speed-recent-empty")), QStringLiteral("Not measured yet."));
    EXPECT_FALSE(isShown(QStringLiteral("speed-recent-row-0")));
    EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("value")), emDash);
    EXPECT_TRUE(isShown(QStringLiteral("speed-latency-placeholder")));
    EXPECT_FALSE(enabled(QStringLiteral("speed-fix-rise")));
    EXPECT_FALSE(enabled(QStringLiteral("speed-save-evidence")));
    for (const char *key :
        { "speed-metric-idle", "speed-metric-loaded-down", "speed-metric-jitter", "speed-metric-loss" }) {
        SCOPED_TRACE(key);
        EXPECT_EQ(metric(QLatin1String(key)).value, std::nullopt);
        EXPECT_EQ(metric(QLatin1String(key)).emptyInterpretation, QStringLiteral("Not measured yet."));
    }
}

TEST_F(SpeedTestRowsTest, AFailedTestShowsTheErrorRowUntilTheRetryStartsAgain)
{
    storeHistory({ resultAgo(60, 20, 30, 40) });
    // Nothing listens on port 1 of the loopback: the test fails at once.
    AppController &controller = start(QStringLiteral("http://127.0.0.1:1"));
    show(controller);
    test::click(button(QStringLiteral("speed-run-again")));
    ASSERT_TRUE(test::spinUntil(
        [&] { return !controller.connectionTest().isTesting() && controller.connectionTest().testError().has_value(); },
        30s));
    test::settle();

    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[0].child, view(QStringLiteral("speed-error")));
    EXPECT_EQ(text(QStringLiteral("speed-error-text")), QStringLiteral("The test did not finish."));
    EXPECT_EQ(text(QStringLiteral("speed-error-detail")), *controller.connectionTest().testError());
    EXPECT_EQ(text(QStringLiteral("speed-error-previous")),
        QStringLiteral("Your previous result is still listed under Recent tests."));
    EXPECT_EQ(text(QStringLiteral("speed-hero-meta")), QStringLiteral("TEST INCOMPLETE"));
    EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("value")), emDash);
    // No phase comes next after a failure: what is missing was not measured.
    EXPECT_EQ(textIn(QStringLiteral("speed-upload"), QStringLiteral("suffix")), QStringLiteral("NOT MEASURED"));
    EXPECT_FALSE(isShown(QStringLiteral("grade")));
    EXPECT_EQ(text(QStringLiteral("speed-hero-body")),
        QStringLiteral("No current result is available. Retry when you are ready."));
    EXPECT_FALSE(enabled(QStringLiteral("speed-fix-rise")));
    EXPECT_FALSE(enabled(QStringLiteral("speed-save-evidence")));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).value, std::nullopt);
    // The rail says where it stopped, not that it is done.
    ASSERT_TRUE(controller.connectionTest().failedPhase().has_value());
    const int stopped = _reachedIndex(controller.connectionTest().failedPhase());
    EXPECT_EQ(text(QStringLiteral("speed-rail-caption")), QStringLiteral("STOPPED IN PHASE %1 OF 5").arg(stopped + 1));
    EXPECT_TRUE(isShown(QStringLiteral("speed-run-again")));
    test::grabPng(screen.get(), QStringLiteral("speed-test-rows-failed"));

    // The retry starts a new test.
    const int started = telemetry.eventCount(QLatin1String("connection_test.started"));
    test::click(view(QStringLiteral("speed-error-retry")));
    EXPECT_TRUE(
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("connection_test.started")) > started; }));
    ASSERT_TRUE(test::spinUntil([&] { return !controller.connectionTest().isTesting(); }, 30s));
}

} // namespace
} // namespace lagwarden

namespace lagwarden {
namespace {

TEST_F(SpeedTestRowsTest, AResultThatCouldNotBeSavedIsShownAndSaysSo)
{
    storeHistory({ resultAgo(3600, 15, 20, 25) });
    AppController &controller = start();
    show(controller);
    EXPECT_FALSE(isShown(QStringLiteral("speed-not-saved")));
    const test::ReadOnlyFolder locked(dirs.directories().applicationSupport());
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";
    test::click(button(QStringLiteral("speed-run-again")));
    ASSERT_TRUE(test::spinUntil([&] { return !controller.connectionTest().isTesting(); }, 30s));
    test::settle();
    // The measurement stands: no error row, the new result's figures, and one line that it was not saved.
    EXPECT_EQ(controller.connectionTest().testError(), std::nullopt);
    EXPECT_FALSE(isShown(QStringLiteral("speed-error")));
    ASSERT_TRUE(controller.connectionTest().lastResult());
    EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("value")),
        formatMbps(controller.connectionTest().lastResult()->downloadMbps));
    ASSERT_TRUE(isShown(QStringLiteral("speed-not-saved")));
    EXPECT_EQ(text(QStringLiteral("speed-not-saved")), appStrings(screen.get()).speedResultNotSaved());
    test::grabPng(screen.get(), QStringLiteral("speed-test-rows-not-saved"));
}

TEST_F(SpeedTestRowsTest, AResultWhoseCloudSaveFailedOffersTheRetryUnderTheHero)
{
    auto status = std::make_shared<int>(503);
    stand.answer("POST", test::ServiceStandIn::submitResultPath, [status](const test::HttpRequest &) {
        return test::HttpResponse::json(*status, Json { { "id", "result-7" } });
    });
    uploadResults();
    AppController &controller = start();
    show(controller);
    // Without a result there is no cloud-save row.
    EXPECT_EQ(shown.size(), 4);

    test::click(button(QStringLiteral("speed-run-again")));
    ASSERT_TRUE(test::spinUntil(
        [&] { return !controller.connectionTest().isTesting() && upload->status() == ResultSyncStatus::rejected; },
        30s));
    test::settle();
    // Under the hero, and under the grade's explanation card when the loopback test graded C or worse.
    const bool graded = controller.connectionTest().lastResult()->latencyIncreaseMs() > 60;
    ASSERT_EQ(shown.size(), graded ? 6 : 5);
    auto *line = view<ResultSyncStatusLine>(QStringLiteral("speed-result-sync"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(shown[graded ? 3 : 2].child, line);
    EXPECT_EQ(line->textView()->text(), QStringLiteral("Saved on this device. Cloud save has not been confirmed."));

    *status = 200;
    test::click(line->retryButton());
    ASSERT_TRUE(test::spinUntil([&] { return upload->status() == ResultSyncStatus::saved; }));
    test::settle();
    EXPECT_EQ(line->textView()->text(), QStringLiteral("Saved to cloud history."));
}

} // namespace
} // namespace lagwarden

namespace lagwarden {
namespace {

TEST_F(SpeedTestRowsTest, APoorGradeOffersTheAssistantsExplanationOfThatResult)
{
    // Idle 20 ms, worst 250 ms: grade D.
    storeHistory({ resultAgo(60, 20, 250, 40) });
    AppController &controller = start();
    show(controller);
    const AppLocalizations strings = appStrings(screen.get());
    ASSERT_TRUE(isShown(QStringLiteral("grade-explanation")));
    EXPECT_EQ(shown[2].child, view(QStringLiteral("grade-explanation")));
    EXPECT_EQ(text(QStringLiteral("grade-explanation-title")), strings.aiExplainGradeTitle(QStringLiteral("D")));
    test::grabPng(screen.get(), QStringLiteral("speed-grade-explanation"));

    test::click(view(QStringLiteral("grade-explanation-explain")));
    ASSERT_TRUE(test::spinUntil([&] { return features.assistant->copilotAnalysis().has_value(); }));
    test::settle();
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("ai.explain_requested"))->properties,
        (Json { { "source", "bad_grade" }, { "grade", "D" } }));
    // The answer in the verdict card's layout, with the way to the fixes it suggests.
    EXPECT_TRUE(isShown(QStringLiteral("grade-explanation-answer")));
    EXPECT_EQ(textIn(QStringLiteral("grade-explanation-answer"), QStringLiteral("copilot-summary")),
        QStringLiteral("Latency rises under upload load."));
    test::click(view(QStringLiteral("grade-explanation-review-fixes")));
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets[0], (DesktopTarget { DesktopSection::fix, DesktopPanel::aiSuggestions }));
    test::grabPng(screen.get(), QStringLiteral("speed-grade-explained"));
}

TEST_F(SpeedTestRowsTest, AGoodGradeHasNoExplanationCard)
{
    // Idle 20 ms, worst 70 ms: grade B.
    storeHistory({ resultAgo(60, 20, 70, 40) });
    AppController &controller = start();
    show(controller);
    EXPECT_EQ(test::findByKey(screen.get(), QStringLiteral("grade-explanation")), nullptr);
    for (const SurfaceRow &row : shown)
        EXPECT_NE(row.child->objectName(), QStringLiteral("grade-explanation"));
}

} // namespace
} // namespace lagwarden
