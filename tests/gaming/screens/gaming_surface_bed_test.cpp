#include <cmath>

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/app_controller.h"
#include "state/gaming/gaming_controller.h"
#include "support/game_stand_in.h"
#include "support/gaming_bed_kit.h"
#include "support/network_test_bed.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/gaming/gaming_surface.h"

// The gaming section over the real controller while a game of ours plays through the bed's routers: the
// system's ping, lsof and the native probe measure it; screenshots during and after the session.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::NetworkTestBed;

std::string textOf(QWidget *root, const char *key)
{
    auto *view = test::findByKey<TextView>(root, QString::fromLatin1(key));
    if (!view)
        return "<missing>";
    return view->isVisibleTo(root) ? view->text().toStdString() : std::string();
}

std::string textIn(QWidget *root, const QString &row, const char *key)
{
    QWidget *holder = test::findByKey(root, row);
    auto *view = holder ? test::findByKey<TextView>(holder, QString::fromLatin1(key)) : nullptr;
    return view && holder->isVisibleTo(root) ? view->text().toStdString() : std::string();
}

Json sectionState(QWidget *root)
{
    Json servers = Json::array();
    for (int i = 0; test::isShownIn(root, QStringLiteral("gaming-server-%1").arg(i)); ++i) {
        const QString row = QStringLiteral("gaming-server-%1").arg(i);
        servers.push_back({ textIn(root, row, "display"), textIn(root, row, "tags"), textIn(root, row, "value") });
    }
    auto *status = test::findByKey<StatusLine>(root, QStringLiteral("gaming-status"));
    return Json { { "live", test::isShownIn(root, QStringLiteral("gaming-live")) },
        { "readiness", test::isShownIn(root, QStringLiteral("gaming-readiness")) },
        { "liveHeader", textOf(root, "gaming-live-header") }, { "liveLabel", textOf(root, "gaming-live-label") },
        { "liveFigure", textOf(root, "gaming-live-figure") },
        { "liveChart", test::isShownIn(root, QStringLiteral("gaming-live-chart")) },
        { "status", status ? status->props().label.toStdString() : "<missing>" },
        { "headline", textOf(root, "gaming-headline") }, { "body", textOf(root, "gaming-body") },
        { "actions", test::isShownIn(root, QStringLiteral("gaming-actions")) },
        { "chart", test::isShownIn(root, QStringLiteral("gaming-chart-line")) },
        { "recent", textIn(root, QStringLiteral("gaming-recent-0"), "name") }, { "servers", servers } };
}

// The section over the controllers, on screen at the wide window's width; without a boost checklist,
// whose switch stays off here either way.
std::unique_ptr<QWidget> showSection(AppController *controller, GamingController *gaming)
{
    auto screen = std::make_unique<QWidget>();
    (new QVBoxLayout(screen.get()))
        ->addWidget(new GamingSurface(&controller->connectionTest(), nullptr, gaming, nullptr, nullptr,
            &controller->pingMonitor(), controller->clock(), { {}, nullptr, controller->hostPlatform() },
            screen.get()));
    test::showAt(screen.get(), QSize(1440, 1000));
    return screen;
}

// Inside the client: the controller with the system's own tools, the section on screen, and a game of ours
// under a known game's name talking to the bed's target. Gives the section's state while the server
// answers and after the game has quit.
LAGWARDEN_BED_ROUTINE(playWithTheGamingSection)
{
    applyAppTheme(*qApp, AppTheme::build());
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    test::GamingBedSession session(target);
    auto controller = session.start();
    std::unique_ptr<QWidget> screen = showSection(controller.get(), &session.gaming());
    const Json before = sectionState(screen.get());

    auto game = std::make_unique<test::GameStandIn>(QStringLiteral("cs2"), QStringList { "--udp", target + ":27015" });
    const bool started = test::spinUntil([&] { return session.gaming().isSessionActive(); }, 30s);
    const bool measured = test::spinUntil(
        [&] {
            test::settle();
            return session.gaming().liveBaselineTimeline().size() >= 4
                && test::isShownIn(screen.get(), QStringLiteral("gaming-live-chart"))
                && textOf(screen.get(), "gaming-live-label") == "GAME SERVER";
        },
        60s);
    Json during = sectionState(screen.get());
    // What the game server's probes measured last, as the live figure shows it.
    const std::optional<SessionServerSummary> live
        = GamingSessionReport::pickGameServer(session.gaming().liveSessionServers());
    during["latestMs"] = live ? live->latestLatencyMs() : 0.0;
    const QString duringShot = test::grabPng(screen.get(), QStringLiteral("gaming_section_bed_live"));

    session.clock.advanceSeconds(42 * 60);
    game.reset();
    const bool ended = test::spinUntil([&] { return !session.gaming().isSessionActive(); }, 30s);
    test::drainBackgroundWork();
    test::settle();
    Json after = sectionState(screen.get());
    const QString afterShot = test::grabPng(screen.get(), QStringLiteral("gaming_section_bed_after"));
    const std::optional<GamingSessionReport> report = session.gaming().lastSessionReport();
    after["report"] = report ? report->toJson() : Json();
    screen.reset();
    session.end(controller);
    return Json { { "started", started }, { "measured", measured }, { "ended", ended }, { "before", before },
        { "during", during }, { "after", after }, { "shots", { duringShot.toStdString(), afterShot.toStdString() } } };
}

