#include "services/fix/macos_operations.h"

#include <gtest/gtest.h>

#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "services/platform/unsafe_command_argument.h"
#include "support/desktop_command_printers.h"

namespace lagwarden {
namespace {

const MacosNetworkTarget wifi { QStringLiteral("en0"), QStringLiteral("Wi-Fi") };

TEST(MacosValidation, NamesAndAddresses)
{
    struct Case {
        QString text;
        bool service, interface, resolver;
    };
    const Case cases[] = {
        { "Wi-Fi (Office)", true, false, false },
        { "-Wi-Fi", false, false, false },
        { QString(64, QLatin1Char('a')), false, false, false },
        { QString(63, QLatin1Char('a')), true, false, false },
        { "(Wi-Fi)", false, false, false },
        { "Wi'Fi", false, false, false },
        { "en0", true, true, false },
        { "bridge100", true, true, false },
        { "utun10", true, true, false },
        { "en", true, false, false },
        { "EN0", true, false, false },
        { "1.1.1.1", true, false, true },
        { "01.1.1.1", true, false, false },
        { "256.1.1.1", true, false, false },
        { "fe80::1", false, false, true },
        { "2001:db8::53", false, false, true },
        { ":::::", false, false, false },
        { "1::2::3", false, false, false },
        { "abc:", false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(isValidMacosService(c.text), c.service);
        EXPECT_EQ(isValidMacosInterface(c.text), c.interface);
        EXPECT_EQ(isValidResolver(c.text), c.resolver);
    }
}

TEST(MacosValidation, ServiceNamesThatMayReachTheShellQuoted)
{
    EXPECT_TRUE(isSafeMacosServiceName("Bob's iPhone"));
    EXPECT_TRUE(isSafeMacosServiceName("$(touch /tmp/x) `id` \\"));
    EXPECT_TRUE(isSafeMacosServiceName(QString::fromUtf8("Ethernet (Büro)")));
    EXPECT_FALSE(isSafeMacosServiceName(""));
    EXPECT_FALSE(isSafeMacosServiceName("-ordernetworkservices"));
    EXPECT_FALSE(isSafeMacosServiceName("Wi-Fi\nrm -rf"));
    EXPECT_FALSE(isSafeMacosServiceName("Wi-Fi\r"));
    EXPECT_FALSE(isSafeMacosServiceName(QStringLiteral("Wi\u2028Fi")));
}

TEST(MacosParsing, DefaultInterface)
{
    EXPECT_EQ(parseDefaultInterface("   route to: default\n  interface: en0\n"), QStringLiteral("en0"));
    EXPECT_EQ(parseDefaultInterface("  interface: utun10  \n"), QStringLiteral("utun10"));
    EXPECT_EQ(parseDefaultInterface("  interface: en0:1\n"), std::nullopt);
    EXPECT_EQ(parseDefaultInterface("route: writing to routing socket: not in table"), std::nullopt);
}

TEST(MacosParsing, ServiceOrder)
{
    const QString listing = "An asterisk (*) denotes that a network service is disabled.\n"
                            "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n"
                            "(*) Office VPN\n(Hardware Port: VPN Port, Device: utun3)\n\n"
                            "(2) USB LAN\n\n(Hardware Port: USB 10/100/1000 LAN, Device: en5)\n"
                            "(3) Second Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n";
    const QList<MacosServiceDevice> expected {
        { "en0", "Wi-Fi" },
        { "utun3", "VPN Port" },
        { "en5", "USB LAN" },
    };
    EXPECT_EQ(parseServiceOrder(listing), expected);
}

TEST(MacosOperations, ReadsTheDnsServers)
{
    const MacosLocalOperation &dns = *MacosOptimizerCatalog::operation("macos-dns-servers");
    EXPECT_EQ(dns.parseDetect("There aren't any DNS Servers set on Wi-Fi.\n"), "MISSING");
    EXPECT_EQ(dns.parseDetect("1.1.1.1\n\nfe80::1\n"), "1.1.1.1 fe80::1");
    EXPECT_EQ(dns.parseDetect("router\n192.0.2.1\n"), "192.0.2.1");
    EXPECT_EQ(dns.parseDetect("nameserver\n"), "MISSING");
    EXPECT_EQ(dns.parseDetect("  \n"), "MISSING");
    EXPECT_EQ(*dns.detect(wifi), (MacosProcessSpec { "/usr/sbin/networksetup", { "-getdnsservers", "Wi-Fi" }, false }));
}

TEST(MacosOperations, BuildsExactCommands)
{
    const MacosProcessSpec flushCache { "/usr/bin/dscacheutil", { "-flushcache" }, true };
    const MacosProcessSpec restartResponder { "/usr/bin/killall", { "-HUP", "mDNSResponder" }, true };
    EXPECT_EQ(MacosOptimizerCatalog::operation("macos-flush-dns")->apply(wifi),
        (QList<MacosProcessSpec> { flushCache, restartResponder }));
    EXPECT_EQ(MacosOptimizerCatalog::operation("macos-renew-dhcp")->apply(wifi),
        (QList<MacosProcessSpec> { { "/usr/sbin/ipconfig", { "set", "en0", "DHCP" }, true } }));
    EXPECT_EQ(MacosOptimizerCatalog::operation("macos-dns-servers")->apply(wifi),
        (QList<MacosProcessSpec> {
            { "/usr/sbin/networksetup", { "-setdnsservers", "Wi-Fi", "1.1.1.1", "1.0.0.1" }, true } }));
    EXPECT_EQ(MacosOptimizerCatalog::operation("macos-delayed-ack")->apply(wifi),
        (QList<MacosProcessSpec> { { "/usr/sbin/sysctl", { "-w", "net.inet.tcp.delayed_ack=2" }, true } }));
    EXPECT_EQ(*MacosOptimizerCatalog::operation("macos-delayed-ack")->detect(wifi),
        (MacosProcessSpec { "/usr/sbin/sysctl", { "-n", "net.inet.tcp.delayed_ack" }, false }));
    EXPECT_FALSE(MacosOptimizerCatalog::operation("macos-flush-dns")->detect(wifi));
    EXPECT_EQ(MacosOptimizerCatalog::operation("win-rss"), nullptr);
    EXPECT_THROW(MacosOptimizerCatalog::operation("macos-renew-dhcp")->apply({ "EN0", "Wi-Fi" }), UnsafeMacosValue);
}

TEST(MacosOperations, RestoresOnlyValidValues)
{
    const MacosLocalOperation &dns = *MacosOptimizerCatalog::operation("macos-dns-servers");
    const MacosLocalOperation &ack = *MacosOptimizerCatalog::operation("macos-delayed-ack");
    struct Case {
        const MacosLocalOperation *operation;
        MacosNetworkTarget target;
        QString before;
        std::optional<QStringList> arguments; // none: refused
    };
    const Case cases[] = {
        { &dns, wifi, "MISSING", QStringList { "-setdnsservers", "Wi-Fi", "Empty" } },
        { &dns, wifi, "1.1.1.1 9.9.9.9", QStringList { "-setdnsservers", "Wi-Fi", "1.1.1.1", "9.9.9.9" } },
        { &dns, wifi, "1.1.1.1  9.9.9.9", QStringList { "-setdnsservers", "Wi-Fi", "1.1.1.1", "9.9.9.9" } },
        { &dns, wifi, "1.1.1.1;reboot", std::nullopt },
        { &dns, wifi, "   ", std::nullopt },
        { &dns, { "en0", "Wi'Fi" }, "MISSING", std::nullopt },
        { &ack, wifi, "3", QStringList { "-w", "net.inet.tcp.delayed_ack=3" } },
        { &ack, wifi, "100", std::nullopt },
        { &ack, wifi, "-1", std::nullopt },
        { &ack, wifi, "", std::nullopt },
        { &ack, wifi, "MISSING", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.operation->id() + " " + c.before).toStdString());
        if (!c.arguments) {
            try {
                c.operation->restore(c.target, c.before);
                ADD_FAILURE() << "not refused";
            } catch (const UnsafeMacosValue &error) {
                EXPECT_EQ(error.operationId(), c.operation->id());
                EXPECT_EQ(QString::fromStdString(error.what()),
                    "Refusing to build a command for " + c.operation->id() + " from an invalid value.");
            }
            continue;
        }
        const QList<MacosProcessSpec> commands = c.operation->restore(c.target, c.before);
        ASSERT_EQ(commands.size(), 1);
        EXPECT_EQ(commands.first().arguments, *c.arguments);
        EXPECT_TRUE(commands.first().elevated);
    }
    EXPECT_TRUE(MacosOptimizerCatalog::operation("macos-flush-dns")->restore(wifi, "x").isEmpty());
}

TEST(MacosElevation, BuildsTheScriptWithItsReChecks)
{
    EXPECT_EQ(MacosElevation::shellQuote("Bob's"), "'Bob'\\''s'");
    EXPECT_EQ(MacosElevation::appleScriptLiteral("a\\b\"c"), "a\\\\b\\\"c");
    const MacosProcessSpec order { "/usr/sbin/networksetup", { "-ordernetworkservices", "Wi-Fi", "LAN" }, true };
    const MacosCheck location { { "/usr/sbin/networksetup", { "-getcurrentlocation" }, false }, "Office \"2\"" };
    const MacosProcessSpec elevated = MacosElevation::elevated(order, { location });
    EXPECT_EQ(elevated.executable, "/usr/bin/osascript");
    EXPECT_FALSE(elevated.elevated);
    ASSERT_EQ(elevated.arguments.size(), 2);
    EXPECT_EQ(elevated.arguments.at(0), "-e");
    EXPECT_EQ(elevated.arguments.at(1),
        "do shell script \"value=$('/usr/sbin/networksetup' '-getcurrentlocation') && /bin/test \\\"$value\\\" = "
        "'Office \\\"2\\\"' && '/usr/sbin/networksetup' '-ordernetworkservices' 'Wi-Fi' 'LAN'\" with administrator "
        "privileges");
    EXPECT_EQ(MacosElevation::elevated({ "/usr/bin/killall", { "-HUP", "mDNSResponder" }, true }).arguments.at(1),
        "do shell script \"'/usr/bin/killall' '-HUP' 'mDNSResponder'\" with administrator privileges");
}

TEST(PingSummaryCommand, EachPlatformBoundsTheRunAndBindsTheDevice)
{
    const PingSummarySpec macos = MacosNetworkPlatformAdapter().pingSummaryCommand("1.1.1.1", QStringLiteral("en0"));
    EXPECT_EQ(macos.command,
        (DesktopCommandSpec {
            "/sbin/ping", { "-n", "-q", "-c", "5", "-i", "0.25", "-t", "4", "-b", "en0", "1.1.1.1" } }));
    const PingSummarySpec linux = LinuxNetworkPlatformAdapter().pingSummaryCommand("1.1.1.1", QStringLiteral("eth0"));
    EXPECT_EQ(linux.command.arguments,
        (QStringList { "-n", "-q", "-c", "5", "-i", "0.25", "-w", "4", "-I", "eth0", "1.1.1.1" }));
    EXPECT_EQ(LinuxNetworkPlatformAdapter().pingSummaryCommand("1.1.1.1", std::nullopt).command.arguments.size(), 9);
    EXPECT_THROW(
        MacosNetworkPlatformAdapter().pingSummaryCommand("1.1.1.1", QStringLiteral("-f")), UnsafeCommandArgument);

    const QString macosFour = "5 packets transmitted, 4 packets received, 20.0% packet loss\n"
                              "round-trip min/avg/max/stddev = 11.900/12.751/14.052/0.941 ms\n";
    EXPECT_EQ(macos.read({ 0, macosFour, {} }), (PingSummary { 4, 12.751 }));
    EXPECT_EQ(macos.read({ 2, macosFour, {} }), std::nullopt);
    const QString linuxThree = "5 packets transmitted, 3 received, 40% packet loss, time 1003ms\n"
                               "rtt min/avg/max/mdev = 10.100/11.200/12.300/0.800 ms\n";
    EXPECT_EQ(linux.read({ 1, linuxThree, {} }), (PingSummary { 3, 11.2 }));
    EXPECT_EQ(linux.read({ 2, linuxThree, {} }), std::nullopt);
    EXPECT_EQ(macos.read({ 0, "garbage", {} }), std::nullopt);
}

} // namespace
} // namespace lagwarden
