// Home as a user meets it after a connection test, in German at the narrowest window and a large one: the
// whole window (the shell with its rail, header and message bar) over a real controller, the history in a
// real file and the tests against the measurement-server stand-in. What it says of one result agrees with
// the result's grade, a figure stands only where something answered, a failed test shows what it measured
// and where it stopped, and the full check exports its own findings. Pictures of each state are kept.

#include <numeric>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/number_format.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "measurement_server.h"
#include "models/home/significant_rise.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/this_pc/device_care_controller.h"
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
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/phase_rail.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/text/rich_body.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/desktop/home/live_connection_test_view.h"
#include "ui/desktop/home/speed_test_surface.h"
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
        scope = new LocalizationScope(root.get());
        scope->setLocale(AppLocale::fromName(QStringLiteral("de")));
        AppControllers controllers = features.with(controller.get());
        controllers.siteUrl = siteUrl;
        shell = new DesktopShell(controllers, DesktopShell::ExitApp(), root.get());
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
    LocalizationScope *scope = nullptr;
    // The web site's base address the composition hands the screens; empty: this build has none.
    QString siteUrl;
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
// with it: the worst phase's warning stands exactly where the rise is significant, in the column of the
// upload or the combined load (the download's keeps its times-idle text; on a loaded machine the download
// may be the worst phase).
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
    // The stand-in's delay is part of every loaded answer: the worst loaded latency holds it, however high
    // a loaded machine made the idle one.
    EXPECT_GE(result.worstLoadedLatencyMs(), double(switches.loadDelayMs));
    const QString grade = label(result.bufferbloatGrade());
    const bool significant = hasSignificantRise(result);
    const bool warned = significant && result.worstLoadedPhase() != LoadedPhase::down;
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString() + " grade " + grade.toStdString() + " worst phase "
            + std::to_string(int(result.worstLoadedPhase())));
        showAt(size);
        EXPECT_EQ(text(QStringLiteral("speed-rail-caption")), de.speedRailDone().toUpper());
        EXPECT_EQ(textIn(QStringLiteral("speed-grade-tile"), QStringLiteral("grade")), grade);
        EXPECT_EQ(shownTexts().contains(de.speedInterpWorstPhase()), warned);
        if (!significant) {
            EXPECT_FALSE(find<PrimaryAction>(QStringLiteral("speed-fix-rise"))->button()->isEnabled());
        }
        picture(
            QStringLiteral("home-grade-") + grade.toLower().replace(QLatin1Char('+'), QStringLiteral("-plus")), size);
    }
}

// Figures of a loopback line: an idle latency under a millisecond keeps its decimals ("0.30 ms"), so no
// ratio is made of it, and the jitter beside the loss carries its unit.
TEST_F(HomeInGerman, AFigureUnderAMillisecondMakesNoRatio)
{
    start();
    addNewResult(resultWith(0.3, 30.4, 12.0));
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).value, QStringLiteral("0.30"));
        EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).interpretation,
            de.speedInterpAboveIdle(QStringLiteral("30 ") + de.unitMilliseconds()));
        for (const QString &shownText : shownTexts())
            EXPECT_FALSE(shownText.contains(de.speedInterpTimesIdle(QStringLiteral("101.3"))))
                << shownText.toStdString();
    }
}

