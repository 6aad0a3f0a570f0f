#include "services/gaming/game_detection_service.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "services/platform/desktop_command_runner.h"
#include "services/this_pc/process_lister.h"
#include "services/this_pc/process_table_sampler.h"
#include "support/fake_clock.h"
#include "support/fake_process_lister.h"
#include "support/game_stand_in.h"
#include "support/kernel_files.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const DetectedGame &game, std::ostream *out)
{
    *out << "(" << game.definition.gameId.toStdString() << ", " << game.pid << ", " << game.processName.toStdString()
         << ")";
}

namespace {

using test::FakeListing;
using test::FakeProcessLister;

DetectedGame detected(const char *gameId, qint64 pid, const char *processName)
{
    return DetectedGame { *knownGameById(QString::fromUtf8(gameId)), pid, QString::fromUtf8(processName) };
}

std::optional<DetectedGame> find(const std::shared_ptr<FakeProcessLister> &lister, QList<RunningProcess> processes,
    GameProcessPlatform platform = GameProcessPlatform::macos)
{
    return test::waitFor(GameDetectionService::findKnownGame(lister, std::move(processes), platform));
}

TEST(KnownGames, HasTwentyOneRowsOfWhichFourRunOnTheMac)
{
    const QList<GameDefinition> &games = knownGames();
    ASSERT_EQ(games.size(), 21);
    EXPECT_EQ(games.front().gameId, "brawlhalla");
    EXPECT_EQ(games.back().name, "Cyberpunk 2077");
    QStringList onMac;
    QStringList onLinux;
    for (const GameDefinition &game : games) {
        if (!game.macosProcessNames.isEmpty())
            onMac.append(game.gameId);
        if (!game.linuxProcessNames.isEmpty())
            onLinux.append(game.gameId);
    }
    EXPECT_EQ(onMac, (QStringList { "league-of-legends", "dota2", "minecraft", "roblox" }));
    EXPECT_EQ(onLinux, (QStringList { "cs2", "dota2", "minecraft" }));
    EXPECT_EQ(knownGameById("minecraft")->commandLineHint, QStringLiteral("minecraft"));
    EXPECT_EQ(knownGameById("gta5")->name, "GTA V");
    EXPECT_EQ(knownGameById("no-such-game"), nullptr);
}

TEST(GameSearch, FindsTheFirstRowThatRunsInTheRecordedMacListing)
{
    auto lister = std::make_shared<FakeProcessLister>();
    lister->setCommandLine(
        801, QStringLiteral("/Library/Java/.../bin/java -cp client.jar net.minecraft.client.main.Main"));
    const QList<RunningProcess> all = PosixProcessLister::parsePs(test::recordedOutput("macos/ps-processes.txt"));
    const auto without = [&](const QStringList &names) {
        QList<RunningProcess> kept = all;
        kept.removeIf([&](const RunningProcess &process) { return names.contains(process.name); });
        return kept;
    };

    // League of Legends (row 6) before Minecraft (16) and Roblox (18); its helper is no match.
    EXPECT_EQ(find(lister, all), detected("league-of-legends", 734, "LeagueofLegends"));
    EXPECT_EQ(find(lister, without({ "LeagueofLegends" })), detected("minecraft", 801, "java"));
    EXPECT_EQ(find(lister, without({ "LeagueofLegends", "java" })), detected("roblox", 905, "RobloxPlayer"));
    EXPECT_EQ(find(lister, without({ "LeagueofLegends", "java", "RobloxPlayer" })), std::nullopt);
    EXPECT_EQ(lister->commandLineRequests(), (QList<qint64> { 801 }));
}

TEST(GameSearch, FindsTheLinuxNamesInTheRecordedLinuxListing)
{
    auto lister = std::make_shared<FakeProcessLister>();
    const QList<RunningProcess> all = PosixProcessLister::parsePs(test::recordedOutput("linux/ps-processes.txt"));
    // Counter-Strike 2 (row 7) comes before Dota 2 (row 11) in the Linux column.
    EXPECT_EQ(find(lister, all, GameProcessPlatform::linuxDesktop), detected("cs2", 3043, "cs2"));
    // The Mac's names on the same machine: "League of Legen" is not "League of Legends", so Dota 2.
    EXPECT_EQ(find(lister, all, GameProcessPlatform::macos), detected("dota2", 3039, "dota2"));
}

TEST(GameSearch, ComparesWholeNamesInAnyLetterCaseAndNeedsTheHint)
{
    auto lister = std::make_shared<FakeProcessLister>();
    lister->setCommandLine(10, QStringLiteral("java -jar server.jar"));
    lister->setCommandLine(11, QStringLiteral("JAVA -cp x NET.MINECRAFT.client.Main"));
    struct Case {
        const char *what;
        QList<RunningProcess> processes;
        std::optional<DetectedGame> expected;
    };
    const Case cases[] = {
        { "letter case", { { "leagueoflegends", 5 } }, detected("league-of-legends", 5, "leagueoflegends") },
        { "a longer name", { { "LeagueofLegends Helper", 5 } }, std::nullopt },
        { "a shorter name", { { "Roblox", 5 } }, std::nullopt },
        { "java without the hint", { { "java", 10 } }, std::nullopt },
        { "the hint in capitals", { { "java", 11 } }, detected("minecraft", 11, "java") },
        { "no command line", { { "java", 12 } }, std::nullopt },
        { "the first process of a row", { { "java", 10 }, { "Java", 11 } }, detected("minecraft", 11, "Java") },
        { "the row's second name", { { "League of Legends", 7 } },
            detected("league-of-legends", 7, "League of Legends") },
        { "a Windows name on the Mac", { { "VALORANT", 8 } }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find(lister, c.processes), c.expected);
    }
}

class GameDetection : public ::testing::Test {
protected:
    // A poll every 10 ms, so the tests see several within a short wait.
    std::unique_ptr<GameDetectionService> makeService(
        std::chrono::milliseconds interval = std::chrono::milliseconds(10))
    {
        auto service = std::make_unique<GameDetectionService>(lister, GameProcessPlatform::macos, interval);
        QObject::connect(service.get(), &GameDetectionService::detectedGame,
            [this](const std::optional<DetectedGame> &game) { events.push_back(game); });
        QObject::connect(service.get(), &GameDetectionService::pollSkipped,
            [this](GamePollSkip reason) { skips.push_back(reason); });
        return service;
    }