// Inside the client: as above, against a target that answers nothing (no ping, no game traffic). Gives
// the section after the session and what the report holds.
LAGWARDEN_BED_ROUTINE(playAgainstASilentServer)
{
    applyAppTheme(*qApp, AppTheme::build());
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    test::GamingBedSession session(target);
    auto controller = session.start();
    std::unique_ptr<QWidget> screen = showSection(controller.get(), &session.gaming());

    auto game = std::make_unique<test::GameStandIn>(QStringLiteral("cs2"), QStringList { "--udp", target + ":27015" });
    const bool started = test::spinUntil([&] { return session.gaming().isSessionActive(); }, 30s);
    // Every lost ping waits out its two seconds, and leaves no point on the timeline; the server's probes
    // give up on ping after three and then measure the router before it.
    const bool measured = test::spinUntil(
        [&] {
            const auto &servers = session.gaming().serverProbeSummaries();
            return !servers.empty() && servers[0].attempts >= 12;
        },
        120s);
    session.clock.advanceSeconds(42 * 60);
    game.reset();
    const bool ended = test::spinUntil([&] { return !session.gaming().isSessionActive(); }, 30s);
    test::drainBackgroundWork();
    test::settle();
    Json after = sectionState(screen.get());
    Json rows = Json::array();
    for (int i = 0; test::isShownIn(screen.get(), QStringLiteral("gaming-timeline-row-%1").arg(i)); ++i)
        rows.push_back(textIn(screen.get(), QStringLiteral("gaming-timeline-row-%1").arg(i), "text"));
    after["timeline"] = rows;
    const QString shot = test::grabPng(screen.get(), QStringLiteral("gaming_section_bed_silent"));
    const std::optional<GamingSessionReport> report = session.gaming().lastSessionReport();
    screen.reset();
    session.end(controller);
    return Json { { "started", started }, { "measured", measured }, { "ended", ended }, { "after", after },
        { "report", report ? report->toJson() : Json() }, { "shot", shot.toStdString() } };
}

TEST(GamingSectionOnTheBed, ShowsARealSessionLiveAndThenItsReport)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const QString target = bed.targetAddress();
    const Json result = bed.runInside(
        bed.client(), QStringLiteral("playWithTheGamingSection"), { { "target", target.toStdString() } }, 180s);
    ASSERT_TRUE(result.at("started").get<bool>()) << result.dump();
    ASSERT_TRUE(result.at("measured").get<bool>()) << result.dump();
    ASSERT_TRUE(result.at("ended").get<bool>()) << result.dump();

    const Json &before = result.at("before");
    EXPECT_TRUE(before.at("readiness").get<bool>());
    EXPECT_EQ(before.at("status"), "Not checked yet");
    EXPECT_FALSE(before.at("actions").get<bool>());

    // While the game plays: the live column follows the game server, answered through the routers.
    const Json &during = result.at("during");
    EXPECT_TRUE(during.at("live").get<bool>());
    EXPECT_FALSE(during.at("readiness").get<bool>());
    EXPECT_EQ(during.at("liveHeader"), "LIVE · COUNTER-STRIKE 2 · 0M") << during.dump();
    EXPECT_NE(during.at("liveFigure"), "—");
    const std::string server = target.toStdString() + ":27015";
    ASSERT_GE(during.at("servers").size(), 1u) << during.dump();
    EXPECT_EQ(during.at("servers").at(0).at(0), server);
    EXPECT_EQ(during.at("servers").at(0).at(1), "UDP · ping · game server");

    // After it: the graded report of that session, and the readiness column again.
    const Json &after = result.at("after");
    EXPECT_FALSE(after.at("live").get<bool>());
    EXPECT_TRUE(after.at("readiness").get<bool>());
    EXPECT_TRUE(after.at("actions").get<bool>());
    EXPECT_TRUE(after.at("chart").get<bool>()) << "the server's timeline is drawn";
    EXPECT_EQ(after.at("recent"), "Counter-Strike 2");
    EXPECT_NE(after.at("status"), "Not checked yet");
    EXPECT_TRUE(after.at("body").get<std::string>().starts_with("Ping to the game server averaged")) << after.dump();
    ASSERT_GE(after.at("servers").size(), 1u) << after.dump();
    EXPECT_EQ(after.at("servers").at(0).at(0), server);

    // The bed's routers answer in well under a millisecond: every figure keeps the decimals the path's hop
    // table writes, none reads "0 ms" for a server that answered.
    const double latest = during.at("latestMs").get<double>();
    ASSERT_GT(latest, 0.0) << during.dump();
    EXPECT_EQ(during.at("liveFigure"), formatLatencyMs(latest).toStdString()) << during.dump();
    const std::optional<GamingSessionReport> report = GamingSessionReport::fromJson(after.at("report"), Instant());
    ASSERT_TRUE(report && report->gameServer()) << after.dump();
    const SessionServerSummary played = *report->gameServer();
    const AppLocalizations strings = appStrings(nullptr);
    EXPECT_EQ(after.at("body"),
        strings
            .gamingBodyGameServer(formatLatencyMsWithUnit(played.averageLatencyMs, strings),
                formatLatencyMsWithUnit(played.maxLatencyMs(), strings),
                formatLatencyMsWithUnit(report->avgLatencyMs, strings))
            .toStdString())
        << after.dump();
    EXPECT_TRUE(after.at("servers").at(0).at(2).get<std::string>().starts_with(
        formatLatencyMs(played.averageLatencyMs).toStdString() + " ms"))
        << after.dump();
    EXPECT_EQ(after.at("body").get<std::string>().find(" 0 ms"), std::string::npos) << after.dump();
}

