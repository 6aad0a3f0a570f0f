#include "ui/desktop/home/home_surface.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "measurement_server.h"
#include "services/home/connection_history_store.h"
#include "services/probes/ping_monitor_service.h"
#include "services/watch/incident_recorder.h"
#include "services/watch/live_incident_monitor.h"
#include "state/app_controller.h"
#include "state/settings/updates_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/rich_body.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/home/overview_detail_row.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const AppLocalizationsEn en;
const QString cityStatsPath = QStringLiteral("/api/city-stats");

struct Figures {
    double idle = 12.0;
    double loadedDown = 30.0;
    double loadedUp = 28.0;
    double download = 250.0;
    double upload = 20.0;
    std::optional<double> combined {};
};

// One stored result `hoursAgo` before the fake clock's now, with a few samples per phase.
ConnectionTestResult resultAt(const test::FakeClock &clock, int hoursAgo, Figures figures)
{
    ConnectionTestResult result;
    result.timestamp = clock.now().addSeconds(-3600LL * hoursAgo);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = figures.download;
    result.uploadMbps = figures.upload;
    result.idleLatencyMs = figures.idle;
    result.loadedLatencyDownMs = figures.loadedDown;
    result.loadedLatencyUpMs = figures.loadedUp;
    result.loadedLatencyCombinedMs = figures.combined;
    result.latencySamples = 3;
    result.idleSamplesMs = { figures.idle - 1, figures.idle, figures.idle + 1 };
    result.loadedDownSamplesMs = { figures.loadedDown - 4, figures.loadedDown, figures.loadedDown + 4 };
    result.loadedUpSamplesMs = { figures.loadedUp }; // one sample: drawn flat
    if (figures.combined)
        result.loadedCombinedSamplesMs = { *figures.combined - 5, *figures.combined + 5 };
    result.context.city = QStringLiteral("Testville");
    result.context.country = QStringLiteral("NL");
    result.context.isp = QStringLiteral("Loop Net");
    return result;
}

// A recorded incident that started `secondsAgo` before the fake clock's now and lasted `seconds` (open
// when none).
Incident incidentAt(const test::FakeClock &clock, const QString &id, qint64 secondsAgo, std::optional<qint64> seconds,
    QList<MonitorAlertKind> kinds = { MonitorAlertKind::latencyDegraded })
{
    Incident incident;
    incident.id = id;
    incident.startedAt = clock.now().addSeconds(-secondsAgo);
    if (seconds)
        incident.endedAt = incident.startedAt.addSeconds(*seconds);
    incident.kinds = std::move(kinds);
    return incident;
}

// The service's averages of Testville with its providers (name, test count) in ranking order.
Json cityAnswer(int tests, const std::vector<std::pair<const char *, int>> &isps)
{
    Json rankings = Json::array();
    for (const auto &[name, count] : isps)
        rankings.push_back({ { "rank", rankings.size() + 1 }, { "name", name }, { "testCount", count },
            { "download", { { "median", 200.0 + 10 * double(rankings.size()) } } } });
    return { { "city", "Testville" }, { "hasData", true }, { "testCount", tests },
        { "download", { { "median", 180.25 }, { "avg", 170.0 } } },
        { "upload", { { "avg", 22.45 } } }, // no median: the average stands in
        { "latency", { { "median", 14.44 } } }, { "ispRankings", rankings } };
}

// Home over a real controller that has loaded a history file written by the real store, with the city
// averages coming from the service stand-in on 127.0.0.1.
class HomeTest : public ::testing::Test {
protected:
    void placeHistory(QList<ConnectionTestResult> results)
    {
        ConnectionHistoryStore store(dirs->directories(), clock);
        test::waitFor(store.save(std::move(results)));
    }

    void placeIncidents(QList<Incident> incidents)
    {
        FileIncidentStore store(dirs->directories(), clock);
        test::waitFor(store.save(std::move(incidents)));
    }

    void answerCityStats(test::HttpResponse response)
    {
        stand.answer("GET", cityStatsPath, [response](const test::HttpRequest &) { return response; });
    }