    // Waits until every queued listing has been answered and one more poll has looked.
    void pollThroughTheQueue(const std::function<int()> &queued)
    {
        const int target = lister->listings() + queued() + 1;
        ASSERT_TRUE(test::spinUntil([&] { return lister->listings() >= target && lister->listingsInFlight() == 0; }));
    }

    std::shared_ptr<FakeProcessLister> lister = std::make_shared<FakeProcessLister>();
    std::vector<std::optional<DetectedGame>> events;
    std::vector<GamePollSkip> skips;
};

TEST_F(GameDetection, ReportsEachChangeOfTheDetectedGameOnce)
{
    const RunningProcess league { "LeagueofLegends", 734 };
    const RunningProcess roblox { "RobloxPlayer", 905 };
    lister->queue(FakeListing::of({ roblox, league }));
    lister->queue(FakeListing::of({ roblox, league })); // still running: nothing
    lister->queue(FakeListing::of({ roblox })); // League quit: Roblox, with no "none" between
    lister->queue(FakeListing::of({ { "RobloxPlayer", 999 } })); // restarted: no change, the old pid stays
    lister->answer(FakeListing::of({ { "Finder", 392 } })); // then nothing runs, for good
    auto service = makeService();
    service->start();

    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 3; }));
    pollThroughTheQueue([] { return 0; });
    const std::vector<std::optional<DetectedGame>> expected { detected("league-of-legends", 734, "LeagueofLegends"),
        detected("roblox", 905, "RobloxPlayer"), std::nullopt };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(service->currentGame(), std::nullopt);
    EXPECT_TRUE(skips.empty());
}

TEST_F(GameDetection, AFailedListingIsNoGameGoneAndSaysSo)
{
    lister->queue(FakeListing::of({ { "dota2", 42 } }));
    lister->queue(FakeListing::failed());
    lister->queue(FakeListing::failed());
    lister->answer(FakeListing::of({ { "dota2", 42 } }));
    auto service = makeService();
    service->start();

    ASSERT_TRUE(test::spinUntil([&] { return skips.size() == 2 && lister->listings() >= 4; }));
    pollThroughTheQueue([] { return 0; });
    // The game stays detected through the failures: a session would go on.
    EXPECT_EQ(events, (std::vector<std::optional<DetectedGame>> { detected("dota2", 42, "dota2") }));
    EXPECT_EQ(skips, (std::vector<GamePollSkip> { GamePollSkip::listingFailed, GamePollSkip::listingFailed }));
    EXPECT_EQ(service->currentGame(), detected("dota2", 42, "dota2"));
}