// A game server that answers nothing, on a path whose pings are lost too: no reading is a spike, a lost
// ping is no "0 ms" reading, and the report says that nothing answered.
TEST(GamingSectionOnTheBed, ASilentServerGivesNoSpikesAndNoZeroReadings)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const QString target = bed.targetAddress();
    bed.setTargetAnswersEcho(false);
    bed.run(bed.target(), QStringLiteral("nft"), { "-f", "-" },
        QByteArray("table inet silent {\n chain in {\n  type filter hook input priority 0; policy accept;\n"
                   "  meta l4proto udp drop\n }\n}\n"));
    const Json result = bed.runInside(
        bed.client(), QStringLiteral("playAgainstASilentServer"), { { "target", target.toStdString() } }, 240s);
    SCOPED_TRACE(result.dump());
    ASSERT_TRUE(result.at("started").get<bool>());
    ASSERT_TRUE(result.at("measured").get<bool>());
    ASSERT_TRUE(result.at("ended").get<bool>());

    const Json &report = result.at("report");
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.at("latencySpikeCount"), 0);
    EXPECT_EQ(report.at("totalPacketLossPercent"), 100.0);
    const Json &after = result.at("after");
    // The router before the silent server answered in a tenth of a millisecond: its jitter is no spike,
    // and the lost baseline is said, not averaged to 0 ms.
    EXPECT_EQ(after.at("headline"), "Every ping to the internet was lost this session.");
    EXPECT_EQ(after.at("status"), "Needs attention");
    EXPECT_TRUE(after.at("body").get<std::string>().starts_with("Only the game server's side answered"));
    EXPECT_TRUE(after.at("body").get<std::string>().ends_with("Every ping to your internet baseline was lost."));
    ASSERT_FALSE(after.at("timeline").empty());
    for (const Json &row : after.at("timeline"))
        EXPECT_EQ(row.get<std::string>().find("Ping 0 ms"), std::string::npos);
}

// Half of what the first router forwards toward the target is dropped: the session's pings are lost in
// part, on a line whose replies stay well under a millisecond, so without a spike. Such a session is no
// all clear, and its headline says how much was lost.
TEST(GamingSectionOnTheBed, ASessionThroughLossIsNoAllClear)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    bed.setHopBehaviour(1, test::HopBehaviour::losesHalfTowardTarget);
    const Json result = bed.runInside(bed.client(), QStringLiteral("playAgainstASilentServer"),
        { { "target", bed.targetAddress().toStdString() } }, 240s);
    SCOPED_TRACE(result.dump());
    ASSERT_TRUE(result.at("started").get<bool>());
    ASSERT_TRUE(result.at("ended").get<bool>());
    const Json &report = result.at("report");
    ASSERT_TRUE(report.is_object());
    const double loss = report.at("totalPacketLossPercent").get<double>();
    // What the bed did: pings were lost, not all of them.
    ASSERT_GT(loss, 1.0);
    ASSERT_LT(loss, 100.0);
    const Json &after = result.at("after");
    EXPECT_EQ(after.at("status"), "Needs attention");
    EXPECT_NE(after.at("headline"), "Nothing in this session needs your attention.");
    if (report.at("latencySpikeCount") == 0) {
        EXPECT_EQ(after.at("headline"), appStrings(nullptr).gamingHeadlineLoss(int(std::lround(loss))).toStdString());
    }
}

} // namespace
} // namespace lagwarden
