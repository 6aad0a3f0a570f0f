#include "models/gaming/game_endpoint.h"

#include <gtest/gtest.h>

#include "services/gaming/game_endpoint_discovery_service.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/gaming/public_address_filter.h"
#include "support/recorded_output.h"

namespace lagwarden {

void PrintTo(const GameEndpoint &endpoint, std::ostream *out)
{
    *out << endpoint.toString().toStdString();
}

namespace {

GameEndpoint endpoint(const char *address, int port, EndpointProtocol protocol = EndpointProtocol::udp)
{
    const std::optional<GameEndpoint> made = GameEndpoint::of(QString::fromUtf8(address), port, protocol);
    if (!made)
        throw std::invalid_argument(std::string("not an endpoint: ") + address);
    return *made;
}

TEST(GameEndpoint, IsMadeOnlyOfARealAddressAndPort)
{
    struct Case {
        const char *address;
        int port;
        const char *display; // nullptr: refused
    };
    const Case cases[] = {
        { "203.0.113.9", 3074, "203.0.113.9:3074" },
        { "2001:db8::7", 443, "[2001:db8::7]:443" },
        { "2001:DB8::7", 443, "[2001:db8::7]:443" },
        { "::ffff:203.0.113.9", 443, "[::ffff:203.0.113.9]:443" },
        { "2001:db8:0:0:0:0:0:7", 1, "[2001:db8:0:0:0:0:0:7]:1" },
        { "203.0.113.9", 65535, "203.0.113.9:65535" },
        { "203.0.113.9", 0, nullptr },
        { "203.0.113.9", 65536, nullptr },
        { "203.0.113", 80, nullptr },
        { "203.0.113.09", 80, nullptr },
        { "203.0.113.256", 80, nullptr },
        { " 203.0.113.9", 80, nullptr },
        { "[2001:db8::7]", 80, nullptr },
        { "fe80::1%en0", 80, nullptr },
        { "2001:db8:::7", 80, nullptr },
        { "2001:db8::7::1", 80, nullptr },
        { "a:b", 80, nullptr },
        { "example.com", 80, nullptr },
        { "-oProxyCommand=x", 80, nullptr },
        { "203.0.113.9;reboot", 80, nullptr },
        { "", 80, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<GameEndpoint> made
            = GameEndpoint::of(QString::fromUtf8(c.address), c.port, EndpointProtocol::tcp);
        ASSERT_EQ(made.has_value(), c.display != nullptr);
        if (made) {
            EXPECT_EQ(made->display(), c.display);
        }
    }
}

TEST(GameEndpoint, NamesItselfWithItsProtocol)
{
    EXPECT_EQ(endpoint("203.0.113.9", 3074).toString(), "UDP 203.0.113.9:3074");
    EXPECT_EQ(endpoint("2001:db8:4::1", 443, EndpointProtocol::tcp).toString(), "TCP [2001:db8:4::1]:443");
    EXPECT_TRUE(endpoint("::ffff:203.0.113.9", 443).isIpv6());
    EXPECT_FALSE(endpoint("203.0.113.9", 443).isIpv6());
    EXPECT_EQ((ObservedLocalPort { EndpointProtocol::udp, 3074 }).display(), "UDP 3074");
    EXPECT_EQ((ObservedLocalPort { EndpointProtocol::tcp, 27015 }).display(), "TCP 27015");
    // Equal in all three fields, or different.
    EXPECT_EQ(endpoint("203.0.113.9", 3074), endpoint("203.0.113.9", 3074));
    EXPECT_NE(endpoint("203.0.113.9", 3074), endpoint("203.0.113.9", 3074, EndpointProtocol::tcp));
    EXPECT_EQ(qHash(endpoint("203.0.113.9", 3074)), qHash(endpoint("203.0.113.9", 3074)));
}

TEST(PublicAddressFilter, KeepsOnlyAddressesOnTheInternet)
{
    struct Case {
        const char *address;
        bool isPublic;
    };
    const Case cases[] = {
        { "203.0.113.9", true },
        { "172.32.0.1", true },
        { "100.128.0.1", true },
        { "100.63.255.255", true },
        { "172.15.255.255", true },
        { "192.0.1.1", true },
        { "223.255.255.255", true },
        { "10.0.0.1", false },
        { "172.20.1.1", false },
        { "172.16.0.0", false },
        { "172.31.255.255", false },
        { "100.100.1.1", false },
        { "100.64.0.0", false },
        { "169.254.3.3", false },
        { "192.0.2.7", false },
        { "192.0.0.8", false },
        { "192.168.1.1", false },
        { "127.0.0.1", false },
        { "0.1.2.3", false },
        { "224.0.0.251", false },
        { "255.255.255.255", false },
        { " 203.0.113.9 ", true },
        { "203.0.113", false },
        { "203.0.113.9.1", false },
        { "203.0.113.999", false },
        { "010.0.0.1", false },
        { "", false },
        { "%en0", false },
        { "2001:db8::7", true },
        { "2606:4700::1111", true },
        { "2001:DB8::7", true },
        { "::", false },
        { "::1", false },
        { "0:0:0:0:0:0:0:1", false },
        { "fe80::1", false },
        { "fe80::1%en0", false },
        { "FE80::1", false },
        { "febf::1", false },
        { "fec0::1", true },
        { "fd12::9", false },
        { "fc00::1", false },
        { "fc::1", true }, // that is 00fc::1, outside fc00::/7
        { "ff02::fb", false },
        { "::ffff:203.0.113.9", true },
        { "::ffff:192.168.1.20", false },
        { "::ffff:c0a8:114", false }, // 192.168.1.20 spelt in hexadecimal
        { "::ffff:cb00:7109", true }, // 203.0.113.9
        { "2001:db8:::7", false },
        { "1:2", false },
        { "localhost", false },
        { "example.com", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(PublicAddressFilter::isPublic(QString::fromUtf8(c.address)), c.isPublic);
    }
}

TEST(KnownNetworkOwner, NamesTheOneKnownOperator)
{
    struct Case {
        const char *address;
        std::optional<QString> owner;
    };
    const Case cases[] = {
        { "185.34.52.0", QStringLiteral("Demonware") },
        { "185.34.53.255", QStringLiteral("Demonware") },
        { "185.34.54.1", std::nullopt },
        { "185.34.51.255", std::nullopt },
        { "185.35.52.1", std::nullopt },
        { "185.34.52", std::nullopt },
        { "185.34.52.1.7", std::nullopt },
        { "::ffff:185.34.52.1", std::nullopt },
        { "2001:db8::1", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(knownNetworkOwner(QString::fromUtf8(c.address)), c.owner);
    }
}

TEST(LsofListing, ReadsTheRecordedMacListing)
{
    const QList<GameEndpoint> expected {
        endpoint("203.0.113.9", 3074, EndpointProtocol::udp),
        endpoint("185.34.52.10", 443, EndpointProtocol::tcp),
        endpoint("2001:db8:4::1", 443, EndpointProtocol::tcp),
        endpoint("::ffff:203.0.113.44", 443, EndpointProtocol::tcp),
        endpoint("172.32.0.1", 5060, EndpointProtocol::udp),
    };
    EXPECT_EQ(MacosEndpointEnumerator::parseLsof(test::recordedOutput("macos/lsof-game.txt")), expected);
}

TEST(LsofListing, ReadsTheRecordedLinuxListing)
{
    // A real lsof run on Linux: listening sockets and the loopback peer are left out.
    const QList<GameEndpoint> expected {
        endpoint("203.0.113.9", 3074, EndpointProtocol::tcp),
        endpoint("2001:db8::9", 443, EndpointProtocol::tcp),
        endpoint("198.51.100.7", 27015, EndpointProtocol::udp),
    };
    EXPECT_EQ(MacosEndpointEnumerator::parseLsof(test::recordedOutput("linux/lsof-game.txt")), expected);
}

TEST(LsofListing, ReadsEachLineOnItsOwn)
{
    struct Case {
        const char *line;
        std::optional<QString> endpoint; // its toString
    };
    const Case cases[] = {
        { "Game 4242 me 31u IPv4 0x1 0t0 UDP 192.168.1.20:55000->203.0.113.9:3074",
            QStringLiteral("UDP 203.0.113.9:3074") },
        { "Game 4242 me 32u IPv6 0x1 0t0 TCP [2001:db8:4::20]:5000->[2001:db8:4::1]:443 (ESTABLISHED)",
            QStringLiteral("TCP [2001:db8:4::1]:443") },
        { "Game 4242 me 33u IPv6 0x1 0t0 TCP [2001:db8::20]:5000->[2001:DB8::1]:443 (ESTABLISHED)",
            QStringLiteral("TCP [2001:db8::1]:443") },
        { "Game 4242 me 34u IPv6 0x1 0t0 TCP [2001:db8::20%en0]:5000->[2001:db8::1%en0]:443",
            QStringLiteral("TCP [2001:db8::1]:443") },
        { "Game 4242 me 35u IPv4 0x1 0t0 TCP *:27015 (LISTEN)", std::nullopt },
        { "Game 4242 me 36u IPv4 0x1 0t0 UDP 192.168.1.20:55000->*:*", std::nullopt },
        { "Game 4242 me 36u IPv4 0x1 0t0 UDP 192.168.1.20:55000->*", std::nullopt },
        { "Game 4242 me 37u IPv4 0x1 0t0 UDP 192.168.1.20:55000->", std::nullopt },
        { "Game 4242 me 38u IPv4 0x1 0t0 SCTP 192.168.1.20:55000->203.0.113.9:3074", std::nullopt },
        { "Game 4242 me 39u IPv4 0x1 0t0 TCP 192.168.1.20:55000->203.0.113.9:0", std::nullopt },
        { "Game 4242 me 40u IPv4 0x1 0t0 TCP 192.168.1.20:55000->203.0.113.9:65536", std::nullopt },
        { "Game 4242 me 41u IPv4 0x1 0t0 TCP 192.168.1.20:55000->203.0.113.9:http", std::nullopt },
        { "Game 4242 me 42u IPv4 0x1 0t0 TCP 192.168.1.20:55000->:443", std::nullopt },
        { "Game 4242 me 43u IPv4 0x1 0t0 TCP 192.168.1.20:55000->203.0.113.9:", std::nullopt },
        { "Game 4242 me 44u IPv6 0x1 0t0 TCP [::1]:5000->[2001:db8::1]443", std::nullopt },
        { "Game 4242 me 45u IPv4 0x1 0t0 TCP 192.168.1.20:55000->game.example.com:443", std::nullopt },
        { "Game 4242 me 46u IPv4 0x1 0t0 TCP 192.168.1.20:55000->203.0.113.09:443", std::nullopt },
        { "Game 4242 me 47u IPv4 0x1 0t0 TCP 192.168.1.20:55000->203.0.113.9;x:443", std::nullopt },
        { "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME->x TCP 203.0.113.9:1", std::nullopt },
        { "TCP->203.0.113.9:443", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const QList<GameEndpoint> endpoints = MacosEndpointEnumerator::parseLsof(QString::fromUtf8(c.line));
        if (c.endpoint) {
            ASSERT_EQ(endpoints.size(), 1);
            EXPECT_EQ(endpoints.front().toString(), *c.endpoint);
        } else {
            EXPECT_TRUE(endpoints.isEmpty());
        }
    }
}

TEST(LsofListing, KeepsEachEndpointOnceAtItsFirstPlace)
{
    const QString output = QStringLiteral("G 1 me 3u IPv4 0x1 0t0 UDP 10.0.0.2:1->203.0.113.9:3074\n"
                                          "G 1 me 4u IPv4 0x1 0t0 TCP 10.0.0.2:2->198.51.100.1:443 (ESTABLISHED)\n"
                                          "G 1 me 5u IPv4 0x1 0t0 UDP 10.0.0.2:3->203.0.113.9:3074\n"
                                          "G 1 me 6u IPv4 0x1 0t0 TCP 10.0.0.2:4->203.0.113.9:3074 (ESTABLISHED)\n");
    EXPECT_EQ(MacosEndpointEnumerator::parseLsof(output),
        (QList<GameEndpoint> { endpoint("203.0.113.9", 3074), endpoint("198.51.100.1", 443, EndpointProtocol::tcp),
            endpoint("203.0.113.9", 3074, EndpointProtocol::tcp) }));
}

TEST(EndpointCap, KeepsTheFirstEightByTheirText)
{
    QList<GameEndpoint> twelve;
    for (int i = 12; i >= 1; --i)
        twelve.append(endpoint(QStringLiteral("198.51.100.%1").arg(i).toUtf8().constData(), 3074));
    const QList<GameEndpoint> capped = GameEndpointDiscoveryService::capEndpoints(twelve);
    QStringList shown;
    for (const GameEndpoint &e : capped)
        shown.append(e.display());
    // Text order, not numeric: "198.51.100.10" before "198.51.100.2".
    EXPECT_EQ(shown,
        (QStringList { "198.51.100.10:3074", "198.51.100.11:3074", "198.51.100.12:3074", "198.51.100.1:3074",
            "198.51.100.2:3074", "198.51.100.3:3074", "198.51.100.4:3074", "198.51.100.5:3074" }));

    EXPECT_EQ(GameEndpointDiscoveryService::capEndpoints({ endpoint("99.1.1.1", 80), endpoint("100.200.1.1", 80) }),
        (QList<GameEndpoint> { endpoint("100.200.1.1", 80), endpoint("99.1.1.1", 80) }));
    const QList<GameEndpoint> eight = capped;
    EXPECT_EQ(GameEndpointDiscoveryService::capEndpoints(eight), eight);
}

} // namespace
} // namespace lagwarden
