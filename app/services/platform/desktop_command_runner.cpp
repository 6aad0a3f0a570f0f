#include "services/platform/desktop_command_runner.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStringDecoder>

#include "core/async.h"
#include "core/in_flight.h"

namespace lagwarden {

DesktopCommandError::DesktopCommandError(QString executable, const std::string &message)
    : std::runtime_error(message)
    , _executable(std::move(executable))
{
}

DesktopCommandUnavailable::DesktopCommandUnavailable(QString executable)
    : DesktopCommandError(executable, "Required command is unavailable: " + executable.toStdString())
{
}

DesktopCommandTimeout::DesktopCommandTimeout(QString executable, std::chrono::milliseconds limit)
    : DesktopCommandError(executable,
        "Command did not finish within " + std::to_string(limit.count())
            + " ms and was killed: " + executable.toStdString())
    , _limit(limit)
{
}

DesktopCommandDecodingError::DesktopCommandDecodingError(QString executable, Stream stream)
    : DesktopCommandError(executable,
        std::string("Command wrote output that is not valid UTF-8 on ")
            + (stream == Stream::Stdout ? "standard output" : "standard error") + ": " + executable.toStdString())
    , _stream(stream)
{
}

namespace {

std::optional<QString> decodeStrictUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut short at the end is an error too, not kept back for input that never
    // comes. An initial byte-order mark is part of what the program wrote, so it stays.
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A file descriptor this side owns; closed when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    ~OwnedFd() { reset(); }

    int get() const { return _fd; }
    void reset(int fd = -1)
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

private:
    int _fd = -1;
};

// One output stream of the child: a pipe whose write end becomes the child's standard output or error,
// read on this side as data arrives until every process holding the write end has closed it. That
// includes programs the child left running in the background, so their late output is part of the
// result. Both ends close on exec: a child started meanwhile by another run never holds this pipe open.
class OutputPipe {
public:
    OutputPipe() = default;
    OutputPipe(const OutputPipe &) = delete;
    OutputPipe &operator=(const OutputPipe &) = delete;

    // False when the system refused a pipe; nothing is open then.
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        _readEnd.reset(ends[0]);
        _writeEnd.reset(ends[1]);
        // Only this side's end: the child's writes block on a full pipe as a program expects.
        const int flags = ::fcntl(ends[0], F_GETFL);
        if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0)
            return false;
        _notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _readSome(); });
        return true;
    }

    ~OutputPipe()
    {
        // A stream given up on (time-out, start failure) has ended too, for anyone still waiting on it.
        _ended.set();
    }

    int writeEnd() const { return _writeEnd.get(); }
    // Once the child holds its copy: this side's write end would keep the stream from ever ending.
    void closeWriteEnd() { _writeEnd.reset(); }

    Completion<void> ended() const { return _ended; }
    const QByteArray &bytes() const { return _bytes; }

private:
    void _readSome()
    {
        // One read a turn: the notifier fires again while data is left, and other runs get their turn.
        constexpr qsizetype chunk = 64 * 1024;
        const qsizetype held = _bytes.size();
        _bytes.resize(held + chunk);
        const ssize_t count = ::read(_readEnd.get(), _bytes.data() + held, chunk);
        _bytes.resize(held + std::max<ssize_t>(count, 0));
        if (count > 0 || (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            return;
        // End of file: every writer has closed the pipe.
        _notifier->setEnabled(false);
        _ended.set();
    }

    OwnedFd _readEnd;
    OwnedFd _writeEnd;
    std::unique_ptr<QSocketNotifier> _notifier;
    QByteArray _bytes;
    Completion<void> _ended;
};

// Whether there is a program to start: a name found on the search path, or a path to an executable file.
// QProcess keeps a descriptor open for good after every child that fails to exec, so a tool that is not
// installed, asked for on every diagnosis, would slowly use up the program's descriptors.
bool isStartable(const QString &executable)
{
    if (executable.isEmpty())
        return false;
    if (!executable.contains(QLatin1Char('/')))
        return !QStandardPaths::findExecutable(executable).isEmpty();
    const QFileInfo file(executable);
    return file.isFile() && file.isExecutable();
}

// A run is over when the exit status is known and both streams have ended, in whatever order they come.
QCoro::Task<int> exitAndEndOfStreams(Completion<int> exited, Completion<void> stdoutEnded, Completion<void> stderrEnded)
{
    const int exitCode = co_await exited.wait();
    co_await stdoutEnded.wait();
    co_await stderrEnded.wait();
    co_return exitCode;
}

InFlightCount runsNotEnded;

// After a time-out the caller is answered at once and the killed child is not waited for: a child stuck
// in the kernel may take its time to die, and destroying a running QProcess blocks until it has. The
// QProcess lives on until the system reports the child gone (which reaps it), then deletes itself; the
// run counts as in flight until then. Under the application object, so one still waiting when the
// program ends is cleaned up with it. A child that has already ended (the time ran out on output from
// programs it left behind) is not signalled.
void abandonKilled(std::unique_ptr<QProcess> owned)
{
    if (owned->state() == QProcess::NotRunning)
        return;
    QProcess *process = owned.release();
    runsNotEnded.add();
    QObject::connect(process, &QObject::destroyed, [] { runsNotEnded.remove(); });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    if (QCoreApplication *application = QCoreApplication::instance();
        application && application->thread() == process->thread())
        process->setParent(application);
    process->kill(); // SIGKILL on Unix
}

} // namespace

