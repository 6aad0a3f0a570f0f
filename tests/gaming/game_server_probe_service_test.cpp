#include "services/gaming/game_server_probe_service.h"

#include <map>

#include <QTcpServer>

#include <gtest/gtest.h>

#include "services/probes/icmp_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;

FakeCommandResponse pingReply(double ms)
{
    return FakeCommandResponse::exits(
        0, QStringLiteral("64 bytes from 203.0.113.9: icmp_seq=1 ttl=60 time=%1 ms\n").arg(ms));
}

FakeCommandResponse pingLost()
{
    return FakeCommandResponse::exits(1, QStringLiteral("1 packets transmitted, 0 received, 100% packet loss\n"));
}

QStringList pingArguments(const QString &address)
{
    return { "-n", "-c", "1", "-W", "2", address };
}

// A native probe over a scripted route: TTL n is answered by route[n-1] (none: silent), past the route by
// `end` (none: silent). Answers arrive on the next turn of the event loop.
class RouteProbe final : public NativeHopProbe {
public:
    struct Hop {
        QString address;
        HopReplyKind kind = HopReplyKind::timeExceeded;
    };
    std::vector<std::optional<Hop>> route;
    std::optional<Hop> end;
    bool isAvailable = true;
    std::vector<int> ttls; // of every probe, in order

    QString backendName() const override { return QStringLiteral("route"); }
    bool readsQuotedTos() const override { return false; }
    QCoro::Task<bool> available() override { co_return isAvailable; }
    QCoro::Task<HopReply> probe(QString, std::chrono::microseconds, int ttl) override
    {
        ttls.push_back(ttl);
        co_await test::nextEventLoopTurn();
        const std::optional<Hop> hop = ttl >= 1 && std::size_t(ttl) <= route.size() ? route[ttl - 1] : end;
        if (!hop)
            co_return HopReply::timedOut();
        HopReply reply;
        reply.kind = hop->kind;
        reply.address = hop->address;
        reply.rttMs = 3.0 * std::max(ttl, 1);
        co_return reply;
    }
    int probesAt(int ttl) const { return int(std::count(ttls.begin(), ttls.end(), ttl)); }
    int highestTtl() const { return ttls.empty() ? 0 : *std::max_element(ttls.begin(), ttls.end()); }
};

class ScriptedHandshake final : public TcpConnectProbe {
public:
    std::optional<double> ms = 31.5;
    mutable int calls = 0;
    QCoro::Task<std::optional<double>> connectMs(QString, int, std::chrono::milliseconds) const override
    {
        ++calls;
        co_await test::nextEventLoopTurn();
        co_return ms;
    }
};

GameEndpoint endpoint(const char *address, int port, EndpointProtocol protocol)
{
    return *GameEndpoint::of(QString::fromLatin1(address), port, protocol);
}

class GameServerProbes : public ::testing::Test {
protected:
    GameServerProbes()
    {
        QObject::connect(&service, &GameServerProbeService::probed,
            [this](const GameServerProbe &probe) { stream.push_back(probe); });
    }
    ~GameServerProbes() override
    {
        service.reset();
        test::spinUntil([&] { return !service.isProbing(); });
    }

    // One round, run to its end.
    void round()
    {
        service.start();
        service.stop();
        ASSERT_TRUE(test::spinUntil([&] { return !service.isProbing(); }, 60s));
    }

    GameServerProbeSummary summaryOf(const GameEndpoint &target) const
    {
        for (const GameServerProbeSummary &summary : service.summaries()) {
            if (summary.endpoint == target)
                return summary;
        }
        throw std::runtime_error("no summary of " + target.toString().toStdString());
    }

    test::FakeClock clock;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    std::shared_ptr<RouteProbe> hops = std::make_shared<RouteProbe>();
    std::shared_ptr<ScriptedHandshake> handshake = std::make_shared<ScriptedHandshake>();
    GameServerProbeService service { std::make_shared<IcmpProbe>(PingPlatform::linux, commands, 5s), hops, handshake,
        clock, GameServerProbeSettings { .roundInterval = 1h } };
    std::vector<GameServerProbe> stream;
};

