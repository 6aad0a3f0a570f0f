// Home as a user meets it after a connection test, in German at the narrowest window and a large one: the
// whole window (the shell with its rail, header and message bar) over a real controller, the history in a
// real file and the tests against the measurement-server stand-in. What it says of one result agrees with
// the result's grade, a figure stands only where something answered, a failed test shows what it measured
// and where it stopped, and the full check exports its own findings. Pictures of each state are kept.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "measurement_server.h"
#include "models/connection_test/significant_rise.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/connection_test/connection_history_store.h"
#include "state/app_controller.h"
#include "state/connection_test_controller.h"
#include "state/device_care_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scoped_environment.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "core/number_format.h"
#include "ui/design_system/phase_rail.h"
#include "ui/design_system/redesign/action_button.h"
#include "ui/design_system/redesign/metric_column.h"
#include "ui/design_system/redesign/primary_action.h"
#include "ui/design_system/redesign/rich_body.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/connection_test/live_connection_test_view.h"
#include "ui/desktop/connection_test/speed_test_surface.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const AppLocalizations de = appStringsFor(AppLocale::fromName(QStringLiteral("de")), {});
const QSize sizes[] = { QSize(760, 640), QSize(1440, 900) };

QString sizeName(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// A result with these latencies (ms), with a few samples per phase.
ConnectionTestResult resultWith(double idle, double down, double up, std::optional<double> combined = std::nullopt)
{
    ConnectionTestResult result = test::resultWith(idle, down, up, combined);
    result.latencySamples = 3;
    result.idleSamplesMs = { idle, idle, idle };
    result.loadedDownSamplesMs = { down, down };
    result.loadedUpSamplesMs = { up, up };
    if (combined)
        result.loadedCombinedSamplesMs = { *combined, *combined };
    return result;
}

// The whole window in German over a controller of the test's folders and fake clock.
class HomeInGerman : public ::testing::Test {
protected:
    void TearDown() override
    {
        root.reset();
        test::drainBackgroundWork();
        controller.reset();
        features = {};
    }

    void placeHistory(QList<ConnectionTestResult> results)
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save(std::move(results)));
    }

    // The controller, once started, and the window over it on Home.
    void start(std::function<void(test::ControllerKit &)> configure = {})
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        if (server) {
            kit.measurementServerUrl = QString::fromStdString(server->baseUrl());
            kit.connectionTestTimings = test::shortConnectionTestTimings();
            kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(config); };
        }
        if (configure)
            configure(kit);
        controller = test::composeControllers(kit.services(), features);
        root = std::make_unique<QWidget>();
        (new LocalizationScope(root.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
        shell = new DesktopShell(features.with(controller.get()), DesktopShell::ExitApp(), root.get());
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        showAt(sizes[0]);
    }

    void showAt(QSize size)
    {
        test::showAt(root.get(), size);
        shell->setGeometry(QRect(QPoint(0, 0), size));
        test::settle();
    }

    // Home made anew, as when the user comes back to it.
    void reopenHome()
    {
        shell->_select(DesktopSection::watch);
        test::settle();
        shell->_select(DesktopSection::home);
        test::settle();
    }

    // A result newer than the first opening of Home in this process, so that Home shows its test's rows.
    void addNewResult(ConnectionTestResult result)
    {
        ASSERT_TRUE(HomeSurface::firstOpenedAt());
        result.timestamp = HomeSurface::firstOpenedAt()->addSeconds(60);
        clock.set(result.timestamp.addSeconds(5));
        test::waitFor(controller->connectionTest().appendConnectionResults({ result }));
        reopenHome();
    }

    // A measurement server that answers every upload with 503: a test fails in its upload phase, after its
    // download has measured.
    void startServerThatRefusesUploads()
    {
        MeasurementServerSwitches switches;
        switches.refusals = { { "/__up", 503 } };
        switches.rateLimitBytesPerSecond = 4 << 20;
        server = std::make_unique<MeasurementServer>(switches);
        server->start();
    }

    void runTestFromHome()
    {
        clock.advanceSeconds(60); // the result is newer than the first opening of Home
        detach(controller->connectionTest().runConnectionTest(), QStringLiteral("test"));
        ASSERT_TRUE(controller->connectionTest().isTesting());
        ASSERT_TRUE(test::spinUntil([&] { return !controller->connectionTest().isTesting(); }, 60s));
        test::settle();
    }

    template <typename T = QWidget> T *find(const QString &key) const
    {
        T *widget = test::findByKey<T>(shell, key);
        EXPECT_NE(widget, nullptr) << key.toStdString();
        return widget;
    }
    bool shown(const QString &key) const
    {
        const QWidget *widget = test::findByKey(shell, key);
        return widget && widget->isVisible();
    }
    QString text(const QString &key) const
    {
        const TextView *view = find<TextView>(key);
        return view ? view->text() : QString();
    }
    QString textIn(const QString &parent, const QString &key) const
    {
        const QWidget *outer = find(parent);
        const auto *view = outer ? test::findByKey<TextView>(outer, key) : nullptr;
        return view ? view->text() : QString();
    }
    MetricColumnProps metric(const QString &key) const
    {
        const auto *column = find<MetricColumn>(key);
        return column ? column->props() : MetricColumnProps {};
    }
    // Every text a view shows in the window now.
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const TextView *view : shell->findChildren<TextView *>()) {
            if (view->isVisible() && !view->text().isEmpty())
                texts.append(view->text());
        }
        return texts;
    }
    // The picture for the closing note, by state and size.
    void picture(const QString &state, QSize size)
    {
        test::grabPng(root.get(), QStringLiteral("result-verdicts_%1_de_%2").arg(state, sizeName(size)));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    std::unique_ptr<MeasurementServer> server;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> root;
    DesktopShell *shell = nullptr;
};

