#include "services/platform/desktop_command_runner.h"

#include <cerrno>
#include <csignal>
#include <set>
#include <vector>

#include <fcntl.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/desktop_command_printers.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString sh = QStringLiteral("/bin/sh");

DesktopCommandResult runShell(const QString &script, std::chrono::milliseconds timeout = 10s)
{
    const ProcessDesktopCommandRunner runner;
    return test::waitFor(runner.run(sh, { QStringLiteral("-c"), script }, timeout));
}

TEST(ProcessDesktopCommandRunner, ReturnsEveryExitStatusWithBothStreams)
{
    struct Case {
        const char *script;
        DesktopCommandResult expected;
    };
    const Case cases[] = {
        { "true", { 0, "", "" } },
        { "false", { 1, "", "" } },
        { "printf 'out\\n'; printf 'err' >&2; exit 3", { 3, "out\n", "err" } },
        { "printf 'caf\\303\\251'; printf '\\342\\202\\254' >&2",
            { 0, QStringLiteral("caf\u00e9"), QStringLiteral("\u20ac") } },
        // A byte-order mark and a NUL are valid UTF-8 and part of the output.
        { "printf '\\357\\273\\277a\\000b'",
            { 0, QChar(0xfeff) + QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "" } },
        // Killed by a signal: the negated signal number, never 0.
        { "kill -9 $$", { -SIGKILL, "", "" } },
        // The command exits at once; what a program it left running writes later still counts, on either
        // stream, whichever ends first, and more than a pipe holds.
        { "echo early; (sleep 0.3; echo late) &", { 0, "early\nlate\n", "" } },
        { "echo early >&2; (sleep 0.3; echo late >&2) & exit 2", { 2, "", "early\nlate\n" } },
        { "(exec >/dev/null; sleep 0.3; echo late >&2) & echo out", { 0, "out\n", "late\n" } },
        { "(sleep 0.2; head -c 300000 /dev/zero | tr '\\000' o; head -c 300000 /dev/zero | tr '\\000' e >&2) & exit 1",
            { 1, QString(300000, QLatin1Char('o')), QString(300000, QLatin1Char('e')) } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runShell(QString::fromUtf8(c.script)), c.expected);
    }
}

TEST(ProcessDesktopCommandRunner, ReadsBothStreamsWhileTheProgramRuns)
{
    // A megabyte on standard error before anything on standard output: a runner that read one stream
    // after the other would leave the child blocked on a full pipe until the limit.
    const DesktopCommandResult result
        = runShell("head -c 1048576 /dev/zero | tr '\\000' e >&2; head -c 1048576 /dev/zero | tr '\\000' o; exit 4");
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.stdout, QString(1048576, QLatin1Char('o')));
    EXPECT_EQ(result.stderr, QString(1048576, QLatin1Char('e')));
}

pid_t readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

std::set<int> openDescriptors(bool inheritedOnly)
{
    std::set<int> descriptors;
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : names) {
        const int fd = name.toInt();
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) // the listing's own descriptor, closed by now
            continue;
        if (!inheritedOnly || !(flags & FD_CLOEXEC))
            descriptors.insert(fd);
    }
    return descriptors;
}

