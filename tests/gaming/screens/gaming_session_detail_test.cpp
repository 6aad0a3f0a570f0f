#include "ui/desktop/gaming/gaming_session_detail.h"

#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gaming_fixtures.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

using namespace gaming;
using test::pingPoints;
using test::sessionReport;
using test::sessionServer;

TEST(GamingReportRules, NamesTheGameFromTheTableElseFromTheReport)
{
    GamingSessionReport report = sessionReport();
    report.gameId = QStringLiteral("valorant");
    report.gameName = QStringLiteral("Old name");
    EXPECT_EQ(_gameName(report), QStringLiteral("Valorant"));
    report.gameId = QStringLiteral("no-such-game");
    EXPECT_EQ(_gameName(report), QStringLiteral("Old name"));
}

TEST(GamingReportRules, SpikesComeFromTheGameServerElseFromTheReport)
{
    GamingSessionReport report = sessionReport();
    report.latencySpikeCount = 4;
    EXPECT_EQ(_spikeCount(report), 4) << "no game server";
    // Average 20: the spike threshold is 50 (30 above it), so 51 and 90 are spikes, 41 and 50 are not.
    SessionServerSummary server = sessionServer("udp", 3074, 10, 20.0, { 10, 41, 50, 51, 90, 12 });
    report.servers = { server };
    EXPECT_EQ(_spikeCount(report), 2) << "the server's timeline wins over the stored count";
    report.servers = { sessionServer("udp", 443, 10, 20.0, { 10, 90, 95 }) };
    EXPECT_EQ(_spikeCount(report), 4) << "a web port is never the game server";
}

TEST(GamingReportRules, WritesSessionLengthsInHoursAndMinutes)
{
    const std::pair<qint64, const char *> cases[] = {
        { 0, "0m" },
        { 59, "0m" },
        { 59 * 60 + 59, "59m" },
        { 3600, "1h 0m" },
        { 3 * 3600 + 30, "3h 0m" },
        { 2 * 3600 + 5 * 60 + 59, "2h 5m" },
        { -30, "0m" },
    };
    for (const auto &[seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(_formatSessionDuration(appStrings(nullptr), seconds), QString::fromLatin1(text));
    }
}

// A spike lies above the threshold of the baseline: twice it, at least 30 ms above it and at least 50 ms.
TEST(GamingReportRules, MarksAtMostSixSpikesAboveTheThresholdHighestFirst)
{
    struct Case {
        const char *name;
        QList<double> values;
        double baseline;
        QList<int> indices;
    };
    const Case cases[] = {
        { "none without points", {}, 20, {} },
        { "none without a baseline", { 90, 95 }, 0, {} },
        { "exactly the threshold is no spike", { 50, 51, 10 }, 20, { 1 } },
        { "highest first", { 60, 10, 80, 70 }, 20, { 2, 3, 0 } },
        { "ten spikes keep the six highest", { 51, 52, 53, 54, 55, 56, 57, 58, 59, 60 }, 20, { 9, 8, 7, 6, 5, 4 } },
        { "twice a high baseline", { 150, 201, 199 }, 100, { 1 } },
        // A path whose round trip is a tenth of a millisecond: 2 ms is jitter, not a spike.
        { "a sub-millisecond path", { 0.07, 0.05, 1.8, 2.1, 0.06 }, 0.07, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_spikeIndices(pingPoints(c.values), c.baseline), c.indices);
    }
}

TEST(GamingReportRules, PlacesSpikeMarksOnTheLineByIndex)
{
    // Uneven times: a mark placed by time would sit between two drawn points, off the line.
    QList<SessionPingSnapshot> points = pingPoints({ 10, 90, 10, 10, 70 });
    const qint64 seconds[] = { 0, 2, 3, 50, 60 };
    for (int i = 0; i < points.size(); ++i)
        points[i].secondsFromStart = seconds[i];
    const QList<TimelineEvent> events = _spikeEvents(points, 20);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], (TimelineEvent { 0.25, 90, LagwardenColors::caution }));
    EXPECT_EQ(events[1], (TimelineEvent { 1.0, 70, LagwardenColors::caution }));
    // The chart draws point i at i / (n − 1) of its width, so the mark's x is the point's x.
    const QPolygonF line = ChartGeometry::timelinePoints({ 10, 90, 10, 10, 70 }, 100, 400, 100);
    EXPECT_DOUBLE_EQ(ChartGeometry::timelineX(events[0].position, 400), line[1].x());
}

