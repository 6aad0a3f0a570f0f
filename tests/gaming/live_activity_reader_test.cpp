#include "services/watch/live_activity_reader.h"

#include <gtest/gtest.h>

#include "services/gaming/game_endpoint_enumerator.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/system_tool_path.h"
#include "services/this_pc/process_lister.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_endpoint_enumerator.h"
#include "support/fake_process_lister.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const RunningProcess &process, std::ostream *out);

namespace {

using test::FakeListing;

GameEndpoint endpoint(const char *address, int port, EndpointProtocol protocol = EndpointProtocol::udp)
{
    return GameEndpoint::of(QString::fromUtf8(address), port, protocol).value();
}

QStringList namesOf(const Json &capture)
{
    QStringList names;
    for (const Json &app : capture["apps"])
        names.append(json::toQString(app["name"].get<std::string>()));
    return names;
}

TEST(LiveActivityRank, IsThePositionOfTheFirstKeywordInTheName)
{
    struct Case {
        const char *name;
        int rank;
    };
    const Case cases[] = {
        { "zoom.us", 0 },
        { "ZoomOpener", 0 },
        { "Microsoft Teams", 1 },
        { "Discord Helper", 2 },
        { "OneDrive", 3 },
        { "Dropbox", 4 },
        { "GoogleDriveFS", 5 },
        { "steam_osx", 6 },
        { "EpicGamesLauncher", 7 },
        { "Google Chrome", 8 },
        { "firefox", 9 },
        { "Safari", 10 },
        { "Finder", 11 },
        { "", 11 },
        // "teams" comes before "chrome" in the ranking, whatever their places in the name.
        { "chrome-teams-bridge", 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveActivityReader::rankOf(QString::fromUtf8(c.name)), c.rank);
    }
}

TEST(LiveActivitySample, TakesTheFirstOfEachNameByRankInAStableOrder)
{
    const QList<RunningProcess> listed { { "Finder", 1 }, { "Dock", 2 }, { "Google Chrome", 3 }, { "discord", 4 },
        { "Discord", 5 }, { "WindowServer", 6 }, { "zoom.us", 7 }, { "launchd", 8 }, { "Google Chrome", 9 },
        { "logd", 10 }, { "kernel_task", 11 } };
    const QList<RunningProcess> expected { { "zoom.us", 7 }, { "discord", 4 }, { "Google Chrome", 3 }, { "Finder", 1 },
        { "Dock", 2 }, { "WindowServer", 6 } };
    EXPECT_EQ(LiveActivityReader::sampledProcesses(listed), expected);

    // Without a keyword: the first six names as listed, every time.
    const QList<RunningProcess> plain { { "a", 1 }, { "b", 2 }, { "c", 3 }, { "d", 4 }, { "e", 5 }, { "f", 6 },
        { "g", 7 } };
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(LiveActivityReader::sampledProcesses(plain), plain.first(6));
}

class LiveActivity : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeProcessLister> lister = std::make_shared<test::FakeProcessLister>();
    std::shared_ptr<test::FakeEndpointEnumerator> enumerator = std::make_shared<test::FakeEndpointEnumerator>();
    test::FakeClock clock { *parseIsoInstant("2026-02-03T10:20:30.456") };
};

TEST_F(LiveActivity, CapturesTheRankedAppsWithTheirEndpointsInItsFormat)
{
    const QString longName(100, QLatin1Char('x'));
    lister->answer(FakeListing::of({ { "Finder", 1 }, { longName, 2 }, { "Microsoft Teams", 3 }, { "zoom.us", 4 } }));
    QList<GameEndpoint> ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(endpoint("203.0.113.9", 3000 + i));
    enumerator->answer(4, GameSocketSnapshot { ten, {} });
    enumerator->answer(3, GameSocketSnapshot { { endpoint("2001:db8::7", 443, EndpointProtocol::tcp) }, {} });
    LiveActivityReader reader(lister, enumerator, clock);

    const Json capture = test::waitFor(reader.capture());
    const Json expected = Json {
        { "capturedAt", "2026-02-03T10:20:30.456" },
        { "completedAt", "2026-02-03T10:20:30.456" },
        { "apps",
            Json::array({
                Json { { "name", "zoom.us" },
                    { "endpoints",
                        Json::array({ "UDP 203.0.113.9:3001", "UDP 203.0.113.9:3002", "UDP 203.0.113.9:3003",
                            "UDP 203.0.113.9:3004" }) } },
                Json { { "name", "Microsoft Teams" }, { "endpoints", Json::array({ "TCP [2001:db8::7]:443" }) } },
                Json { { "name", "Finder" }, { "endpoints", Json::array() } },
                Json { { "name", std::string(80, 'x') }, { "endpoints", Json::array() } },
            }) },
        { "note", LiveActivityReader::note.toStdString() },
    };
    EXPECT_EQ(capture, expected);
    EXPECT_EQ(json::dump(capture).left(14), R"({"capturedAt":)"); // key order is the format's
    EXPECT_EQ(enumerator->readings(), (QList<qint64> { 4, 3, 1, 2 }));
}