std::set<int> parseDescriptors(const QString &listing)
{
    std::set<int> descriptors;
    for (const QString &name : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        descriptors.insert(name.toInt());
    return descriptors;
}

TEST(ProcessDesktopCommandRunner, ChildHoldsOnlyItsOwnStreams)
{
    // Besides its three streams, the child may hold only what this program hands every child anyway:
    // neither the other ends of its own pipes nor those of another run, under way when it starts.
    std::set<int> expected = openDescriptors(true);
    expected.insert({ 0, 1, 2 });

    const ProcessDesktopCommandRunner runner;
    QCoro::Task<DesktopCommandResult> other
        = runner.run(sh, { QStringLiteral("-c"), QStringLiteral("sleep 0.3; echo other") }, 10s);
    const DesktopCommandResult listing = runShell(QStringLiteral("ls /proc/$$/fd; exit 0"));
    EXPECT_EQ(parseDescriptors(listing.stdout), expected) << listing.stdout.toStdString();
    EXPECT_EQ(test::waitFor(std::move(other)), (DesktopCommandResult { 0, "other\n", "" }));
}

// Not installed, not there, a script without execute permission, a folder, nothing at all.
QStringList programsThatCannotStart(const QTemporaryDir &folder)
{
    const QString notExecutable = folder.filePath(QStringLiteral("plain-file"));
    QFile file(notExecutable);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho never\n");
    return { QStringLiteral("lagwarden-no-such-tool"), QStringLiteral("/nonexistent/lagwarden-tool"), notExecutable,
        folder.path(), QString() };
}

TEST(ProcessDesktopCommandRunner, LeavesNoDescriptorOpenAfterAnyOutcome)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList cannotStart = programsThatCannotStart(folder);

    const ProcessDesktopCommandRunner runner;
    runShell(QStringLiteral("true")); // whatever QProcess sets up once for all its children
    const std::set<int> before = openDescriptors(false);

    for (int round = 0; round < 20; ++round) {
        runShell(QStringLiteral("echo out; echo err >&2; (sleep 0.01; echo late) &"));
        for (const QString &executable : cannotStart)
            EXPECT_THROW(test::waitFor(runner.run(executable, {}, 10s)), DesktopCommandUnavailable);
        EXPECT_THROW(runShell(QStringLiteral("printf '\\377'")), DesktopCommandDecodingError);
    }
    // Time-outs: a command still running is killed; one that left a program holding its streams is not.
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    EXPECT_THROW(runShell(QStringLiteral("exec sleep 60"), 100ms), DesktopCommandTimeout);
    EXPECT_THROW(runShell(QStringLiteral("sleep 60 & echo $! > '%1'").arg(pidFile), 100ms), DesktopCommandTimeout);
    const pid_t leftover = readPid(pidFile);
    ASSERT_GT(leftover, 0);
    ::kill(leftover, SIGKILL);
    ASSERT_TRUE(test::spinUntil([] { return qApp->findChildren<QProcess *>().isEmpty(); }));

    EXPECT_EQ(openDescriptors(false), before);
}

TEST(ProcessDesktopCommandRunner, PassesArgumentsVerbatimWithoutAShell)
{
    const ProcessDesktopCommandRunner runner;
    const QStringList arguments { QStringLiteral("%s|"), QStringLiteral("a b"), QStringLiteral("$HOME"),
        QStringLiteral("*"), QStringLiteral(""), QStringLiteral("'q'; echo x") };
    const DesktopCommandResult result = test::waitFor(runner.run(QStringLiteral("printf"), arguments, 10s));
    EXPECT_EQ(result, (DesktopCommandResult { 0, QStringLiteral("a b|$HOME|*||'q'; echo x|"), "" }));
}

TEST(ProcessDesktopCommandRunner, InheritsEnvironmentAndFolderAndGivesNoInput)
{
    qputenv("LAGWARDEN_RUNNER_PROBE", "inherited value");
    // cat would wait forever for input that a runner left open; with nothing on its input it ends at once.
    const DesktopCommandResult result = runShell("printf '%s|' \"$LAGWARDEN_RUNNER_PROBE\" \"$(pwd -P)\"; cat");
    qunsetenv("LAGWARDEN_RUNNER_PROBE");
    const QString folder = QDir::current().canonicalPath();
    EXPECT_EQ(result, (DesktopCommandResult { 0, QStringLiteral("inherited value|") + folder + QLatin1Char('|'), "" }));
}

TEST(ProcessDesktopCommandRunner, ProgramThatCannotStartIsUnavailable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const ProcessDesktopCommandRunner runner;
    for (const QString &executable : programsThatCannotStart(folder)) {
        SCOPED_TRACE(executable.toStdString());
        try {
            test::waitFor(runner.run(executable, { QStringLiteral("--version") }, 10s));
            ADD_FAILURE() << "started";
        } catch (const DesktopCommandUnavailable &error) {
            EXPECT_EQ(error.executable(), executable);
            EXPECT_EQ(std::string(error.what()), "Required command is unavailable: " + executable.toStdString());
        }
    }
}

