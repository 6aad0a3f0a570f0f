#include "ui/desktop/this_pc/raroz_uzad_full_check.h"

#include <QDir>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "measurement_server.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/scripted_diagnostics.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/desktop/home/overview_detail_row.h"
#include "ui/runtime/focus_node.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeListing;

const AppLocalizationsEn en;

ConnectionTestResult resultAgo(const test::FakeClock &clock, qint64 secondsAgo, double loadedMs = 30.0)
{
    ConnectionTestResult result;
    result.timestamp = clock.now().addSeconds(-secondsAgo);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 250.0;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 12.0;
    result.idleBaselineMs = 12.0;
    result.loadedLatencyDownMs = loadedMs;
    result.loadedLatencyUpMs = loadedMs;
    result.loadedDownSamplesMs = { loadedMs, loadedMs };
    result.loadedUpSamplesMs = { loadedMs, loadedMs };
    result.latencySamples = 12;
    return result;
}

RarozUzadFinding finding(const char *id, RarozUzadFindingSeverity severity, QStringList evidence = { "Evidence one" })
{
    return { QString::fromLatin1(id), QStringLiteral("Title ") + QLatin1String(id),
        QStringLiteral("Summary of ") + QLatin1String(id), QStringLiteral("Do something about ") + QLatin1String(id),
        severity, 80, std::move(evidence) };
}

RarozUzadCheck check(const char *id, RarozUzadCheckStatus status)
{
    return { QString::fromLatin1(id), QStringLiteral("Check ") + QLatin1String(id), status,
        QStringLiteral("Message of ") + QLatin1String(id) };
}

// Home over a real controller whose check-up runs the real diagnostics over scripted tools.
class FullCheckTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        home.reset();
        test::drainBackgroundWork();
        controller.reset();
        features = {};
    }

    void placeHistory(QList<ConnectionTestResult> results)
    {
        ConnectionHistoryStore store(dirs->directories(), clock);
        test::waitFor(store.save(std::move(results)));
    }
    void placeScan(const RarozUzadScanResult &scan, bool reduceMotion = false)
    {
        Json state { { "reduceMotion", reduceMotion }, { "lastRarozUzadScan", scan.toJson() } };
        dirs->writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json::dump(state));
    }

    AppController &start(QString measurementServerUrl = {})
    {
        test::ControllerKit kit(dirs->directories(), clock);
        kit.telemetry = &telemetry;
        kit.commands = commands;
        kit.processes = processes;
        // Game detection lists the processes too; here it waits, so that every listing is the test's.
        kit.gameDetectionInterval = std::chrono::hours(1);
        if (!measurementServerUrl.isEmpty()) {
            kit.measurementServerUrl = measurementServerUrl;
            kit.connectionTestTimings = test::shortConnectionTestTimings();
            kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(config); };
        }
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        return *controller;
    }

    HomeSurface &showHome(DesktopTargetRef target = {}, QSize size = { 1320, 1000 })
    {
        home = std::make_unique<HomeSurface>(&controller->connectionTest(), features.preferences.get(),
            controller->measurements(), controller->clock(), features.optimization.get(), features.deviceCare.get(),
            nullptr, features.assistant.get(),
            HomeSurface::Options { [this](DesktopSection section) { selected.push_back(section); }, {}, target,
                features.pathTools.get() });
        test::showAt(home.get(), size);
        test::settle();
        return *home;
    }

    RarozUzadFullCheck *card() const { return home->fullCheck(); }
    template <typename T = QWidget> T *find(const QString &key) const
    {
        T *widget = test::findByKey<T>(home.get(), key);
        EXPECT_NE(widget, nullptr) << key.toStdString();
        return widget;
    }
    bool shown(const QString &key) const { return test::isShownIn(home.get(), key); }
    QString text(const QString &key) const { return find<TextView>(key)->text(); }
    QList<FullCheckStep> steps() const
    {
        QList<FullCheckStep> list;
        for (const StepRow *row : card()->progressSteps()->rows())
            list.append(row->step());
        return list;
    }
    // Where the card's top stands in the visible part of Home's body.
    int cardTopInView() const { return card()->mapTo(home->body()->viewport(), QPoint(0, 0)).y(); }

    std::unique_ptr<test::TempAppDirectories> dirs = std::make_unique<test::TempAppDirectories>();
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    std::shared_ptr<test::FakeProcessLister> processes = std::make_shared<test::FakeProcessLister>();
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<HomeSurface> home;
    std::vector<DesktopSection> selected;
};

