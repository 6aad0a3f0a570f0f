#pragma once

// <cstdio> on purpose: stdout and stderr are macros there, and a result's fields carry those names. Every
// file that sees the fields must see the macros too, or the fields would be spelled differently in two
// places on a C library that does not define them to themselves.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// One command line. `executable` is an absolute path (system tools) or a bare name looked up on the
// search path; `arguments` go to the program one by one, never re-split or quoted. An empty
// `executable` means the platform has no such command.
struct DesktopCommandSpec {
    QString executable;
    QStringList arguments;

    friend bool operator==(const DesktopCommandSpec &, const DesktopCommandSpec &) = default;
};

// A run that ended by itself. A non-zero exitCode is an ordinary result: callers treat it as giving no
// usable output. A program killed by a signal has the negated signal number as its exitCode.
struct DesktopCommandResult {
    int exitCode = 0;
    QString stdout;
    QString stderr;

    friend bool operator==(const DesktopCommandResult &, const DesktopCommandResult &) = default;
};

// What went wrong outside the program. Callers tell the three kinds apart by type; the text is for logs.
class DesktopCommandError : public std::runtime_error {
public:
    DesktopCommandError(QString executable, const std::string &message);
    const QString &executable() const { return _executable; }

private:
    QString _executable;
};

// The program could not be started (missing, not executable, refused by the system).
class DesktopCommandUnavailable final : public DesktopCommandError {
public:
    explicit DesktopCommandUnavailable(QString executable);
};

// The program had not ended, with both output streams complete, within the caller's limit. It has been
// sent SIGKILL.
class DesktopCommandTimeout final : public DesktopCommandError {
public:
    DesktopCommandTimeout(QString executable, std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const { return _limit; }

private:
    std::chrono::milliseconds _limit;
};

// The program ended, but one of its output streams is not valid UTF-8.
class DesktopCommandDecodingError final : public DesktopCommandError {
public:
    enum class Stream { Stdout, Stderr };
    DesktopCommandDecodingError(QString executable, Stream stream);
    Stream stream() const { return _stream; }

private:
    Stream _stream;
};

// Runs programs for every service that reads or changes the system. Services take it by reference in
// their constructor; the program hands all of them the one ProcessDesktopCommandRunner, tests a fake.
class DesktopCommandRunner {
public:
    virtual ~DesktopCommandRunner() = default;

    // Starts `executable` with `arguments` (no shell, the inherited environment and working directory,
    // nothing on standard input) and yields its exit status and both output streams, whatever the exit
    // status. Throws DesktopCommandUnavailable, DesktopCommandTimeout or DesktopCommandDecodingError.
    // `timeout` bounds the run from the moment the program has started; it does not cover the start.
    virtual QCoro::Task<DesktopCommandResult> run(
        QString executable, QStringList arguments, std::chrono::milliseconds timeout) const = 0;
};

// The real runner. It keeps no state, so any number of runs may be under way at once, each with its own
// child process and limit. Results are delivered on the event loop of the calling thread. A run ends when
// the program has exited and both its streams are closed: output that programs it left running write
// before they close them is part of the result.
class ProcessDesktopCommandRunner final : public DesktopCommandRunner {
public:
    QCoro::Task<DesktopCommandResult> run(
        QString executable, QStringList arguments, std::chrono::milliseconds timeout) const override;

    // How many runs of this kind, in the whole process, have started and not yet ended. Work waiting on a
    // child has not ended either; a test that starts the whole program waits for none before it ends.
    static int runsInFlight();
};

} // namespace lagwarden