TEST_F(GameServerProbes, MeasuresAServerThatAnswersPingsByPing)
{
    const GameEndpoint server = endpoint("203.0.113.9", 3074, EndpointProtocol::udp);
    commands->script(QStringLiteral("ping"), pingArguments(server.address()), { pingReply(20), pingReply(30) });
    service.setTargets({ server });
    round();
    clock.advanceSeconds(10);
    round();
    EXPECT_EQ(summaryOf(server),
        (GameServerProbeSummary { server, ProbeMethod::icmp, std::nullopt, 2, 2, 20.0, 25.0,
            { { clock.now().addSeconds(-10), ProbeMethod::icmp, true, 20.0 },
                { clock.now(), ProbeMethod::icmp, true, 30.0 } } }));
    EXPECT_EQ(stream.size(), 2u);
}

TEST_F(GameServerProbes, SwitchesATcpServerThatIgnoresPingsToHandshakes)
{
    const GameEndpoint server = endpoint("203.0.113.9", 3074, EndpointProtocol::tcp);
    commands->script(QStringLiteral("ping"), pingArguments(server.address()), pingLost());
    service.setTargets({ server });
    for (int i = 0; i < 2; ++i)
        round();
    EXPECT_EQ(summaryOf(server).attempts, 2);
    EXPECT_EQ(summaryOf(server).method, ProbeMethod::icmp);
    // The third lost ping switches it; that ping is published but not counted.
    round();
    EXPECT_EQ(summaryOf(server),
        (GameServerProbeSummary { server, ProbeMethod::tcpConnect, std::nullopt, 0, 0, 0.0, 0.0, {} }));
    EXPECT_EQ(stream.size(), 3u);
    EXPECT_EQ(stream.back().method, ProbeMethod::icmp);
    EXPECT_FALSE(stream.back().ok);
    round();
    EXPECT_EQ(commands->callsOf(QStringLiteral("ping")).size(), 3);
    EXPECT_EQ(handshake->calls, 1);
    const GameServerProbeSummary summary = summaryOf(server);
    EXPECT_EQ(summary.attempts, 1);
    EXPECT_EQ(summary.replies, 1);
    EXPECT_EQ(summary.averageMs, 31.5);
    // No near hop is ever looked for a TCP server.
    EXPECT_TRUE(hops->ttls.empty());
}

TEST_F(GameServerProbes, TakesTheLastPublicRouterBeforeASilentUdpServer)
{
    const GameEndpoint server = endpoint("203.0.113.9", 27015, EndpointProtocol::udp);
    commands->script(QStringLiteral("ping"), pingArguments(server.address()), pingLost());
    // The home router, the carrier's NAT, two public routers with a silent one between, then silence.
    hops->route = { RouteProbe::Hop { "192.168.1.1" }, RouteProbe::Hop { "100.64.0.1" },
        RouteProbe::Hop { "198.51.100.2" }, std::nullopt, RouteProbe::Hop { "198.51.100.9" } };
    service.setTargets({ server });
    for (int i = 0; i < 3; ++i)
        round();
    // TTL 6 to 10 stay silent after the candidate: the walk ends there, each silent TTL asked three times.
    EXPECT_EQ(hops->highestTtl(), 10);
    EXPECT_EQ(hops->probesAt(1), 1);
    EXPECT_EQ(hops->probesAt(4), 3);
    EXPECT_EQ(hops->probesAt(10), 3);
    GameServerProbeSummary summary = summaryOf(server);
    EXPECT_EQ(summary.method, ProbeMethod::nearHop);
    EXPECT_EQ(summary.hopAddress, QStringLiteral("198.51.100.9"));
    EXPECT_EQ(summary.attempts, 0);

    // From now on the router at TTL 5 is measured.
    hops->ttls.clear();
    round();
    EXPECT_EQ(hops->ttls, std::vector<int> { 5 });
    summary = summaryOf(server);
    EXPECT_EQ(summary.replies, 1);
    EXPECT_EQ(summary.bestMs, 15.0);
    EXPECT_EQ(stream.back(), (GameServerProbe { clock.now(), ProbeMethod::nearHop, true, 15.0 }));
}

