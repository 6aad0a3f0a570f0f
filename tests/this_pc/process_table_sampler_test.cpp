#include "services/this_pc/process_table_sampler.h"

#include <QDir>

#include <gtest/gtest.h>

#include "services/this_pc/memory_reader.h"
#include "services/this_pc/process_lister.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/kernel_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::KernelFiles;

// A process of the stand-in table: its name, resident pages and executable, started at `startTicks`.
void addProcess(KernelFiles &proc, qint64 pid, const QByteArray &name, int residentPages, qint64 startTicks = 100)
{
    proc.writeProcess(pid, name, residentPages, startTicks);
    proc.link(QString::number(pid) + QStringLiteral("/exe"), QStringLiteral("/opt/") + QString::fromLatin1(name));
}

QStringList namesOf(const std::optional<QList<RunningProcess>> &listed)
{
    QStringList names;
    for (const RunningProcess &process : listed.value_or(QList<RunningProcess> {}))
        names.append(process.name + QLatin1Char('@') + QString::number(process.pid));
    return names;
}

QStringList appsOf(const MemorySample &sample)
{
    QStringList keys;
    for (const MemoryApp &app : sample.apps)
        keys.append(app.key + QLatin1Char('=') + QString::number(app.residentBytes));
    return keys;
}

class ProcessTableSharing : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !defined(Q_OS_LINUX)
        GTEST_SKIP() << "the process table is read with ps here";
#endif
        addProcess(proc, 300, "editor", 50);
        addProcess(proc, 7, "game", 20);
        // A kernel thread: a name, no memory of its own.
        proc.writeProcess(2, "kthreadd", 0);
    }

    KernelFiles proc;
    test::FakeClock clock;
    std::shared_ptr<ProcessTableSampler> sampler = std::make_shared<ProcessTableSampler>(proc.root(), clock, 5s);
    std::shared_ptr<test::FakeCommandRunner> runner = std::make_shared<test::FakeCommandRunner>();
    std::shared_ptr<const ProcessLister> lister = processListerForPlatform(runner, sampler);
    LinuxMemoryReader memory { sampler, 4096, clock };
};