// A line that answers in 0.04 ms idle and 1 ms under load, as the loopback does: the hero's sentence, the
// idle figure and its range, the chart's bands and the overview's sentence and figure read the idle
// latency with the hop table's decimals, never "0 ms" beside an A+, in German and in Russian.
TEST_F(HomeInGerman, AnIdleLatencyUnderAMillisecondReadsAsTheHopTableWritesIt)
{
    ConnectionTestResult result = resultWith(0.04, 1.0, 0.8, 0.9);
    result.idleSamplesMs = { 0.03, 0.04, 0.004 };
    start();
    addNewResult(result);
    ASSERT_EQ(label(controller->connectionTest().lastResult()->bufferbloatGrade()), QStringLiteral("A+"));
    for (const char *name : { "de", "ru" }) {
        SCOPED_TRACE(name);
        scope->setLocale(AppLocale::fromName(QString::fromLatin1(name)));
        const AppLocalizations strings = appStringsFor(AppLocale::fromName(QString::fromLatin1(name)), {});
        const QString ms = QLatin1Char(' ') + strings.unitMilliseconds();
        for (const QSize size : sizes) {
            SCOPED_TRACE(sizeName(size).toStdString());
            showAt(size);
            reopenHome();
            EXPECT_EQ(text(QStringLiteral("speed-hero-body")),
                strings.speedHeroBodyClean(QStringLiteral("1") + ms, QStringLiteral("0.04") + ms));
            EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).value, QStringLiteral("0.04"));
            EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).interpretation,
                strings.speedInterpIdleRange(QStringLiteral("< 0.01"), QStringLiteral("0.04")));
            EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-up")).value, QStringLiteral("0.80"));
            // A figure of 1 ms and more is whole milliseconds as before.
            EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).value, QStringLiteral("1"));
            for (const QString &shownText : shownTexts())
                EXPECT_FALSE(shownText.contains(QStringLiteral(" 0") + ms)) << shownText.toStdString();
        }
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
        // The body reads "0.60 ms" idle: so does the figure, not the week's median of 0.45.
        EXPECT_EQ(find<RichBody>(QStringLiteral("overview-body"))->props().text,
            de.overviewBodyAllClear(
                QStringLiteral("0.60 ") + de.unitMilliseconds(), QStringLiteral("30 ") + de.unitMilliseconds()));
        EXPECT_EQ(metric(QStringLiteral("overview-metric-idle")).value, QStringLiteral("0.60"));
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
        // The latency of the phases it finished stands in the row as in the chart; the upload's does not.
        const ConnectionTestProgress &progress = controller->connectionTest().testProgress();
        ASSERT_FALSE(progress.idleSamplesMs.isEmpty());
        ASSERT_FALSE(progress.loadedDownSamplesMs.isEmpty());
        const auto meanOf = [](const QList<double> &samples) {
            return std::accumulate(samples.cbegin(), samples.cend(), 0.0) / double(samples.size());
        };
        EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).value, formatLatencyMs(meanOf(progress.idleSamplesMs)));
        EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).value,
            formatLatencyMs(meanOf(progress.loadedDownSamplesMs)));
        EXPECT_FALSE(metric(QStringLiteral("speed-metric-loaded-down")).interpretation.isEmpty());
        EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-up")).value, std::nullopt);
        EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-up")).emptyInterpretation, de.overviewInterpNotMeasured());
        // The German sentence stands whole; the service's English account of the failure has a line of its own.
        EXPECT_EQ(text(QStringLiteral("speed-error-text")), de.speedTestDidNotFinish());
        EXPECT_EQ(text(QStringLiteral("speed-error-detail")), *controller->connectionTest().testError());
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

// A grade-D week on the overview: the advice and the primary button offer what runs here, the router's
// queue management and its guide, never a cap of the upload that this build cannot set.
TEST_F(HomeInGerman, ARiseUnderLoadOffersTheRoutersQueueManagement)
{
    QList<ConnectionTestResult> history;
    for (int hours : { 30, 20, 10 }) {
        ConnectionTestResult result = resultWith(20, 320, 90);
        result.timestamp = clock.now().addSeconds(-3600LL * hours);
        history.append(result);
    }
    placeHistory(history);
    {
        // The site's address as the entry point hands it on.
        siteUrl = QStringLiteral("https://site.example");
        start();
        for (const QSize size : sizes) {
            SCOPED_TRACE(sizeName(size).toStdString());
            showAt(size);
            ASSERT_EQ(label(controller->connectionTest().lastResult()->bufferbloatGrade()), QStringLiteral("D"));
            EXPECT_TRUE(shownTexts().contains(de.overviewWhatToDoRiseUnderLoad()));
            // It rose most while downloading (320 ms against 90): the headline says the line is busy.
            EXPECT_EQ(text(QStringLiteral("overview-headline")), de.overviewHeadlineRiseUnderLoadBusy());
            EXPECT_FALSE(shown(QStringLiteral("overview-fix")));
            ASSERT_TRUE(shown(QStringLiteral("overview-router-guide")));
            for (const QString &shownText : shownTexts())
                EXPECT_FALSE(shownText.contains(QStringLiteral("90 %"))) << shownText.toStdString();
            picture(QStringLiteral("home-grade-d"), size);
        }
    }
}