TEST_F(GameDetection, AnEmptyListingEndsTheGame)
{
    lister->queue(FakeListing::of({ { "dota2", 42 } }));
    lister->answer(FakeListing::of({}));
    auto service = makeService();
    service->start();
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events.back(), std::nullopt);
    EXPECT_TRUE(skips.empty());
}

TEST_F(GameDetection, PollsNeverOverlap)
{
    lister->hold();
    lister->queue(FakeListing::of({ { "dota2", 42 } }));
    lister->answer(FakeListing::of({ { "RobloxPlayer", 905 } }));
    auto service = makeService();
    service->start();

    // Ticks come while the first listing is held: they start no listing of their own, and say so.
    ASSERT_TRUE(test::spinUntil([&] { return skips.size() >= 3; }));
    EXPECT_EQ(lister->listings(), 1);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(std::all_of(
        skips.begin(), skips.end(), [](GamePollSkip skip) { return skip == GamePollSkip::previousPollRunning; }));

    // The held poll reports what it found; only then does a newer poll look, and its result comes after.
    lister->release();
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events,
        (std::vector<std::optional<DetectedGame>> {
            detected("dota2", 42, "dota2"), detected("roblox", 905, "RobloxPlayer") }));
}

TEST_F(GameDetection, TheFirstPollRunsAtOnceAndASecondStartChangesNothing)
{
    lister->answer(FakeListing::of({ { "dota2", 42 } }));
    auto service = makeService(std::chrono::hours(1));
    EXPECT_FALSE(service->isStarted());
    service->start();
    service->start();
    EXPECT_TRUE(service->isStarted());
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 1 && lister->listingsInFlight() == 0; }));
    service->start();
    test::drainBackgroundWork();
    EXPECT_EQ(lister->listings(), 1);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(GameDetection, LooksAtAProcessOnceWhileItRuns)
{
    // A lister that tells processes apart by their start: a process listed again is not looked at again
    // (its command line is not read again); a new process under the same pid is.
    lister->setCommandLine(10, QStringLiteral("java -cp x net.minecraft.client.Main"));
    const RunningProcess first { "java", 10, 400 };
    const RunningProcess later { "java", 10, 900 };
    lister->queue(FakeListing::of({ { "Finder", 392, 7 }, first }));
    lister->queue(FakeListing::of({ { "Finder", 392, 7 }, first }));
    lister->queue(FakeListing::of({ { "Finder", 392, 7 }, later }));
    lister->answer(FakeListing::of({ { "Finder", 392, 7 }, later }));
    auto service = makeService();
    service->start();
    pollThroughTheQueue([] { return 3; });
    EXPECT_EQ(events, (std::vector<std::optional<DetectedGame>> { detected("minecraft", 10, "java") }));
    EXPECT_EQ(lister->commandLineRequests(), (QList<qint64> { 10, 10 }));
}

TEST(GameDetectionWithoutLister, NeverPolls)
{
    GameDetectionService service(nullptr, GameProcessPlatform::macos);
    service.start();
    EXPECT_FALSE(service.isStarted());
}

// The platform's lister, counting the polls' listings.
class CountedPolls final : public ProcessLister {
public:
    explicit CountedPolls(std::shared_ptr<const ProcessLister> real)
        : _real(std::move(real))
    {
    }
    QCoro::Task<std::optional<QList<RunningProcess>>> list() const override { return _real->list(); }
    QCoro::Task<std::optional<QList<RunningProcess>>> listForPoll() const override
    {
        ++polls;
        return _real->listForPoll();
    }
    QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const override { return _real->commandLineFor(pid); }

    mutable int polls = 0;

private:
    std::shared_ptr<const ProcessLister> _real;
};

// Game detection over a stand-in of the Linux process table that holds "systemd" and `second`, polling
// every 10 ms of the test's time.
class GameDetectionOfTheProcessTable : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !defined(Q_OS_LINUX)
        GTEST_SKIP() << "the process table is read with ps here";
#endif
        proc.writeProcess(1, "systemd", 100);
        QObject::connect(&service, &GameDetectionService::detectedGame,
            [this](const std::optional<DetectedGame> &game) { events.push_back(game); });
    }
    // Whether the poll that starts after `count` more has done its listing.
    bool polled(int count)
    {
        const int until = lister->polls + count + 1;
        return test::spinUntil([&] { return lister->polls >= until; });
    }

    test::KernelFiles proc;
    test::FakeClock clock;
    std::shared_ptr<ProcessTableSampler> sampler = std::make_shared<ProcessTableSampler>(proc.root(), clock);
    std::shared_ptr<CountedPolls> lister = std::make_shared<CountedPolls>(processListerForPlatform(nullptr, sampler));
    GameDetectionService service { lister, GameProcessPlatform::linuxDesktop, std::chrono::milliseconds(10) };
    std::vector<std::optional<DetectedGame>> events;
};

