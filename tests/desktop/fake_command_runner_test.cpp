#include "support/fake_command_runner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandCall;
using test::FakeCommandResponse;
using test::FakeCommandRunner;

TEST(FakeCommandRunner, AnswersTheMostSpecificScriptAndRecordsEveryCall)
{
    FakeCommandRunner runner;
    runner.scriptAnyArguments("ping", FakeCommandResponse::exits(2, "", "no route"));
    runner.script("ping", { "-c", "1", "192.0.2.1" }, FakeCommandResponse::exits(0, "time=4.5 ms"));
    runner.script("/sbin/ping", { "-c", "1", "192.0.2.1" }, FakeCommandResponse::exits(0, "time=1.0 ms"));

    EXPECT_EQ(test::waitFor(runner.run("/sbin/ping", { "-c", "1", "192.0.2.1" }, 3s)),
        (DesktopCommandResult { 0, "time=1.0 ms", "" }));
    EXPECT_EQ(test::waitFor(runner.run("/usr/bin/ping", { "-c", "1", "192.0.2.1" }, 3s)),
        (DesktopCommandResult { 0, "time=4.5 ms", "" }));
    EXPECT_EQ(test::waitFor(runner.run("/usr/bin/ping", { "-c", "1", "192.0.2.2" }, 5s)),
        (DesktopCommandResult { 2, "", "no route" }));

    const QList<FakeCommandCall> expected { { "/sbin/ping", { "-c", "1", "192.0.2.1" }, 3s },
        { "/usr/bin/ping", { "-c", "1", "192.0.2.1" }, 3s }, { "/usr/bin/ping", { "-c", "1", "192.0.2.2" }, 5s } };
    EXPECT_EQ(runner.calls(), expected);
    EXPECT_EQ(runner.callsOf("ping"), expected);
    EXPECT_EQ(runner.callsOf("/sbin/ping"), expected.mid(0, 1));
}

TEST(FakeCommandRunner, TakesResponsesInTurnThenRepeatsTheLast)
{
    FakeCommandRunner runner;
    runner.script("dig", { "example.com" },
        QList<FakeCommandResponse> { FakeCommandResponse::unavailable(), FakeCommandResponse::timesOut(),
            FakeCommandResponse::undecodable(DesktopCommandDecodingError::Stream::Stderr),
            FakeCommandResponse::exits(0, "192.0.2.10\n") });
    EXPECT_THROW(test::waitFor(runner.run("/usr/bin/dig", { "example.com" }, 8s)), DesktopCommandUnavailable);
    try {
        test::waitFor(runner.run("/usr/bin/dig", { "example.com" }, 8s));
        ADD_FAILURE() << "no time-out";
    } catch (const DesktopCommandTimeout &error) {
        EXPECT_EQ(error.limit(), 8s);
        EXPECT_EQ(error.executable(), "/usr/bin/dig");
    }
    try {
        test::waitFor(runner.run("/usr/bin/dig", { "example.com" }, 8s));
        ADD_FAILURE() << "decoded";
    } catch (const DesktopCommandDecodingError &error) {
        EXPECT_EQ(error.stream(), DesktopCommandDecodingError::Stream::Stderr);
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(test::waitFor(runner.run("/usr/bin/dig", { "example.com" }, 8s)).stdout, "192.0.2.10\n");
}

TEST(FakeCommandRunner, AnswersFromTheEventLoopInTheOrderOfTheirDelays)
{
    FakeCommandRunner runner;
    runner.script("slow", {}, FakeCommandResponse::exits(0, "slow", "", 40ms));
    runner.script("quick", {}, FakeCommandResponse::exits(0, "quick"));
    QStringList finished;
    const auto record = [](QCoro::Task<DesktopCommandResult> run, QStringList *into) -> QCoro::Task<void> {
        into->append((co_await std::move(run)).stdout);
    };
    QCoro::Task<void> slow = record(runner.run("slow", {}, 1s), &finished);
    QCoro::Task<void> quick = record(runner.run("quick", {}, 1s), &finished);
    EXPECT_TRUE(finished.isEmpty()) << "answered inside the call";
    test::waitFor(std::move(slow));
    test::waitFor(std::move(quick));
    EXPECT_EQ(finished, (QStringList { "quick", "slow" }));
}

TEST(FakeCommandRunner, AnUnscriptedCommandFailsTheTestUnlessAllowed)
{
    FakeCommandRunner runner;
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW(test::waitFor(runner.run("/usr/bin/lsof", { "-i" }, 5s)), DesktopCommandUnavailable),
        "unscripted command: /usr/bin/lsof -i");
    runner.setUnscripted(FakeCommandResponse::exits(1));
    EXPECT_EQ(test::waitFor(runner.run("/usr/bin/lsof", { "-i" }, 5s)).exitCode, 1);
}

} // namespace
} // namespace lagwarden