    // A new controller over the test's folders, still loading.
    AppController &create()
    {
        test::ControllerKit kit(dirs->directories(), clock);
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = stand.baseUrl();
        if (server) {
            kit.measurementServerUrl = QString::fromStdString(server->baseUrl());
            kit.connectionTestTimings = test::shortConnectionTestTimings();
            kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(config); };
        }
        if (configure)
            configure(kit);
        controller = test::composeControllers(kit.services(), features);
        return *controller;
    }
    // The same, once it has loaded.
    AppController &start()
    {
        create();
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        return *controller;
    }

    // Home at `size`, once the city averages it asks for have arrived (or failed).
    HomeSurface &showHome(QSize size = { 1320, 1100 })
    {
        home = std::make_unique<HomeSurface>(&controller->connectionTest(), features.preferences.get(),
            controller->measurements(), controller->clock(), features.optimization.get(), features.deviceCare.get(),
            features.monitoring.get(), features.assistant.get(),
            HomeSurface::Options {
                [this](DesktopSection section) { selected.push_back(section); }, {}, {}, features.pathTools.get() });
        test::showAt(home.get(), size);
        EXPECT_TRUE(test::spinUntil([&] { return !controller->connectionTest().isLoadingCityStats(); }));
        test::settle();
        return *home;
    }

    template <typename T = QWidget> T *find(const QString &key) const
    {
        T *widget = test::findByKey<T>(home.get(), key);
        EXPECT_NE(widget, nullptr) << key.toStdString();
        return widget;
    }
    bool shown(const QString &key) const { return test::isShownIn(home.get(), key); }
    QString text(const QString &key) const { return find<TextView>(key)->text(); }
    QString primaryLabel() const
    {
        for (const char *key :
            { "overview-run-first-test", "overview-fix", "overview-router-guide", "overview-check-again" })
            if (shown(QLatin1String(key)))
                return find<PrimaryAction>(QLatin1String(key))->button()->labelView()->text();
        return {};
    }
    MetricColumnProps column(const char *key) const { return find<MetricColumn>(QLatin1String(key))->props(); }
    QStringList phaseLabels() const
    {
        QStringList labels;
        for (const LatencyPhase &phase :
            find<BandedLatencyChart>(QStringLiteral("overview-busy-chart"))->props().phases)
            labels.append(phase.label);
        return labels;
    }

    std::unique_ptr<test::TempAppDirectories> dirs = std::make_unique<test::TempAppDirectories>();
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ServiceStandIn stand;
    std::unique_ptr<MeasurementServer> server; // for the tests that run a connection test
    std::function<void(test::ControllerKit &)> configure; // changes the kit before the controllers are made
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<HomeSurface> home;
    std::vector<DesktopSection> selected;
};

TEST_F(HomeTest, AFreshInstallationShowsTheFirstRun)
{
    start();
    showHome();

    const StatusLineProps status = find<StatusLine>(QStringLiteral("overview-status"))->props();
    EXPECT_EQ(status.status, SurfaceStatus::notMeasured);
    EXPECT_EQ(status.label, en.overviewStatusNotChecked());
    EXPECT_TRUE(status.facts.isEmpty());
    EXPECT_EQ(text(QStringLiteral("overview-headline")), en.overviewHeadlineFirstRun());
    EXPECT_EQ(find<RichBody>(QStringLiteral("overview-body"))->props().text, en.overviewBodyFirstRun());
    for (int step = 1; step <= 3; ++step)
        EXPECT_TRUE(shown(QStringLiteral("overview-first-run-step-%1").arg(step))) << step;
    EXPECT_FALSE(shown(QStringLiteral("overview-what-to-do")));

    // The one action, and no timestamps without a test.
    EXPECT_EQ(primaryLabel(), en.overviewActionFirstRun());
    EXPECT_FALSE(shown(QStringLiteral("overview-evidence")));
    EXPECT_FALSE(shown(QStringLiteral("overview-test-at")));

    // The busy panel holds the empty chart and no footer.
    EXPECT_TRUE(shown(QStringLiteral("overview-empty-chart")));
    EXPECT_FALSE(shown(QStringLiteral("overview-busy-chart")));
    EXPECT_FALSE(shown(QStringLiteral("overview-grade-footer")));

    for (const char *key : { "overview-metric-download", "overview-metric-upload", "overview-metric-idle",
             "overview-metric-gap", "overview-metric-loss-jitter" }) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(column(key).value);
        EXPECT_EQ(column(key).emptyInterpretation, en.overviewInterpNotMeasured());
    }
    EXPECT_EQ(column("overview-metric-loss-jitter").interpretation, en.overviewInterpNotMeasured());

    // Without a result there is no city to compare with.
    EXPECT_TRUE(shown(QStringLiteral("overview-city-unavailable")));
    EXPECT_TRUE(stand.requestsTo(cityStatsPath).empty());
}

TEST_F(HomeTest, TheFirstRunActionRunsAConnectionTest)
{
    server = std::make_unique<MeasurementServer>();
    server->start();
    start();
    showHome();
    ASSERT_EQ(primaryLabel(), en.overviewActionFirstRun());
    test::click(find<PrimaryAction>(QStringLiteral("overview-run-first-test"))->button());
    EXPECT_TRUE(controller->connectionTest().isTesting());
    // The speed-test rows take the overview's place while the test runs and once it has finished,
    // since its result is newer than the first opening of Home.
    clock.advanceSeconds(60);
    EXPECT_TRUE(test::spinUntil([&] { return shown(QStringLiteral("speed-rail")); }));
    EXPECT_FALSE(shown(QStringLiteral("overview-run-first-test")));
    ASSERT_TRUE(test::spinUntil([&] { return !controller->connectionTest().isTesting(); }, 30s));
    EXPECT_FALSE(controller->connectionTest().testError());
    EXPECT_EQ(controller->connectionTest().history().size(), 1);
    test::settle();
    EXPECT_TRUE(shown(QStringLiteral("speed-rail")));
    EXPECT_TRUE(shown(QStringLiteral("speed-grade-tile")));
}