TEST_F(FullCheckTest, BeforeAnyScanTheCardInvitesTheFirstOne)
{
    start();
    showHome();
    EXPECT_EQ(card()->state(), ToolCardState::empty);
    EXPECT_EQ(card()->objectName(), QStringLiteral("home-full-check"));
    EXPECT_EQ(card()->actionButton()->labelView()->text(), en.homeFullCheckAction());
    EXPECT_EQ(card()->messageView()->text(), en.homeFullCheckEmpty());
    EXPECT_FALSE(shown(QStringLiteral("home-full-check-headline")));
    EXPECT_FALSE(shown(QStringLiteral("home-full-check-export")));
    EXPECT_FALSE(shown(QStringLiteral("full-check-progress")));
    EXPECT_FALSE(test::grabPng(card(), QStringLiteral("full-check-empty")).isEmpty());
}

TEST_F(FullCheckTest, RunningShowsTheStepsAndThenTheResult)
{
    test::scriptHealthyDiagnostics(*commands, 600ms);
    placeHistory({ resultAgo(clock, 600) });
    start();
    showHome();
    test::click(card()->actionButton());
    ASSERT_TRUE(test::spinUntil([&] { return features.deviceCare->isRunningRarozUzad(); }));
    test::settle();
    EXPECT_EQ(card()->state(), ToolCardState::running);
    EXPECT_TRUE(shown(QStringLiteral("full-check-progress")));
    EXPECT_EQ(card()->runningView()->text(), en.homeFullCheckRunning());
    // No test ran in this run: the connection steps wait, the diagnostics run from the start, and the bar
    // has no value.
    EXPECT_EQ(steps(),
        QList<FullCheckStep>({ FullCheckStep::pending, FullCheckStep::pending, FullCheckStep::pending,
            FullCheckStep::running, FullCheckStep::running, FullCheckStep::running, FullCheckStep::running }));
    EXPECT_FALSE(card()->progressSteps()->bar()->progress());
    EXPECT_EQ(card()->progressSteps()->rows()[0]->findChild<TextView *>(QStringLiteral("label"))->text(),
        en.careIdleLatencyLabel());
    EXPECT_FALSE(test::grabPng(card(), QStringLiteral("full-check-running")).isEmpty());

    ASSERT_TRUE(test::spinUntil([&] { return !features.deviceCare->isRunningRarozUzad(); }));
    test::settle();
    EXPECT_EQ(card()->state(), ToolCardState::result);
    EXPECT_EQ(card()->actionButton()->labelView()->text(), en.homeFullCheckAgain());
    // Each scripted answer takes 600 ms, the DNS lookups too: the scan may find slow DNS, nothing else.
    const RarozUzadScanResult &scan = *features.deviceCare->lastRarozUzadScan();
    ASSERT_LE(scan.findings.size(), 1);
    EXPECT_EQ(text(QStringLiteral("home-full-check-headline")), careHeadline(en, &scan));
    EXPECT_EQ(text(QStringLiteral("home-full-check-summary")),
        en.careHeroMeta(scan.findings.size(), 100, formatClock(scan.timestamp.toDateTimeLocal())) + ". "
            + en.careBodyAllRan());
    EXPECT_EQ(shown(QStringLiteral("home-full-check-no-findings")), scan.findings.isEmpty());
    EXPECT_EQ(find<SurfacePanel>(QStringLiteral("home-full-check-checks"))->props().meta, QStringLiteral("5 OF 5"));
    EXPECT_TRUE(shown(QStringLiteral("home-full-check-measured")));
    EXPECT_TRUE(shown(QStringLiteral("home-full-check-diagnostics")));
    home->resize(1320, 1800);
    test::settle();
    EXPECT_FALSE(test::grabPng(card(), QStringLiteral("full-check-result")).isEmpty());
}

