#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/gaming/game_endpoint_consent_store.h"
#include "services/gaming/game_endpoint_discovery_service.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/platform/desktop_command_runner.h"
#include "services/this_pc/process_lister.h"
#include "services/watch/live_activity_reader.h"
#include "support/fake_clock.h"
#include "support/game_stand_in.h"
#include "support/network_test_bed.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::NetworkTestBed;

// Inside the client: discovery for the process, with the consent granted in a folder of its own, until it
// publishes a snapshot; the endpoints as texts. lsof sees the sockets of a namespace only from within it.
LAGWARDEN_BED_ROUTINE(discoverEndpoints)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    auto consent = std::make_shared<FileGameEndpointConsentStore>(dirs.directories(), clock);
    test::waitFor(consent->write(GameEndpointConsent::granted));
    GameEndpointDiscoveryService discovery(
        consent, gameEndpointEnumeratorFor(std::make_shared<const ProcessDesktopCommandRunner>()));
    discovery.start(arguments.at("pid").get<qint64>());
    const bool published
        = test::spinUntil([&] { return !discovery.lastPublished().isEmpty(); }, std::chrono::seconds(30));
    Json endpoints = Json::array();
    for (const GameEndpoint &endpoint : discovery.lastPublished().endpoints)
        endpoints.push_back(endpoint.toString().toStdString());
    return Json { { "published", published }, { "endpoints", endpoints } };
}

// Inside the client: one activity capture with the real lister and enumerator.
LAGWARDEN_BED_ROUTINE(captureActivity)
{
    const auto runner = std::make_shared<const ProcessDesktopCommandRunner>();
    test::FakeClock clock;
    LiveActivityReader reader(
        std::make_shared<const PosixProcessLister>(runner), gameEndpointEnumeratorFor(runner), clock);
    return test::waitFor(reader.capture());
}

class GameSocketsOnTheBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetworkTestBed::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
        bed = std::make_unique<NetworkTestBed>(test::NetworkTestBedLayout::chain(2));
        // The game's server on the target.
        server = bed->startProcess(bed->target(), test::linkGameStandIn(links, QStringLiteral("game-server")),
            { "--listen", bed->targetAddress() + ":3074" });
        ASSERT_EQ(server->readLine(), "ready");
    }

    // A game in the client: a TCP connection to the server, UDP sockets to the target, to the second
    // router (public addresses) and to the first router (a documentation address of the home network).
    std::unique_ptr<test::BedProcess> startGame(const QString &name)
    {
        auto game = bed->startProcess(bed->client(), test::linkGameStandIn(links, name),
            { "--tcp", bed->targetAddress() + ":3074", "--udp", bed->targetAddress() + ":27015", "--udp",
                bed->routerAddress(2) + ":3478", "--udp", bed->routerAddress(1) + ":53" });
        EXPECT_EQ(game->readLine(), "ready");
        return game;
    }

    QTemporaryDir links;
    std::unique_ptr<NetworkTestBed> bed;
    std::unique_ptr<test::BedProcess> server;
};

TEST_F(GameSocketsOnTheBed, DiscoveryReadsTheServersARealGameTalksTo)
{
    auto game = startGame(QStringLiteral("dota2"));
    const Json result = bed->runInside(
        bed->client(), QStringLiteral("discoverEndpoints"), { { "pid", game->process().processId() } });
    ASSERT_TRUE(result.at("published").get<bool>()) << result.dump();
    // Sorted by their text; the first router's address is no public one.
    const std::string router = bed->routerAddress(2).toStdString();
    const std::string target = bed->targetAddress().toStdString();
    EXPECT_EQ(result.at("endpoints"),
        Json::array({ "UDP " + router + ":3478", "UDP " + target + ":27015", "TCP " + target + ":3074" }))
        << result.dump();
}

TEST_F(GameSocketsOnTheBed, TheActivityCaptureShowsWhatARealProcessHolds)
{
    // A name of the first rank, of this test run's own.
    const QString name = QStringLiteral("zoom-lagwarden-%1").arg(QCoreApplication::applicationPid());
    auto call = startGame(name);
    const Json capture = bed->runInside(bed->client(), QStringLiteral("captureActivity"));
    const Json *entry = nullptr;
    for (const Json &app : capture.at("apps")) {
        if (app.at("name") == name.toStdString())
            entry = &app;
    }
    ASSERT_NE(entry, nullptr) << capture.dump();
    const std::string target = bed->targetAddress().toStdString();
    // In the order lsof lists the sockets, at most four.
    EXPECT_EQ(entry->at("endpoints"),
        Json::array({ "TCP " + target + ":3074", "UDP " + target + ":27015",
            "UDP " + bed->routerAddress(2).toStdString() + ":3478" }))
        << capture.dump();
    EXPECT_EQ(capture.at("note"), LiveActivityReader::note.toStdString());
}

} // namespace
} // namespace lagwarden
