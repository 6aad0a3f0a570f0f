#include "services/this_pc/process_lister.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "services/platform/desktop_command_runner.h"
#include "services/platform/system_tool_path.h"
#include "support/fake_command_runner.h"
#include "support/game_stand_in.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const RunningProcess &process, std::ostream *out)
{
    *out << "(" << process.name.toStdString() << ", " << process.pid << ")";
}

namespace {

using test::FakeCommandResponse;

const QStringList listArguments { QStringLiteral("-Ao"), QStringLiteral("pid=,comm=") };

TEST(PosixProcessLister, ReadsEachLineOfTheListingOnItsOwn)
{
    struct Case {
        const char *output;
        QList<RunningProcess> expected;
    };
    const Case cases[] = {
        { "  123 /Applications/Space Game.app/Contents/MacOS/Space Game", { { "Space Game", 123 } } },
        { "77 launchd", { { "launchd", 77 } } },
        { "  PID COMMAND\n   12 /sbin/launchd", { { "launchd", 12 } } },
        { "88 /Volumes/Games/", { { "/Volumes/Games/", 88 } } },
        { "99 C:/Games/LAUNCHER.EXE", { { "LAUNCHER", 99 } } },
        { "100 Game.Exe", { { "Game", 100 } } },
        { "101 /opt/.exe", {} },
        { "102 .exe", {} },
        { "103", {} },
        { "104    ", {} },
        { "-5 evil", {} },
        { "+6 plus", {} },
        { "7x seven", {} },
        { "\t 8\tTabbed Name  \r", { { "Tabbed Name", 8 } } },
        { "", {} },
        { "1 a\n\n\n2 b\n", { { "a", 1 }, { "b", 2 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(PosixProcessLister::parsePs(QString::fromUtf8(c.output)), c.expected);
    }
}

TEST(PosixProcessLister, ReadsARecordedMacListing)
{
    const QList<RunningProcess> processes = PosixProcessLister::parsePs(test::recordedOutput("macos/ps-processes.txt"));
    const QList<RunningProcess> expected {
        { "launchd", 1 },
        { "logd", 94 },
        { "UserEventAgent", 101 },
        { "Finder", 392 },
        { "Dock", 415 },
        { "Discord", 620 },
        { "Discord Helper", 622 },
        { "LeagueofLegends", 734 },
        { "LeagueofLegends Helper", 738 },
        { "java", 801 },
        { "RobloxPlayer", 905 },
        { "Google Chrome", 1012 },
        { "Launcher", 1104 },
        { "/Volumes/Games/", 1207 },
        { "(zsh)", 1310 },
    };
    EXPECT_EQ(processes, expected);
}

TEST(PosixProcessLister, ReadsARecordedLinuxListing)
{
    // Linux lists the first 15 bytes of a name ("League of Legen"); a recording cannot be completed, as
    // its processes are gone. Kernel threads keep what follows their last slash.
    const QList<RunningProcess> processes = PosixProcessLister::parsePs(test::recordedOutput("linux/ps-processes.txt"));
    ASSERT_EQ(processes.size(), 20);
    EXPECT_EQ(processes[0], (RunningProcess { "process_api", 1 }));
    EXPECT_EQ(processes[3], (RunningProcess { "R-rcu_gp", 4 }));
    const auto named = [&](qint64 pid) {
        for (const RunningProcess &process : processes) {
            if (process.pid == pid)
                return process.name;
        }
        return QString();
    };
    EXPECT_EQ(named(3039), "dota2");
    EXPECT_EQ(named(3042), "League of Legen");
    EXPECT_EQ(named(3046), "Zoom Meeting He");
    EXPECT_EQ(named(1558), "memfd:sealed-e5");
}

TEST(PosixProcessLister, ACompletionMayLengthenTheListedCommand)
{
    const auto complete = [](qint64 pid, const QString &command) {
        return pid == 3042 ? QStringLiteral("League of Legends") : command;
    };
    EXPECT_EQ(PosixProcessLister::parsePs(QStringLiteral("3042 League of Legen\n3043 cs2"), complete),
        (QList<RunningProcess> { { "League of Legends", 3042 }, { "cs2", 3043 } }));
}

TEST(PosixProcessLister, AListingThatFailsIsNoneAndAnEmptyOneIsEmpty)
{
    const QString ps = systemToolPath(QStringLiteral("ps"));
    struct Case {
        const char *what;
        FakeCommandResponse response;
        std::optional<QList<RunningProcess>> expected;
    };
    const Case cases[] = {
        { "listed", FakeCommandResponse::exits(0, "  1 /sbin/launchd\n 42 /usr/bin/dota2\n"),
            QList<RunningProcess> { { "launchd", 1 }, { "dota2", 42 } } },
        { "nothing listed", FakeCommandResponse::exits(0, ""), QList<RunningProcess> {} },
        { "non-zero exit", FakeCommandResponse::exits(1, " 42 dota2\n", "ps: error"), std::nullopt },
        { "killed", FakeCommandResponse::exits(-9, " 42 dota2\n"), std::nullopt },
        { "time-out", FakeCommandResponse::timesOut(), std::nullopt },
        { "missing", FakeCommandResponse::unavailable(), std::nullopt },
        { "not UTF-8", FakeCommandResponse::undecodable(), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto runner = std::make_shared<test::FakeCommandRunner>();
        runner->script(ps, listArguments, c.response);
        PosixProcessLister lister(runner);
        EXPECT_EQ(test::waitFor(lister.list()), c.expected);
        EXPECT_EQ(runner->calls(),
            (QList<test::FakeCommandCall> { { ps, listArguments, PosixProcessLister::listTimeLimit } }));
    }
}

TEST(PosixProcessLister, ReadsACommandLineTrimmedOrNone)
{
    const QString ps = systemToolPath(QStringLiteral("ps"));
    const QStringList arguments { "-p", "4242", "-o", "args=" };
    struct Case {
        const char *what;
        FakeCommandResponse response;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { "read", FakeCommandResponse::exits(0, "  /usr/bin/java -cp mc.jar net.minecraft.client.main.Main \n"),
            QStringLiteral("/usr/bin/java -cp mc.jar net.minecraft.client.main.Main") },
        { "empty", FakeCommandResponse::exits(0, " \n"), std::nullopt },
        { "ended", FakeCommandResponse::exits(1, ""), std::nullopt },
        { "time-out", FakeCommandResponse::timesOut(), std::nullopt },
        { "missing", FakeCommandResponse::unavailable(), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto runner = std::make_shared<test::FakeCommandRunner>();
        runner->script(ps, arguments, c.response);
        PosixProcessLister lister(runner);
        EXPECT_EQ(test::waitFor(lister.commandLineFor(4242)), c.expected);
        EXPECT_EQ(runner->calls(),
            (QList<test::FakeCommandCall> { { ps, arguments, PosixProcessLister::commandLineTimeLimit } }));
    }
}

TEST(PosixProcessLister, AsksNothingForAnIdThatNamesNoProcess)
{
    // "-p 0" and "-p -1" would not name one process.
    auto runner = std::make_shared<test::FakeCommandRunner>();
    PosixProcessLister lister(runner);
    EXPECT_EQ(test::waitFor(lister.commandLineFor(0)), std::nullopt);
    EXPECT_EQ(test::waitFor(lister.commandLineFor(-1)), std::nullopt);
    EXPECT_TRUE(runner->calls().isEmpty());
}

TEST(PosixProcessLister, ListsARealProcessUnderItsWholeName)
{
    // Longer than the 15 bytes Linux keeps in its process table.
    const QString name = QStringLiteral("LagwardenStandInWithALongName");
    test::GameStandIn standIn(name, { QStringLiteral("--some-argument") });
    PosixProcessLister lister(std::make_shared<const ProcessDesktopCommandRunner>());

    const std::optional<QList<RunningProcess>> processes = test::waitFor(lister.list());
    ASSERT_TRUE(processes.has_value());
    EXPECT_GT(processes->size(), 1);
    EXPECT_TRUE(processes->contains(RunningProcess { name, standIn.pid() }));

    const std::optional<QString> commandLine = test::waitFor(lister.commandLineFor(standIn.pid()));
    ASSERT_TRUE(commandLine.has_value());
    EXPECT_EQ(*commandLine, standIn.path() + QStringLiteral(" --some-argument"));

#if defined(Q_OS_LINUX)
    // Only a name of the kept length is looked up, and only a longer name that begins with it replaces it.
    EXPECT_EQ(completeListedCommand(standIn.pid(), QStringLiteral("LagwardenStandI")), name);
    EXPECT_EQ(completeListedCommand(standIn.pid(), QStringLiteral("LagwardenStandX")), "LagwardenStandX");
    EXPECT_EQ(completeListedCommand(standIn.pid(), QStringLiteral("Lagwarden")), "Lagwarden");
#endif
}

TEST(PosixProcessLister, AProcessThatHasEndedHasNoCommandLine)
{
    qint64 ended = 0;
    {
        test::GameStandIn standIn(QStringLiteral("lagwarden-ended"), {});
        ended = standIn.pid();
    }
    PosixProcessLister lister(std::make_shared<const ProcessDesktopCommandRunner>());
    EXPECT_EQ(test::waitFor(lister.commandLineFor(ended)), std::nullopt);
}

TEST(ProcessListerForPlatform, ListsWhatPsListsWithoutStartingIt)
{
#if !defined(Q_OS_LINUX)
    GTEST_SKIP() << "ps is the lister here";
#endif
    // On Linux the lister reads the process table itself: a stand-in under its whole name, the same names
    // as ps gives for every process both saw, the same command lines, and no process started.
    const QString name = QStringLiteral("LagwardenStandInWithALongName");
    test::GameStandIn standIn(name, { QStringLiteral("--some-argument") });
    auto scripted = std::make_shared<test::FakeCommandRunner>();
    const std::shared_ptr<const ProcessLister> lister = processListerForPlatform(scripted);
    const PosixProcessLister ps(std::make_shared<const ProcessDesktopCommandRunner>());

    const std::optional<QList<RunningProcess>> listed = test::waitFor(lister->list());
    const std::optional<QList<RunningProcess>> byPs = test::waitFor(ps.list());
    // Listed once more after ps: a process that ran another program in between (a shell of a test beside
    // this one) is listed under its new name by whichever came later.
    const std::optional<QList<RunningProcess>> listedAfter = test::waitFor(lister->list());
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(byPs.has_value());
    ASSERT_TRUE(listedAfter.has_value());
    // Listed with its start, which ps does not give.
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [&](const RunningProcess &process) {
        return process.name == name && process.pid == standIn.pid() && process.started > 0;
    }));
    std::map<qint64, QString> psNames;
    for (const RunningProcess &process : *byPs)
        psNames[process.pid] = process.name;
    std::map<qint64, QString> namesAfter;
    for (const RunningProcess &process : *listedAfter)
        namesAfter[process.pid] = process.name;
    int seenByBoth = 0;
    for (const RunningProcess &process : *listed) {
        const auto it = psNames.find(process.pid);
        const auto after = namesAfter.find(process.pid);
        // Started after ps ran, renamed while they listed, or a kernel worker (no command line), which
        // renames itself as it works.
        if (it == psNames.end() || after == namesAfter.end() || after->second != process.name
            || !test::waitFor(lister->commandLineFor(process.pid)))
            continue;
        EXPECT_EQ(process.name, it->second) << process.pid;
        ++seenByBoth;
    }
    EXPECT_GT(seenByBoth, 1);
    EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
        [](const RunningProcess &a, const RunningProcess &b) { return a.pid < b.pid; }));

    EXPECT_EQ(
        test::waitFor(lister->commandLineFor(standIn.pid())), standIn.path() + QStringLiteral(" --some-argument"));
    EXPECT_EQ(test::waitFor(lister->commandLineFor(0)), std::nullopt);
    qint64 ended = 0;
    {
        test::GameStandIn gone(QStringLiteral("lagwarden-ended"), {});
        ended = gone.pid();
    }
    EXPECT_EQ(test::waitFor(lister->commandLineFor(ended)), std::nullopt);
    EXPECT_TRUE(scripted->calls().isEmpty());
}

} // namespace
} // namespace lagwarden