// A grade-B result whose worst phase is the combined load: the hero says that nothing here would break a
// call, so no figure below may say that a call would stutter.
TEST_F(HomeInGerman, AGradeBResultSaysTheSameInEveryPlace)
{
    start();
    addNewResult(resultWith(20, 40, 45, 61)); // a rise of 41 ms: grade B
    ASSERT_EQ(label(controller->connectionTest().lastResult()->bufferbloatGrade()), QStringLiteral("B"));
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        ASSERT_TRUE(shown(QStringLiteral("speed-rail")));
        EXPECT_EQ(textIn(QStringLiteral("speed-grade-tile"), QStringLiteral("grade")), QStringLiteral("B"));
        EXPECT_EQ(text(QStringLiteral("speed-hero-body")),
            de.speedHeroBodyClean(
                QStringLiteral("61 ") + de.unitMilliseconds(), QStringLiteral("20 ") + de.unitMilliseconds()));
        EXPECT_NE(metric(QStringLiteral("speed-metric-combined")).interpretation, de.speedInterpWorstPhase());
        EXPECT_FALSE(shownTexts().contains(de.speedInterpWorstPhase()));
        EXPECT_FALSE(find<PrimaryAction>(QStringLiteral("speed-fix-rise"))->button()->isEnabled());
    }
}

// A rise of exactly 60 ms is still grade B: the rise is no fault, and the fix is not offered.
TEST_F(HomeInGerman, ARiseOfExactlyTheGapIsStillGradeB)
{
    start();
    addNewResult(resultWith(20, 50, 80));
    ASSERT_EQ(label(controller->connectionTest().lastResult()->bufferbloatGrade()), QStringLiteral("B"));
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        EXPECT_EQ(text(QStringLiteral("speed-hero-body")),
            de.speedHeroBodyClean(
                QStringLiteral("80 ") + de.unitMilliseconds(), QStringLiteral("20 ") + de.unitMilliseconds()));
        EXPECT_FALSE(shownTexts().contains(de.speedInterpWorstPhase()));
        EXPECT_FALSE(shown(QStringLiteral("download-side-notice")));
    }
}

