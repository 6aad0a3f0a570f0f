#include "services/gaming/game_endpoint_discovery_service.h"

#include <QFileInfo>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "services/gaming/game_endpoint_consent_store.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/system_tool_path.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_endpoint_enumerator.h"
#include "support/game_stand_in.h"
#include "support/recorded_output.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const GameEndpoint &endpoint, std::ostream *out);

namespace {

using test::FakeCommandResponse;

GameEndpoint endpoint(const QString &address, int port, EndpointProtocol protocol = EndpointProtocol::udp)
{
    return GameEndpoint::of(address, port, protocol).value();
}

// A consent the test sets by hand; counts how often it was asked.
class SetConsent final : public GameEndpointConsentStore {
public:
    explicit SetConsent(GameEndpointConsent consent)
        : value(consent)
    {
    }
    QCoro::Task<GameEndpointConsent> read() override
    {
        ++reads;
        co_return value;
    }
    QCoro::Task<void> write(GameEndpointConsent consent) override
    {
        value = consent;
        co_return;
    }
    GameEndpointConsent value;
    int reads = 0;
};

QStringList lsofArguments(qint64 pid)
{
    return { "-nP", "-a", "-p", QString::number(pid), "-i" };
}

TEST(MacosEndpointEnumerator, RunsLsofForTheOneProcessAndReadsWhateverItPrinted)
{
    const QString lsof = systemToolPath(QStringLiteral("lsof"));
    const QString recorded = test::recordedOutput("macos/lsof-game.txt");
    const QList<GameEndpoint> all = MacosEndpointEnumerator::parseLsof(recorded);
    ASSERT_EQ(all.size(), 5);
    struct Case {
        const char *what;
        FakeCommandResponse response;
        QList<GameEndpoint> expected;
    };
    const Case cases[] = {
        { "listed", FakeCommandResponse::exits(0, recorded), all },
        // lsof exits 1 when one of its selections found nothing; what it printed still counts.
        { "exit 1", FakeCommandResponse::exits(1, recorded), all },
        { "nothing", FakeCommandResponse::exits(1, ""), {} },
        { "missing", FakeCommandResponse::unavailable(), {} },
        { "time-out", FakeCommandResponse::timesOut(), {} },
        { "not UTF-8", FakeCommandResponse::undecodable(), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto runner = std::make_shared<test::FakeCommandRunner>();
        runner->script(lsof, lsofArguments(4242), c.response);
        MacosEndpointEnumerator enumerator(runner);
        const GameSocketSnapshot snapshot = test::waitFor(enumerator.snapshotFor(4242));
        EXPECT_EQ(snapshot.endpoints, c.expected);
        EXPECT_TRUE(snapshot.localPorts.isEmpty());
        EXPECT_EQ(runner->calls(),
            (QList<test::FakeCommandCall> { { lsof, lsofArguments(4242), MacosEndpointEnumerator::timeLimit } }));
    }

    // An id that names no one process runs nothing.
    auto runner = std::make_shared<test::FakeCommandRunner>();
    MacosEndpointEnumerator enumerator(runner);
    EXPECT_TRUE(test::waitFor(enumerator.snapshotFor(0)).isEmpty());
    EXPECT_TRUE(test::waitFor(enumerator.snapshotFor(-1)).isEmpty());
    EXPECT_TRUE(runner->calls().isEmpty());
}

TEST(GameEndpointDiscovery, ReadsTheRecordedListingOnlyWithConsent)
{
    const QString lsof = systemToolPath(QStringLiteral("lsof"));
    struct Case {
        const char *file; // the consent file; nullptr: none
        bool reads;
    };
    const Case cases[] = {
        { R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})", true },
        { R"({"consent":"denied","decidedAt":"2026-01-01T00:00:00.000Z"})", false },
        { R"({"consent":"undecided"})", false },
        { nullptr, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        test::TempAppDirectories dirs;
        test::FakeClock clock;
        if (c.file)
            dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"), c.file);
        auto runner = std::make_shared<test::FakeCommandRunner>();
        runner->script(
            lsof, lsofArguments(4242), FakeCommandResponse::exits(0, test::recordedOutput("macos/lsof-game.txt")));
        GameEndpointDiscoveryService discovery(
            std::make_shared<FileGameEndpointConsentStore>(dirs.directories(), clock),
            gameEndpointEnumeratorFor(runner));
        ASSERT_TRUE(discovery.hasEnumerator());

        const GameSocketSnapshot snapshot = test::waitFor(discovery.discoverOnce(4242));
        if (c.reads) {
            // Sorted by their text.
            const QList<GameEndpoint> expected { endpoint("172.32.0.1", 5060),
                endpoint("185.34.52.10", 443, EndpointProtocol::tcp), endpoint("203.0.113.9", 3074),
                endpoint("2001:db8:4::1", 443, EndpointProtocol::tcp),
                endpoint("::ffff:203.0.113.44", 443, EndpointProtocol::tcp) };
            EXPECT_EQ(snapshot.endpoints, expected);
            EXPECT_EQ(runner->calls().size(), 1);
        } else {
            EXPECT_TRUE(snapshot.isEmpty());
            EXPECT_TRUE(runner->calls().isEmpty()); // lsof never ran
        }
    }
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        enumerator->answer(42, GameSocketSnapshot { { endpoint("203.0.113.9", 3074) }, {} });
        QObject::connect(&service, &GameEndpointDiscoveryService::snapshots,
            [this](const GameSocketSnapshot &snapshot) { published.push_back(snapshot); });
    }

    std::shared_ptr<SetConsent> consent = std::make_shared<SetConsent>(GameEndpointConsent::granted);
    std::shared_ptr<test::FakeEndpointEnumerator> enumerator = std::make_shared<test::FakeEndpointEnumerator>();
    // A reading every 10 ms, so a test sees several within a short wait.
    GameEndpointDiscoveryService service { consent, enumerator, std::chrono::milliseconds(10) };
    std::vector<GameSocketSnapshot> published;
};

TEST_F(Discovery, PublishesOnlyWhatChanged)
{
    service.start(42);
    EXPECT_EQ(service.watchedPid(), 42);
    ASSERT_TRUE(test::spinUntil([&] { return enumerator->readings().size() >= 3 && enumerator->inFlight() == 0; }));
    // Three readings, one snapshot: equal ones are not sent again.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].endpoints, (QList<GameEndpoint> { endpoint("203.0.113.9", 3074) }));

    const int before = int(enumerator->readings().size());
    enumerator->answer(
        42, GameSocketSnapshot { { endpoint("203.0.113.9", 3074), endpoint("198.51.100.1", 27015) }, {} });
    ASSERT_TRUE(test::spinUntil([&] { return published.size() == 2; }));
    EXPECT_GT(enumerator->readings().size(), before);
    EXPECT_EQ(published[1].endpoints.size(), 2);

    service.stop();
    EXPECT_EQ(service.watchedPid(), std::nullopt);
    ASSERT_EQ(published.size(), 3u);
    EXPECT_TRUE(published[2].isEmpty());
    // Stopped: no more readings.
    const int stoppedAt = int(enumerator->readings().size());
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(enumerator->readings().size(), stoppedAt);
    EXPECT_EQ(enumerator->mostAtOnce(), 1); // one reading at a time
}

TEST_F(Discovery, AStopWhileAReadingRunsDropsItsResult)
{
    enumerator->hold(42);
    service.start(42);
    ASSERT_TRUE(test::spinUntil([&] { return enumerator->inFlight() == 1; }));
    // Ticks during the reading start no other.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(enumerator->readings().size(), 1);

    service.stop();
    enumerator->release(42);
    ASSERT_TRUE(test::spinUntil([&] { return enumerator->inFlight() == 0; }));
    test::drainBackgroundWork();
    // Only the stop's empty snapshot, which equals the last published one: nothing at all.
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(service.lastPublished().isEmpty());
}

TEST_F(Discovery, ANewStartDropsTheReadingOfTheOldOne)
{
    enumerator->hold(42);
    enumerator->answer(43, GameSocketSnapshot { { endpoint("198.51.100.7", 443, EndpointProtocol::tcp) }, {} });
    service.start(42);
    ASSERT_TRUE(test::spinUntil([&] { return enumerator->inFlight() == 1; }));
    service.start(43);
    ASSERT_TRUE(test::spinUntil([&] { return published.size() == 1; }));
    enumerator->release(42);
    ASSERT_TRUE(test::spinUntil([&] { return enumerator->inFlight() == 0; }));
    test::drainBackgroundWork();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].endpoints, (QList<GameEndpoint> { endpoint("198.51.100.7", 443, EndpointProtocol::tcp) }));
}