TEST(GamingReportRules, ChartsTheGameServerOnlyWithTwoPointsOrMore)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 20, 22, 24 });
    report.avgLatencyMs = 22;
    report.servers = { sessionServer("udp", 3074, 5, 30.0, { 31 }) };
    ChartSource source = _chartSourceOf(report);
    EXPECT_FALSE(source.server) << "one point is not a line";
    EXPECT_EQ(source.points, report.pingTimeline);
    EXPECT_EQ(source.baselineMs, 22);
    report.servers = { sessionServer("udp", 3074, 5, 30.0, { 31, 29 }) };
    source = _chartSourceOf(report);
    ASSERT_TRUE(source.server);
    EXPECT_EQ(source.points.size(), 2);
    EXPECT_EQ(source.baselineMs, 30);
}

TEST(GamingReportRules, OrdersServersGameFirstWebLast)
{
    const SessionServerSummary web = sessionServer("tcp", 443, 5, 12.0, {});
    const SessionServerSummary tcp = sessionServer("tcp", 27015, 5, 30.0, { 30, 31 });
    const SessionServerSummary game = sessionServer("udp", 3074, 5, 25.0, { 25, 26 });
    const SessionServerSummary webAlt = sessionServer("tcp", 8443, 5, 14.0, {});
    const SessionServerSummary silent = sessionServer("udp", 3075, 0, 0.0, {});
    const QList<SessionServerSummary> ordered = _orderedServers({ web, tcp, webAlt, game, silent });
    const QList<SessionServerSummary> expected { game, tcp, silent, web, webAlt };
    EXPECT_EQ(ordered, expected);
}

TEST(GamingReportRules, RoundsLossAndJudgesLiveColoursOnTheUnroundedValue)
{
    const std::tuple<int, int, int> losses[]
        = { { 10, 7, 30 }, { 0, 0, 0 }, { 3, 1, 67 }, { 8, 7, 13 }, { 8, 0, 100 } };
    for (const auto &[samples, replies, loss] : losses) {
        SessionServerSummary server;
        server.samples = samples;
        server.replies = replies;
        EXPECT_EQ(_lossPercent(server), loss) << samples << " samples, " << replies << " replies";
    }
    const std::pair<double, QColor> live[] = { { 39.6, LagwardenColors::good }, { 39.9, LagwardenColors::good },
        { 40.0, LagwardenColors::caution }, { 80.0, LagwardenColors::caution }, { 80.5, LagwardenColors::attention } };
    for (const auto &[ms, colour] : live)
        EXPECT_EQ(_liveFigureColor(ms), colour) << ms;
    const std::pair<int, QColor> readiness[] = { { 80, LagwardenColors::good }, { 79, LagwardenColors::caution },
        { 60, LagwardenColors::caution }, { 59, LagwardenColors::attention } };
    for (const auto &[score, colour] : readiness)
        EXPECT_EQ(_readinessColor(score), colour) << score;
}

TEST(GamingReportRules, OpensPortForwardingOnlyOnAWebSite)
{
    EXPECT_EQ(portForwardingUrl(QStringLiteral("https://site.test/")),
        QUrl(QStringLiteral("https://site.test/tools/port-forwarding")));
    EXPECT_TRUE(portForwardingUrl(QStringLiteral("file:///etc")).isEmpty());
    EXPECT_TRUE(portForwardingUrl(QString()).isEmpty());
}