// A real test against a stand-in that adds 41 ms to every answer while it carries a load: a grade-B rise
// where the loopback adds little of its own. Whatever grade the run earned, the screen's sentences agree
// with it: the worst phase's warning stands exactly where the rise is significant.
TEST_F(HomeInGerman, AfterARealTestTheScreenAgreesWithItsGrade)
{
    MeasurementServerSwitches switches;
    switches.loadDelayMs = 41;
    switches.rateLimitBytesPerSecond = 4 << 20;
    server = std::make_unique<MeasurementServer>(switches);
    server->start();
    start();
    runTestFromHome();
    ASSERT_EQ(controller->connectionTest().testError(), std::nullopt);
    const ConnectionTestResult result = *controller->connectionTest().lastResult();
    // The stand-in's delay is part of every loaded answer.
    EXPECT_GE(result.latencyIncreaseMs(), 30.0);
    const QString grade = label(result.bufferbloatGrade());
    const bool significant = hasSignificantRise(result);
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString() + " grade " + grade.toStdString());
        showAt(size);
        EXPECT_EQ(text(QStringLiteral("speed-rail-caption")), de.speedRailDone().toUpper());
        EXPECT_EQ(textIn(QStringLiteral("speed-grade-tile"), QStringLiteral("grade")), grade);
        EXPECT_EQ(shownTexts().contains(de.speedInterpWorstPhase()), significant);
        if (!significant) {
            EXPECT_FALSE(find<PrimaryAction>(QStringLiteral("speed-fix-rise"))->button()->isEnabled());
        }
        picture(
            QStringLiteral("home-grade-") + grade.toLower().replace(QLatin1Char('+'), QStringLiteral("-plus")), size);
    }
}

// Figures of a loopback line: an idle latency under a millisecond reads "0 ms", so no ratio is made of
// it, and the jitter beside the loss carries its unit.
TEST_F(HomeInGerman, AFigureUnderAMillisecondMakesNoRatio)
{
    start();
    addNewResult(resultWith(0.3, 30.4, 12.0));
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).value, QStringLiteral("0"));
        EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).interpretation,
            de.speedInterpAboveIdle(QStringLiteral("30 ") + de.unitMilliseconds()));
        for (const QString &shownText : shownTexts())
            EXPECT_FALSE(shownText.contains(de.speedInterpTimesIdle(QStringLiteral("101.3"))))
                << shownText.toStdString();
    }
}

// The overview's idle latency and rise read the figures its sentence and its chart read, and the jitter
// beside the loss has its unit.
TEST_F(HomeInGerman, TheOverviewReadsOneFigureForOneMeasure)
{
    ConnectionTestResult older = resultWith(0.3, 30, 30);
    older.timestamp = clock.now().addSeconds(-7200);
    ConnectionTestResult newest = resultWith(0.6, 30, 30);
    newest.timestamp = clock.now().addSeconds(-3600);
    placeHistory({ older, newest });
    start();
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        ASSERT_TRUE(shown(QStringLiteral("overview-metric-idle")));
        // The body reads "1 ms" idle: so does the figure, not the week's median of 0.45.
        EXPECT_EQ(find<RichBody>(QStringLiteral("overview-body"))->props().text,
            de.overviewBodyAllClear(
                QStringLiteral("1 ") + de.unitMilliseconds(), QStringLiteral("30 ") + de.unitMilliseconds()));
        EXPECT_EQ(metric(QStringLiteral("overview-metric-idle")).value, QStringLiteral("1"));
        EXPECT_EQ(metric(QStringLiteral("overview-metric-loss-jitter")).value,
            QStringLiteral("0.0% · 3 ") + de.unitMilliseconds());
    }
}

