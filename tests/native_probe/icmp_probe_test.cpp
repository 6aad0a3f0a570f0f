#include "services/probes/icmp_probe.h"

#include <gtest/gtest.h>

#include "services/platform/system_tool_path.h"
#include "services/platform/unsafe_command_argument.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::FakeCommandRunner;

TEST(IcmpProbe, BuildsEachPlatformsPingOfOneRequest)
{
    EXPECT_EQ(IcmpProbe::commandFor(PingPlatform::macos, "1.1.1.1"),
        (DesktopCommandSpec { "/sbin/ping", { "-c", "1", "-W", "2000", "1.1.1.1" } }));
    // Linux's -W is in seconds.
    EXPECT_EQ(IcmpProbe::commandFor(PingPlatform::linux, "example.com"),
        (DesktopCommandSpec { systemToolPath("ping"), { "-n", "-c", "1", "-W", "2", "example.com" } }));
    for (const QString target : { "-f", "1.1.1.1 -i 0", "010.1.1.1", "" }) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_THROW(IcmpProbe::commandFor(PingPlatform::linux, target), UnsafeCommandArgument);
    }
}

TEST(IcmpProbe, ReadsTheTimeOfTheFirstReply)
{
    struct Case {
        QString output;
        std::optional<double> expected;
    };
    const Case cases[] = {
        { "64 bytes from 1.1.1.1: icmp_seq=0 ttl=57 time<1ms", 0.0 },
        { "64 bytes from 1.1.1.1: icmp_seq=0 ttl=57 time=12,5 ms", 12.5 },
        { "Antwort von 1.1.1.1: Bytes=32 Zeit=7 ms TTL=57", 7.0 },
        { "TIME=3.25MS", 3.25 },
        { "time=12.3 ms\ntime=99 ms", 12.3 },
        { "round-trip min/avg/max = ms", std::nullopt },
        { "time=fast ms", std::nullopt },
        { "time=12.3 msec", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        EXPECT_EQ(IcmpProbe::parseLatencyMs(c.output), c.expected);
    }
    EXPECT_EQ(IcmpProbe::parseLatencyMs(test::recordedOutput("linux/ping-four.txt")).has_value(), true);
    EXPECT_EQ(IcmpProbe::parseLatencyMs(test::recordedOutput("macos/ping-four.txt")).has_value(), true);
}

TEST(IcmpProbe, TurnsEveryRunIntoAnOutcome)
{
    const QStringList arguments { "-n", "-c", "1", "-W", "2", "192.0.2.1" };
    struct Case {
        const char *what;
        FakeCommandResponse response;
        IcmpResult expected;
    };
    const Case cases[] = {
        { "a reply", FakeCommandResponse::exits(0, "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=0.042 ms\n"),
            { IcmpOutcome::success, 0.042 } },
        { "no reply", FakeCommandResponse::exits(1, "1 packets transmitted, 0 received\n"),
            { IcmpOutcome::failed, 0 } },
        { "no time", FakeCommandResponse::exits(0, "PING 192.0.2.1\n"), { IcmpOutcome::unparseable, 0 } },
        { "no ping", FakeCommandResponse::unavailable(), { IcmpOutcome::unavailable, 0 } },
        { "too slow", FakeCommandResponse::timesOut(), { IcmpOutcome::failed, 0 } },
        { "not UTF-8", FakeCommandResponse::undecodable(), { IcmpOutcome::failed, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto runner = std::make_shared<FakeCommandRunner>();
        runner->script(systemToolPath("ping"), arguments, c.response);
        const IcmpProbe probe(PingPlatform::linux, runner, 3s);
        EXPECT_EQ(test::waitFor(probe.probe("192.0.2.1")), c.expected);
        ASSERT_EQ(runner->calls().size(), 1);
        EXPECT_EQ(runner->calls().front().timeout, 3s);
    }
}

TEST(IcmpProbe, RefusesAnUnsafeTargetWithoutRunningAnything)
{
    auto runner = std::make_shared<FakeCommandRunner>();
    const IcmpProbe probe(PingPlatform::linux, runner, 5s);
    EXPECT_TRUE(probe.isSupported());
    EXPECT_EQ(test::waitFor(probe.probe("-f")), (IcmpResult { IcmpOutcome::failed, 0 }));
    EXPECT_TRUE(runner->calls().isEmpty());
}

} // namespace
} // namespace lagwarden