TEST_F(ProcessTableSharing, TheMemoryTickTakesTheListersRecentWalkAndTheListerAlwaysWalks)
{
    // Game detection's and the memory banner's 5 s ticks, a few seconds apart: the lister sees every
    // process that runs when it polls, the periodic memory reading takes the lister's walk, and one walk
    // serves both every 5 s.
    const QStringList firstList { QStringLiteral("kthreadd@2"), QStringLiteral("game@7"),
        QStringLiteral("editor@300") };
    EXPECT_EQ(namesOf(test::waitFor(lister->list())), firstList);

    // The lister's walk read no memory: the first periodic reading walks itself.
    addProcess(proc, 40, "player", 30);
    clock.advanceMilliseconds(2300);
    const QStringList withPlayer { QStringLiteral("/opt/editor=204800"), QStringLiteral("/opt/player=122880"),
        QStringLiteral("/opt/game=81920") };
    EXPECT_EQ(appsOf(test::waitFor(memory.readPeriodic())), withPlayer);

    // The lister's next tick walks again, 2.7 s after the memory reader's walk: a game started since is
    // seen at once. Memory was asked for lately, so this walk reads it too.
    addProcess(proc, 41, "late", 10);
    clock.advanceMilliseconds(2700);
    EXPECT_EQ(namesOf(test::waitFor(lister->list())),
        (QStringList { QStringLiteral("kthreadd@2"), QStringLiteral("game@7"), QStringLiteral("player@40"),
            QStringLiteral("late@41"), QStringLiteral("editor@300") }));

    // The memory tick 2.3 s later takes that walk: a process started since is not in it.
    addProcess(proc, 42, "later", 10);
    clock.advanceMilliseconds(2300);
    const QStringList withLate { QStringLiteral("/opt/editor=204800"), QStringLiteral("/opt/player=122880"),
        QStringLiteral("/opt/game=81920"), QStringLiteral("/opt/late=40960") };
    EXPECT_EQ(appsOf(test::waitFor(memory.readPeriodic())), withLate);

    // A reading the user asks for (Refresh) is of now.
    const QStringList withLater { QStringLiteral("/opt/editor=204800"), QStringLiteral("/opt/player=122880"),
        QStringLiteral("/opt/game=81920"), QStringLiteral("/opt/late=40960"), QStringLiteral("/opt/later=40960") };
    EXPECT_EQ(appsOf(test::waitFor(memory.read())), withLater);

    // A walk made for memory is never taken by the next periodic reading, even one that comes early:
    // polling alone, the memory monitor keeps its own rate.
    addProcess(proc, 43, "newest", 10);
    clock.advanceMilliseconds(4900);
    EXPECT_TRUE(appsOf(test::waitFor(memory.readPeriodic())).contains(QStringLiteral("/opt/newest=40960")));

    // Nor is the lister's walk once it is older than the window, or when the clock was set back past it.
    EXPECT_EQ(namesOf(test::waitFor(lister->list())).size(), 7);
    addProcess(proc, 44, "last", 10);
    clock.advanceSeconds(5);
    EXPECT_TRUE(appsOf(test::waitFor(memory.readPeriodic())).contains(QStringLiteral("/opt/last=40960")));
    EXPECT_EQ(namesOf(test::waitFor(lister->list())).size(), 8);
    addProcess(proc, 45, "after", 10);
    clock.advanceSeconds(-60);
    EXPECT_TRUE(appsOf(test::waitFor(memory.readPeriodic())).contains(QStringLiteral("/opt/after=40960")));
}

TEST_F(ProcessTableSharing, AWalkReadsOnlyWhatItsConsumersAskFor)
{
    EXPECT_EQ(sampler->sample(ProcessTableField::names)->fields, ProcessTableFields(ProcessTableField::names));
    // Memory was never asked for, so the walk read no memory files.
    const std::shared_ptr<const ProcessTable> names = sampler->sample(ProcessTableField::names);
    ASSERT_EQ(names->processes.size(), 3U);
    for (const ProcessTableEntry &entry : names->processes) {
        EXPECT_TRUE(entry.name);
        EXPECT_FALSE(entry.residentPages);
        EXPECT_TRUE(entry.command.isEmpty());
    }

    // Once memory is no longer asked for, after two windows, the walks read the names alone again.
    EXPECT_EQ(sampler->sample(ProcessTableField::memory)->fields, ProcessTableField::names | ProcessTableField::memory);
    clock.advanceSeconds(5);
    EXPECT_EQ(sampler->sample(ProcessTableField::names)->fields, ProcessTableField::names | ProcessTableField::memory);
    clock.advanceSeconds(10);
    EXPECT_EQ(sampler->sample(ProcessTableField::names)->fields, ProcessTableFields(ProcessTableField::names));
}