TEST_F(HomeTest, OneGoodResultIsAllClear)
{
    placeHistory({ resultAt(clock, 2, {}) });
    start();
    showHome();

    const StatusLineProps status = find<StatusLine>(QStringLiteral("overview-status"))->props();
    EXPECT_EQ(status.status, SurfaceStatus::allClear);
    EXPECT_EQ(status.label, en.overviewStatusAllClear());
    ASSERT_EQ(status.facts.size(), 2);
    EXPECT_EQ(status.facts[1], en.overviewMetaTestsBehind(1));
    EXPECT_EQ(text(QStringLiteral("overview-headline")), en.overviewHeadlineAllClear());
    EXPECT_EQ(find<RichBody>(QStringLiteral("overview-body"))->props().text, en.overviewBodyAllClear("12 ms", "30 ms"));
    EXPECT_TRUE(shown(QStringLiteral("overview-what-to-do")));
    EXPECT_FALSE(shown(QStringLiteral("overview-first-run-step-1")));
    EXPECT_TRUE(shown(QStringLiteral("overview-test-at")));

    EXPECT_EQ(primaryLabel(), en.overviewActionCheckAgain());
    ASSERT_TRUE(shown(QStringLiteral("overview-evidence")));
    test::click(find<SecondaryAction>(QStringLiteral("overview-evidence"))->button());
    EXPECT_EQ(selected, std::vector<DesktopSection> { DesktopSection::watch });

    // Three bands without a combined phase; the upload phase had one sample and is drawn flat.
    EXPECT_EQ(phaseLabels(),
        (QStringList {
            en.overviewBandIdle("12 ms"), en.overviewBandDownloading("30 ms"), en.overviewBandUploading("28 ms") }));
    const BandedLatencyChartProps chart = find<BandedLatencyChart>(QStringLiteral("overview-busy-chart"))->props();
    EXPECT_EQ(chart.phases[2].samples, (QList<double> { 28.0, 28.0 }));
    EXPECT_EQ(chart.referenceMs, 12.0);
    // The panel counts the samples its chart draws, as the speed-test screen's latency panel does: the idle,
    // download and upload phases' 3 + 3 + 1, not the idle phase's 3 alone.
    EXPECT_EQ(find<SurfacePanel>(QStringLiteral("overview-busy-panel"))->props().meta, en.speedTrendMeta(7).toUpper());
    const QString grade = label(controller->connectionTest().lastResult()->bufferbloatGrade());
    EXPECT_EQ(text(QStringLiteral("overview-grade-sentence")), en.overviewGradeFooterGood(grade));

    EXPECT_EQ(column("overview-metric-download").value, "250.0");
    EXPECT_EQ(column("overview-metric-download").interpretation, en.overviewInterpNoHistory());
    EXPECT_EQ(column("overview-metric-idle").value, "12");
    EXPECT_EQ(column("overview-metric-idle").interpretation, en.overviewInterpIdleGood());
    EXPECT_EQ(column("overview-metric-gap").value, "+18");
    EXPECT_EQ(column("overview-metric-gap").interpretation, en.overviewInterpGapFine());
    EXPECT_FALSE(column("overview-metric-gap").color);
    EXPECT_EQ(column("overview-metric-loss-jitter").value, "0.0% · 0 ms");
    EXPECT_EQ(column("overview-metric-loss-jitter").interpretation, en.overviewInterpLossNone());
    EXPECT_FALSE(find<MetricRow>(QStringLiteral("overview-metrics"))->props().leadIndex);
}

TEST_F(HomeTest, AWeekOfWideningRiseNeedsAttention)
{
    // The week before: fast and calm. This week: one test a day, the rise wider every day.
    QList<ConnectionTestResult> history;
    for (int day = 14; day >= 8; --day)
        history.append(resultAt(clock, 24 * day + 1, { .loadedDown = 30, .download = 200, .combined = std::nullopt }));
    for (int day = 6; day >= 0; --day) {
        const double loaded = 220.0 - 20 * day;
        history.append(resultAt(clock, 24 * day + 1,
            { .loadedDown = loaded, .loadedUp = 90, .combined = day == 0 ? std::optional(150.0) : std::nullopt }));
    }
    placeHistory(history);
    start();
    showHome();

    EXPECT_EQ(find<StatusLine>(QStringLiteral("overview-status"))->props().label, en.overviewStatusNeedsAttention());
    // It rose most while downloading (220 ms): not "whenever something uploads".
    EXPECT_EQ(text(QStringLiteral("overview-headline")), en.overviewHeadlineRiseUnderLoadBusy());
    const RichBodyProps body = find<RichBody>(QStringLiteral("overview-body"))->props();
    EXPECT_EQ(body.text, en.overviewBodyRiseUnderLoad("12 ms", "220 ms") + " " + en.overviewBodyWidening(6));
    EXPECT_EQ(body.values, (QList<BodyValue> { { "12 ms", std::nullopt }, { "220 ms", LagwardenColors::attention } }));

    // Nothing on this computer can take the rise away, and this build has no site for the router's guide:
    // the advice is the router's queue management, and the primary button tests again.
    EXPECT_EQ(primaryLabel(), en.overviewActionCheckAgain());
    EXPECT_FALSE(shown(QStringLiteral("overview-fix")));

    // The newest test had a combined phase: four bands, and a grade that is the fault.
    EXPECT_EQ(phaseLabels().size(), 4);
    EXPECT_EQ(phaseLabels().last(), en.liveCombinedLabel() + " · 150 ms");
    const QString grade = label(controller->connectionTest().lastResult()->bufferbloatGrade());
    EXPECT_EQ(text(QStringLiteral("overview-grade-sentence")), en.overviewGradeFooterBad(grade));

    // The gap leads, in orange, with the rise the body speaks of (220 ms under load, 12 ms idle); its
    // sparkline is the week's; the speeds are this week's medians against the week before.
    EXPECT_EQ(find<MetricRow>(QStringLiteral("overview-metrics"))->props().leadIndex, 3);
    const MetricColumnProps gap = column("overview-metric-gap");
    EXPECT_EQ(gap.value, "+208");
    EXPECT_EQ(gap.color, LagwardenColors::attention);
    EXPECT_EQ(gap.sparkColor, LagwardenColors::attention);
    EXPECT_EQ(gap.samples.size(), 7u);
    EXPECT_EQ(gap.interpretation, en.overviewInterpGapWidening(6));
    EXPECT_EQ(column("overview-metric-download").value, "250.0");
    EXPECT_EQ(column("overview-metric-download").interpretation, en.overviewInterpImproving());
}

