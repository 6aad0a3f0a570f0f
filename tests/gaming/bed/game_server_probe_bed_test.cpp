#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/gaming/game_server_probe_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "support/game_stand_in.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::NetworkTestBed;

class WallClock final : public Clock {
public:
    Instant now() const override { return Instant::fromDateTime(QDateTime::currentDateTimeUtc()); }
};

// Inside the client: the game-server probes with the system ping, the platform's native probe and real
// handshakes, round after round, until every server has a reply by its final method (or the limit passes);
// the summaries as JSON.
LAGWARDEN_BED_ROUTINE(probeGameServers)
{
    WallClock clock;
    GameServerProbeService service(std::make_shared<IcmpProbe>(IcmpProbe::runningPlatform(),
                                       std::make_shared<const ProcessDesktopCommandRunner>(), 5s),
        nativeHopProbeForPlatform(), std::make_shared<SocketTcpConnectProbe>(), clock,
        GameServerProbeSettings { .roundInterval = 200ms });
    QList<GameEndpoint> targets;
    for (const Json &target : arguments.at("targets")) {
        targets.append(
            *GameEndpoint::of(QString::fromStdString(target.at(0).get<std::string>()), target.at(1).get<int>(),
                target.at(2).get<std::string>() == "tcp" ? EndpointProtocol::tcp : EndpointProtocol::udp));
    }
    service.setTargets(targets);
    service.start();
    const bool settled = test::spinUntil(
        [&] {
            const QList<GameServerProbeSummary> summaries = service.summaries();
            return std::all_of(summaries.begin(), summaries.end(), [](const auto &s) { return s.replies >= 2; });
        },
        120s);
    Json summaries = Json::array();
    for (const GameServerProbeSummary &summary : service.summaries()) {
        summaries.push_back(Json { { "endpoint", summary.endpoint.toString().toStdString() },
            { "method", std::string(asciiNameOf(summary.method)) },
            { "hopAddress", summary.hopAddress ? Json(summary.hopAddress->toStdString()) : Json() },
            { "attempts", summary.attempts }, { "replies", summary.replies }, { "bestMs", summary.bestMs } });
    }
    service.reset();
    test::spinUntil([&] { return !service.isProbing(); }, 30s);
    return Json { { "settled", settled }, { "summaries", summaries } };
}

class GameServerProbesOnTheBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetworkTestBed::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
        bed = std::make_unique<NetworkTestBed>(test::NetworkTestBedLayout::chain(3));
    }

    QTemporaryDir links;
    std::unique_ptr<NetworkTestBed> bed;
};

TEST_F(GameServerProbesOnTheBed, MeasuresEachServerByTheMethodThatWorksForIt)
{
    // The game's server ignores pings but listens on TCP; its UDP side can only be reached through the
    // routers before it. The second router answers pings as a server of its own.
    auto server = bed->startProcess(bed->target(), test::linkGameStandIn(links, QStringLiteral("game-server")),
        { "--listen", bed->targetAddress() + ":3074" });
    ASSERT_EQ(server->readLine(), "ready");
    bed->setTargetAnswersEcho(false);
    const std::string target = bed->targetAddress().toStdString();
    const std::string pinged = bed->routerAddress(2).toStdString();
    const Json result = bed->runInside(bed->client(), QStringLiteral("probeGameServers"),
        { { "targets",
            Json::array({ Json::array({ pinged, 3478, "udp" }), Json::array({ target, 3074, "tcp" }),
                Json::array({ target, 27015, "udp" }) }) } },
        180s);
    ASSERT_TRUE(result.at("settled").get<bool>()) << result.dump();
    const Json &summaries = result.at("summaries");
    ASSERT_EQ(summaries.size(), 3u) << result.dump();

    EXPECT_EQ(summaries[0].at("method"), "icmp") << result.dump();
    EXPECT_EQ(summaries[0].at("attempts"), summaries[0].at("replies")) << result.dump();

    // Three lost pings, then handshakes with the listening port only.
    EXPECT_EQ(summaries[1].at("method"), "tcpConnect") << result.dump();
    EXPECT_GT(summaries[1].at("bestMs").get<double>(), 0.0);

    // The last public router before the silent server: the third (the first is the home network's).
    EXPECT_EQ(summaries[2].at("method"), "nearHop") << result.dump();
    EXPECT_EQ(summaries[2].at("hopAddress"), bed->routerAddress(3).toStdString()) << result.dump();
    EXPECT_GT(summaries[2].at("bestMs").get<double>(), 0.0);
}

} // namespace
} // namespace lagwarden