TEST_F(ProcessTableSharing, AWalkReadsOneRecordAProcessAndTheCommandOfANewProcessOnly)
{
    // The table holds only the kernel's record of each process (no comm, no statm): a walk reads that
    // alone for names and memory, and a process's executable once.
    const auto commandsOf = [](const std::shared_ptr<const ProcessTable> &table) {
        QStringList commands;
        for (const ProcessTableEntry &entry : table->processes)
            commands.append(QString::number(entry.pid) + QLatin1Char('=') + entry.command);
        return commands;
    };
    const QStringList first { QStringLiteral("2="), QStringLiteral("7=/opt/game"), QStringLiteral("300=/opt/editor") };
    EXPECT_EQ(commandsOf(sampler->sample(ProcessTableField::memory)), first);

    // The same processes with other executables behind their links: not read again.
    proc.link(QStringLiteral("7/exe"), QStringLiteral("/opt/elsewhere"));
    proc.link(QStringLiteral("300/exe"), QStringLiteral("/opt/elsewhere"));
    clock.advanceSeconds(5);
    EXPECT_EQ(commandsOf(sampler->sample(ProcessTableField::memory)), first);

    // Another process under pid 300 (a later start), process 7 running another program (a new name), and
    // a name with blanks and parentheses of its own: each is read anew.
    proc.writeProcess(300, "editor", 50, 900);
    proc.writeProcess(7, "player", 20);
    proc.writeProcess(8, "(sd-pam) x", 5);
    proc.link(QStringLiteral("8/exe"), QStringLiteral("/usr/lib/systemd/systemd"));
    clock.advanceSeconds(5);
    const std::shared_ptr<const ProcessTable> table
        = sampler->sample(ProcessTableField::memory | ProcessTableField::names);
    EXPECT_EQ(commandsOf(table),
        (QStringList { QStringLiteral("2="), QStringLiteral("7=/opt/elsewhere"),
            QStringLiteral("8=/usr/lib/systemd/systemd"), QStringLiteral("300=/opt/elsewhere") }));
    ASSERT_EQ(table->processes.size(), 4U);
    EXPECT_EQ(table->processes[2].name, QByteArray("(sd-pam) x"));
    EXPECT_EQ(table->processes[2].residentPages, 5);
    EXPECT_EQ(table->processes[3].startTicks, 900);
}

TEST_F(ProcessTableSharing, TheListerCompletesACutNameOnceAProcess)
{
    // A name of the 15 bytes the kernel keeps is completed from the process's command line, which is read
    // again only for a process that started since.
    proc.writeProcess(50, "LagwardenStandI", 10, 300);
    proc.write(QStringLiteral("50/cmdline"), QByteArray("/opt/LagwardenStandInWithALongName\0", 35));
    const QString whole = QStringLiteral("LagwardenStandInWithALongName@50");
    EXPECT_TRUE(namesOf(test::waitFor(lister->list())).contains(whole));
    proc.write(QStringLiteral("50/cmdline"), QByteArray("/opt/LagwardenStandInRenamed\0", 29));
    clock.advanceSeconds(5);
    EXPECT_TRUE(namesOf(test::waitFor(lister->list())).contains(whole));
    proc.writeProcess(50, "LagwardenStandI", 10, 900);
    clock.advanceSeconds(5);
    EXPECT_TRUE(namesOf(test::waitFor(lister->list())).contains(QStringLiteral("LagwardenStandInRenamed@50")));
}