// The chart row and the detail row in a body, as the gaming section shows them.
class GamingDetailTest : public ::testing::Test {
protected:
    GamingDetailTest()
    {
        body = new SurfaceBody(&screen);
        (new QVBoxLayout(&screen))->addWidget(body);
        chart = new ChartRow(body);
        detail = new Detail(
            body, [this] { ++turnOns; }, [this](const QUrl &url) { opened.append(url); });
    }
    void show(const DetailInputs &inputs, QSize size = QSize(1360, 700))
    {
        chart->refresh(inputs.report);
        detail->refresh(inputs);
        body->setProps({ QStringLiteral("gaming"), { { chart->block(), std::nullopt }, { detail->row(), 220.0 } },
            inputs.compact });
        test::showAt(&screen, size);
    }
    QString text(const QString &key) const
    {
        auto *view = test::findByKey<TextView>(&screen, key);
        EXPECT_NE(view, nullptr) << key.toStdString();
        return view && view->isVisibleTo(&screen) ? view->text() : QString();
    }
    // The texts of a row's cells, left to right.
    QStringList cells(const QString &key) const
    {
        QStringList texts;
        QWidget *row = test::findByKey(&screen, key);
        if (!row || !row->isVisibleTo(&screen))
            return texts;
        for (auto *view : row->findChildren<TextView *>())
            if (view->isVisibleTo(row))
                texts.append(view->text());
        return texts;
    }

    QWidget screen;
    SurfaceBody *body;
    ChartRow *chart;
    Detail *detail;
    int turnOns = 0;
    QList<QUrl> opened;
};

TEST_F(GamingDetailTest, WithoutAReportShowsPlaceholdersAndSentences)
{
    show({});
    EXPECT_EQ(test::findByKey<DetailBlock>(&screen, QStringLiteral("gaming-chart"))->props().title,
        QStringLiteral("Latency through the session"));
    EXPECT_TRUE(test::findByKey(&screen, QStringLiteral("gaming-chart-placeholder"))->isVisibleTo(&screen));
    EXPECT_EQ(text(QStringLiteral("gaming-timeline-footer")), QStringLiteral("Not measured yet."));
    EXPECT_EQ(text(QStringLiteral("gaming-servers-sentence")), QStringLiteral("Off. No server addresses are read."));
    test::click(test::findByKey<SecondaryAction>(&screen, QStringLiteral("gaming-servers-turn-on"))->button());
    EXPECT_EQ(turnOns, 1);
    EXPECT_EQ(text(QStringLiteral("gaming-pause-none")),
        QStringLiteral("None of the usual sync or update apps are open right now."));
    EXPECT_EQ(text(QStringLiteral("gaming-recent-none")), QStringLiteral("No gaming sessions recorded yet."));

    DetailInputs granted;
    granted.consentGranted = true;
    show(granted);
    EXPECT_EQ(text(QStringLiteral("gaming-servers-sentence")), QStringLiteral("Not measured yet."));
    granted.report = sessionReport();
    show(granted);
    EXPECT_EQ(text(QStringLiteral("gaming-servers-sentence")), QStringLiteral("No game servers visible yet."));
    test::grabPng(&screen, QStringLiteral("gaming_detail_empty"));
}