TEST_F(HomeTest, WithoutARecentResultTheWeeklyFiguresAreOfTheNewestResults)
{
    // Three weeks old, and nothing from the week before them: the medians of these three, oldest first.
    placeHistory({ resultAt(clock, 24 * 22, { .download = 200, .upload = 30, .combined = std::nullopt }),
        resultAt(clock, 24 * 21, { .download = 100, .upload = 10, .combined = std::nullopt }),
        resultAt(clock, 24 * 20, { .download = 300, .upload = 40, .combined = std::nullopt }) });
    start();
    showHome();
    const MetricColumnProps download = column("overview-metric-download");
    EXPECT_EQ(download.value, "200.0"); // the median, not the newest 300
    EXPECT_EQ(download.samples, (std::vector<double> { 200, 100, 300 }));
    EXPECT_EQ(download.interpretation, en.overviewInterpNoHistory());
    const MetricColumnProps upload = column("overview-metric-upload");
    EXPECT_EQ(upload.value, "30.0");
    EXPECT_EQ(upload.interpretation, en.overviewInterpNoHistory());
}

// The grade footer calls the rise the fault exactly where the grade leaves B and the verdict makes it a
// cause: a rise of 60 ms is still a B, beside an all-clear headline.
TEST_F(HomeTest, TheGradeFooterCallsARiseBeyond60msTheFault)
{
    struct Case {
        const char *name;
        Figures figures;
        QString (AppLocalizations::*sentence)(const QString &) const;
    };
    const Case cases[] = {
        { "a rise of 60.1 ms", { .loadedDown = 72.1, .combined = std::nullopt },
            &AppLocalizations::overviewGradeFooterBad },
        { "a rise of 60.1 ms on a slow line", { .loadedDown = 72.1, .upload = 3, .combined = std::nullopt },
            &AppLocalizations::overviewGradeFooterBadSlow },
        { "a rise of exactly 60 ms", { .loadedDown = 72, .combined = std::nullopt },
            &AppLocalizations::overviewGradeFooterGood },
        { "a rise just under 60 ms", { .loadedDown = 71.9, .combined = std::nullopt },
            &AppLocalizations::overviewGradeFooterGood },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dirs = std::make_unique<test::TempAppDirectories>();
        placeHistory({ resultAt(clock, 2, c.figures) });
        start();
        showHome();
        const QString grade = label(controller->connectionTest().lastResult()->bufferbloatGrade());
        EXPECT_EQ(text(QStringLiteral("overview-grade-sentence")), (en.*c.sentence)(grade));
        home.reset();
        controller.reset();
    }
}

TEST_F(HomeTest, TheHeroStandsSideBySideFrom1240)
{
    for (const bool compact : { false, true }) {
        SCOPED_TRACE(compact ? "compact" : "regular");
        dirs = std::make_unique<test::TempAppDirectories>();
        dirs->writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
            compact ? R"({"compactLayout": true})" : R"({"compactLayout": false})");
        placeHistory({ resultAt(clock, 2, {}) });
        start();
        // Tall enough for every row and the full-check card: no scroll bar comes and goes with the width.
        showHome({ 1320, 2600 });
        QWidget *hero = find(QStringLiteral("overview-hero"));
        const int margin = home->width() - hero->width();
        for (const int width : { 1240, 1239 }) {
            SCOPED_TRACE(width);
            home->resize(width + margin, home->height());
            test::settle();
            ASSERT_EQ(hero->width(), width);
            const QRect verdict = find(QStringLiteral("overview-verdict-column"))->geometry();
            const QRect busy = find(QStringLiteral("overview-busy-panel"))->geometry();
            if (width == 1240) {
                EXPECT_EQ(verdict.top(), busy.top());
                EXPECT_EQ(busy.width(), 548);
                EXPECT_EQ(busy.right(), width - 1);
                EXPECT_EQ(busy.left() - verdict.right() - 1, compact ? 24 : 32);
            } else {
                EXPECT_EQ(verdict.width(), width);
                EXPECT_EQ(busy.width(), width);
                EXPECT_EQ(busy.top() - verdict.bottom() - 1, compact ? 14 : 18);
            }
        }
        home.reset();
        controller.reset();
    }
}

