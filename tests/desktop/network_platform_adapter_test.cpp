#include "services/platform/network_platform_adapter.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "services/platform/system_tool_path.h"
#include "services/platform/unsafe_command_argument.h"
#include "support/desktop_command_printers.h"
#include "support/recorded_output.h"

namespace lagwarden {
namespace {

using test::recordedOutput;

const MacosNetworkPlatformAdapter macos;
const LinuxNetworkPlatformAdapter linuxAdapter;

TEST(MacosNetworkPlatformAdapter, BuildsTheCommandLines)
{
    EXPECT_EQ(macos.platformName(), "macOS");
    EXPECT_EQ(
        macos.defaultRouteCommands(), (QList<DesktopCommandSpec> { { "/sbin/route", { "-n", "get", "default" } } }));
    EXPECT_EQ(macos.tracerouteCommands("1.1.1.1"),
        (QList<DesktopCommandSpec> { { "/usr/sbin/traceroute", { "-n", "-m", "15", "-w", "1", "1.1.1.1" } } }));
    EXPECT_EQ(macos.pingNoFragment("1.1.1.1", 1472),
        (DesktopCommandSpec { "/sbin/ping", { "-D", "-s", "1472", "-c", "1", "-W", "2000", "1.1.1.1" } }));
    EXPECT_EQ(macos.pingRttCommand("example.com", 4).command,
        (DesktopCommandSpec { "/sbin/ping", { "-c", "4", "example.com" } }));
}

TEST(LinuxNetworkPlatformAdapter, BuildsTheCommandLinesWithTheLinuxFlags)
{
    const QString ip = systemToolPath("ip");
    const QString traceroute = systemToolPath("traceroute");
    const QString ping = systemToolPath("ping");
    for (const QString &path : { ip, traceroute, ping })
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();

    EXPECT_EQ(linuxAdapter.platformName(), "Linux");
    EXPECT_EQ(linuxAdapter.defaultRouteCommands(),
        (QList<DesktopCommandSpec> { { ip, { "-4", "route", "show", "default" } } }));
    EXPECT_EQ(linuxAdapter.tracerouteCommands("1.1.1.1"),
        (QList<DesktopCommandSpec> { { traceroute, { "-n", "-m", "15", "-w", "1", "1.1.1.1" } } }));
    // -M do forbids fragments and -W counts seconds; -D would only add timestamps on Linux.
    EXPECT_EQ(linuxAdapter.pingNoFragment("1.1.1.1", 1472),
        (DesktopCommandSpec { ping, { "-n", "-M", "do", "-s", "1472", "-c", "1", "-W", "2", "1.1.1.1" } }));
    EXPECT_EQ(linuxAdapter.pingRttCommand("192.0.2.1", 4).command,
        (DesktopCommandSpec { ping, { "-n", "-c", "4", "192.0.2.1" } }));
}

TEST(NetworkPlatformAdapters, ForTargetIsTheOneAdapterOfThisPlatform)
{
    const NetworkPlatformAdapter &adapter = NetworkPlatformAdapters::forTarget();
    EXPECT_EQ(&adapter, &NetworkPlatformAdapters::forTarget());
#if defined(Q_OS_MACOS)
    EXPECT_EQ(adapter.platformName(), "macOS");
#else
    EXPECT_EQ(adapter.platformName(), "Linux");
#endif
}

TEST(NetworkPlatformAdapter, DnsQueriesTryDigThenNslookup)
{
    struct Expected {
        const NetworkPlatformAdapter *adapter;
        QString dig;
        QString nslookup;
    };
    const Expected adapters[] = { { &macos, "/usr/bin/dig", "/usr/bin/nslookup" },
        { &linuxAdapter, systemToolPath("dig"), systemToolPath("nslookup") } };
    for (const Expected &e : adapters) {
        SCOPED_TRACE(e.adapter->platformName().toStdString());
        const QList<DnsQuerySpec> system = e.adapter->dnsQueryCommands("example.com", "");
        ASSERT_EQ(system.size(), 2);
        EXPECT_EQ(
            system[0].command, (DesktopCommandSpec { e.dig, { "+time=3", "+tries=1", "+short", "example.com", "A" } }));
        EXPECT_EQ(system[1].command, (DesktopCommandSpec { e.nslookup, { "example.com" } }));

        const QList<DnsQuerySpec> chosen = e.adapter->dnsQueryCommands("example.com", "192.0.2.53");
        ASSERT_EQ(chosen.size(), 2);
        EXPECT_EQ(chosen[0].command,
            (DesktopCommandSpec { e.dig, { "+time=3", "+tries=1", "+short", "@192.0.2.53", "example.com", "A" } }));
        EXPECT_EQ(chosen[1].command, (DesktopCommandSpec { e.nslookup, { "example.com", "192.0.2.53" } }));

        // Each query carries the test of its own tool's output.
        EXPECT_TRUE(chosen[0].resolved("192.0.2.10\n"));
        EXPECT_FALSE(chosen[0].resolved(recordedOutput("macos/nslookup-answer.txt")));
        EXPECT_TRUE(chosen[1].resolved(recordedOutput("macos/nslookup-answer.txt")));
        EXPECT_FALSE(chosen[1].resolved("192.0.2.10\n"));
    }
}

TEST(MacosNetworkPlatformAdapter, ParsesTheDefaultRoute)
{
    struct Case {
        const char *name;
        QString output;
        std::optional<RouteDetails> expected;
    };
    const Case cases[] = {
        { "recorded", recordedOutput("macos/route-get-default.txt"), RouteDetails { "192.168.1.1", "en0" } },
        { "tunnel without gateway", recordedOutput("macos/route-get-default-vpn.txt"),
            RouteDetails { std::nullopt, "utun4" } },
        { "gateway only", "    gateway: 10.0.0.1\n", RouteDetails { "10.0.0.1", std::nullopt } },
        { "first of each wins", "gateway: 10.0.0.1\ninterface: en1\ngateway: 10.0.0.2\ninterface: en2\n",
            RouteDetails { "10.0.0.1", "en1" } },
        { "words are case-sensitive", "Gateway: 10.0.0.1\nINTERFACE: en0\n", std::nullopt },
        { "no route", "route: writing to routing socket: not in table\n", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(macos.parseDefaultRoute(c.output), c.expected);
    }
}

TEST(LinuxNetworkPlatformAdapter, ParsesTheDefaultRoute)
{
    struct Case {
        const char *name;
        QString output;
        std::optional<RouteDetails> expected;
    };
    const Case cases[] = {
        { "recorded", recordedOutput("linux/ip-route-default.txt"), RouteDetails { "192.168.1.1", "wlp2s0" } },
        { "multipath takes the first next hop", recordedOutput("linux/ip-route-multipath.txt"),
            RouteDetails { "10.0.0.1", "eth0" } },
        { "point to point", "default dev wg0 scope link \n", RouteDetails { std::nullopt, "wg0" } },
        { "first of several",
            "default via 192.0.2.1 dev eth0 metric 100 \ndefault via 198.51.100.1 dev wlan0 metric 600 \n",
            RouteDetails { "192.0.2.1", "eth0" } },
        { "next hop of another family", "default via inet6 fe80::1 dev eth0 proto static \n",
            RouteDetails { "fe80::1", "eth0" } },
        { "routes of another type carry nothing", "unreachable default proto static metric 4278198272 \n",
            std::nullopt },
        { "no default route", "", std::nullopt },
        { "a line that is not a default route", "192.168.1.0/24 dev eth0 proto kernel scope link src 192.168.1.2 \n",
            std::nullopt },
        { "the next route's words stay its own", "default proto static \n192.0.2.0/24 via 192.0.2.9 dev eth9 \n",
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linuxAdapter.parseDefaultRoute(c.output), c.expected);
    }
}

TEST(NetworkPlatformAdapter, PingParserReadsEveryRoundTrip)
{
    struct Case {
        const char *name;
        QString output;
        QList<double> expected;
    };
    const Case cases[] = {
        { "macOS with a lost request", recordedOutput("macos/ping-four.txt"), { 12.3, 11.9, 14.052 } },
        { "macOS without reply", recordedOutput("macos/ping-no-reply.txt"), {} },
        { "Linux", recordedOutput("linux/ping-four.txt"), { 12.3, 11.9, 0.045 } },
        { "below the clock's resolution", "Reply from 192.0.2.1: bytes=32 time<1ms TTL=64\n", { 1.0 } },
        { "spaces before the unit", "time=5 ms time=6\tms", { 5.0, 6.0 } },
        { "a figure that is no number is skipped", "time=1.2.3 ms time=. ms time=7.5 ms", { 7.5 } },
        { "a time without unit is no round trip", "time=12.3\n", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseUnixPingRtts(c.output), c.expected);
        EXPECT_EQ(macos.pingRttCommand("192.0.2.1", 4).parse(c.output), c.expected);
        EXPECT_EQ(linuxAdapter.pingRttCommand("192.0.2.1", 4).parse(c.output), c.expected);
    }
}

TEST(NetworkPlatformAdapter, DigAnswerIsResolvedByABareAddressLine)
{
    struct Case {
        const char *name;
        QString output;
        bool expected;
    };
    const Case cases[] = {
        { "address", recordedOutput("macos/dig-short-a.txt"), true },
        { "canonical names then addresses", recordedOutput("macos/dig-short-cname.txt"), true },
        { "canonical name only", recordedOutput("macos/dig-short-cname-only.txt"), false },
        { "no server reached", recordedOutput("macos/dig-timeout.txt"), false },
        { "no such name", "", false },
        { "blanks around the address", "  192.0.2.10 \r\n", true },
        { "an address inside a line", "got 192.0.2.10\n", false },
        { "IPv6 is not an A answer", "2001:db8::1\n", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digShortResolved(c.output), c.expected);
    }
}

TEST(NetworkPlatformAdapter, NslookupAnswerIsResolvedByAnAddressAfterTheServerBlock)
{
    struct Case {
        const char *name;
        QString output;
        bool expected;
    };
    const Case cases[] = {
        { "answer", recordedOutput("macos/nslookup-answer.txt"), true },
        { "IPv6 answer", recordedOutput("linux/nslookup-ipv6-only.txt"), true },
        { "no such name", recordedOutput("macos/nslookup-nxdomain.txt"), false },
        { "no answer", recordedOutput("macos/nslookup-no-answer.txt"), false },
        { "no server reached", recordedOutput("macos/nslookup-timeout.txt"), false },
        { "server block only", "Server:\t\t192.168.1.1\nAddress:\t192.168.1.1#53\n", false },
        { "no such name, then an address",
            recordedOutput("macos/nslookup-nxdomain.txt") + "Name:\tx\nAddress: 192.0.2.7\n", true },
        { "carriage returns", QString(recordedOutput("macos/nslookup-answer.txt")).replace("\n", "\r\n"), true },
        { "blank lines holding spaces", "Server: 192.0.2.53\n \t\nAddress: 192.0.2.80\n", true },
        { "colons without a hex digit", "Server: x\n\nName: x:::y\n", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nslookupResolved(c.output), c.expected);
    }
}

TEST(NetworkPlatformAdapter, RefusesArgumentsThatAreNoAddressOrHostName)
{
    const NetworkPlatformAdapter *adapters[] = { &macos, &linuxAdapter };
    const QString unsafe[]
        = { "-c", "--help", "", " 1.1.1.1", "1.1.1.1;reboot", "010.1.1.1", "127.1", "::1", "example.com\n-f" };
    for (const NetworkPlatformAdapter *adapter : adapters) {
        for (const QString &value : unsafe) {
            SCOPED_TRACE(adapter->platformName().toStdString() + " " + value.toStdString());
            EXPECT_THROW(adapter->tracerouteCommands(value), UnsafeCommandArgument);
            EXPECT_THROW(adapter->pingNoFragment(value, 1472), UnsafeCommandArgument);
            EXPECT_THROW(adapter->pingRttCommand(value, 4), UnsafeCommandArgument);
            EXPECT_THROW(adapter->dnsQueryCommands(value, ""), UnsafeCommandArgument);
            if (!value.isEmpty()) { // an empty server is the system's resolver
                EXPECT_THROW(adapter->dnsQueryCommands("example.com", value), UnsafeCommandArgument);
            }
        }
        EXPECT_NO_THROW(adapter->dnsQueryCommands("example.com.", "dns.example.net"));
        EXPECT_NO_THROW(adapter->pingRttCommand("0.0.0.0", 1));
    }
}

} // namespace
} // namespace lagwarden
