#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

#include <QList>
#include <QString>
#include <QStringList>

#include "services/platform/desktop_command_runner.h"
#include "support/desktop_command_printers.h"

namespace lagwarden::test {

// How the fake answers one run. Every answer arrives from the event loop (after `delay`, 0 by default),
// never inside the call, as the real runner's do.
struct FakeCommandResponse {
    enum class Kind { Result, Unavailable, Timeout, Undecodable };
    Kind kind = Kind::Result;
    DesktopCommandResult result; // Kind::Result
    DesktopCommandDecodingError::Stream stream = DesktopCommandDecodingError::Stream::Stdout; // Kind::Undecodable
    std::chrono::milliseconds delay { 0 };

    static FakeCommandResponse exits(int exitCode, QString stdout = {}, QString stderr = {},
        std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    static FakeCommandResponse unavailable();
    // Throws DesktopCommandTimeout at once (after `delay`), without waiting out the caller's limit.
    static FakeCommandResponse timesOut(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    static FakeCommandResponse undecodable(
        DesktopCommandDecodingError::Stream stream = DesktopCommandDecodingError::Stream::Stdout);
};

// One run as the fake received it.
struct FakeCommandCall {
    QString executable;
    QStringList arguments;
    std::chrono::milliseconds timeout;

    friend bool operator==(const FakeCommandCall &, const FakeCommandCall &) = default;
    friend void PrintTo(const FakeCommandCall &call, std::ostream *out);
};

// A scripted command runner: command lines to answers, every call recorded in order.
//
// A script names an executable either by the path callers pass or by a bare file name, which matches that
// file in any folder ("ping" answers "/sbin/ping" and "/usr/bin/ping"). A script with arguments matches
// exactly those; one made with scriptAnyArguments matches any. The most specific script wins: exact
// executable before file name, exact arguments before any arguments.
//
// A script given several responses answers successive calls with them in turn and then repeats the last.
// A command line that no script matches fails the test (so a misspelt script cannot pass quietly) and is
// answered as unavailable, unless setUnscripted says what it gets.
class FakeCommandRunner final : public DesktopCommandRunner {
public:
    void script(const QString &executable, const QStringList &arguments, FakeCommandResponse response);
    void script(const QString &executable, const QStringList &arguments, QList<FakeCommandResponse> responses);
    void scriptAnyArguments(const QString &executable, FakeCommandResponse response);
    void scriptAnyArguments(const QString &executable, QList<FakeCommandResponse> responses);
    // What unscripted command lines get, without failing the test (a machine without those tools).
    void setUnscripted(FakeCommandResponse response);
    // A machine on which no program can be started.
    static std::shared_ptr<FakeCommandRunner> withoutAnyTool();

    QList<FakeCommandCall> calls() const { return _calls; }
    // The calls of one executable (matched as scripts are), in order.
    QList<FakeCommandCall> callsOf(const QString &executable) const;
    // How many calls have had their answer so far (each after its response's delay).
    int answered() const { return *_answered; }

    QCoro::Task<DesktopCommandResult> run(
        QString executable, QStringList arguments, std::chrono::milliseconds timeout) const override;

private:
    struct Script {
        QString executable;
        std::optional<QStringList> arguments; // absent: any arguments
        QList<FakeCommandResponse> responses; // the last one repeats
    };

    void _add(const QString &executable, std::optional<QStringList> arguments, QList<FakeCommandResponse> responses);
    std::optional<FakeCommandResponse> _answerFor(const QString &executable, const QStringList &arguments) const;
    static QCoro::Task<DesktopCommandResult> _deliver(QString executable, std::chrono::milliseconds timeout,
        FakeCommandResponse response, std::shared_ptr<int> answered);

    // run() is const, as the real runner keeps no state; the fake's script and record are its own.
    mutable QList<Script> _scripts;
    mutable QList<FakeCommandCall> _calls;
    // Shared with the answers still due, which may outlive the fake.
    std::shared_ptr<int> _answered = std::make_shared<int>(0);
    std::optional<FakeCommandResponse> _unscripted;
};

} // namespace lagwarden::test