TEST_F(HomeTest, TheSectionHostShowsOnlyTheProgressIndicatorWhileLoading)
{
    create();
    ASSERT_TRUE(controller->isLoading());
    DashboardPage page(
        features.with(controller.get()), DesktopSection::home, { [](DesktopSection) {}, {}, {}, false, std::nullopt });
    // Before the loading ends (showing the page runs the event loop): the indicator alone.
    EXPECT_TRUE(test::findByKey(&page, QStringLiteral("section-loading"))->isVisibleTo(&page));
    EXPECT_EQ(test::findByKey(&page, QStringLiteral("home-surface")), nullptr);

    test::showAt(&page, { 1000, 800 });
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    test::settle();
    EXPECT_FALSE(test::findByKey(&page, QStringLiteral("section-loading"))->isVisible());
    QWidget *surface = test::findByKey(&page, QStringLiteral("home-surface"));
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->isVisible());
}

TEST_F(HomeTest, EveryHomeOfTheProcessSharesTheFirstOpenTime)
{
    start();
    showHome();
    const std::optional<Instant> first = HomeSurface::firstOpenedAt();
    ASSERT_TRUE(first);
    clock.advanceSeconds(3600);
    showHome(); // the user came back to Home an hour later
    EXPECT_EQ(home->openedAt(), *first);
    EXPECT_EQ(HomeSurface::firstOpenedAt(), first);
}

TEST_F(HomeTest, ScreenshotsOfTheThreeStates)
{
    struct State {
        const char *name;
        QList<ConnectionTestResult> history;
        QList<Incident> incidents {};
    };
    answerCityStats(test::HttpResponse::json(200, cityAnswer(24, { { "Loop Net", 14 }, { "Other Fibre", 6 } })));
    const State states[] = {
        { "home-first-run", {} },
        { "home-all-clear", { resultAt(clock, 2, {}) } },
        { "home-needs-attention",
            { resultAt(clock, 50, { .loadedDown = 150, .combined = std::nullopt }),
                resultAt(clock, 26, { .loadedDown = 190, .combined = std::nullopt }),
                resultAt(clock, 2, { .loadedDown = 240, .loadedUp = 110, .upload = 3.5, .combined = 180.0 }) },
            { incidentAt(clock, "incident-1", 3 * 86400, 1260, { MonitorAlertKind::throughputDropped }),
                incidentAt(clock, "incident-2", 49 * 3600, 420,
                    { MonitorAlertKind::bufferbloatRegressed, MonitorAlertKind::latencyDegraded }),
                incidentAt(clock, "incident-3", 2 * 3600, 900, { MonitorAlertKind::bufferbloatRegressed }) } },
    };
    for (const State &state : states) {
        SCOPED_TRACE(state.name);
        dirs = std::make_unique<test::TempAppDirectories>();
        placeHistory(state.history);
        placeIncidents(state.incidents);
        start();
        showHome({ 1320, 1100 });
        EXPECT_FALSE(test::grabPng(home.get(), QLatin1String(state.name)).isEmpty());
        home.reset();
        controller.reset();
    }
}