// Game detection's poll every 5 s reads the records of new processes alone; each process is read again
// once a minute, or at once by a listing of now.
TEST_F(ProcessTableSharing, ThePollReadsOnlyWhatIsNewAndEveryRecordOnceAMinute)
{
    const auto poll = [&] { return namesOf(test::waitFor(lister->listForPoll())); };
    const QStringList first { QStringLiteral("kthreadd@2"), QStringLiteral("game@7"), QStringLiteral("editor@300") };
    EXPECT_EQ(poll(), first);
    EXPECT_EQ(sampler->recordsRead(), 3);

    // Nothing new: the table's folder is listed, no record read.
    clock.advanceSeconds(5);
    EXPECT_EQ(poll(), first);
    EXPECT_EQ(sampler->recordsRead(), 3);

    // A process started since and one that ended: the new one's record alone is read, the ended one is
    // gone at once.
    addProcess(proc, 40, "launcher", 30);
    ASSERT_TRUE(QDir(proc.root() + QStringLiteral("/7")).removeRecursively());
    clock.advanceSeconds(5);
    const QStringList withLauncher { QStringLiteral("kthreadd@2"), QStringLiteral("launcher@40"),
        QStringLiteral("editor@300") };
    EXPECT_EQ(poll(), withLauncher);
    EXPECT_EQ(sampler->recordsRead(), 4);

    // The new process became the game in place (a launcher's exec) before the next poll: a process seen new
    // is read once more.
    proc.writeProcess(40, "cs2", 30);
    clock.advanceSeconds(5);
    const QStringList withGame { QStringLiteral("kthreadd@2"), QStringLiteral("cs2@40"), QStringLiteral("editor@300") };
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->recordsRead(), 5);

    // A process that runs another program long after its start keeps its old name until every record is
    // read again, a minute after the last walk that read them all; a listing of now reads it at once.
    proc.writeProcess(300, "dota2", 50);
    clock.advanceSeconds(5);
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->recordsRead(), 5);
    const QStringList withDota { QStringLiteral("kthreadd@2"), QStringLiteral("cs2@40"), QStringLiteral("dota2@300") };
    EXPECT_EQ(namesOf(test::waitFor(lister->list())), withDota);
    EXPECT_EQ(sampler->recordsRead(), 8);
    proc.writeProcess(300, "editor", 50);
    clock.advanceSeconds(55);
    EXPECT_EQ(poll(), withDota);
    EXPECT_EQ(sampler->recordsRead(), 8);
    clock.advanceSeconds(5);
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->recordsRead(), 11);

    // While memory is read too (the memory view shown), a poll reads every record: memory needs them all.
    EXPECT_FALSE(appsOf(memory.readNow()).isEmpty());
    const qint64 beforePoll = sampler->recordsRead();
    clock.advanceSeconds(5);
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->recordsRead(), beforePoll + 3);

    // A clock set back is no recent full walk.
    clock.advanceSeconds(15);
    EXPECT_EQ(poll(), withGame);
    const qint64 beforeSetBack = sampler->recordsRead();
    clock.advanceSeconds(-30);
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->recordsRead(), beforeSetBack + 3);
}

// The kernel's task counts as loadavg gives them: `running` tasks of `tasks`, the last process id `last`.
void writeTaskCounts(KernelFiles &proc, int running, int tasks, qint64 last)
{
    proc.write(QStringLiteral("loadavg"),
        QStringLiteral("0.52 0.31 0.20 %1/%2 %3\n").arg(running).arg(tasks).arg(last).toLatin1());
}