// A poll reads the records of the processes new since the poll before (and of those once more on the
// next), so polling a machine where nothing starts reads no record at all.
TEST_F(GameDetectionOfTheProcessTable, ReadsOnlyNewProcessesAndFindsAGameAmongThem)
{
    proc.writeProcess(300, "editor", 50);
    service.start();
    ASSERT_TRUE(polled(5));
    EXPECT_EQ(sampler->recordsRead(), 2);
    EXPECT_TRUE(events.empty());

    proc.writeProcess(400, "cs2", 80);
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], detected("cs2", 400, "cs2"));
    ASSERT_TRUE(polled(5));
    EXPECT_EQ(sampler->recordsRead(), 4);

    ASSERT_TRUE(QDir(proc.root() + QStringLiteral("/400")).removeRecursively());
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], std::nullopt);
    EXPECT_EQ(sampler->recordsRead(), 4);
}

// A launcher that becomes the game in place (exec) after a poll saw it under its own name makes no task:
// the polls that skip the table while the kernel's task counts stand still find the game at the walk that
// reads every record, a minute after the last.
TEST_F(GameDetectionOfTheProcessTable, FindsALauncherThatBecameTheGameInPlace)
{
    proc.writeProcess(500, "launcher", 50);
    proc.write(QStringLiteral("loadavg"), "0.52 0.31 0.20 1/2 500\n");
    service.start();
    ASSERT_TRUE(polled(3));
    const qint64 listings = sampler->listings();

    proc.writeProcess(500, "cs2", 50);
    clock.advanceSeconds(30);
    ASSERT_TRUE(polled(3));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sampler->listings(), listings);

    clock.advanceSeconds(30);
    ASSERT_TRUE(test::spinUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], detected("cs2", 500, "cs2"));
}

// The real listing cut down to this test's own stand-ins: other test runs on this machine start stand-ins
// of their own (of this game or of one earlier in the table), and those would be found first.
class OwnStandInsOnly final : public ProcessLister {
public:
    explicit OwnStandInsOnly(QList<qint64> own)
        : _own(std::move(own))
    {
    }
    QCoro::Task<std::optional<QList<RunningProcess>>> list() const override
    {
        std::optional<QList<RunningProcess>> processes = co_await _real.list();
        if (processes)
            processes->removeIf([this](const RunningProcess &p) { return !_own.contains(p.pid); });
        co_return processes;
    }
    QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const override { return _real.commandLineFor(pid); }

private:
    QList<qint64> _own;
    PosixProcessLister _real { std::make_shared<const ProcessDesktopCommandRunner>() };
};

TEST(GameDetectionOfRealProcesses, FindsAGameStartedUnderItsName)
{
    const GameProcessPlatform platform = gameProcessPlatformForThisSystem();
    test::GameStandIn dota(QStringLiteral("dota2"), {});
    GameDetectionService service(
        std::make_shared<OwnStandInsOnly>(QList<qint64> { dota.pid() }), platform, std::chrono::hours(1));
    QSignalSpy found(&service, &GameDetectionService::detectedGame);
    service.start();
    ASSERT_TRUE(found.wait(30'000));
    EXPECT_EQ(service.currentGame(), detected("dota2", dota.pid(), "dota2"));
}

TEST(GameDetectionOfRealProcesses, FindsMinecraftByItsCommandLine)
{
    const GameProcessPlatform platform = gameProcessPlatformForThisSystem();
    test::GameStandIn server(QStringLiteral("java"), { "-jar", "server.jar", "nogui" });
    test::GameStandIn client(QStringLiteral("java"), { "-cp", "client.jar", "net.minecraft.client.main.Main" });
    auto lister = std::make_shared<OwnStandInsOnly>(QList<qint64> { server.pid(), client.pid() });
    const std::optional<QList<RunningProcess>> processes = test::waitFor(lister->list());
    ASSERT_TRUE(processes.has_value());
    const std::optional<DetectedGame> game
        = test::waitFor(GameDetectionService::findKnownGame(lister, *processes, platform));
    EXPECT_EQ(game, detected("minecraft", client.pid(), "java"));
}

} // namespace
} // namespace lagwarden