TEST(WeekOfIncidents, ChoosesTheWeekByStartAndCountsWholeMinutesOfEach)
{
    const test::FakeClock clock;
    const Instant now = clock.now();
    const double week = double(WeekOfIncidents::lengthSeconds);
    struct Case {
        const char *name;
        QList<Incident> incidents;
        QStringList ids; // newest first
        qint64 lostMinutes;
        QList<std::pair<double, double>> bands;
    };
    Incident withinASecond = incidentAt(clock, "short", 3600, 0);
    withinASecond.endedAt = withinASecond.startedAt.addMilliseconds(400);
    const Case cases[] = {
        { "none", {}, {}, 0, {} },
        // Eight days old and still open: not of this week at all.
        { "open since last week", { incidentAt(clock, "old", 8 * 86400, std::nullopt) }, {}, 0, {} },
        // Started exactly a week ago: not after the week's start.
        { "at the week's start", { incidentAt(clock, "edge", 7 * 86400, 600) }, {}, 0, {} },
        { "two of 1 min 50 s", { incidentAt(clock, "a", 7200, 110), incidentAt(clock, "b", 3600, 110) }, { "b", "a" },
            2, { { 1 - 3600 / week, 1 - 3490 / week }, { 1 - 7200 / week, 1 - 7090 / week } } },
        // Shorter than the chart's second: a thin band, and no minute.
        { "within a second", { withinASecond }, { "short" }, 0, { { 1 - 3600 / week, 1 - 3600 / week + 0.004 } } },
        // An open one runs until now, and its band to the end of the week.
        { "open", { incidentAt(clock, "open", 1800, std::nullopt) }, { "open" }, 30, { { 1 - 1800 / week, 1.0 } } },
        // The recorder's order is not the shown one: sorted by start, newest first.
        { "stored out of order",
            { incidentAt(clock, "mid", 86400, 60), incidentAt(clock, "new", 600, 60),
                incidentAt(clock, "old", 3 * 86400, 60) },
            { "new", "mid", "old" }, 3,
            { { 1 - 600 / week, 1 - 540 / week }, { 1 - 86400 / week, 1 - 86340 / week },
                { 1 - 3 * 86400 / week, 1 - (3 * 86400 - 60) / week } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WeekOfIncidents shown = WeekOfIncidents::of(c.incidents, now);
        QStringList ids;
        for (const Incident &incident : shown.incidents)
            ids.append(incident.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(shown.lostMinutes, c.lostMinutes);
        ASSERT_EQ(shown.bands.size(), c.bands.size());
        for (qsizetype i = 0; i < c.bands.size(); ++i) {
            EXPECT_DOUBLE_EQ(shown.bands[i].start, c.bands[i].first) << i;
            EXPECT_DOUBLE_EQ(shown.bands[i].end, c.bands[i].second) << i;
            EXPECT_EQ(shown.bands[i].color, LagwardenColors::danger);
        }
    }
}

TEST_F(HomeTest, TheWeeksIncidentsShowTheirMinutesBandsAndTheNewestTwo)
{
    placeHistory({ resultAt(clock, 30, {}), resultAt(clock, 20, { .idle = 14 }), resultAt(clock, 2, { .idle = 13 }) });
    // Three of this week (one still open when the program last ended, with a result ten minutes in) and one
    // of the week before.
    Incident leftOpen = incidentAt(clock, "incident-4", 1800, std::nullopt);
    leftOpen.samplesDuring = { resultAt(clock, 0, {}) };
    leftOpen.samplesDuring[0].timestamp = leftOpen.startedAt.addSeconds(600);
    placeIncidents({ incidentAt(clock, "incident-1", 9 * 86400, 600),
        incidentAt(
            clock, "incident-2", 2 * 86400, 150, { MonitorAlertKind::packetLoss, MonitorAlertKind::latencyDegraded }),
        incidentAt(clock, "incident-3", 5 * 3600, 95, {}), leftOpen });
    start();
    showHome();

    // The stored open one was closed where the last run saw it, at its result: 10 minutes, not the 30 up to
    // this start; then 1 and 2 of the others.
    const DetailBlockProps block = find<DetailBlock>(QStringLiteral("overview-incidents"))->props();
    EXPECT_EQ(block.title, en.overviewIncidentsTitle());
    EXPECT_EQ(block.meta, en.overviewIncidentsMeta(13));
    const TimelineChartProps chart = find<TimelineChart>(QStringLiteral("overview-incidents-chart"))->props();
    EXPECT_EQ(chart.values, (QList<double> { 12, 14, 13 }));
    EXPECT_EQ(chart.color, LagwardenColors::good);
    EXPECT_EQ(chart.height, 70);
    EXPECT_EQ(chart.gridLines, 2);
    EXPECT_TRUE(chart.events.isEmpty());
    EXPECT_TRUE(chart.axisLabels.isEmpty());
    EXPECT_EQ(chart.bands.size(), 3);
    EXPECT_FALSE(shown(QStringLiteral("overview-incidents-placeholder")));
    EXPECT_FALSE(shown(QStringLiteral("overview-incidents-none")));

    // The newest two: the one the last run left open, then the one without kinds, told by its summary.
    const auto row = [&](int i, const char *part) {
        return find<QWidget>(QStringLiteral("overview-incident-%1").arg(i))->findChild<TextView *>(part)->text();
    };
    const auto clockOf = [&](qint64 secondsAgo) {
        return clock.now().addSeconds(-secondsAgo).toDateTimeLocal().toString(QStringLiteral("HH:mm"));
    };
    ASSERT_TRUE(shown(QStringLiteral("overview-incident-0")));
    EXPECT_EQ(row(0, "label"), "Latency increased");
    EXPECT_EQ(row(0, "when"), clockOf(1800) + " · 10m");
    EXPECT_EQ(row(1, "label"), "Connection problem recorded.");
    EXPECT_EQ(row(1, "when"), clockOf(5 * 3600) + " · 1m");
    EXPECT_EQ(test::findByKey(home.get(), QStringLiteral("overview-incident-2")), nullptr);

    ASSERT_TRUE(shown(QStringLiteral("overview-incidents-footer")));
    auto *footer = find<QAbstractButton>(QStringLiteral("overview-incidents-footer"));
    EXPECT_EQ(footer->findChild<TextView *>("text")->text(), en.overviewIncidentsFooter() + " →");
    test::click(footer);
    EXPECT_EQ(selected, std::vector<DesktopSection> { DesktopSection::watch });
}

TEST_F(HomeTest, IncidentKindsAreNamedInAlphabeticalOrder)
{
    placeHistory({ resultAt(clock, 2, {}) });
    placeIncidents({ incidentAt(clock, "incident-1", 600, 120,
        { MonitorAlertKind::throughputDropped, MonitorAlertKind::packetLoss, MonitorAlertKind::latencyDegraded }) });
    start();
    showHome();
    EXPECT_EQ(find<QWidget>(QStringLiteral("overview-incident-0"))->findChild<TextView *>("label")->text(),
        "Latency increased · Packet loss detected · Speed dropped");
    EXPECT_EQ(find<DetailBlock>(QStringLiteral("overview-incidents"))->props().meta, en.overviewIncidentsMeta(2));
}

TEST_F(HomeTest, AWeekWithoutIncidentsSaysSo)
{
    struct Case {
        const char *name;
        QList<ConnectionTestResult> history;
        bool chart;
    };
    const Case cases[] = {
        // One idle figure is no line: the placeholder stands in.
        { "one result", { resultAt(clock, 2, {}) }, false },
        { "two results", { resultAt(clock, 26, {}), resultAt(clock, 2, {}) }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dirs = std::make_unique<test::TempAppDirectories>();
        placeHistory(c.history);
        // Eight days old and never closed: not this week's.
        placeIncidents({ incidentAt(clock, "incident-1", 8 * 86400, std::nullopt) });
        start();
        showHome();
        const DetailBlockProps block = find<DetailBlock>(QStringLiteral("overview-incidents"))->props();
        EXPECT_FALSE(block.meta);
        EXPECT_EQ(block.footer, nullptr);
        EXPECT_FALSE(shown(QStringLiteral("overview-incidents-footer")));
        EXPECT_TRUE(shown(QStringLiteral("overview-incidents-none")));
        EXPECT_EQ(text(QStringLiteral("overview-incidents-none")), en.overviewIncidentsNone());
        EXPECT_FALSE(shown(QStringLiteral("overview-incident-0")));
        EXPECT_EQ(shown(QStringLiteral("overview-incidents-chart")), c.chart);
        EXPECT_EQ(shown(QStringLiteral("overview-incidents-placeholder")), !c.chart);
        if (c.chart) {
            EXPECT_TRUE(find<TimelineChart>(QStringLiteral("overview-incidents-chart"))->props().bands.isEmpty());
        }
        home.reset();
        controller.reset();
    }
}

// The live pings stopped answering for 15 s: no scheduled check recorded anything, but the live log holds
// an incident of this week, so the week's block does not say that nothing went wrong.
TEST_F(HomeTest, AWeekWithOnlyALiveIncidentSaysWhereItIs)
{
    placeHistory({ resultAt(clock, 2, {}) });
    configure = [](test::ControllerKit &kit) {
        kit.commands->scriptAnyArguments(QStringLiteral("ping"), test::FakeCommandResponse::unavailable());
    };
    AppController &app = start();
    test::waitFor(features.monitoring->syncLiveIncidentCapture());
    showHome();
    EXPECT_EQ(text(QStringLiteral("overview-incidents-none")), en.overviewIncidentsNone());

    const Instant base = clock.now().addSeconds(-60);
    for (qint64 second = 1; second <= 35; ++second) {
        PingDataPoint point;
        point.at = base.addSeconds(second);
        point.success = second <= 20;
        point.latencyMs = point.success ? 12 : 0;
        Q_EMIT app.pingMonitor().sampled(point);
    }
    test::settle();
    ASSERT_EQ(features.monitoring->liveIncidents().incidents().size(), 1u);

    EXPECT_TRUE(shown(QStringLiteral("overview-incidents-none")));
    EXPECT_EQ(text(QStringLiteral("overview-incidents-none")), en.overviewIncidentsNoneButLive(1));
    EXPECT_FALSE(shown(QStringLiteral("overview-incident-0")));
}

TEST_F(HomeTest, TheCityBlockMarksFiguresOfTooFewTests)
{
    struct Case {
        const char *name;
        int cityTests;
        std::vector<std::pair<const char *, int>> isps;
        QStringList lines;
        QStringList ispValues; // of the rows shown, in order
        int ownRow;
        bool note;
        bool footer;
    };
    const Case cases[] = {
        { "29 tests", 29, { { "Loop Fiber", 12 }, { "  loop NET ", 9 }, { "Other", 40 }, { "Fourth", 3 } },
            { "Download: 180.3 Mbps*", "Upload: 22.4 Mbps*", "Latency: 14.4 ms*" }, { "200.0", "210.0*", "220.0" }, 1,
            true, false },
        { "30 tests, every provider at 10", 30, { { "Loop Fiber", 12 }, { "Loop Net", 10 } },
            { "Download: 180.3 Mbps", "Upload: 22.4 Mbps", "Latency: 14.4 ms" }, { "200.0", "210.0" }, 1, false, true },
        { "a provider beyond the three shown has too few", 30,
            { { "Loop Fiber", 12 }, { "Other", 10 }, { "Third", 11 }, { "Fourth", 2 } },
            { "Download: 180.3 Mbps", "Upload: 22.4 Mbps", "Latency: 14.4 ms" }, { "200.0", "210.0", "220.0" }, -1,
            true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dirs = std::make_unique<test::TempAppDirectories>();
        answerCityStats(test::HttpResponse::json(200, cityAnswer(c.cityTests, c.isps)));
        placeHistory({ resultAt(clock, 2, {}) });
        start();
        showHome();

        EXPECT_EQ(find<DetailBlock>(QStringLiteral("overview-city"))->props().interpretation,
            en.overviewCitySubtitle(en.overviewCitySubtitleTests(c.cityTests), "Testville"));
        QStringList lines;
        for (int i = 0; i < 3; ++i)
            lines.append(text(QStringLiteral("overview-city-line-%1").arg(i)));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(shown(QStringLiteral("overview-city-note")), c.note);
        EXPECT_EQ(shown(QStringLiteral("overview-city-footer")), c.footer);
        if (c.footer) {
            EXPECT_EQ(text(QStringLiteral("overview-city-footer")), en.overviewCityFooterFine());
        }

        QStringList values;
        int ownRow = -1;
        for (int i = 0; i < 3; ++i) {
            if (!shown(QStringLiteral("overview-city-isp-%1").arg(i)))
                continue;
            auto *row = find<IspRow>(QStringLiteral("overview-city-isp-%1").arg(i));
            values.append(test::findByKey<TextView>(row, QStringLiteral("value"))->text());
            if (row->isOwn()) {
                ownRow = i;
                EXPECT_EQ(test::findByKey<TextView>(row, QStringLiteral("you"))->text(), "YOU");
            }
        }
        EXPECT_EQ(values, c.ispValues);
        EXPECT_EQ(ownRow, c.ownRow);
        home.reset();
        controller.reset();
    }
}

TEST_F(HomeTest, TheCityBlockWhileLoadingAndAfterAFailure)
{
    test::HttpResponse slow = test::HttpResponse::text(503, "down");
    slow.delayBeforeHead = 300ms;
    answerCityStats(slow);
    placeHistory({ resultAt(clock, 2, {}) });
    start();
    home = std::make_unique<HomeSurface>(&controller->connectionTest(), features.preferences.get(),
        controller->measurements(), controller->clock(), features.optimization.get(), features.deviceCare.get(),
        features.monitoring.get(), features.assistant.get(), HomeSurface::Options {});
    test::showAt(home.get(), { 1320, 1100 });
    ASSERT_TRUE(test::spinUntil([&] { return controller->connectionTest().isLoadingCityStats(); }));
    test::settle();
    EXPECT_TRUE(shown(QStringLiteral("overview-city-loading")));
    EXPECT_FALSE(shown(QStringLiteral("overview-city-unavailable")));

    ASSERT_TRUE(test::spinUntil([&] { return !controller->connectionTest().isLoadingCityStats(); }));
    test::settle();
    EXPECT_FALSE(shown(QStringLiteral("overview-city-loading")));
    EXPECT_TRUE(shown(QStringLiteral("overview-city-unavailable")));
    EXPECT_FALSE(shown(QStringLiteral("overview-city-line-0")));
    EXPECT_FALSE(find<DetailBlock>(QStringLiteral("overview-city"))->props().interpretation);
}

TEST_F(HomeTest, AProviderRowKeepsItsFigureWhenNarrow)
{
    answerCityStats(test::HttpResponse::json(200,
        cityAnswer(40,
            { { "Loop Net", 20 },
                { "A provider whose name is far too long to stand on one line of a narrow block beside its figure",
                    20 } })));
    placeHistory({ resultAt(clock, 2, {}) });
    start();
    for (const int width : { 1320, 900, 520 }) {
        SCOPED_TRACE(width);
        showHome({ width, 1400 });
        QWidget *block = find(QStringLiteral("overview-city"));
        // The narrowest of three side by side from 1100 px; the third of two a line, or stacked, below that:
        // on a line of its own, at the row's full width.
        const int rowWidth = find(QStringLiteral("overview-detail-row"))->width();
        if (width == 1320) {
            EXPECT_LT(block->width(), rowWidth / 3);
        } else {
            EXPECT_EQ(block->width(), rowWidth);
        }
        for (int i = 0; i < 2; ++i) {
            auto *row = find<IspRow>(QStringLiteral("overview-city-isp-%1").arg(i));
            auto *value = test::findByKey<TextView>(row, QStringLiteral("value"));
            auto *name = test::findByKey<TextView>(row, QStringLiteral("name"));
            EXPECT_EQ(row->width(), block->width());
            EXPECT_EQ(value->geometry().right(), row->width() - IspRow::padX - 1);
            EXPECT_EQ(value->shownText(), value->text());
            EXPECT_LE(name->geometry().right(), value->geometry().left());
        }
    }
}

} // namespace
} // namespace lagwarden