TEST_F(LiveActivity, ReadsTwoAtATimeAndKeepsTheSampledOrder)
{
    lister->answer(FakeListing::of({ { "a", 1 }, { "b", 2 }, { "c", 3 }, { "d", 4 }, { "e", 5 }, { "f", 6 } }));
    enumerator->answer(1, GameSocketSnapshot { { endpoint("198.51.100.1", 1) }, {} });
    // The first reading of the first pair ends last.
    enumerator->hold(1);
    LiveActivityReader reader(lister, enumerator, clock);
    std::optional<Json> capture;
    detach([](LiveActivityReader *reader, std::optional<Json> *out) -> QCoro::Task<void> {
        *out = co_await reader->capture();
    }(&reader, &capture));

    ASSERT_TRUE(test::spinUntil([&] { return enumerator->readings().size() == 2 && enumerator->inFlight() == 1; }));
    // The second pair waits for both readings of the first.
    test::drainBackgroundWork();
    EXPECT_EQ(enumerator->readings(), (QList<qint64> { 1, 2 }));
    enumerator->release(1);
    ASSERT_TRUE(test::spinUntil([&] { return capture.has_value(); }));
    EXPECT_EQ(enumerator->mostAtOnce(), 2);
    EXPECT_EQ(enumerator->readings(), (QList<qint64> { 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(namesOf(*capture), (QStringList { "a", "b", "c", "d", "e", "f" }));
    EXPECT_EQ((*capture)["apps"][0]["endpoints"], Json::array({ "UDP 198.51.100.1:1" }));
}

TEST_F(LiveActivity, WithoutAListOrAnEnumeratorStillGivesTheNote)
{
    lister->answer(FakeListing::failed());
    const Json failed = test::waitFor(LiveActivityReader(lister, enumerator, clock).capture());
    EXPECT_EQ(failed["apps"], Json::array());
    EXPECT_EQ(failed["note"], LiveActivityReader::note.toStdString());
    EXPECT_TRUE(enumerator->readings().isEmpty());

    const Json noLister = test::waitFor(LiveActivityReader(nullptr, enumerator, clock).capture());
    EXPECT_EQ(noLister["apps"], Json::array());
    EXPECT_EQ(noLister.size(), 4u);

    lister->answer(FakeListing::of({ { "zoom.us", 4 } }));
    const Json noEnumerator = test::waitFor(LiveActivityReader(lister, nullptr, clock).capture());
    EXPECT_EQ(noEnumerator["apps"], Json::array({ Json { { "name", "zoom.us" }, { "endpoints", Json::array() } } }));
}

TEST(LiveActivityOverTheScriptedRunner, ReadsTheRecordedMacListingAndSockets)
{
    const QString ps = systemToolPath(QStringLiteral("ps"));
    const QString lsof = systemToolPath(QStringLiteral("lsof"));
    auto runner = std::make_shared<test::FakeCommandRunner>();
    runner->script(ps, { "-Ao", "pid=,comm=" },
        test::FakeCommandResponse::exits(0, test::recordedOutput("macos/ps-processes.txt")));
    runner->scriptAnyArguments(lsof, test::FakeCommandResponse::exits(1, ""));
    runner->script(lsof, { "-nP", "-a", "-p", "620", "-i" },
        test::FakeCommandResponse::exits(0,
            "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
            "Discord 620 me 40u IPv4 0x1 0t0 TCP 192.168.1.20:50000->162.159.128.233:443 (ESTABLISHED)\n"
            "Discord 620 me 41u IPv4 0x2 0t0 UDP 192.168.1.20:50001->192.168.1.1:53\n"));
    test::FakeClock clock;
    LiveActivityReader reader(
        std::make_shared<const PosixProcessLister>(runner), gameEndpointEnumeratorFor(runner), clock);

    const Json capture = test::waitFor(reader.capture());
    // Discord (rank 2, its helper the same rank after it), Chrome (8), then the first names of rank 11.
    EXPECT_EQ(namesOf(capture),
        (QStringList { "Discord", "Discord Helper", "Google Chrome", "launchd", "logd", "UserEventAgent" }));
    EXPECT_EQ(capture["apps"][0]["endpoints"], Json::array({ "TCP 162.159.128.233:443" }));
    EXPECT_EQ(runner->callsOf(lsof).size(), 6);
}

} // namespace
} // namespace lagwarden