TEST_F(Discovery, ConsentWithdrawnDuringAReadingPublishesTheEmptySnapshot)
{
    service.start(42);
    ASSERT_TRUE(test::spinUntil([&] { return published.size() == 1; }));
    enumerator->hold(42);
    ASSERT_TRUE(test::spinUntil([&] { return enumerator->inFlight() == 1; }));
    consent->value = GameEndpointConsent::denied;
    enumerator->release(42);
    ASSERT_TRUE(test::spinUntil([&] { return published.size() == 2; }));
    EXPECT_TRUE(published[1].isEmpty());
    // And from now on nothing is read.
    const int readings = int(enumerator->readings().size());
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(enumerator->readings().size(), readings);
    EXPECT_GT(consent->reads, 2);
}

TEST(DiscoveryWithoutEnumerator, NeverReads)
{
    auto consent = std::make_shared<SetConsent>(GameEndpointConsent::granted);
    GameEndpointDiscoveryService service(consent, nullptr);
    EXPECT_FALSE(service.hasEnumerator());
    service.start(42);
    EXPECT_EQ(service.watchedPid(), std::nullopt);
    EXPECT_TRUE(test::waitFor(service.discoverOnce(42)).isEmpty());
}

TEST(DiscoveryOfRealSockets, LeavesOutAConnectionOverLoopback)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    test::GameStandIn game(QStringLiteral("lagwarden-loopback-game"), { "--tcp", peer });

    const auto runner = std::make_shared<const ProcessDesktopCommandRunner>();
    const QString lsof = systemToolPath(QStringLiteral("lsof"));
    if (!QFileInfo(lsof).isExecutable())
        GTEST_SKIP() << "lsof is not installed";
    const DesktopCommandResult listed
        = test::waitFor(runner->run(lsof, lsofArguments(game.pid()), std::chrono::seconds(10)));
    ASSERT_TRUE(listed.stdout.contains(QStringLiteral("->") + peer)) << listed.stdout.toStdString();
    // What lsof printed for a real socket is read, and the loopback peer is not public.
    EXPECT_TRUE(MacosEndpointEnumerator::parseLsof(listed.stdout).isEmpty());
    MacosEndpointEnumerator enumerator(runner);
    EXPECT_TRUE(test::waitFor(enumerator.snapshotFor(game.pid())).isEmpty());
}

} // namespace
} // namespace lagwarden
