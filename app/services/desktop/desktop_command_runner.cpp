#include "services/desktop/desktop_command_runner.h"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QProcess>
#include <QStringDecoder>

#include "core/async.h"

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

// After a time-out the caller is answered at once and the killed child is not waited for: a child stuck
// in the kernel may take its time to die, and destroying a running QProcess blocks until it has. The
// QProcess lives on until the system reports the child gone (which reaps it), then deletes itself. Under
// the application object, so one still waiting when the program ends is cleaned up with it.
void abandonKilled(std::unique_ptr<QProcess> owned)
{
    QProcess *process = owned.release();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    if (QCoreApplication *application = QCoreApplication::instance();
        application && application->thread() == process->thread())
        process->setParent(application);
    process->kill(); // SIGKILL on Unix
}

} // namespace

QCoro::Task<DesktopCommandResult> ProcessDesktopCommandRunner::run(
    QString executable, QStringList arguments, std::chrono::milliseconds timeout) const
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());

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
    if (!co_await started.wait())
        throw DesktopCommandUnavailable(executable);

    // QProcess reads both streams as data arrives, so a child filling one pipe never stalls on the other,
    // and it drains both pipes before it reports the exit: the exit is the one thing to wait for.
    int exitCode = 0;
    bool timedOut = false;
    try {
        exitCode = co_await withTimeout(exited.wait(), timeout);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (timedOut) {
        abandonKilled(std::move(process));
        throw DesktopCommandTimeout(executable, timeout);
    }

    const QByteArray standardOutput = process->readAllStandardOutput();
    const QByteArray standardError = process->readAllStandardError();
    process.reset();

    std::optional<QString> stdoutText = decodeStrictUtf8(standardOutput);
    if (!stdoutText)
        throw DesktopCommandDecodingError(executable, DesktopCommandDecodingError::Stream::Stdout);
    std::optional<QString> stderrText = decodeStrictUtf8(standardError);
    if (!stderrText)
        throw DesktopCommandDecodingError(executable, DesktopCommandDecodingError::Stream::Stderr);
    co_return DesktopCommandResult { exitCode, std::move(*stdoutText), std::move(*stderrText) };
}

} // namespace lagwarden
