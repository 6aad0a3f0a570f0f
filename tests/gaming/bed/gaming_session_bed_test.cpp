#include <csignal>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "state/app_controller.h"
#include "state/gaming/gaming_controller.h"
#include "support/game_stand_in.h"
#include "support/gaming_bed_kit.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::NetworkTestBed;

// Inside the client: the controller with the system's own tools (ps, ping, lsof and the native probe),
// a game of ours running under a known game's name and talking to the target, and the fake clock. The
// session runs until the stall check and the probes have had their rounds, then the game quits. Gives
// what the state file holds afterwards and the telemetry of the session.
LAGWARDEN_BED_ROUTINE(playGamingSession)
{
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    // The session's pings go to the target; its stall check watches the first router and the target.
    test::GamingBedSession session(target);
    test::FakeClock &clock = session.clock;
    auto controller = session.start();
    auto game = std::make_unique<test::GameStandIn>(
        QStringLiteral("cs2"), QStringList { "--udp", target + ":27015", "--udp", target + ":3478" });
    const bool started = test::spinUntil([&] { return session.gaming().isSessionActive(); }, 30s);
    const bool measured = test::spinUntil(
        [&] {
            const auto &servers = session.gaming().serverProbeSummaries();
            // 60 samples at 50 ms: the 40 stall rounds at 20 ms are long done.
            return session.gaming().liveBaselineTimeline().size() >= 12 && servers.size() == 2 && servers[0].replies > 0
                && servers[1].replies > 0;
        },
        60s);
    clock.advanceSeconds(4 * 3600);
    game.reset();
    const bool ended = test::spinUntil([&] { return !session.gaming().isSessionActive(); }, 30s);
    session.end(controller);
    Json events = Json::array();
    for (const auto &event : session.telemetry.events)
        events.push_back(Json { { "name", event.name.toStdString() }, { "properties", event.properties } });
    return Json { { "started", started }, { "measured", measured }, { "ended", ended },
        { "state",
            json::parse(session.dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json"))).value_or(Json()) },
        { "events", events } };
}

TEST(GamingSessionOnTheBed, FollowsARealGameToItsGradedReportWithTheRoutersStalls)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const Json result = bed.runInside(
        bed.client(), QStringLiteral("playGamingSession"), { { "target", bed.targetAddress().toStdString() } }, 180s);
    ASSERT_TRUE(result.at("started").get<bool>()) << result.dump();
    EXPECT_TRUE(result.at("measured").get<bool>()) << result.dump();
    ASSERT_TRUE(result.at("ended").get<bool>()) << result.dump();

    const Json &history = result.at("state").at("sessionHistory");
    ASSERT_EQ(history.size(), 1u) << result.dump();
    const std::optional<GamingSessionReport> report = GamingSessionReport::fromJson(history.at(0), Instant());
    ASSERT_TRUE(report) << history.dump();
    EXPECT_EQ(report->gameId, QStringLiteral("cs2"));
    EXPECT_EQ(report->durationSeconds(), 4 * 3600);
    // Real pings through two routers without loss: graded by their figures.
    EXPECT_GT(report->avgLatencyMs, 0.0);
    EXPECT_EQ(report->totalPacketLossPercent, 0.0);
    EXPECT_EQ(report->connectionGrade,
        gradeGamingSession(report->avgLatencyMs, report->avgJitterMs, 0.0, report->latencySpikeCount));
    EXPECT_GE(report->pingTimeline.size(), 12);
    // The game's two servers, answered by ping.
    ASSERT_EQ(report->servers.size(), 2) << history.dump();
    for (const SessionServerSummary &server : report->servers) {
        EXPECT_EQ(server.address, bed.targetAddress());
        EXPECT_EQ(server.method, QStringLiteral("icmp"));
        EXPECT_GT(server.replies, 0);
    }
    // The stall check watched the first router for its 40 rounds; nothing stalled on the quiet bed.
    ASSERT_TRUE(report->stall) << history.dump();
    EXPECT_EQ(report->stall->rounds, 40);
    EXPECT_EQ(report->stall->locus, StallLocus::none);

    std::vector<std::string> names;
    for (const Json &event : result.at("events"))
        names.push_back(event.at("name").get<std::string>());
    EXPECT_NE(std::find(names.begin(), names.end(), "gaming_session.started"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "gaming_session.completed"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "game_server.session"), names.end());
}

} // namespace
} // namespace lagwarden
