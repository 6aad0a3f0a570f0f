#include "support/fake_command_runner.h"

#include <QFileInfo>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace lagwarden::test {

void PrintTo(const FakeCommandCall &call, std::ostream *out)
{
    PrintTo(DesktopCommandSpec { call.executable, call.arguments }, out);
    *out << " within " << call.timeout.count() << " ms";
}

FakeCommandResponse FakeCommandResponse::exits(
    int exitCode, QString stdout, QString stderr, std::chrono::milliseconds delay)
{
    FakeCommandResponse response;
    response.result = DesktopCommandResult { exitCode, std::move(stdout), std::move(stderr) };
    response.delay = delay;
    return response;
}

FakeCommandResponse FakeCommandResponse::unavailable()
{
    FakeCommandResponse response;
    response.kind = Kind::Unavailable;
    return response;
}

FakeCommandResponse FakeCommandResponse::timesOut(std::chrono::milliseconds delay)
{
    FakeCommandResponse response;
    response.kind = Kind::Timeout;
    response.delay = delay;
    return response;
}

FakeCommandResponse FakeCommandResponse::undecodable(DesktopCommandDecodingError::Stream stream)
{
    FakeCommandResponse response;
    response.kind = Kind::Undecodable;
    response.stream = stream;
    return response;
}

void FakeCommandRunner::script(const QString &executable, const QStringList &arguments, FakeCommandResponse response)
{
    _add(executable, arguments, { std::move(response) });
}

void FakeCommandRunner::script(
    const QString &executable, const QStringList &arguments, QList<FakeCommandResponse> responses)
{
    _add(executable, arguments, std::move(responses));
}

void FakeCommandRunner::scriptAnyArguments(const QString &executable, FakeCommandResponse response)
{
    _add(executable, std::nullopt, { std::move(response) });
}

void FakeCommandRunner::scriptAnyArguments(const QString &executable, QList<FakeCommandResponse> responses)
{
    _add(executable, std::nullopt, std::move(responses));
}

void FakeCommandRunner::setUnscripted(FakeCommandResponse response)
{
    _unscripted = std::move(response);
}

void FakeCommandRunner::_add(
    const QString &executable, std::optional<QStringList> arguments, QList<FakeCommandResponse> responses)
{
    if (responses.isEmpty()) {
        ADD_FAILURE() << "a script for " << executable.toStdString() << " needs at least one response";
        return;
    }
    // A later script for the same command line replaces the earlier one.
    _scripts.removeIf(
        [&](const Script &script) { return script.executable == executable && script.arguments == arguments; });
    _scripts.append(Script { executable, std::move(arguments), std::move(responses) });
}

namespace {
// 0: no match; higher is more specific.
int matchRank(const QString &scripted, const std::optional<QStringList> &scriptedArguments, const QString &executable,
    const QStringList &arguments)
{
    int rank = 0;
    if (scripted == executable)
        rank = 2;
    else if (!scripted.contains(QLatin1Char('/')) && QFileInfo(executable).fileName() == scripted)
        rank = 1;
    else
        return 0;
    if (scriptedArguments)
        return *scriptedArguments == arguments ? rank + 2 : 0;
    return rank;
}
} // namespace

std::optional<FakeCommandResponse> FakeCommandRunner::_answerFor(
    const QString &executable, const QStringList &arguments) const
{
    Script *best = nullptr;
    int bestRank = 0;
    for (Script &script : _scripts) {
        const int rank = matchRank(script.executable, script.arguments, executable, arguments);
        if (rank > bestRank) {
            best = &script;
            bestRank = rank;
        }
    }
    if (!best)
        return std::nullopt;
    if (best->responses.size() > 1)
        return best->responses.takeFirst();
    return best->responses.first();
}

QList<FakeCommandCall> FakeCommandRunner::callsOf(const QString &executable) const
{
    QList<FakeCommandCall> matching;
    for (const FakeCommandCall &call : _calls) {
        if (matchRank(executable, std::nullopt, call.executable, call.arguments) > 0)
            matching.append(call);
    }
    return matching;
}

QCoro::Task<DesktopCommandResult> FakeCommandRunner::run(
    QString executable, QStringList arguments, std::chrono::milliseconds timeout) const
{
    _calls.append(FakeCommandCall { executable, arguments, timeout });
    std::optional<FakeCommandResponse> response = _answerFor(executable, arguments);
    if (!response) {
        if (_unscripted) {
            response = _unscripted;
        } else {
            ADD_FAILURE() << "unscripted command: " << executable.toStdString() << " "
                          << arguments.join(QLatin1Char(' ')).toStdString();
            response = FakeCommandResponse::unavailable();
        }
    }
    // Nothing of this object is touched from here on: the fake may be gone when the answer is due.
    return _deliver(std::move(executable), timeout, std::move(*response), _answered);
}

std::shared_ptr<FakeCommandRunner> FakeCommandRunner::withoutAnyTool()
{
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->setUnscripted(FakeCommandResponse::unavailable());
    return runner;
}

QCoro::Task<DesktopCommandResult> FakeCommandRunner::_deliver(
    QString executable, std::chrono::milliseconds timeout, FakeCommandResponse response, std::shared_ptr<int> answered)
{
    co_await QCoro::sleepFor(response.delay);
    ++*answered;
    switch (response.kind) {
    case FakeCommandResponse::Kind::Unavailable:
        throw DesktopCommandUnavailable(executable);
    case FakeCommandResponse::Kind::Timeout:
        throw DesktopCommandTimeout(executable, timeout);
    case FakeCommandResponse::Kind::Undecodable:
        throw DesktopCommandDecodingError(executable, response.stream);
    case FakeCommandResponse::Kind::Result:
        break;
    }
    co_return response.result;
}

} // namespace lagwarden::test