TEST_F(FullCheckTest, AFailedTestLeavesTheConnectionStepsDoneAndTheDiagnosticsRunning)
{
    test::scriptHealthyDiagnostics(*commands, 600ms);
    start(QStringLiteral("http://127.0.0.1:9"));
    test::waitFor(controller->connectionTest().runConnectionTest(), 60s);
    ASSERT_EQ(controller->connectionTest().testProgress().phase, ConnectionTestPhase::failed);
    showHome();
    test::click(card()->actionButton());
    ASSERT_TRUE(test::spinUntil([&] { return features.deviceCare->isRunningRarozUzad(); }));
    test::settle();
    EXPECT_EQ(steps(),
        (QList<FullCheckStep> { FullCheckStep::done, FullCheckStep::done, FullCheckStep::done, FullCheckStep::running,
            FullCheckStep::running, FullCheckStep::running, FullCheckStep::running }));
    EXPECT_FALSE(card()->progressSteps()->bar()->progress());
    EXPECT_FALSE(test::grabPng(card(), QStringLiteral("full-check-running-after-failed-test")).isEmpty());
    ASSERT_TRUE(test::spinUntil([&] { return !features.deviceCare->isRunningRarozUzad(); }));
}

TEST_F(FullCheckTest, TheConnectionStepsFollowTheTestsPhase)
{
    using Phase = ConnectionTestPhase;
    struct Case {
        Phase phase;
        FullCheckStep latency, download, upload;
    };
    const Case cases[] = {
        { Phase::idle, FullCheckStep::pending, FullCheckStep::pending, FullCheckStep::pending },
        { Phase::locating, FullCheckStep::pending, FullCheckStep::pending, FullCheckStep::pending },
        { Phase::measuringLatency, FullCheckStep::running, FullCheckStep::pending, FullCheckStep::pending },
        { Phase::measuringDownload, FullCheckStep::done, FullCheckStep::running, FullCheckStep::pending },
        { Phase::measuringUpload, FullCheckStep::done, FullCheckStep::done, FullCheckStep::running },
        { Phase::measuringCombined, FullCheckStep::done, FullCheckStep::done, FullCheckStep::done },
        { Phase::complete, FullCheckStep::done, FullCheckStep::done, FullCheckStep::done },
        { Phase::failed, FullCheckStep::done, FullCheckStep::done, FullCheckStep::done },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.phase));
        EXPECT_EQ(fullCheckConnectionStep(c.phase, Phase::measuringLatency), c.latency);
        EXPECT_EQ(fullCheckConnectionStep(c.phase, Phase::measuringDownload), c.download);
        EXPECT_EQ(fullCheckConnectionStep(c.phase, Phase::measuringUpload), c.upload);
    }
    RarozUzadProgressSteps steps;
    ConnectionTestProgress progress;
    progress.phase = Phase::measuringDownload;
    progress.progress = 0.4;
    steps.refresh(en, progress);
    EXPECT_EQ(steps.bar()->progress(), 0.4);
    progress.phase = Phase::measuringCombined;
    progress.progress = 0.9;
    steps.refresh(en, progress);
    EXPECT_FALSE(steps.bar()->progress()); // the upload step is done

    // While the check-up's diagnostics run (no test of its own), each step runs until its check has ended.
    const auto diagnosticSteps = [&] {
        QList<FullCheckStep> states;
        for (int i = 3; i < 7; ++i)
            states.append(steps.rows()[i]->step());
        return states;
    };
    steps.refresh(en, ConnectionTestProgress {}, QStringList {});
    EXPECT_EQ(diagnosticSteps(),
        QList<FullCheckStep>(
            { FullCheckStep::running, FullCheckStep::running, FullCheckStep::running, FullCheckStep::running }));
    steps.refresh(en, ConnectionTestProgress {}, QStringList { QStringLiteral("route"), QStringLiteral("dns") });
    EXPECT_EQ(diagnosticSteps(),
        QList<FullCheckStep>(
            { FullCheckStep::done, FullCheckStep::running, FullCheckStep::running, FullCheckStep::done }));
}

