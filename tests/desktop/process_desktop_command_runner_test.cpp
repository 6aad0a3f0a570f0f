#include "services/desktop/desktop_command_runner.h"

#include <cerrno>
#include <csignal>
#include <vector>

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
    const QString notExecutable = folder.filePath(QStringLiteral("plain-file"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho never\n");
    file.close();

    const ProcessDesktopCommandRunner runner;
    const QString cases[] = { QStringLiteral("lagwarden-no-such-tool"), QStringLiteral("/nonexistent/lagwarden-tool"),
        notExecutable, folder.path(), QString() };
    for (const QString &executable : cases) {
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
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    // The child ignores SIGTERM (ignoring survives exec), so only SIGKILL ends it before its own 60 s.
    const QString script = QStringLiteral("trap '' TERM; echo $$ > '%1'; exec sleep 60").arg(pidFile);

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

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::spinUntil([pid] { return childIsGone(pid); })) << "child still running";
    // The killed child's QProcess waits under the application for the exit report, then deletes itself.
    EXPECT_TRUE(test::spinUntil([] { return qApp->findChildren<QProcess *>().isEmpty(); }));
}

TEST(ProcessDesktopCommandRunner, RunsAtOnceIndependently)
{
    const ProcessDesktopCommandRunner runner;
    std::vector<QCoro::Task<DesktopCommandResult>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(
            runner.run(sh, { QStringLiteral("-c"), QStringLiteral("sleep 0.1; echo %1; exit %1").arg(i) }, 10s));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(test::waitFor(std::move(runs[i])), (DesktopCommandResult { i, QStringLiteral("%1\n").arg(i), "" }));
}

} // namespace
} // namespace lagwarden