// Without a site address the guide cannot be shown: the primary button tests again.
TEST_F(HomeInGerman, WithoutASiteARiseUnderLoadIsCheckedAgain)
{
    ConnectionTestResult result = resultWith(20, 320, 90);
    result.timestamp = clock.now().addSeconds(-3600);
    placeHistory({ result });
    start();
    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        EXPECT_FALSE(shown(QStringLiteral("overview-fix")));
        EXPECT_FALSE(shown(QStringLiteral("overview-router-guide")));
        EXPECT_TRUE(shown(QStringLiteral("overview-check-again")));
    }
}

// The first run's note says where results go, as the uploads do it: the public averages with nothing
// identifying only while that is so; otherwise the account's cloud history, or nowhere.
TEST_F(HomeInGerman, TheFirstRunNoteSaysWhereResultsGo)
{
    struct Case {
        const char *name;
        bool service;
        bool sharing;
        bool account;
        QString note;
    };
    const Case cases[] = {
        { "a build without a service", false, true, false, de.overviewFirstRunNoteNoService() },
        { "sharing off", true, false, false, de.overviewFirstRunNoteSharingOff() },
        { "sharing on", true, true, false, de.overviewFirstRunContributeNote() },
        { "an account linked", true, false, true, de.overviewFirstRunNoteAccount() },
        { "an account linked, sharing on", true, true, true, de.overviewFirstRunNoteAccount() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories folders;
        folders.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
            json::dump(Json { { "contributeAnonymousResults", c.sharing } }));
        std::unique_ptr<ResultUploadService> upload;
        if (c.service)
            upload = std::make_unique<ResultUploadService>(
                std::make_shared<QNetworkAccessManager>(), [] { return std::make_shared<QNetworkAccessManager>(); },
                QStringLiteral("http://127.0.0.1:1"),
                std::make_shared<FileDesktopBillingIdentityStore>(folders.directories(), clock),
                test::ServiceStandIn::appKey());
        test::ControllerKit kit(folders.directories(), clock);
        kit.resultSync = upload.get();
        kit.isAccountLinked = [linked = c.account] { return linked; };
        test::FeatureControllers composed;
        std::unique_ptr<AppController> app = test::composeControllers(kit.services(), composed);
        QWidget window;
        (new LocalizationScope(&window))->setLocale(AppLocale::fromName(QStringLiteral("de")));
        auto *windowShell = new DesktopShell(composed.with(app.get()), DesktopShell::ExitApp(), &window);
        ASSERT_TRUE(test::spinUntil([&] { return !app->isLoading(); }));
        for (const QSize size : sizes) {
            SCOPED_TRACE(sizeName(size).toStdString());
            test::showAt(&window, size);
            windowShell->setGeometry(QRect(QPoint(0, 0), size));
            test::settle();
            auto *note = test::findByKey<TextView>(windowShell, QStringLiteral("overview-first-run-note"));
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->text(), c.note);
            if (QLatin1String(c.name) == QLatin1String("sharing off"))
                test::grabPng(
                    &window, QStringLiteral("result-verdicts_home-first-run-sharing-off_de_%1").arg(sizeName(size)));
        }
        window.hide();
        delete windowShell;
        test::drainBackgroundWork();
        app.reset();
        composed = {};
    }
}

RarozUzadScanResult scanAt(Instant at)
{
    RarozUzadScanResult scan;
    scan.timestamp = at;
    scan.overallConfidence = 80;
    scan.findings = { { QStringLiteral("bloat"), QStringLiteral("Die Latenz steigt unter Last"),
        QStringLiteral("Beim Hochladen antwortet die Leitung in 140 ms statt in 12 ms."),
        QStringLiteral("Schalte SQM am Router ein."), RarozUzadFindingSeverity::critical, 85,
        { QStringLiteral("Upload unter Last: 140 ms") } } };
    scan.checks = { { QStringLiteral("dns"), QStringLiteral("DNS"), RarozUzadCheckStatus::completed,
        QStringLiteral("2 von 3 Resolvern haben geantwortet.") } };
    ConnectionTestResult test = resultWith(12, 30, 140);
    test.timestamp = at;
    scan.connectionTest = test;
    return scan;
}