// A test that fails in its upload phase: the rail marks where it stopped, the download it measured stays,
// the upload it did not measure says so, and the sentence names the block that lists the earlier result.
TEST_F(HomeInGerman, AFailedTestKeepsWhatItMeasuredAndSaysWhereItStopped)
{
    startServerThatRefusesUploads();
    ConnectionTestResult previous = resultWith(12, 30, 28);
    previous.timestamp = clock.now().addSeconds(-3600);
    placeHistory({ previous });
    start();
    runTestFromHome();
    ASSERT_TRUE(controller->connectionTest().testError().has_value());
    ASSERT_EQ(controller->connectionTest().failedPhase(), ConnectionTestPhase::measuringUpload);
    const std::optional<double> measured = controller->connectionTest().testProgress().downloadMbps;
    ASSERT_TRUE(measured.has_value());
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        EXPECT_EQ(text(QStringLiteral("speed-rail-caption")), de.speedRailStopped(4, 5).toUpper());
        QList<TestPhaseState> states;
        for (const PhaseRailSegment *segment : find<PhaseRail>(QStringLiteral("speed-rail"))->segments())
            states.append(segment->phase().state);
        EXPECT_EQ(states,
            (QList<TestPhaseState> { TestPhaseState::done, TestPhaseState::done, TestPhaseState::done,
                TestPhaseState::stopped, TestPhaseState::pending }));
        EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("value")), formatFixed(*measured, 1));
        EXPECT_EQ(textIn(QStringLiteral("speed-upload"), QStringLiteral("value")), QStringLiteral("—"));
        EXPECT_EQ(
            textIn(QStringLiteral("speed-upload"), QStringLiteral("suffix")), de.speedFigureNotMeasured().toUpper());
        EXPECT_FALSE(shownTexts().contains(de.speedNextPhase().toUpper()));
        // The earlier result is listed under "Recent tests", on this very screen.
        EXPECT_EQ(text(QStringLiteral("speed-error-previous")), de.speedPreviousResultKept());
        EXPECT_TRUE(de.speedPreviousResultKept().contains(de.speedRecentTitle()));
        EXPECT_TRUE(shown(QStringLiteral("speed-recent-row-0")));
        EXPECT_FALSE(shownTexts().contains(de.speedRailDone().toUpper()));
        picture(QStringLiteral("home-failed-test"), size);
    }
}

// The first test fails: there is no result to speak of, so nothing is said about the speed's week.
TEST_F(HomeInGerman, AFailedFirstTestSaysNothingOfASpeedTrend)
{
    startServerThatRefusesUploads();
    start();
    runTestFromHome();
    ASSERT_TRUE(controller->connectionTest().testError().has_value());
    ASSERT_TRUE(controller->connectionTest().history().isEmpty());
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        EXPECT_FALSE(shown(QStringLiteral("speed-trend-sentence")));
        EXPECT_FALSE(shownTexts().contains(de.speedTrendFooterNotTheProblem()));
        EXPECT_FALSE(shown(QStringLiteral("speed-error-previous")));
    }
}

// Once every phase has measured and the result is put together, the rail and the live card say the same.
TEST_F(HomeInGerman, TheRailAndTheLiveCardSayOneStateAtATime)
{
    SpeedTestState finishing;
    finishing.isTesting = true;
    finishing.progress.phase = ConnectionTestPhase::complete;
    finishing.progress.progress = 1.0;
    const SpeedTestRailState rail = _railState(de, finishing);
    EXPECT_EQ(rail.caption, de.speedFinishing().toUpper());
    EXPECT_EQ(LiveConnectionTestView::phaseTitle(de, ConnectionTestPhase::complete), de.speedFinishing());
    EXPECT_EQ(rail.segments, QList<TestPhaseState>(5, TestPhaseState::done));
    for (const ConnectionTestPhase phase : { ConnectionTestPhase::locating, ConnectionTestPhase::measuringUpload }) {
        finishing.progress.phase = phase;
        EXPECT_TRUE(_railState(de, finishing).caption.startsWith(de.speedRailRunning(1, 5).left(4).toUpper()));
    }
}

} // namespace
} // namespace lagwarden