TEST_F(GamingDetailTest, ShowsAReportWithItsServerChartSpikesTimelineAndRecentSessions)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 21, 23, 22, 60, 24, 22, 25, 23, 22 });
    report.avgLatencyMs = 24.6;
    SessionServerSummary game = sessionServer("udp", 3074, 10, 30.0, { 28, 31, 75, 29, 30, 64, 30, 29 });
    game.address = QStringLiteral("185.34.52.20");
    game.method = QStringLiteral("nearHop");
    game.hopAddress = QStringLiteral("198.51.100.7");
    game.samples = 10;
    game.replies = 7;
    SessionServerSummary cdn = sessionServer("tcp", 443, 4, 12.0, {});
    cdn.address = QStringLiteral("185.34.54.1");
    cdn.method = QStringLiteral("tcpConnect");
    SessionServerSummary silent = sessionServer("udp", 3075, 0, 0.0, {});
    silent.method = QStringLiteral("nearHop");
    report.servers = { cdn, silent, game };

    DetailInputs inputs;
    inputs.report = report;
    inputs.consentGranted = true;
    for (int i = 0; i < 7; ++i) {
        GamingSessionReport older = sessionReport();
        older.gameId = i % 2 ? QStringLiteral("valorant") : QStringLiteral("fortnite");
        older.avgLatencyMs = 20 + i;
        older.latencySpikeCount = i % 3;
        inputs.history.append(older);
    }
    show(inputs);

    const auto *block = test::findByKey<DetailBlock>(&screen, QStringLiteral("gaming-chart"));
    EXPECT_EQ(block->props().title, QStringLiteral("Latency near the game server, 185.34.52.20:3074"));
    EXPECT_EQ(block->props().meta, QStringLiteral("8 samples kept"));
    const auto *line = test::findByKey<TimelineChart>(&screen, QStringLiteral("gaming-chart-line"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisibleTo(&screen));
    EXPECT_EQ(line->props().height, 124);
    ASSERT_EQ(line->props().events.size(), 2);
    EXPECT_EQ(line->props().events[0].value, 75);
    EXPECT_DOUBLE_EQ(line->props().events[0].position, 2.0 / 7.0);
    EXPECT_EQ(line->props().axisLabels, (QStringList { QStringLiteral("10:00"), QStringLiteral("10:42") }));

    // The last four snapshots of nine, then the end.
    EXPECT_EQ(cells(QStringLiteral("gaming-timeline-row-0")),
        (QStringList { QStringLiteral("10:00"), QStringLiteral("Ping 22 ms") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-timeline-row-3")),
        (QStringList { QStringLiteral("10:00"), QStringLiteral("Ping 22 ms") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-timeline-row-4")),
        (QStringList { QStringLiteral("10:42"), QStringLiteral("Session ended") }));
    EXPECT_TRUE(cells(QStringLiteral("gaming-timeline-row-5")).isEmpty());

    EXPECT_EQ(cells(QStringLiteral("gaming-server-0")),
        (QStringList { QStringLiteral("185.34.52.20:3074"),
            QStringLiteral("UDP · router before it, 198.51.100.7 · Demonware · game server"),
            QStringLiteral("30 ms · 30% loss") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-server-1")),
        (QStringList { QStringLiteral("203.0.113.75:3075"), QStringLiteral("UDP"), QStringLiteral("No reply") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-server-2")),
        (QStringList { QStringLiteral("185.34.54.1:443"), QStringLiteral("TCP · TCP handshake · web / CDN"),
            QStringLiteral("12 ms · 60% loss") }));
    EXPECT_FALSE(test::findByKey(&screen, QStringLiteral("gaming-servers-ports"))->isVisibleTo(&screen));

    EXPECT_EQ(cells(QStringLiteral("gaming-recent-0")),
        (QStringList { QStringLiteral("Fortnite"), QStringLiteral("20 ms"), QStringLiteral("0") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-recent-1")),
        (QStringList { QStringLiteral("Valorant"), QStringLiteral("21 ms"), QStringLiteral("1") }));
    EXPECT_TRUE(cells(QStringLiteral("gaming-recent-5")).isEmpty()) << "five rows at most";
    auto *zero = test::findByKey<TextView>(
        test::findByKey(&screen, QStringLiteral("gaming-recent-0")), QStringLiteral("spikes"));
    EXPECT_EQ(zero->textStyle().color, LagwardenColors::inkIcon);
    test::grabPng(&screen, QStringLiteral("gaming_detail_report"));

    // A narrow window stacks the blocks.
    show(inputs, QSize(720, 1400));
    test::grabPng(&screen, QStringLiteral("gaming_detail_report_narrow"));
}

// The sentences about this platform speak of the system the program runs on: on Linux, in German, the
// pause block names it rather than saying suspension is Windows-only, the servers' footer leaves out
// Windows's port-sharing setting, and the timeline's footer says what it shows, not what the build lacks.
// A Mac keeps its texts.
// A session on a line that answers in well under a millisecond, whose game server's near-hop search ended
// at the server's own echo: the server is named as measured by ping, and no figure reads "0 ms".
TEST_F(GamingDetailTest, AServerMeasuredAtItsOwnEchoUnderAMillisecondKeepsItsDecimals)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 0.06, 0.07, 0.05 });
    report.avgLatencyMs = 0.06;
    SessionServerSummary game = sessionServer("udp", 27015, 5, 0.0692, { 0.053, 0.078, 0.072, 0.039, 0.104 });
    game.method = QStringLiteral("nearHop");
    game.hopAddress = game.address;
    game.samples = 12;
    report.servers = { game };
    DetailInputs inputs;
    inputs.report = report;
    inputs.consentGranted = true;
    inputs.history = { report };
    show(inputs);

    const auto *block = test::findByKey<DetailBlock>(&screen, QStringLiteral("gaming-chart"));
    EXPECT_EQ(block->props().title, QStringLiteral("Latency to the game server, 203.0.113.15:27015"));
    EXPECT_EQ(cells(QStringLiteral("gaming-server-0")),
        (QStringList { QStringLiteral("203.0.113.15:27015"), QStringLiteral("UDP · ping · game server"),
            QStringLiteral("0.07 ms · 58% loss") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-timeline-row-0")),
        (QStringList { QStringLiteral("10:00"), QStringLiteral("Ping 0.06 ms") }));
    EXPECT_EQ(cells(QStringLiteral("gaming-recent-0")),
        (QStringList { QStringLiteral("Valorant"), QStringLiteral("0.07 ms"), QStringLiteral("0") }));
}

TEST_F(GamingDetailTest, TheBlocksSayWhatThisSystemOffersInTheUsersLanguage)
{
    struct Case {
        const char *name;
        const char *language;
        QString host;
        bool macos;
        QString pause;
        QString servers;
        QString timeline;
    };
    const Case cases[] = {
        { "Linux in German", "de", QStringLiteral("Linux"), false,
            QString::fromUtf8("Lagwarden hält unter Linux keine Apps an; diese Apps werden aufgelistet, damit du sie "
                              "selbst beenden kannst."),
            QString::fromUtf8("Serveradressen und Messungen bleiben auf diesem Computer."),
            QString::fromUtf8("Der Verlauf zeigt, wann die Sitzung endete, nicht ob das Spiel abgestürzt ist – "
                              "analysiere die Sitzung für einen genaueren Blick.") },
        { "Linux in English", "en", QStringLiteral("Linux"), false,
            QStringLiteral("Lagwarden doesn't pause apps on Linux; these are listed so you can quit them yourself."),
            QStringLiteral("Server addresses and measurements stay on this computer."),
            QString::fromUtf8("The timeline shows when the session ended, not whether the game crashed — analyze the "
                              "session for a deeper read.") },
        { "a Mac", "en", QStringLiteral("macOS"), true,
            QStringLiteral("Suspension is Windows-only; on this platform these are listed so you can quit them "
                           "yourself."),
            QStringLiteral("Server addresses and measurements stay on this computer. On Windows, the separate "
                           "port-sharing setting controls whether local port numbers are shared."),
            QString::fromUtf8("The timeline shows when the session ended, not whether the game crashed — analyze the "
                              "session for a deeper read.") },
    };
    auto *scope = new LocalizationScope(&screen);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scope->setLocale(AppLocale::fromName(QString::fromLatin1(c.language)));
        DetailInputs inputs;
        inputs.report = sessionReport();
        inputs.consentGranted = true;
        inputs.report->servers = { sessionServer("udp", 3074, 10, 30.0, { 28, 31 }) };
        inputs.hostName = c.host;
        inputs.hostIsMacos = c.macos;
        show(inputs);
        auto *pause = test::findByKey<ToggleWithConsequence>(&screen, QStringLiteral("gaming-pause-toggle"));
        ASSERT_NE(pause, nullptr);
        EXPECT_EQ(pause->consequenceView()->text(), c.pause);
        EXPECT_FALSE(pause->isEnabled()) << "nothing here pauses apps";
        EXPECT_EQ(text(QStringLiteral("gaming-servers-footer")), c.servers);
        EXPECT_EQ(text(QStringLiteral("gaming-timeline-footer")), c.timeline);
        if (!c.macos) {
            for (const TextView *view : screen.findChildren<TextView *>()) {
                if (view->isVisibleTo(&screen)) {
                    EXPECT_FALSE(view->text().contains(QLatin1String("Windows"))) << view->text().toStdString();
                }
            }
        }
    }
    test::grabPng(&screen, QStringLiteral("gaming_detail_mac"));
}

// A session in which nothing answered (every baseline ping lost, no game server) lists no figures: its
// averages of no reading are no "0 ms" and no "0" spikes, beside a headline that says nothing answered.
TEST_F(GamingDetailTest, ARecentSessionInWhichNothingAnsweredShowsNoFigures)
{
    GamingSessionReport silent = sessionReport();
    silent.totalPacketLossPercent = 100.0;
    GamingSessionReport heard = sessionReport();
    heard.avgLatencyMs = 31.0;
    heard.latencySpikeCount = 2;
    DetailInputs inputs;
    inputs.history = { silent, heard };
    for (const QSize size : { QSize(760, 640), QSize(1440, 900) }) {
        SCOPED_TRACE(size.width());
        show(inputs, size);
        EXPECT_EQ(cells(QStringLiteral("gaming-recent-0")),
            (QStringList { QStringLiteral("Valorant"), QStringLiteral("\u2014"), QStringLiteral("\u2014") }));
        EXPECT_EQ(cells(QStringLiteral("gaming-recent-1")),
            (QStringList { QStringLiteral("Valorant"), QStringLiteral("31 ms"), QStringLiteral("2") }));
    }
}

TEST_F(GamingDetailTest, DuringASessionShowsLiveServersAndPortsOnlyWhileItRuns)
{
    DetailInputs inputs;
    inputs.consentGranted = true;
    inputs.sessionActive = true;
    inputs.localPorts = { { EndpointProtocol::udp, 3074 }, { EndpointProtocol::tcp, 27015 } };
    inputs.siteUrl = QStringLiteral("https://site.test");
    show(inputs);
    EXPECT_EQ(
        text(QStringLiteral("gaming-servers-ports")), QStringLiteral("Ports open on this PC: UDP 3074, TCP 27015"));
    test::click(test::findByKey<SecondaryAction>(&screen, QStringLiteral("gaming-port-forwarding-guide"))->button());
    // The guide is the page of the site the composition named.
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QStringLiteral("https://site.test/tools/port-forwarding")) });

    inputs.liveServers = { sessionServer("udp", 3074, 4, 30.0, { 28, 33, 47 }) };
    show(inputs);
    EXPECT_EQ(cells(QStringLiteral("gaming-server-0")).last(), QStringLiteral("47 ms · 60% loss"))
        << "the last point while live";
    test::grabPng(&screen, QStringLiteral("gaming_detail_live"));

    inputs.sessionActive = false;
    inputs.report = sessionReport();
    inputs.report->servers = inputs.liveServers;
    show(inputs);
    EXPECT_FALSE(test::findByKey(&screen, QStringLiteral("gaming-servers-ports"))->isVisibleTo(&screen));
    EXPECT_EQ(cells(QStringLiteral("gaming-server-0")).last(), QStringLiteral("30 ms · 60% loss"))
        << "the average after the session";
}

} // namespace
} // namespace lagwarden