// "Export this scan" writes the scan's own findings under a name of its own, beside the raw export of the
// history, which stays as it was; the history's export puts a speed's low end in its worst 5 %.
TEST_F(HomeInGerman, TheFullCheckExportsItsOwnFindingsUnderItsOwnName)
{
    QList<ConnectionTestResult> history;
    for (int i = 0; i < 20; ++i) {
        ConnectionTestResult result = resultWith(12, 30, 28);
        result.downloadMbps = 100.0 + 10 * i; // 100 .. 290 Mbps
        result.timestamp = clock.now().addSeconds(-3600LL * (20 - i));
        history.append(result);
    }
    placeHistory(history);
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
        json::dump(Json { { "lastRarozUzadScan", scanAt(clock.now().addSeconds(-600)).toJson() } }));
    start();

    // The raw export of Watch first.
    const std::optional<QString> folder = test::waitFor(controller->connectionTest().exportEvidenceReport());
    ASSERT_TRUE(folder.has_value());
    const QStringList before = QDir(*folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(before.size(), 3);
    QByteArray raw;
    for (const QString &name : before) {
        if (name.endsWith(QStringLiteral(".md")))
            raw = test::readFileOrEmpty(*folder + QLatin1Char('/') + name);
    }
    // Twenty downloads of 100 to 290 Mbps: the worst 5 % is the low end (110), not the best (280).
    EXPECT_TRUE(raw.contains("| Download (Mbps) | 195.0 | 110.0 | 290.0 | 100.0 |")) << raw.toStdString();

    for (const QSize size : sizes) {
        SCOPED_TRACE(sizeName(size).toStdString());
        showAt(size);
        auto *home = shell->findChild<HomeSurface *>();
        ASSERT_NE(home, nullptr);
        home->showFullCheck();
        ActionButton *exportButton = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            exportButton = find<ActionButton>(QStringLiteral("home-full-check-export"));
            return exportButton && exportButton->isVisible();
        }));
        test::settle();
        test::click(exportButton);
        ASSERT_TRUE(test::spinUntil([&] { return !controller->connectionTest().isExportingFullCheckReport(); }));
        test::settle();
        picture(QStringLiteral("full-check-export"), size);
    }
    const QStringList after = QDir(*folder).entryList(QDir::Files, QDir::Name);
    QStringList scans;
    for (const QString &name : after) {
        if (name.startsWith(QStringLiteral("lagwarden-full-check_")))
            scans.append(name);
    }
    // Two presses, two files of their own; the history's three are still there, unchanged.
    ASSERT_EQ(scans.size(), 2) << after.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(after.size(), 5);
    for (const QString &name : before)
        EXPECT_TRUE(after.contains(name)) << name.toStdString();
    QByteArray again;
    for (const QString &name : before) {
        if (name.endsWith(QStringLiteral(".md")))
            again = test::readFileOrEmpty(*folder + QLatin1Char('/') + name);
    }
    EXPECT_EQ(again, raw);
    const QByteArray report = test::readFileOrEmpty(*folder + QLatin1Char('/') + scans.first());
    EXPECT_TRUE(report.contains(QStringLiteral("Die Latenz steigt unter Last").toUtf8())) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Schalte SQM am Router ein.").toUtf8()));
    EXPECT_TRUE(report.contains("Upload unter Last: 140 ms"));
    // The second press says the name it took, beside the first one's.
    const QString second = scans.first().endsWith(QStringLiteral("-2.md")) ? scans.first() : scans.last();
    EXPECT_TRUE(second.endsWith(QStringLiteral("-2.md"))) << second.toStdString();
    EXPECT_EQ(MessageBar::of(shell)->text(), de.careExportSaved(second, QDir::toNativeSeparators(*folder)));
}

} // namespace
} // namespace lagwarden