TEST_F(FullCheckTest, AScanWhereNoCheckCompletedIsALowSample)
{
    test::scriptMissingDiagnostics(*commands);
    start();
    test::waitFor(features.deviceCare->runRarozUzad());
    showHome();
    EXPECT_EQ(card()->state(), ToolCardState::lowSample);
    EXPECT_EQ(card()->messageView()->text(), en.homeFullCheckLowSample());
    EXPECT_EQ(card()->actionButton()->labelView()->text(), en.homeFullCheckAgain());
    EXPECT_FALSE(shown(QStringLiteral("home-full-check-headline")));
    EXPECT_FALSE(shown(QStringLiteral("home-full-check-checks")));
    EXPECT_FALSE(test::grabPng(card(), QStringLiteral("full-check-low-sample")).isEmpty());
}

TEST_F(FullCheckTest, FiveFindingsShowThreeAndTheHeadlineCountsThemAll)
{
    RarozUzadScanResult scan;
    scan.timestamp = clock.now().addSeconds(-120);
    scan.connectionTest = resultAgo(clock, 300, 260.0);
    scan.checks = { check("connection", RarozUzadCheckStatus::completed), check("dns", RarozUzadCheckStatus::failed),
        check("mtu", RarozUzadCheckStatus::unavailable) };
    QStringList tenLines;
    for (int i = 1; i <= 10; ++i)
        tenLines.append(QStringLiteral("Line %1").arg(i));
    scan.findings = { finding("bufferbloat", RarozUzadFindingSeverity::critical, tenLines),
        finding("packet-loss", RarozUzadFindingSeverity::advisory), finding("dns", RarozUzadFindingSeverity::info),
        finding("mtu", RarozUzadFindingSeverity::advisory), finding("extra", RarozUzadFindingSeverity::info) };
    scan.overallConfidence = 72;
    placeScan(scan);
    start();
    showHome({}, { 1400, 1000 });

    EXPECT_EQ(card()->state(), ToolCardState::result);
    EXPECT_EQ(text(QStringLiteral("home-full-check-headline")), en.careHeadlineManyFindings(5));
    EXPECT_TRUE(shown(QStringLiteral("home-full-check-finding-2")));
    EXPECT_FALSE(test::findByKey(home.get(), QStringLiteral("home-full-check-finding-3")));
    // One failed and one unavailable check: two could not run.
    EXPECT_TRUE(text(QStringLiteral("home-full-check-summary")).endsWith(en.careBodyChecksUnavailable(2)));
    EXPECT_EQ(find<SurfacePanel>(QStringLiteral("home-full-check-checks"))->props().meta, QStringLiteral("1 OF 3"));
    const QWidget *failed = find(QStringLiteral("check-dns"));
    EXPECT_EQ(failed->findChild<IconView *>()->icon().name, QStringLiteral("error"));
    EXPECT_EQ(failed->findChild<IconView *>()->color(), QColor(0xFB923C));
    const QWidget *unavailable = find(QStringLiteral("check-mtu"));
    EXPECT_EQ(unavailable->findChild<IconView *>()->color(), QColor(0x4A4A55));
    EXPECT_EQ(unavailable->findChild<TextView *>(QStringLiteral("message"))->textStyle().color, QColor(0x4A4A55));
    // Ten evidence lines are numbered 01 to 10.
    QStringList numbers;
    for (const TextView *number :
        find(QStringLiteral("home-full-check-finding-0"))->findChildren<TextView *>(QStringLiteral("evidence-number")))
        if (number->isVisibleTo(home.get()))
            numbers.append(number->text());
    EXPECT_EQ(numbers.first(), QStringLiteral("01"));
    EXPECT_EQ(numbers.last(), QStringLiteral("10"));
    // A rise of 248 ms under load colours the loaded upload figure; there are no diagnostics to show.
    EXPECT_TRUE(shown(QStringLiteral("home-full-check-measured")));
    EXPECT_FALSE(shown(QStringLiteral("home-full-check-diagnostics")));
    home->resize(1400, 2000);
    test::settle();
    EXPECT_FALSE(test::grabPng(card(), QStringLiteral("full-check-five-findings")).isEmpty());
}