TEST_F(GameServerProbes, StopsTheWalkAtTheServersOwnEcho)
{
    const GameEndpoint server = endpoint("203.0.113.9", 27015, EndpointProtocol::udp);
    hops->route = { RouteProbe::Hop { "192.168.1.1" }, RouteProbe::Hop { "198.51.100.2" } };
    hops->end = RouteProbe::Hop { "203.0.113.9", HopReplyKind::echoReply };
    // The server's own echo was the last public sender.
    EXPECT_EQ(test::waitFor(service.findNearHop(server.address())), (std::pair { QStringLiteral("203.0.113.9"), 3 }));
    EXPECT_EQ(hops->highestTtl(), 3);
}

TEST_F(GameServerProbes, KeepsAUdpServerWithoutAPublicRouterOnPing)
{
    const GameEndpoint server = endpoint("203.0.113.9", 27015, EndpointProtocol::udp);
    commands->script(QStringLiteral("ping"), pingArguments(server.address()), pingLost());
    hops->route = { RouteProbe::Hop { "192.168.1.1" }, RouteProbe::Hop { "10.0.0.1" } };
    service.setTargets({ server });
    for (int i = 0; i < 3; ++i)
        round();
    // Every TTL up to 30 was asked: no candidate, so silence never ended the walk.
    EXPECT_EQ(hops->highestTtl(), 30);
    EXPECT_EQ(summaryOf(server).method, ProbeMethod::icmp);
    const std::size_t walked = hops->ttls.size();
    for (int i = 0; i < 4; ++i)
        round();
    // No second search; pings go on failing and counting.
    EXPECT_EQ(hops->ttls.size(), walked);
    EXPECT_EQ(summaryOf(server).attempts, 7);
    EXPECT_EQ(summaryOf(server).replies, 0);
    EXPECT_EQ(summaryOf(server).bestMs, 0.0);
}

TEST_F(GameServerProbes, NeverWalksTowardAnIpv6ServerOrWithoutANativeProbe)
{
    const GameEndpoint v6 = endpoint("2001:db8::7", 27015, EndpointProtocol::udp);
    commands->setUnscripted(pingLost());
    service.setTargets({ v6 });
    for (int i = 0; i < 4; ++i)
        round();
    EXPECT_TRUE(hops->ttls.empty());
    EXPECT_EQ(summaryOf(v6).method, ProbeMethod::icmp);
    EXPECT_EQ(summaryOf(v6).attempts, 4);

    hops->isAvailable = false;
    EXPECT_EQ(test::waitFor(service.findNearHop(QStringLiteral("203.0.113.9"))), std::nullopt);
    EXPECT_TRUE(hops->ttls.empty());
}

TEST_F(GameServerProbes, KeepsTheSurvivorsHistoryWhenTargetsChange)
{
    const GameEndpoint a = endpoint("203.0.113.9", 3074, EndpointProtocol::udp);
    const GameEndpoint b = endpoint("198.51.100.20", 3478, EndpointProtocol::udp);
    const GameEndpoint c = endpoint("198.51.100.30", 3478, EndpointProtocol::udp);
    commands->scriptAnyArguments(QStringLiteral("ping"), pingReply(12));
    service.setTargets({ a, b });
    round();
    service.setTargets({ c, a });
    const QList<GameServerProbeSummary> summaries = service.summaries();
    ASSERT_EQ(summaries.size(), 2);
    // A stays first, with its probe; C is new.
    EXPECT_EQ(summaries[0].endpoint, a);
    EXPECT_EQ(summaries[0].replies, 1);
    EXPECT_EQ(summaries[1].endpoint, c);
    EXPECT_EQ(summaries[1].attempts, 0);
    service.reset();
    EXPECT_TRUE(service.summaries().isEmpty());
}