TEST(ProcessDesktopCommandRunner, MalformedUtf8IsADecodingFailure)
{
    struct Case {
        const char *script;
        DesktopCommandDecodingError::Stream stream;
    };
    const Case cases[] = {
        { "printf 'ok \\377'", DesktopCommandDecodingError::Stream::Stdout },
        { "printf 'fine'; printf '\\300\\200' >&2", DesktopCommandDecodingError::Stream::Stderr }, // overlong NUL
        { "printf '\\355\\240\\200'", DesktopCommandDecodingError::Stream::Stdout }, // a surrogate
        { "printf 'cut \\342\\202'", DesktopCommandDecodingError::Stream::Stdout }, // ends mid-character
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        try {
            runShell(QString::fromUtf8(c.script));
            ADD_FAILURE() << "decoded";
        } catch (const DesktopCommandDecodingError &error) {
            EXPECT_EQ(error.stream(), c.stream);
            EXPECT_EQ(error.executable(), sh);
        }
    }
}

bool childIsGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ProcessDesktopCommandRunner, KillsAProgramThatOutlivesTheLimit)
{
    struct Case {
        const char *script; // %1: where the script writes the process id that outlives the limit
        bool runnerKills;
    };
    const Case cases[] = {
        // The child ignores SIGTERM (ignoring survives exec), so only SIGKILL ends it before its own 60 s.
        { "trap '' TERM; echo $$ > '%1'; exec sleep 60", true },
        // The command ends at once, but a program it left running holds both streams open. The runner
        // signals its own child only, so the test ends that program itself.
        { "echo started; sleep 60 & echo $! > '%1'", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString pidFile = folder.filePath(QStringLiteral("pid"));
        const QString script = QString::fromUtf8(c.script).arg(pidFile);

        const ProcessDesktopCommandRunner runner;
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            test::waitFor(runner.run(sh, { QStringLiteral("-c"), script }, 500ms));
            ADD_FAILURE() << "no time-out";
        } catch (const DesktopCommandTimeout &error) {
            EXPECT_EQ(error.executable(), sh);
            EXPECT_EQ(error.limit(), 500ms);
        }
        EXPECT_GE(elapsed.elapsed(), 450); // the event loop's timers may fire up to 5 % early
        EXPECT_LT(elapsed.elapsed(), 30'000) << "waited for the program's own end";

        const pid_t pid = readPid(pidFile);
        ASSERT_GT(pid, 0);
        if (c.runnerKills)
            EXPECT_TRUE(test::spinUntil([pid] { return childIsGone(pid); })) << "child still running";
        else
            ::kill(pid, SIGKILL);
        // A killed child's QProcess waits under the application for the exit report, then deletes itself;
        // one whose child had ended goes with the run.
        EXPECT_TRUE(test::spinUntil([] { return qApp->findChildren<QProcess *>().isEmpty(); }));
    }
}

TEST(ProcessDesktopCommandRunner, RunsAtOnceIndependently)
{
    // Four runs start together. Each marks its start in `started` and waits for all four marks: runs that
    // waited for one another to end would never see them all. Then each waits for the caller to hold the
    // answer of the run started after it, so they end in the reverse of their start order, and the first
    // also for a fifth run to have run out its own short limit: a runner that answered in start order, one
    // at a time, or under a shared limit would leave a run waiting until its loop gives up with 99.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString started = folder.filePath(QStringLiteral("started"));
    const QString answered = folder.filePath(QStringLiteral("answered"));
    ASSERT_TRUE(QDir().mkpath(started) && QDir().mkpath(answered));
    const std::string timedOut = "timed-out";
    const auto script = [&](int run, const QStringList &waitsFor) {
        QString answers;
        for (const QString &name : waitsFor)
            answers += QStringLiteral(" && [ -e '%1/%2' ]").arg(answered, name);
        return QStringLiteral("touch '%1/%2'; n=0; until [ \"$(ls '%1' | wc -l)\" -ge 4 ]%3; do "
                              "n=$((n + 1)); [ $n -ge 600 ] && exit 99; sleep 0.05; done; echo %2; exit %2")
            .arg(started)
            .arg(run)
            .arg(answers);
    };

    std::vector<std::string> answerOrder;
    const auto answer = [&](QString name, QCoro::Task<DesktopCommandResult> run) -> QCoro::Task<DesktopCommandResult> {
        DesktopCommandResult result = co_await std::move(run);
        answerOrder.push_back(name.toStdString());
        EXPECT_TRUE(QFile(QStringLiteral("%1/%2").arg(answered, name)).open(QIODevice::WriteOnly));
        co_return result;
    };
    const auto answerTimeOut = [&](QCoro::Task<DesktopCommandResult> run) -> QCoro::Task<bool> {
        try {
            co_await std::move(run);
        } catch (const DesktopCommandTimeout &) {
            answerOrder.push_back(timedOut);
            EXPECT_TRUE(QFile(QStringLiteral("%1/%2").arg(answered, QString::fromStdString(timedOut)))
                            .open(QIODevice::WriteOnly));
            co_return true;
        }
        co_return false;
    };

    const ProcessDesktopCommandRunner runner;
    std::vector<QCoro::Task<DesktopCommandResult>> runs;
    for (int i = 0; i < 4; ++i) {
        QStringList waitsFor;
        if (i < 3)
            waitsFor.append(QString::number(i + 1));
        if (i == 0)
            waitsFor.append(QString::fromStdString(timedOut));
        runs.push_back(answer(QString::number(i), runner.run(sh, { QStringLiteral("-c"), script(i, waitsFor) }, 60s)));
    }
    QCoro::Task<bool> limited
        = answerTimeOut(runner.run(sh, { QStringLiteral("-c"), QStringLiteral("exec sleep 60") }, 300ms));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(test::waitFor(std::move(runs[i])), (DesktopCommandResult { i, QStringLiteral("%1\n").arg(i), "" }));
    EXPECT_TRUE(test::waitFor(std::move(limited)));
    // The time-out came in whenever its limit struck, before the first run's answer.
    ASSERT_EQ(answerOrder.size(), 5u);
    EXPECT_EQ(answerOrder.back(), "0");
    std::erase(answerOrder, timedOut);
    EXPECT_EQ(answerOrder, (std::vector<std::string> { "3", "2", "1", "0" }));
}

TEST(ProcessDesktopCommandRunner, CountsEachRunFromItsStartToItsEndHoweverItEnds)
{
    const ProcessDesktopCommandRunner runner;
    // The count is the process's: a child that an earlier test's run timed out on may still be going.
    ASSERT_TRUE(test::spinUntil([] { return ProcessDesktopCommandRunner::runsInFlight() == 0; }));
    auto first = runner.run(sh, { QStringLiteral("-c"), QStringLiteral("exit 3") }, 10s);
    auto second = runner.run(sh, { QStringLiteral("-c"), QStringLiteral("sleep 10") }, 50ms);
    EXPECT_EQ(ProcessDesktopCommandRunner::runsInFlight(), 2);
    EXPECT_EQ(test::waitFor(std::move(first)).exitCode, 3);
    EXPECT_THROW(test::waitFor(std::move(second)), DesktopCommandTimeout);
    // The run that timed out ended for its caller at once; it is counted until its killed child is gone.
    EXPECT_EQ(ProcessDesktopCommandRunner::runsInFlight(), 1);
    EXPECT_TRUE(test::spinUntil([] { return ProcessDesktopCommandRunner::runsInFlight() == 0; }));

    EXPECT_THROW(test::waitFor(runner.run(QStringLiteral("/nonexistent/tool"), {}, 10s)), DesktopCommandUnavailable);
    EXPECT_EQ(ProcessDesktopCommandRunner::runsInFlight(), 0);
}

} // namespace
} // namespace lagwarden