TEST_F(FullCheckTest, TheHeadlineOfTwoFindingsDependsOnHowManyAreCritical)
{
    using Severity = RarozUzadFindingSeverity;
    struct Case {
        QList<Severity> severities;
        QString headline;
    };
    const Case cases[] = {
        { {}, en.careHeadlineClean() },
        { { Severity::advisory }, en.careHeadlineOneFinding() },
        { { Severity::critical, Severity::advisory }, en.careHeadlineOneEach() },
        { { Severity::advisory, Severity::critical }, en.careHeadlineOneEach() },
        { { Severity::advisory, Severity::advisory }, en.careHeadlineManyFindings(2) },
        { { Severity::critical, Severity::critical }, en.careHeadlineManyFindings(2) },
    };
    EXPECT_EQ(careHeadline(en, nullptr), en.careHeadlineNotRun());
    for (const Case &c : cases) {
        RarozUzadScanResult scan;
        for (const Severity severity : c.severities)
            scan.findings.append(finding("f", severity));
        EXPECT_EQ(careHeadline(en, &scan), c.headline);
    }
}

TEST_F(FullCheckTest, TheActionWaitsWhileAConnectionTestRuns)
{
    MeasurementServer server;
    server.start();
    start(QString::fromStdString(server.baseUrl()));
    showHome();
    QCoro::Task<void> testRun = controller->connectionTest().runConnectionTest();
    ASSERT_TRUE(controller->connectionTest().isTesting());
    test::settle();
    EXPECT_FALSE(card()->actionButton()->isEnabled());
    test::waitFor(std::move(testRun), 60s);
    test::settle();
    EXPECT_TRUE(card()->actionButton()->isEnabled());
}

TEST_F(FullCheckTest, LandingOnTheFullCheckScrollsItIntoViewAndFocusesIt)
{
    for (const bool reduceMotion : { false, true }) {
        SCOPED_TRACE(reduceMotion);
        dirs = std::make_unique<test::TempAppDirectories>();
        // A card taller than the window, so that the scroll is not cut short at the end of the body.
        RarozUzadScanResult scan;
        scan.timestamp = clock.now();
        scan.checks = { check("dns", RarozUzadCheckStatus::completed), check("mtu", RarozUzadCheckStatus::failed),
            check("route", RarozUzadCheckStatus::completed), check("traceroute", RarozUzadCheckStatus::completed) };
        scan.findings = { finding("a", RarozUzadFindingSeverity::critical, { "1", "2", "3", "4", "5", "6" }),
            finding("b", RarozUzadFindingSeverity::advisory), finding("c", RarozUzadFindingSeverity::info) };
        scan.connectionTest = resultAgo(clock, 60);
        placeScan(scan, reduceMotion);
        start();
        const auto target = std::make_shared<const DesktopTarget>(
            DesktopTarget { DesktopSection::home, DesktopPanel::homeFullCheck });
        showHome(target, { 1320, 450 });
        QScrollBar *bar = home->body()->verticalScrollBar();
        if (reduceMotion) {
            // One frame: no animation to wait for.
            EXPECT_GT(bar->value(), 0);
        }
        ASSERT_TRUE(test::spinUntil([&] { return card()->actionButton()->hasFocus(); }));
        ASSERT_LT(bar->value(), bar->maximum());
        EXPECT_NEAR(cardTopInView(), home->body()->viewport()->height() * 0.1, 2);

        // The same target object again does not land again; a new one does.
        bar->setValue(0);
        home->setTarget(target);
        test::settle();
        EXPECT_EQ(bar->value(), 0);
        home->setTarget(
            std::make_shared<const DesktopTarget>(DesktopTarget { DesktopSection::home, DesktopPanel::homeFullCheck }));
        ASSERT_TRUE(test::spinUntil([&] { return bar->value() > 0 && !bar->isSliderDown(); }));
        home.reset();
        test::drainBackgroundWork();
        controller.reset();
        features = {};
    }
}