TEST_F(ProcessTableSharing, APollListsNothingWhileNoTaskWasMadeOrEndedSinceTheWalkBefore)
{
    const auto poll = [&] { return namesOf(test::waitFor(lister->listForPoll())); };
    const QStringList first { QStringLiteral("kthreadd@2"), QStringLiteral("game@7"), QStringLiteral("editor@300") };
    writeTaskCounts(proc, 1, 3, 300);
    EXPECT_EQ(poll(), first);
    EXPECT_EQ(sampler->listings(), 1);

    // Only the running count moved: the walk before is this one. The folder gains a process behind the
    // counts' back, which no kernel does, to show that the folder is not listed.
    writeTaskCounts(proc, 3, 3, 300);
    addProcess(proc, 290, "hidden", 10);
    clock.advanceSeconds(5);
    EXPECT_EQ(poll(), first);
    EXPECT_EQ(sampler->listings(), 1);
    EXPECT_EQ(sampler->recordsRead(), 3);
    ASSERT_TRUE(QDir(proc.root() + QStringLiteral("/290")).removeRecursively());

    // A process made since: the last id given out moved.
    addProcess(proc, 301, "launcher", 30);
    writeTaskCounts(proc, 1, 4, 301);
    clock.advanceSeconds(5);
    const QStringList withLauncher { QStringLiteral("kthreadd@2"), QStringLiteral("game@7"),
        QStringLiteral("editor@300"), QStringLiteral("launcher@301") };
    EXPECT_EQ(poll(), withLauncher);
    EXPECT_EQ(sampler->listings(), 2);

    // The new process became the game in place just after its start, and nothing was made or ended: a
    // process new at the walk before is read once more all the same.
    proc.writeProcess(301, "cs2", 30);
    clock.advanceSeconds(5);
    const QStringList withGame { QStringLiteral("kthreadd@2"), QStringLiteral("game@7"), QStringLiteral("editor@300"),
        QStringLiteral("cs2@301") };
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->listings(), 3);
    clock.advanceSeconds(5);
    EXPECT_EQ(poll(), withGame);
    EXPECT_EQ(sampler->listings(), 3);

    // A process ended, none made: the count of tasks fell.
    ASSERT_TRUE(QDir(proc.root() + QStringLiteral("/7")).removeRecursively());
    writeTaskCounts(proc, 1, 3, 301);
    clock.advanceSeconds(5);
    const QStringList withoutSeven { QStringLiteral("kthreadd@2"), QStringLiteral("editor@300"),
        QStringLiteral("cs2@301") };
    EXPECT_EQ(poll(), withoutSeven);
    EXPECT_EQ(sampler->listings(), 4);

    // A process that runs another program long after its start makes no task: it is seen at the walk
    // that reads every record, a minute after the last one (the first poll, 25 s ago).
    proc.writeProcess(300, "dota2", 50);
    clock.advanceSeconds(30);
    EXPECT_EQ(poll(), withoutSeven);
    clock.advanceSeconds(5);
    const QStringList withDota { QStringLiteral("kthreadd@2"), QStringLiteral("dota2@300"), QStringLiteral("cs2@301") };
    EXPECT_EQ(poll(), withDota);
    EXPECT_EQ(sampler->listings(), 5);

    // Counts that cannot be read, or read in another shape, tell nothing: every poll lists the folder.
    for (const QByteArray &counts :
        { QByteArray(), QByteArray("0.52 0.31 0.20 1/3"), QByteArray("0.52 0.31 0.20 3 301") }) {
        SCOPED_TRACE(counts.toStdString());
        proc.write(QStringLiteral("loadavg"), counts);
        const qint64 listed = sampler->listings();
        clock.advanceSeconds(5);
        EXPECT_EQ(poll(), withDota);
        clock.advanceSeconds(5);
        EXPECT_EQ(poll(), withDota);
        EXPECT_EQ(sampler->listings(), listed + 2);
    }
}

TEST_F(ProcessTableSharing, AnUnreadableTableIsNotKeptAndNothingRunningIsNotClaimed)
{
    const QString moved = proc.root() + QStringLiteral("-moved");
    ASSERT_TRUE(QDir().rename(proc.root(), moved));
    EXPECT_EQ(test::waitFor(lister->list()), std::nullopt);
    EXPECT_FALSE(memory.readNow().appsMeasured);
    // Back within the window: the failure was not kept, the next tick walks again.
    ASSERT_TRUE(QDir().rename(moved, proc.root()));
    clock.advanceSeconds(1);
    EXPECT_EQ(namesOf(test::waitFor(lister->list())).size(), 3);
    EXPECT_TRUE(memory.readNow().appsMeasured);
}

TEST(ProcessTableSampler, WithoutAClockEverySampleWalks)
{
    KernelFiles proc;
    addProcess(proc, 5, "first", 1);
    ProcessTableSampler sampler(proc.root());
    ASSERT_EQ(sampler.sample(ProcessTableField::names)->processes.size(), 1U);
    addProcess(proc, 6, "second", 1);
    const std::shared_ptr<const ProcessTable> table = sampler.sample(ProcessTableField::memory);
    ASSERT_EQ(table->processes.size(), 2U);
    EXPECT_EQ(table->processes[1].pid, 6);
    EXPECT_EQ(table->processes[1].residentPages, 1);
    EXPECT_EQ(table->processes[1].command, QStringLiteral("/opt/second"));
    EXPECT_FALSE(table->processes[1].name);
}

} // namespace
} // namespace lagwarden