TEST_F(GameServerProbes, SkipsAServerDroppedDuringTheRound)
{
    const GameEndpoint a = endpoint("203.0.113.9", 3074, EndpointProtocol::udp);
    const GameEndpoint b = endpoint("198.51.100.20", 3478, EndpointProtocol::udp);
    commands->scriptAnyArguments(QStringLiteral("ping"), pingReply(12));
    service.setTargets({ a, b });
    service.start();
    // A's ping is in flight; B goes before its turn.
    service.setTargets({ a });
    ASSERT_TRUE(test::spinUntil([&] { return !service.isProbing(); }));
    service.stop();
    EXPECT_EQ(commands->callsOf(QStringLiteral("ping")).size(), 1);
    EXPECT_EQ(stream.size(), 1u);
}

TEST_F(GameServerProbes, StartsNoSecondRoundOrTimerWhileRunning)
{
    commands->scriptAnyArguments(QStringLiteral("ping"), pingReply(12));
    service.setTargets({ endpoint("203.0.113.9", 3074, EndpointProtocol::udp) });
    service.start();
    service.start();
    ASSERT_TRUE(test::spinUntil([&] { return !service.isProbing(); }));
    service.start();
    test::drainBackgroundWork();
    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(commands->callsOf(QStringLiteral("ping")).size(), 1);
}

TEST_F(GameServerProbes, KeepsTheNewest720SuccessfulProbes)
{
    const GameEndpoint server = endpoint("203.0.113.9", 3074, EndpointProtocol::udp);
    GameServerProbeService fast { std::make_shared<IcmpProbe>(PingPlatform::linux, commands, 5s), hops, handshake,
        clock, GameServerProbeSettings { .roundInterval = 1ms } };
    QList<FakeCommandResponse> answers;
    // 721 replies of 1 to 721 ms, then losses.
    for (int i = 1; i <= 722; ++i)
        answers.append(i == 722 ? pingLost() : pingReply(i));
    commands->script(QStringLiteral("ping"), pingArguments(server.address()), answers);
    fast.setTargets({ server });
    fast.start();
    ASSERT_TRUE(test::spinUntil([&] { return fast.summaries().front().attempts >= 722; }, 60s));
    fast.stop();
    ASSERT_TRUE(test::spinUntil([&] { return !fast.isProbing(); }));
    const GameServerProbeSummary summary = fast.summaries().front();
    EXPECT_GE(summary.attempts, 722);
    EXPECT_EQ(summary.replies, 721);
    ASSERT_EQ(summary.probes.size(), GameServerProbeService::maxKeptProbes);
    // The first reply was pushed out; the counters still hold it.
    EXPECT_EQ(summary.probes.front().ms, 2.0);
    EXPECT_EQ(summary.probes.back().ms, 721.0);
    EXPECT_EQ(summary.bestMs, 1.0);
    EXPECT_DOUBLE_EQ(summary.averageMs, 361.0);
}

TEST(SocketTcpConnectProbe, TimesAHandshakeAndGivesNoneForAClosedPort)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    const SocketTcpConnectProbe probe;
    const std::optional<double> ms
        = test::waitFor(probe.connectMs(QStringLiteral("127.0.0.1"), listening.serverPort(), 2s));
    ASSERT_TRUE(ms);
    EXPECT_GE(*ms, 0.0);
    const int closedPort = listening.serverPort();
    listening.close();
    EXPECT_EQ(test::waitFor(probe.connectMs(QStringLiteral("127.0.0.1"), closedPort, 2s)), std::nullopt);
    EXPECT_EQ(test::waitFor(probe.connectMs(QStringLiteral("127.0.0.1"), 0, 2s)), std::nullopt);
}

} // namespace
} // namespace lagwarden