int ProcessDesktopCommandRunner::runsInFlight()
{
    return runsNotEnded.value();
}

QCoro::Task<DesktopCommandResult> ProcessDesktopCommandRunner::run(
    QString executable, QStringList arguments, std::chrono::milliseconds timeout) const
{
    const InFlightCount::Scope inFlight(runsNotEnded);
    if (!isStartable(executable))
        throw DesktopCommandUnavailable(executable);
    // Declared before the process, so they outlive it: a child killed on time-out is abandoned with its
    // QProcess, and its output pipes are closed when this run ends.
    OutputPipe standardOutput;
    OutputPipe standardError;
    if (!standardOutput.open() || !standardError.open())
        throw DesktopCommandUnavailable(executable);

    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // QProcess reads nothing itself: in the child the two pipes replace what it set up.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier([stdoutEnd = standardOutput.writeEnd(), stderrEnd = standardError.writeEnd()] {
        // Between fork and exec only async-signal-safe calls. The copies on 1 and 2 lose close-on-exec;
        // the originals and both read ends close at exec.
        ::dup2(stdoutEnd, STDOUT_FILENO);
        ::dup2(stderrEnd, STDERR_FILENO);
    });

    // The completions resume this coroutine from the event loop, never from inside a QProcess signal, so
    // the process may be destroyed as soon as the coroutine goes on.
    Completion<bool> started;
    Completion<int> exited;
    QObject::connect(process.get(), &QProcess::started, [started]() mutable { started.set(true); });
    QObject::connect(process.get(), &QProcess::errorOccurred, [started](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart)
            started.set(false);
    });
    QObject::connect(process.get(), &QProcess::finished, [exited](int exitCode, QProcess::ExitStatus status) mutable {
        // For a crash QProcess reports the signal number, which could pass for an exit status.
        exited.set(status == QProcess::CrashExit ? -exitCode : exitCode);
    });

    process->start(QIODevice::ReadOnly);
    // The child, if there is one, holds its own copies by now.
    standardOutput.closeWriteEnd();
    standardError.closeWriteEnd();
    if (!co_await started.wait())
        throw DesktopCommandUnavailable(executable);

    // Both streams are read as data arrives, so a child filling one pipe never stalls on the other. The
    // exit alone does not end the run: programs the child left behind may still write to the streams.
    int exitCode = 0;
    bool timedOut = false;
    try {
        exitCode
            = co_await withTimeout(exitAndEndOfStreams(exited, standardOutput.ended(), standardError.ended()), timeout);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (timedOut) {
        abandonKilled(std::move(process));
        throw DesktopCommandTimeout(executable, timeout);
    }
    process.reset();

    std::optional<QString> stdoutText = decodeStrictUtf8(standardOutput.bytes());
    if (!stdoutText)
        throw DesktopCommandDecodingError(executable, DesktopCommandDecodingError::Stream::Stdout);
    std::optional<QString> stderrText = decodeStrictUtf8(standardError.bytes());
    if (!stderrText)
        throw DesktopCommandDecodingError(executable, DesktopCommandDecodingError::Stream::Stderr);
    co_return DesktopCommandResult { exitCode, std::move(*stdoutText), std::move(*stderrText) };
}

} // namespace lagwarden
