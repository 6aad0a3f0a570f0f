#include "ui/desktop/watch/lookout_surface.h"

#include <QComboBox>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "models/watch/monitor_state.h"
#include "models/watch/symptom_marker.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/probes/ping_monitor_service.h"
#include "services/watch/incident_recorder.h"
#include "state/assistant/assistant_controller.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/dashboard_page.h"

namespace lagwarden {
namespace {

const Instant now = Instant::fromDateTime(QDateTime(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC));

ConnectionTestResult at(Instant time, double idle = 20, double worstLoaded = 40, double loss = 0)
{
    ConnectionTestResult result = test::resultWith(idle, worstLoaded, worstLoaded);
    result.timestamp = time;
    result.packetLossPercent = loss;
    return result;
}

Incident incident(QString id, Instant start, std::optional<Instant> end, QList<MonitorAlertKind> kinds = {})
{
    Incident made;
    made.id = std::move(id);
    made.startedAt = start;
    made.endedAt = end;
    made.kinds = kinds.isEmpty() ? QList<MonitorAlertKind> { MonitorAlertKind::latencyDegraded } : kinds;
    return made;
}

// Which incidents the week holds: those that started in it, and an older one only while it is open.
TEST(LookoutWeek, IncidentsOfTheWindowIncludeAnOlderOneStillOpen)
{
    const QList<Incident> recorded {
        incident(QStringLiteral("old-closed"), now.addSeconds(-8 * 86'400), now.addSeconds(-8 * 86'400 + 600)),
        incident(QStringLiteral("old-open"), now.addSeconds(-9 * 86'400), std::nullopt),
        incident(QStringLiteral("edge"), now.addSeconds(-7 * 86'400), now.addSeconds(-7 * 86'400 + 60)),
        incident(QStringLiteral("recent"), now.addSeconds(-3600), now.addSeconds(-3000)),
    };
    QStringList ids;
    for (const Incident &kept : incidentsInWindow(recorded, now, lookoutWeekSeconds))
        ids.append(kept.id);
    EXPECT_EQ(ids, (QStringList { QStringLiteral("old-open"), QStringLiteral("recent") }));
}

TEST(LookoutWeek, TheLatestIncidentIsTheLastToStartAndTheFirstListedOfATie)
{
    EXPECT_EQ(latestIncident({}), std::nullopt);
    const QList<Incident> week { incident(QStringLiteral("early"), now.addSeconds(-7200), now.addSeconds(-7000)),
        incident(QStringLiteral("tie-first"), now.addSeconds(-600), std::nullopt),
        incident(QStringLiteral("tie-second"), now.addSeconds(-600), now.addSeconds(-60)),
        incident(QStringLiteral("middle"), now.addSeconds(-3600), now.addSeconds(-3000)) };
    const std::optional<Incident> latest = latestIncident(week);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id, QStringLiteral("tie-first"));
}

// A live incident of `level` that started `secondsAgo` before now and lasted `seconds` (open without).
std::shared_ptr<const LiveIncident> liveIncident(
    const QString &level, qint64 secondsAgo, std::optional<qint64> seconds = std::nullopt)
{
    auto made = std::make_shared<LiveIncident>();
    made->id = QStringLiteral("live-%1").arg(secondsAgo);
    made->startedAt = now.addSeconds(-secondsAgo);
    if (seconds)
        made->endedAt = made->startedAt.addSeconds(*seconds);
    // A live sample a second, as the pings come.
    made->samples = seconds.value_or(secondsAgo);
    made->level = level;
    return made;
}

// The live log's incidents the week counts: more than a lone spike or failure, in the window or still open.
TEST(LookoutWeek, TheLiveIncidentsOfTheWeekLeaveOutLoneSpikes)
{
    const LiveIncidents listed { liveIncident(QStringLiteral("unresponsive"), 60),
        liveIncident(QStringLiteral("isolated"), 120, 5), liveIncident(QStringLiteral("repeated"), 3600, 40),
        liveIncident(QStringLiteral("sustained"), 8 * 86'400, 600) };
    QStringList ids;
    for (const std::shared_ptr<const LiveIncident> &kept : liveIncidentsInWindow(listed, now, lookoutWeekSeconds))
        ids.append(kept->id);
    EXPECT_EQ(ids, (QStringList { QStringLiteral("live-60"), QStringLiteral("live-3600") }));
}

TEST(LookoutWeek, MinutesAreWholePerIncidentAndTheWorstReadingIsTheFirstToReachIt)
{
    struct Case {
        const char *name;
        QList<Incident> incidents;
        QList<ConnectionTestResult> history;
        WeekStats expected;
        LiveIncidents live = {};
    };
    const Instant worstAt = now.addSeconds(-86'400);
    const Case cases[] = {
        { "90 s and 150 s make 1 + 2 minutes",
            { incident(QStringLiteral("a"), now.addSeconds(-7200), now.addSeconds(-7110)),
                incident(QStringLiteral("b"), now.addSeconds(-3600), now.addSeconds(-3450)) },
            {}, { 3, 0, std::nullopt, std::nullopt, 0 } },
        { "an open incident counts up to now", { incident(QStringLiteral("open"), now.addSeconds(-125), std::nullopt) },
            {}, { 2, 0, std::nullopt, std::nullopt, 0 } },
        { "an incident open since before the week counts only the week",
            { incident(QStringLiteral("long"), now.addSeconds(-9 * 86'400), std::nullopt) }, {},
            { 7 * 24 * 60, 0, std::nullopt, std::nullopt, 0 } },
        { "a worst reading of exactly 80 ms is not above 80", {},
            { at(worstAt, 20, 80), at(now.addSeconds(-60), 20, 45) }, { 0, 2, 80.0, worstAt, 0 } },
        { "every reading above 80 counts, the worst among them", {},
            { at(worstAt, 20, 80.5), at(now.addSeconds(-60), 20, 81) }, { 0, 2, 81.0, now.addSeconds(-60), 2 } },
        { "of two equal worst readings the earlier names the time", {},
            { at(worstAt, 20, 120), at(now.addSeconds(-60), 20, 120) }, { 0, 2, 120.0, worstAt, 2 } },
        { "results older than the week are not samples", {},
            { at(now.addSeconds(-lookoutWeekSeconds), 20, 300), at(now.addSeconds(-60), 20, 30) },
            { 0, 1, 30.0, now.addSeconds(-60), 0 } },
        // An incident that happened took some time: never "0 minutes".
        { "an incident open for 20 s counts one minute",
            { incident(QStringLiteral("new"), now.addSeconds(-20), std::nullopt) }, {},
            { 1, 0, std::nullopt, std::nullopt, 0 } },
        { "one closed where it opened counts one minute",
            { incident(QStringLiteral("instant"), now.addSeconds(-600), now.addSeconds(-600)) }, {},
            { 1, 0, std::nullopt, std::nullopt, 0 } },
        { "a live incident alone counts its minutes and the samples it was judged from", {}, {},
            { 3, 200, std::nullopt, std::nullopt, 0 }, { liveIncident(QStringLiteral("sustained"), 3600, 200) } },
        // 10 minutes recorded and 10 live, half of them at the same time: 15, then one of a minute.
        { "live and recorded incidents at the same time count once",
            { incident(QStringLiteral("a"), now.addSeconds(-3600), now.addSeconds(-3000)) }, {},
            { 16, 660, std::nullopt, std::nullopt, 0 },
            { liveIncident(QStringLiteral("unresponsive"), 3300, 600), liveIncident(QStringLiteral("repeated"), 60) } },
        { "a test and a live incident: the test's result beside the incident's samples", {},
            { at(now.addSeconds(-60), 20, 45) }, { 1, 31, 45.0, now.addSeconds(-60), 0 },
            { liveIncident(QStringLiteral("repeated"), 600, 30) } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(weekStatsOf(c.history, c.incidents, c.live, now), c.expected);
    }
}

TEST(LookoutIncidentFigures, BeforeDuringAndAfterComeFromTheirOwnResults)
{
    Incident closed = incident(QStringLiteral("closed"), now.addSeconds(-3600), now.addSeconds(-1800));
    closed.contextBefore = { at(now.addSeconds(-9000), 10, 40, 0.0), at(now.addSeconds(-8000), 14, 40, 1.0),
        at(now.addSeconds(-7000), 30, 40, 3.0), at(now.addSeconds(-6000), 40, 40, 0.5) };
    closed.samplesDuring = { at(now.addSeconds(-3000), 50, 140, 2.5), at(now.addSeconds(-2400), 60, 210, 0.5) };
    const QList<ConnectionTestResult> history { at(now.addSeconds(-3000), 50, 140, 2.5),
        at(now.addSeconds(-1800), 99, 40, 9.0), // at the end itself: not after it
        at(now.addSeconds(-1700), 21, 40, 0.25), at(now.addSeconds(-600), 33, 40, 4.0) };
    // Even counts take the mean of the two middle values.
    EXPECT_EQ(incidentLossFigures(closed, history), (IncidentFigures { 0.75, 2.5, 0.25 }));
    EXPECT_EQ(incidentLatencyFigures(closed, history), (IncidentFigures { 22.0, 210.0, 21.0 }));

    Incident ongoing = closed;
    ongoing.endedAt.reset();
    EXPECT_EQ(incidentLatencyFigures(ongoing, history).after, std::nullopt);
    EXPECT_EQ(valueAfterIncident(ongoing, history, [](const ConnectionTestResult &r) { return r.idleLatencyMs; }),
        std::nullopt);

    Incident bare = incident(QStringLiteral("bare"), now.addSeconds(-2000), now.addSeconds(-1900));
    EXPECT_EQ(incidentLossFigures(bare, history), (IncidentFigures { std::nullopt, std::nullopt, 9.0 }));
    EXPECT_EQ(incidentLossFigures(bare, {}), (IncidentFigures {}));
}

TEST(LookoutIncidentFigures, DuringFiguresAreColouredByTheIncidentsKinds)
{
    struct Case {
        const char *name;
        QList<MonitorAlertKind> kinds;
        std::optional<double> loss;
        std::optional<QColor> lossColor;
        std::optional<QColor> latencyColor;
    };
    using K = MonitorAlertKind;
    const Case cases[] = {
        { "loss of 1 % is red", { K::packetLoss }, 1.0, LagwardenColors::danger, std::nullopt },
        { "loss of 0.5 % is yellow", { K::packetLoss }, 0.5, LagwardenColors::caution, std::nullopt },
        { "no loss is green", { K::packetLoss }, 0.0, LagwardenColors::good, std::nullopt },
        { "no figure is green", { K::packetLoss }, std::nullopt, LagwardenColors::good, std::nullopt },
        { "latency is orange, loss plain", { K::latencyDegraded }, 5.0, std::nullopt, LagwardenColors::attention },
        { "lag under load is orange", { K::bufferbloatRegressed, K::packetLoss }, 3.0, LagwardenColors::danger,
            LagwardenColors::attention },
        { "a speed drop colours neither", { K::throughputDropped }, 3.0, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Incident made = incident(QStringLiteral("x"), now.addSeconds(-60), now, c.kinds);
        EXPECT_EQ(_lossDuringColor(made, c.loss), c.lossColor);
        EXPECT_EQ(_latencyDuringColor(made), c.latencyColor);
    }
}

TEST(LookoutChart, BandsRunToNowWhileOpenAndAreNotClamped)
{
    const Instant first = now.addSeconds(-1000);
    const QList<ConnectionTestResult> results { at(first), at(now.addSeconds(-500)), at(now) };
    const QList<Incident> incidents { incident(QStringLiteral("before"), now.addSeconds(-1500), now.addSeconds(-750)),
        incident(QStringLiteral("open"), now.addSeconds(-250), std::nullopt) };
    const QList<TimelineBand> bands = _chartBands(results, incidents, now);
    ASSERT_EQ(bands.size(), 2);
    EXPECT_DOUBLE_EQ(bands[0].start, -0.5);
    EXPECT_DOUBLE_EQ(bands[0].end, 0.25);
    EXPECT_DOUBLE_EQ(bands[1].start, 0.75);
    EXPECT_DOUBLE_EQ(bands[1].end, 1.0);
    EXPECT_EQ(bands[1].color, LagwardenColors::danger);

    for (const TimelineBand &band : _chartBands({ at(now), at(now) }, incidents, now)) {
        EXPECT_EQ(band.start, 0.0);
        EXPECT_EQ(band.end, 0.0);
    }
}

TEST(LookoutChart, FourWeekdayCaptionsInTheScreensLanguage)
{
    // Monday noon to Thursday noon, local time: a third of the span is one day.
    const Instant monday = Instant::fromDateTime(QDateTime(QDate(2025, 3, 3), QTime(12, 0), Qt::LocalTime));
    const QList<ConnectionTestResult> results { at(monday), at(monday.addSeconds(86'400)),
        at(monday.addSeconds(3 * 86'400)) };
    EXPECT_EQ(_axisLabels(results, QStringLiteral("en")),
        (QStringList { QStringLiteral("MON"), QStringLiteral("TUE"), QStringLiteral("WED"), QStringLiteral("THU") }));
    EXPECT_EQ(_axisLabels(results, QStringLiteral("de")),
        (QStringList { QStringLiteral("MO"), QStringLiteral("DI"), QStringLiteral("MI"), QStringLiteral("DO") }));
    EXPECT_EQ(_weekdayClock(monday.addSeconds(9 * 3600 + 5 * 60), QStringLiteral("en")), QStringLiteral("Mon 21:05"));
    EXPECT_EQ(_weekdayClock(monday, QStringLiteral("de")), QStringLiteral("Mo 12:00"));
    EXPECT_EQ(
        _markedTime(monday.addSeconds(-3 * 3600 + 5 * 60), QStringLiteral("en")), QStringLiteral("3/3/2025 09:05"));
    EXPECT_EQ(_markedTime(monday, QStringLiteral("de")), QStringLiteral("3.3.2025 12:00"));
}

TEST(LookoutSwitches, TheMonitoringConsequenceAddsThePauseAndThisMonthsChecksWhileOn)
{
    const AppLocalizations strings = appStrings(nullptr);
    const QString subtitle
        = QStringLiteral("Watches your connection on a schedule and records what happened when it breaks.");
    const QString metered
        = QStringLiteral("Paused: this connection is metered. Checks resume on an unmetered network.");
    const QString noServer = QStringLiteral(
        "Scheduled checks are off: no measurement server is set up. Live incidents still run on pings.");
    struct Case {
        const char *name;
        bool monitoring;
        bool checks;
        bool metered;
        MonitorUsage usage;
        QString expected;
    };
    const Case cases[] = {
        { "off shows only what it does", false, true, true, { 12, 2, 1536 }, subtitle },
        { "off without a server", false, false, false, { 0, 0, 0 }, subtitle },
        { "on without a check this month", true, true, false, { 0, 0, 0 }, subtitle },
        { "on without a server", true, false, false, { 0, 0, 0 }, subtitle + u'\n' + noServer },
        { "metered and used", true, true, true, { 12, 2, 1536 },
            subtitle + u'\n' + metered + u'\n'
                + QStringLiteral("This month: 12 scheduled checks used 1.5 KB. 2 did not finish.") },
        { "every check finished", true, true, false, { 3, 0, 52'428'800 },
            subtitle + u'\n' + QStringLiteral("This month: 3 scheduled checks used 50.0 MB.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_monitoringConsequence(strings, c.monitoring, c.checks, c.metered, c.usage), c.expected);
    }
}

// The hero's body says what the week rests on and never claims a scheduled check that did not run.
TEST(LookoutHero, TheBodyClaimsOnlyTheChecksThatRan)
{
    const AppLocalizations strings = appStrings(nullptr);
    struct Case {
        const char *name;
        WeekWatch week;
        QString expected;
    };
    const Case cases[] = {
        { "not watching", { false, true, 9, 1, 1 }, strings.lookoutBodyNotWatching() },
        { "no measurement server", { true, false, 0, 0, 2 },
            "Scheduled checks are off here: no measurement server is set up. The live incident log below records "
            "what the pings see." },
        { "no check this week yet", { true, true, 0, 0, 0 },
            "No scheduled check has run this week yet. Meanwhile the live incident log below records what the "
            "pings see." },
        { "checks found an incident", { true, true, 3, 1, 2 },
            "Every 6 hours, a real check runs and leaves a record — which is what turns a bad evening into evidence "
            "instead of a guess." },
        { "checks found nothing, the pings did", { true, true, 1, 0, 1 },
            "This week 1 scheduled check ran and found nothing. What went wrong was seen by the live pings: it is in "
            "the live incident log below." },
        { "checks found nothing at all", { true, true, 4, 0, 0 },
            "This week 4 scheduled checks ran and left a record. None of them found a problem worth keeping." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_heroBodyText(strings, c.week), c.expected);
    }
}

TEST(LookoutMarkedMoments, AMeasurementWithoutARiseShowsADash)
{
    SymptomMarker marker;
    marker.at = now;
    Json complete = Json::object();
    complete["at"] = json::string(formatIsoUtc(now.addSeconds(-300)));
    complete["downRise"] = 12.25;
    complete["upRise"] = 3.0;
    Json missing = Json::object();
    missing["at"] = json::string(formatIsoUtc(now.addSeconds(-120)));
    missing["downRise"] = Json();
    missing["upRise"] = 40.0;
    marker.preceding = { complete, missing };
    const QString first = _markedTime(now.addSeconds(-300), QStringLiteral("en"));
    const QString second = _markedTime(now.addSeconds(-120), QStringLiteral("en"));
    EXPECT_EQ(_markedMeasurementLines(marker, appStrings(nullptr)),
        (QStringList {
            first + QStringLiteral(" · ↓ 12.3 ms · ↑ 3.0 ms"), second + QStringLiteral(" · ↓ — ms · ↑ 40.0 ms") }));
}

// The watch section on the real controller, with incidents and results stored by the real stores.
class LookoutSurfaceTest : public test::SurfaceFixture {
protected:
    void storeIncidents(const QList<Incident> &incidents)
    {
        FileIncidentStore store(dirs.directories(), clock);
        test::waitFor(store.save(incidents));
    }

    LookoutSurface *showWatch(AppController &controller, QSize size = QSize(1300, 2400))
    {
        DashboardPage::Options options;
        options.select = [](DesktopSection) {};
        page = new DashboardPage(features.with(&controller), DesktopSection::watch, options, screen.get());
        (new QVBoxLayout(screen.get()))->addWidget(page);
        test::showAt(screen.get(), size);
        auto *lookout = test::findByKey<LookoutSurface>(page, QStringLiteral("lookout-surface"));
        EXPECT_NE(lookout, nullptr);
        return lookout;
    }

    StatusLineProps status() const { return view<StatusLine>(QStringLiteral("lookout-status"))->props(); }

    // A closed incident of `minutes` minutes that started `hoursAgo` hours ago, with its figures.
    Incident recorded(const QString &id, qint64 hoursAgo, qint64 minutes, QList<MonitorAlertKind> kinds) const
    {
        const Instant start = clock.now().addSeconds(-hoursAgo * 3600);
        Incident made = incident(id, start, start.addSeconds(minutes * 60), kinds);
        made.contextBefore = { at(start.addSeconds(-1800), 18, 40, 0.0) };
        made.samplesDuring = { at(start.addSeconds(60), 60, 240, 0.5), at(start.addSeconds(120), 55, 180, 0.25) };
        return made;
    }

    DashboardPage *page = nullptr;
};

TEST_F(LookoutSurfaceTest, TheSectionShowsItsRowsInOrderAndACalmWeek)
{
    storeHistory({ resultAgo(5 * 3600, 20, 40, 30), resultAgo(3600, 22, 45, 35) });
    AppController &controller = start();
    LookoutSurface *lookout = showWatch(controller);
    ASSERT_NE(lookout, nullptr);
    const QList<SurfaceRow> rows = lookout->body()->props().rows;
    ASSERT_EQ(rows.size(), 10);
    const QString keys[] = { QStringLiteral("lookout-hero"), QStringLiteral("lookout-switches"),
        QStringLiteral("lookout-chart"), QStringLiteral("live-incident-card"), QStringLiteral("lookout-detail"),
        QStringLiteral("watch-reports-heading"), QStringLiteral("reports-hero"), QStringLiteral("reports-metrics"),
        QStringLiteral("reports-detail"), QStringLiteral("lookout-marked-moments") };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rows[i].child->objectName(), keys[i]) << i;
    EXPECT_EQ(rows[4].minHeight, 220.0);
    EXPECT_EQ(text(QStringLiteral("watch-reports-heading")), QStringLiteral("REPORTS"));

    // Monitoring is on by default: a calm week.
    EXPECT_EQ(status().status, SurfaceStatus::allClear);
    EXPECT_EQ(status().label, QStringLiteral("Watching"));
    EXPECT_EQ(status().facts, QStringList { QStringLiteral("2 samples measured this week") });
    EXPECT_EQ(
        text(QStringLiteral("lookout-headline")), QStringLiteral("Nothing went wrong this week that Lookout caught."));
    // No scheduled check ran in this composition, and none is claimed.
    EXPECT_EQ(text(QStringLiteral("lookout-body")),
        QStringLiteral("No scheduled check has run this week yet. Meanwhile the live incident log below records "
                       "what the pings see."));
    EXPECT_FALSE(button(QStringLiteral("lookout-explain"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("lookout-export-evidence"))->isEnabled());
    const MetricColumnProps worst = metric(QStringLiteral("lookout-worst-minute"));
    EXPECT_EQ(worst.value, QStringLiteral("45"));
    EXPECT_EQ(worst.color, std::nullopt);
    EXPECT_TRUE(worst.interpretation.endsWith(QStringLiteral(". Nothing else this week crossed 80 ms.")));
    EXPECT_EQ(metric(QStringLiteral("lookout-reachable")).value, std::nullopt);
    EXPECT_TRUE(isShown(QStringLiteral("lookout-no-incidents")));
    EXPECT_EQ(view<DetailRow>(QStringLiteral("lookout-detail"))->props().children,
        (QList<QWidget *> {
            view(QStringLiteral("lookout-no-incidents")), view(QStringLiteral("lookout-thresholds")) }));
    EXPECT_EQ(textIn(QStringLiteral("lookout-threshold-packetLoss"), QStringLiteral("title")),
        QStringLiteral("Packet loss detected"));
    EXPECT_EQ(view<ToolCard>(QStringLiteral("lookout-marked-moments"))->state(), ToolCardState::empty);
    test::grabPng(screen.get(), QStringLiteral("lookout_calm_week"));
}

// Watch says what it counts and what the reports hold, not what the build does not yet do, in the screen's
// language: the reachable figure, never measured, says that only checks that came back leave a reading.
TEST_F(LookoutSurfaceTest, TheWeekSaysWhatItCountsNotWhatTheBuildLacks)
{
    storeHistory({ resultAgo(3600, 22, 45, 35) });
    AppController &controller = start();
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    showWatch(controller);
    const MetricColumnProps reachable = metric(QStringLiteral("lookout-reachable"));
    EXPECT_EQ(reachable.value, std::nullopt);
    EXPECT_EQ(reachable.emptyInterpretation,
        QString::fromUtf8("Nicht gezählt: Nur Prüfungen, die zurückkamen, hinterlassen hier einen Messwert."));
    for (const TextView *view : screen->findChildren<TextView *>()) {
        if (view->isVisibleTo(screen.get())) {
            EXPECT_FALSE(view->text().contains(QLatin1String("Dieser Build"))
                || view->text().contains(QLatin1String("diesem Build")))
                << view->text().toStdString();
        }
    }
    test::grabPng(screen.get(), QStringLiteral("lookout_week_de"));
}

TEST_F(LookoutSurfaceTest, ABadWeekShowsTheLastTwoIncidentsAndExplainsTheLatest)
{
    storeHistory({ resultAgo(50 * 3600, 20, 60, 30), resultAgo(30 * 3600, 22, 180, 35), resultAgo(3 * 3600, 19, 95, 30),
        resultAgo(3600, 21, 40, 30) });
    storeIncidents({ recorded(QStringLiteral("incident-1"), 60, 5, { MonitorAlertKind::packetLoss }),
        recorded(QStringLiteral("incident-2"), 40, 2, { MonitorAlertKind::packetLoss }),
        recorded(QStringLiteral("incident-3"), 10, 3, { MonitorAlertKind::latencyDegraded }) });
    AppController &controller = start();
    showWatch(controller);

    EXPECT_EQ(status().status, SurfaceStatus::needsAttention);
    EXPECT_EQ(status().facts, (QStringList { QStringLiteral("3 incidents"), QStringLiteral("4 samples this week") }));
    EXPECT_EQ(text(QStringLiteral("lookout-headline")),
        QStringLiteral("10 minutes went wrong this week, across 3 incidents — and each one was recorded."));
    const MetricColumnProps worst = metric(QStringLiteral("lookout-worst-minute"));
    EXPECT_EQ(worst.value, QStringLiteral("180"));
    EXPECT_EQ(worst.color, LagwardenColors::attention);
    EXPECT_TRUE(worst.interpretation.endsWith(QStringLiteral(". 2 readings this week crossed 80 ms.")));

    // Only the last two, the older first.
    const QList<QWidget *> columns = view<DetailRow>(QStringLiteral("lookout-detail"))->props().children;
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0]->objectName(), QStringLiteral("lookout-incident-incident-2"));
    EXPECT_EQ(columns[1]->objectName(), QStringLiteral("lookout-incident-incident-3"));
    const DetailBlockProps second = static_cast<DetailBlock *>(columns[0])->props();
    EXPECT_EQ(second.title, QStringLiteral("Packet loss detected."));
    EXPECT_TRUE(second.meta->endsWith(
        QStringLiteral(" → ") + formatClock(clock.now().addSeconds(-40 * 3600 + 120).toDateTimeLocal())))
        << second.meta->toStdString();
    auto *loss = test::findByKey<TextView>(
        test::findByKey(columns[0], QStringLiteral("lookout-incident-loss")), QStringLiteral("during"));
    ASSERT_NE(loss, nullptr);
    EXPECT_EQ(loss->text(), QStringLiteral("0.5%"));
    EXPECT_EQ(loss->textStyle().color, LagwardenColors::caution);
    auto *latency = test::findByKey<TextView>(
        test::findByKey(columns[1], QStringLiteral("lookout-incident-latency")), QStringLiteral("during"));
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->text(), QStringLiteral("240 ms"));
    EXPECT_EQ(latency->textStyle().color, LagwardenColors::attention);
    EXPECT_EQ(textIn(columns[1]->objectName(), QStringLiteral("lookout-incident-samples")),
        QStringLiteral("3 samples kept, with timestamps."));

    // The assistant explains the latest incident; its reply shows under the action, which waits meanwhile.
    EXPECT_FALSE(isShown(QStringLiteral("lookout-explanation")));
    stand.answer("POST", test::ServiceStandIn::chatPath, [](const test::HttpRequest &) {
        test::HttpResponse slow = test::HttpResponse::text(200, "<b>Queueing</b> on the uplink.");
        slow.delayBeforeHead = std::chrono::milliseconds(200);
        return slow;
    });
    test::click(button(QStringLiteral("lookout-explain")));
    test::settle();
    EXPECT_FALSE(button(QStringLiteral("lookout-explain"))->isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return features.assistant->lastIncidentExplanation().has_value(); }));
    test::settle();
    EXPECT_EQ(features.assistant->lastIncidentExplanation()->incidentId, QStringLiteral("incident-3"));
    ASSERT_TRUE(isShown(QStringLiteral("lookout-explanation")));
    EXPECT_EQ(text(QStringLiteral("lookout-explanation")), QStringLiteral("<b>Queueing</b> on the uplink."));
    EXPECT_TRUE(button(QStringLiteral("lookout-explain"))->isEnabled());
    // The request carried the incident's report.
    EXPECT_EQ(stand.bodiesTo(test::ServiceStandIn::chatPath).back()["pastedEvidence"],
        features.monitoring->incidentDescription(QStringLiteral("incident-3"))->trimmed().toStdString());
    test::grabPng(screen.get(), QStringLiteral("lookout_bad_week"));

    // Switched off, the hero no longer watches, yet the incidents stay and can be explained.
    test::click(view(QStringLiteral("lookout-monitoring")));
    ASSERT_TRUE(test::spinUntil([&] { return status().status == SurfaceStatus::notMeasured; }));
    EXPECT_FALSE(features.monitoring->monitoringEnabled());
    EXPECT_EQ(status().label, QStringLiteral("Not watching"));
    EXPECT_TRUE(status().facts.isEmpty());
    EXPECT_EQ(text(QStringLiteral("lookout-headline")), QStringLiteral("Lookout isn't watching this connection yet."));
    EXPECT_TRUE(button(QStringLiteral("lookout-explain"))->isEnabled());
    EXPECT_EQ(view<DetailRow>(QStringLiteral("lookout-detail"))->props().children.size(), 3);
    test::click(view(QStringLiteral("lookout-monitoring")));
    ASSERT_TRUE(test::spinUntil([&] { return status().status == SurfaceStatus::needsAttention; }));
    EXPECT_TRUE(features.monitoring->monitoringEnabled());
}

// The live pings went unanswered for a quarter of a minute while no scheduled check had run: the week
// counts that incident in its status and its headline (a minute, not 0), its body claims no check that did
// not run, the detail row points to the live log rather than deny it, and the live row gives the local
// start time as the other rows do; in German.
TEST_F(LookoutSurfaceTest, TheLiveIncidentsCountInTheWeekAndNoCheckIsClaimedThatDidNotRun)
{
    storeHistory({ resultAgo(3600, 20, 40, 30) });
    configure = [](test::ControllerKit &kit) {
        kit.pingMonitorInterval = std::chrono::hours(24);
        kit.commands->scriptAnyArguments(QStringLiteral("ping"), test::FakeCommandResponse::unavailable());
    };
    AppController &controller = start();
    test::waitFor(features.monitoring->syncLiveIncidentCapture());
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    showWatch(controller);
    const Instant base = clock.now().addSeconds(-60);
    for (qint64 second = 1; second <= 35; ++second) {
        PingDataPoint point;
        point.at = base.addSeconds(second);
        point.success = second <= 20;
        point.latencyMs = point.success ? 12 : 0;
        Q_EMIT controller.pingMonitor().sampled(point);
    }
    test::settle();
    const auto live = features.monitoring->liveIncidents().incidents();
    ASSERT_EQ(live.size(), 1u);
    ASSERT_FALSE(live[0]->endedAt);

    EXPECT_EQ(status().status, SurfaceStatus::needsAttention);
    // The test's result and the incident's 15 unanswered probes: not "1 incident" beside "1 sample".
    ASSERT_EQ(live[0]->samples, 15);
    EXPECT_EQ(
        status().facts, (QStringList { QStringLiteral("1 Vorfall"), QStringLiteral("16 Messwerte diese Woche") }));
    EXPECT_EQ(text(QStringLiteral("lookout-headline")),
        QStringLiteral("Diese Woche lief 1 Minute schief, und es wurde aufgezeichnet."));
    EXPECT_EQ(text(QStringLiteral("lookout-body")),
        QStringLiteral("Diese Woche lief noch keine geplante Prüfung. Bis dahin hält das Live-Vorfallsprotokoll unten "
                       "fest, was die Pings sehen."));
    EXPECT_EQ(text(QStringLiteral("lookout-no-incidents-body")),
        QStringLiteral("Die geplanten Prüfungen haben diese Woche nichts aufgezeichnet. Das Live-Vorfallsprotokoll "
                       "oben enthält 1 Vorfall."));
    EXPECT_EQ(text(QStringLiteral("live-incident-") + live[0]->id + QStringLiteral("-subtitle")),
        _weekdayClock(base.addSeconds(21), QStringLiteral("de")) + QStringLiteral(" · Ongoing"));
    // The weekly report under the hero counts the same incident and minute, and so does its export.
    EXPECT_EQ(view<StatusLine>(QStringLiteral("reports-status"))->props().facts,
        (QStringList { QStringLiteral("1 Test"), QStringLiteral("1 Vorfall") }));
    EXPECT_EQ(metric(QStringLiteral("reports-metric-degraded")).value, QStringLiteral("1"));
    const std::optional<WeeklyReport> report = controller.connectionTest().weeklyReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->toMarkdown().contains(QStringLiteral("- Recorded incidents: 1\n")));
    test::grabPng(screen.get(), QStringLiteral("lookout_live_incident_de"));
    test::drainBackgroundWork();
}

// An incident the last run left open ends where that run saw it: ten minutes, not the three hours since,
// and its column says the program was closed meanwhile, in the screen's language, not that a capture limit
// was reached.
TEST_F(LookoutSurfaceTest, AnIncidentLeftOpenByTheLastRunCountsOnlyTheTimeItWasSeen)
{
    Incident left = recorded(QStringLiteral("incident-4"), 3, 0, { MonitorAlertKind::connectionUnreachable });
    left.endedAt.reset();
    left.samplesDuring = { at(left.startedAt.addSeconds(600), 60, 240, 0.5) };
    storeIncidents({ left });
    AppController &controller = start();
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    showWatch(controller);

    EXPECT_EQ(text(QStringLiteral("lookout-headline")),
        QStringLiteral("Diese Woche liefen 10 Minuten schief, und es wurde aufgezeichnet."));
    const QString column = QStringLiteral("lookout-incident-incident-4");
    EXPECT_TRUE(view<DetailBlock>(column)->props().meta->endsWith(
        QStringLiteral(" → ") + formatClock(left.startedAt.addSeconds(600).toDateTimeLocal())));
    EXPECT_EQ(textIn(column, QStringLiteral("lookout-incident-truncated")),
        QStringLiteral("Lagwarden wurde geschlossen, während dieser Vorfall noch offen war."));
    test::grabPng(screen.get(), QStringLiteral("lookout_incident_left_open_de"));
}

TEST_F(LookoutSurfaceTest, WithoutAServiceAddressExplainingSaysItIsNotSetUp)
{
    storeIncidents({ recorded(QStringLiteral("incident-1"), 10, 3, { MonitorAlertKind::latencyDegraded }) });
    DiagnosticChatService offline(std::make_shared<QNetworkAccessManager>(), QString(), QString(),
        std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock));
    configure = [&offline](test::ControllerKit &kit) { kit.diagnosticChat = &offline; };
    AppController &controller = start();
    showWatch(controller);
    test::click(button(QStringLiteral("lookout-explain")));
    ASSERT_TRUE(test::spinUntil([&] { return !features.assistant->isExplainingIncident(); }));
    test::settle();
    ASSERT_TRUE(isShown(QStringLiteral("lookout-explanation")));
    EXPECT_EQ(text(QStringLiteral("lookout-explanation")), appStrings(page).vizServiceNotConfigured());
    EXPECT_TRUE(stand.requestsTo(test::ServiceStandIn::chatPath).empty());
}

TEST_F(LookoutSurfaceTest, TheRangePillsChooseTheWindowAndTheTitleNamesIt)
{
    storeHistory(
        { resultAgo(20 * 86'400, 30, 40, 30), resultAgo(3 * 86'400, 25, 40, 30), resultAgo(3600, 20, 40, 30) });
    AppController &controller = start();
    LookoutSurface *lookout = showWatch(controller);
    ASSERT_NE(lookout, nullptr);
    const auto chart = [&] { return view<DetailBlock>(QStringLiteral("lookout-chart"))->props(); };

    EXPECT_EQ(lookout->range(), Range::week);
    EXPECT_EQ(chart().title, QStringLiteral("Latency, all week"));
    EXPECT_EQ(chart().meta, QStringLiteral("Shaded where an incident was open"));
    EXPECT_EQ(view<TimelineChart>(QStringLiteral("lookout-chart-plot"))->props().values, (QList<double> { 25, 20 }));
    EXPECT_EQ(view<TimelineChart>(QStringLiteral("lookout-chart-plot"))->props().axisLabels.size(), 4);

    test::click(view(QStringLiteral("lookout-range-day")));
    test::settle();
    EXPECT_EQ(lookout->range(), Range::day);
    EXPECT_EQ(chart().title, QStringLiteral("Latency, last 24 hours"));
    EXPECT_EQ(chart().child, view(QStringLiteral("lookout-chart-placeholder"))) << "one result is not a line";

    test::click(view(QStringLiteral("lookout-range-month")));
    test::settle();
    EXPECT_EQ(chart().title, QStringLiteral("Latency, last 30 days"));
    EXPECT_EQ(
        view<TimelineChart>(QStringLiteral("lookout-chart-plot"))->props().values, (QList<double> { 30, 25, 20 }));
    // The range survives a controller change.
    features.preferences->setNotifyConnectionDegraded(!features.monitoring->canNotifyConnectionDegraded());
    test::settle();
    EXPECT_EQ(chart().title, QStringLiteral("Latency, last 30 days"));
}

TEST_F(LookoutSurfaceTest, TheSwitchesFollowTheControllerAndThePingTargetIsChosenHere)
{
    AppController &controller = start();
    showWatch(controller);
    const bool alerts = features.monitoring->canNotifyConnectionDegraded();
    test::click(view(QStringLiteral("lookout-alerts")));
    test::settle();
    EXPECT_EQ(features.monitoring->canNotifyConnectionDegraded(), !alerts);

    auto *field = view<QComboBox>(QStringLiteral("lookout-ping-target-field"));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->count(), 2);
    EXPECT_EQ(field->itemText(0), QStringLiteral("Google · 8.8.8.8"));
    EXPECT_EQ(field->itemText(1), QStringLiteral("Cloudflare · 1.1.1.1"));
    EXPECT_EQ(field->currentData().toString(), controller.pingMonitor().target());
    const int other = field->currentIndex() == 0 ? 1 : 0;
    emit field->activated(other);
    ASSERT_TRUE(
        test::spinUntil([&] { return controller.pingMonitor().target() == field->itemData(other).toString(); }));
    test::settle();
    EXPECT_EQ(field->currentIndex(), other);
    // A target chosen elsewhere shows here too.
    test::waitFor(controller.setLivePingTarget(field->itemData(1 - other).toString()));
    test::settle();
    EXPECT_EQ(field->currentIndex(), 1 - other);
}

TEST_F(LookoutSurfaceTest, ThisMonthsChecksShowUnderTheMonitoringSwitch)
{
    // The fake clock starts on the first of a month: a minute before would be last month.
    clock.advanceSeconds(10 * 86'400);
    const Instant started = clock.now().addSeconds(-60);
    dirs.writeSupportFile(QStringLiteral("monitor_state.json"),
        QStringLiteral(R"({"lastRunAt":"%1","attempts":[)"
                       R"({"startedAt":"%1","endedAt":"%1","outcome":"succeeded","bytes":1048576},)"
                       R"({"startedAt":"%1","endedAt":"%1","outcome":"failed"}]})")
            .arg(formatIsoLocal(started))
            .toUtf8());
    // The monitor reads its attempts when it starts; the last run a minute ago runs no check now.
    monitorSchedule = MonitorSchedule {};
    AppController &controller = start();
    ASSERT_TRUE(test::spinUntil([&] { return features.monitoring->monitorUsageThisMonth().checks == 2; }));
    EXPECT_FALSE(features.monitoring->monitorService().isChecking());
    showWatch(controller);
    auto *toggle = view<ToggleWithConsequence>(QStringLiteral("lookout-monitoring"));
    EXPECT_EQ(toggle->consequenceView()->text().split(u'\n').last(),
        QStringLiteral("This month: 2 scheduled checks used 1.0 MB. 1 did not finish."));
    test::click(toggle);
    ASSERT_TRUE(test::spinUntil([&] { return !toggle->consequenceView()->text().contains(u'\n'); }));
    EXPECT_EQ(toggle->consequenceView()->text(),
        QStringLiteral("Watches your connection on a schedule and records what happened when it breaks."));
}

struct CountCase {
    const char *locale;
    int count;
    const char *samples; // the hero's fact
    const char *checks; // how the line of this month's checks begins
};

void PrintTo(const CountCase &c, std::ostream *out)
{
    *out << c.locale << " " << c.count;
}

// The week's samples and this month's checks, counted in the words of the screen's language.
class LookoutCountsTest : public LookoutSurfaceTest, public ::testing::WithParamInterface<CountCase> { };

TEST_P(LookoutCountsTest, CountsTakeThePluralFormOfTheLanguage)
{
    const CountCase &c = GetParam();
    // The fake clock starts on the first of a month: ten days on, the checks of a minute ago are this month's.
    clock.advanceSeconds(10 * 86'400);
    QList<ConnectionTestResult> history;
    for (int i = 0; i < c.count; ++i)
        history.append(resultAgo(3600 + 60 * i, 20, 40, 30));
    storeHistory(history);
    const QString started = formatIsoLocal(clock.now().addSeconds(-60));
    QStringList attempts;
    for (int i = 0; i < c.count; ++i)
        attempts.append(
            QStringLiteral(R"({"startedAt":"%1","endedAt":"%1","outcome":"succeeded","bytes":1048576})").arg(started));
    dirs.writeSupportFile(QStringLiteral("monitor_state.json"),
        QStringLiteral(R"({"lastRunAt":"%1","attempts":[%2]})").arg(started, attempts.join(u',')).toUtf8());
    monitorSchedule = MonitorSchedule {};
    AppController &controller = start();
    ASSERT_TRUE(test::spinUntil([&] { return features.monitoring->monitorUsageThisMonth().checks == c.count; }));
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QString::fromLatin1(c.locale)));
    showWatch(controller);

    EXPECT_EQ(status().facts, QStringList { QString::fromUtf8(c.samples) });
    const QString checks = view<ToggleWithConsequence>(QStringLiteral("lookout-monitoring"))
                               ->consequenceView()
                               ->text()
                               .split(u'\n')
                               .last();
    EXPECT_TRUE(checks.startsWith(QString::fromUtf8(c.checks))) << checks.toStdString();
}

INSTANTIATE_TEST_SUITE_P(GermanAndRussian, LookoutCountsTest,
    ::testing::Values(CountCase { "de", 1, "1 Messwert diese Woche", "Diesen Monat: 1 geplante Prüfung, " },
        CountCase { "de", 2, "2 Messwerte diese Woche", "Diesen Monat: 2 geplante Prüfungen, " },
        CountCase { "ru", 1, "1 замер за эту неделю", "В этом месяце: 1 плановая проверка, " },
        CountCase { "ru", 2, "2 замера за эту неделю", "В этом месяце: 2 плановые проверки, " },
        CountCase { "ru", 5, "5 замеров за эту неделю", "В этом месяце: 5 плановых проверок, " },
        CountCase { "ru", 21, "21 замер за эту неделю", "В этом месяце: 21 плановая проверка, " }),
    [](const ::testing::TestParamInfo<CountCase> &info) {
        return std::string(info.param.locale) + "_" + std::to_string(info.param.count);
    });

TEST_F(LookoutSurfaceTest, AMarkedMomentShowsItsMeasurementsUntilCleared)
{
    storeHistory({ resultAgo(300, 20, 60, 30) });
    AppController &controller = start();
    showWatch(controller);
    test::click(view<ToolCard>(QStringLiteral("lookout-marked-moments"))->actionButton());
    // Saved off the event loop: the card says so once the file is written.
    ASSERT_TRUE(test::spinUntil(
        [&] { return features.monitoring->symptomMarker() && features.monitoring->symptomMarkerSaved(); }));
    test::settle();
    EXPECT_EQ(view<ToolCard>(QStringLiteral("lookout-marked-moments"))->state(), ToolCardState::result);
    EXPECT_TRUE(
        text(QStringLiteral("lookout-marked-at"))
            .endsWith(QStringLiteral(" · Marker recorded. Measurements are observations, not proof of a cause.")));
    EXPECT_EQ(text(QStringLiteral("lookout-marked-saved")), QStringLiteral("Saved locally for up to 24 hours."));
    EXPECT_EQ(
        text(QStringLiteral("lookout-marked-measurements-title")), QStringLiteral("Measurements preceding the marker"));
    ASSERT_EQ(features.monitoring->symptomMarker()->preceding.size(), 1);
    EXPECT_EQ(text(QStringLiteral("lookout-marked-measurements")),
        _markedMeasurementLines(*features.monitoring->symptomMarker(), appStrings(nullptr)).join(u'\n'));
    EXPECT_FALSE(isShown(QStringLiteral("lookout-marked-open-failed")));

    test::click(button(QStringLiteral("lookout-marked-retest")));
    test::settle();
    EXPECT_TRUE(isShown(QStringLiteral("lookout-marked-open-failed"))) << "the kit's build names no site";
    // Not a browser that failed to open: the build has no site to open.
    EXPECT_EQ(text(QStringLiteral("lookout-marked-open-failed")), appStrings(page).vizServiceNotConfigured());

    test::click(button(QStringLiteral("lookout-marked-clear")));
    ASSERT_TRUE(test::spinUntil([&] { return !features.monitoring->symptomMarker().has_value(); }));
    test::settle();
    EXPECT_EQ(view<ToolCard>(QStringLiteral("lookout-marked-moments"))->state(), ToolCardState::empty);
    EXPECT_FALSE(isShown(QStringLiteral("lookout-marked-at")));
}

TEST_F(LookoutSurfaceTest, AGoToTheReportsBringsTheirHeadingIntoView)
{
    storeHistory({ resultAgo(3600, 20, 40, 30) });
    AppController &controller = start();
    LookoutSurface *lookout = showWatch(controller, QSize(1300, 700));
    ASSERT_NE(lookout, nullptr);
    QScrollBar *bar = lookout->body()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    page->setTarget(
        std::make_shared<const DesktopTarget>(DesktopTarget { DesktopSection::watch, DesktopPanel::watchReports }));
    ASSERT_TRUE(test::spinUntil([&] {
        const int top = view(QStringLiteral("watch-reports-heading"))->mapTo(lookout->body()->viewport(), QPoint()).y();
        return std::abs(top - int(lookout->body()->viewport()->height() * 0.1)) <= 1;
    }));
}

} // namespace
} // namespace lagwarden