// The scan's own findings go out, as one file of its own, not the history's three reports.
TEST_F(FullCheckTest, ExportThisScanWritesTheScanIntoDownloads)
{
    test::scriptHealthyDiagnostics(*commands);
    placeHistory({ resultAgo(clock, 600) });
    start();
    test::waitFor(features.deviceCare->runRarozUzad());
    showHome();
    ActionButton *exportButton = find<ActionButton>(QStringLiteral("home-full-check-export"));
    EXPECT_EQ(exportButton->labelView()->text(), en.careActionExport());
    test::click(exportButton);
    ASSERT_TRUE(test::spinUntil([&] {
        return !controller->connectionTest().isExportingFullCheckReport()
            && !QDir(dirs->directories().downloads()).isEmpty();
    }));
    EXPECT_FALSE(controller->lastError());
    const QStringList files = QDir(dirs->directories().downloads()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("lagwarden-full-check_"))) << files.first().toStdString();
    EXPECT_TRUE(files.first().endsWith(QStringLiteral(".md")));
}

TEST_F(FullCheckTest, TheEvidenceActionOfAVerdictThatNeedsAttentionShowsTheCard)
{
    // Three slow results in a row make the verdict need attention.
    placeHistory(
        { resultAgo(clock, 3 * 3600, 240.0), resultAgo(clock, 2 * 3600, 250.0), resultAgo(clock, 3600, 260.0) });
    start();
    ASSERT_EQ(controller->connectionTest().verdict().status, VerdictStatus::needsAttention);
    showHome({}, { 1320, 700 });
    EXPECT_EQ(home->body()->verticalScrollBar()->value(), 0);
    test::click(find<SecondaryAction>(QStringLiteral("overview-evidence"))->button());
    ASSERT_TRUE(test::spinUntil([&] { return card()->actionButton()->hasFocus(); }));
    EXPECT_GT(home->body()->verticalScrollBar()->value(), 0);
}

TEST_F(FullCheckTest, TheRunningAppsBlockListsFourAppsAndOffersToPauseThem)
{
    struct Case {
        const char *name;
        QList<RunningProcess> processes;
        int rows;
    };
    const Case cases[] = {
        { "home-running-apps-none", {}, 0 },
        { "home-running-apps-five",
            { { QStringLiteral("dropbox"), 1 }, { QStringLiteral("Slack"), 2 }, { QStringLiteral("steamwebhelper"), 3 },
                { QStringLiteral("WSearch"), 4 }, { QStringLiteral("OneDrive"), 5 } },
            4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dirs = std::make_unique<test::TempAppDirectories>();
        processes->answer(FakeListing::of(c.processes));
        placeHistory({ resultAgo(clock, 3600) });
        start();
        showHome();
        ASSERT_TRUE(test::spinUntil([&] {
            return features.deviceCare->runningBandwidthApps().size() == std::min<qsizetype>(c.processes.size(), 5);
        }));
        test::settle();
        const DetailBlock *block = find<DetailBlock>(QStringLiteral("overview-running-apps"));
        EXPECT_EQ(block->props().title, en.overviewUploadingTitle());
        EXPECT_EQ(block->props().interpretation, en.overviewUploadingSubtitle());
        int rows = 0;
        for (const RunningAppRow *row : block->findChildren<RunningAppRow *>())
            rows += row->isVisibleTo(home.get()) ? 1 : 0;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(shown(QStringLiteral("overview-running-apps-none")), c.rows == 0);
        EXPECT_TRUE(shown(QStringLiteral("overview-running-apps-no-throughput")));
        EXPECT_EQ(shown(QStringLiteral("overview-running-apps-action")), c.rows > 0);
        if (c.rows > 0) {
            // Catalogue order: OneDrive first, Windows Search (fifth) left out.
            EXPECT_TRUE(shown(QStringLiteral("overview-running-app-onedrive")));
            EXPECT_FALSE(shown(QStringLiteral("overview-running-app-windows-search")));
            EXPECT_EQ(find(QStringLiteral("overview-running-app-onedrive"))
                          ->findChild<TextView *>(QStringLiteral("kind"))
                          ->text(),
                QStringLiteral("RUNNING"));
            test::click(find(QStringLiteral("overview-running-apps-action")));
            EXPECT_EQ(selected.back(), DesktopSection::gaming);
        }
        EXPECT_FALSE(test::grabPng(const_cast<DetailBlock *>(block), QLatin1String(c.name)).isEmpty());
        home.reset();
        test::drainBackgroundWork();
        controller.reset();
        features = {};
    }
}

} // namespace
} // namespace lagwarden
