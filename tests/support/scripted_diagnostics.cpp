#include "support/scripted_diagnostics.h"

#include "support/recorded_output.h"

namespace lagwarden::test {

namespace {

const char *const diagnosticTools[] = { "dig", "nslookup", "traceroute", "ping", "ip", "route" };

} // namespace

void scriptHealthyDiagnostics(FakeCommandRunner &runner, std::chrono::milliseconds delay)
{
    const auto answer = [delay](const char *recorded) {
        return FakeCommandResponse::exits(0, recordedOutput(QString::fromLatin1(recorded)), {}, delay);
    };
    // dig's short answer is the same on every platform.
    runner.scriptAnyArguments(QStringLiteral("dig"), answer("macos/dig-short-a.txt"));
    runner.scriptAnyArguments(QStringLiteral("nslookup"), answer("macos/nslookup-answer.txt"));
    runner.scriptAnyArguments(QStringLiteral("traceroute"), answer("linux/traceroute.txt"));
    runner.scriptAnyArguments(QStringLiteral("ping"), answer("linux/ping-one.txt"));
    runner.scriptAnyArguments(QStringLiteral("ip"), answer("linux/ip-route-default.txt"));
    runner.scriptAnyArguments(QStringLiteral("route"), answer("macos/route-get-default.txt"));
}

void scriptMissingDiagnostics(FakeCommandRunner &runner)
{
    for (const char *tool : diagnosticTools)
        runner.scriptAnyArguments(QString::fromLatin1(tool), FakeCommandResponse::unavailable());
}

} // namespace lagwarden::test
