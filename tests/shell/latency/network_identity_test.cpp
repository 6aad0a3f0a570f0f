#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "models/investigate/network_identity.h"
#include "services/investigate/network_identity_service.h"
#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "services/platform/unsafe_command_argument.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeCommandResponse;
using test::recordedOutput;

const QStringList routeArguments { "-n", "get", "default" };

TEST(NetworkIdentity, HashesWhatIsKnownOfTheNetwork)
{
    struct Case {
        const char *what;
        std::optional<int> asn;
        std::optional<QString> gateway;
        std::optional<QString> mac;
        std::optional<QString> subnet;
        NetworkInterfaceType type;
        QString fingerprint;
    };
    const Case cases[] = {
        // sha256("wifi|mac:a4:2b:b0:1:2:3|gw:192.168.1.1|net:192.168.1")
        { "all three", std::nullopt, "192.168.1.1", "a4:2b:b0:1:2:3", "192.168.1", NetworkInterfaceType::wifi,
            "093a0ff6c6dbeada" },
        { "no hardware address", std::nullopt, "192.168.1.1", std::nullopt, "192.168.1", NetworkInterfaceType::wifi,
            "6a16df9837c53333" },
        { "an empty hardware address counts as none", std::nullopt, "192.168.1.1", "", "192.168.1",
            NetworkInterfaceType::wifi, "6a16df9837c53333" },
        { "with the provider", 3320, "192.168.1.1", "a4:2b:b0:1:2:3", "192.168.1", NetworkInterfaceType::wifi,
            "3a53c5edc90fb484" },
        { "only the type", std::nullopt, std::nullopt, std::nullopt, std::nullopt, NetworkInterfaceType::ethernet, "" },
        { "only empty parts", std::nullopt, "", "", "", NetworkInterfaceType::wifi, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NetworkIdentity::fingerprintFrom(c.asn, c.gateway, c.mac, c.subnet, c.type), c.fingerprint);
    }
}

TEST(NetworkIdentity, TakesTheSlash24PrefixOfAnIpv4Address)
{
    EXPECT_EQ(NetworkIdentity::subnetOf(QStringLiteral("192.168.1.23")), QStringLiteral("192.168.1"));
    EXPECT_EQ(NetworkIdentity::subnetOf(QStringLiteral("fe80::1")), std::nullopt);
    EXPECT_EQ(NetworkIdentity::subnetOf(QStringLiteral("10.0.0")), std::nullopt);
    EXPECT_EQ(NetworkIdentity::subnetOf(std::nullopt), std::nullopt);
}

TEST(NetworkIdentity, WritesItsFieldsInOrderWithNullForWhatIsAbsent)
{
    const NetworkIdentity known { NetworkInterfaceType::wifi, "093a0ff6c6dbeada", "en0", "192.168.1.23",
        "192.168.1.1" };
    EXPECT_TRUE(known.isKnown());
    EXPECT_EQ(known.toJson().dump(),
        R"({"type":"wifi","fingerprint":"093a0ff6c6dbeada","interfaceName":"en0","localAddress":"192.168.1.23","gateway":"192.168.1.1"})");
    EXPECT_FALSE(NetworkIdentity::unknown().isKnown());
    EXPECT_EQ(NetworkIdentity::unknown().toJson().dump(),
        R"({"type":"unknown","fingerprint":"","interfaceName":null,"localAddress":null,"gateway":null})");
}

TEST(NetworkIdentityService, ReadsTheTypeOfTheInterfacesHardwarePort)
{
    const QString ports = recordedOutput(QStringLiteral("macos/networksetup-listallhardwareports.txt"));
    EXPECT_EQ(NetworkIdentityService::macosPortType(ports, "en0"), NetworkInterfaceType::wifi);
    EXPECT_EQ(NetworkIdentityService::macosPortType(ports, "en5"), NetworkInterfaceType::ethernet);
    EXPECT_EQ(NetworkIdentityService::macosPortType(ports, "en7"), NetworkInterfaceType::cellular);
    EXPECT_EQ(NetworkIdentityService::macosPortType(ports, "bridge0"), NetworkInterfaceType::other);
    EXPECT_EQ(NetworkIdentityService::macosPortType(ports, "en9"), NetworkInterfaceType::unknown);
    EXPECT_EQ(NetworkIdentityService::macosPortType("", "en0"), NetworkInterfaceType::unknown);
}

TEST(NetworkIdentityService, ReadsTheGatewaysHardwareAddressFromArp)
{
    EXPECT_EQ(NetworkIdentityService::parseArpMac(recordedOutput(QStringLiteral("macos/arp-gateway.txt"))),
        QStringLiteral("a4:2b:b0:1:2:3"));
    EXPECT_EQ(NetworkIdentityService::parseArpMac(recordedOutput(QStringLiteral("macos/arp-gateway-incomplete.txt"))),
        std::nullopt);
    EXPECT_EQ(NetworkIdentityService::parseArpMac("? (10.0.0.1) at A4:2B:B0:0A:02:03 on en0"),
        QStringLiteral("a4:2b:b0:0a:02:03"));
    EXPECT_EQ(NetworkIdentityService::parseArpMac(""), std::nullopt);
}

// The macOS commands over the scripted runner, from recorded output.
class MacosIdentity : public ::testing::Test {
protected:
    void scriptNetwork(const QString &route, std::optional<QString> arp)
    {
        commands->script("/sbin/route", routeArguments, FakeCommandResponse::exits(0, route));
        commands->script("/usr/sbin/ipconfig", { "getifaddr", "en0" },
            FakeCommandResponse::exits(0, recordedOutput("macos/ipconfig-getifaddr.txt")));
        commands->script("/usr/sbin/networksetup", { "-listallhardwareports" },
            FakeCommandResponse::exits(0, recordedOutput("macos/networksetup-listallhardwareports.txt")));
        if (arp)
            commands->script("/usr/sbin/arp", { "-n", "192.168.1.1" }, FakeCommandResponse::exits(0, *arp));
    }
    NetworkIdentity identify(std::optional<int> asn = std::nullopt)
    {
        return test::waitFor(NetworkIdentityService(commands, adapter).identify(asn));
    }

    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    MacosNetworkPlatformAdapter adapter;
};

TEST_F(MacosIdentity, IdentifiesTheWifiNetworkOfTheDefaultRoute)
{
    scriptNetwork(recordedOutput("macos/route-get-default.txt"), recordedOutput("macos/arp-gateway.txt"));
    EXPECT_EQ(identify(),
        (NetworkIdentity { NetworkInterfaceType::wifi, "093a0ff6c6dbeada", "en0", "192.168.1.23", "192.168.1.1" }));
    EXPECT_EQ(identify(3320).fingerprint, QStringLiteral("3a53c5edc90fb484"));
    for (const test::FakeCommandCall &call : commands->calls())
        EXPECT_EQ(call.timeout, NetworkIdentityService::commandLimit);
}

TEST_F(MacosIdentity, WithoutTheArpEntryTheFingerprintChanges)
{
    scriptNetwork(recordedOutput("macos/route-get-default.txt"), recordedOutput("macos/arp-gateway-incomplete.txt"));
    EXPECT_EQ(identify().fingerprint, QStringLiteral("6a16df9837c53333"));
}

TEST_F(MacosIdentity, WhatFailsGivesLessAndNeverAnError)
{
    commands->script(
        "/sbin/route", routeArguments, FakeCommandResponse::exits(0, recordedOutput("macos/route-get-default.txt")));
    commands->script("/usr/sbin/ipconfig", { "getifaddr", "en0" }, FakeCommandResponse::timesOut());
    commands->script("/usr/sbin/networksetup", { "-listallhardwareports" }, FakeCommandResponse::unavailable());
    commands->script("/usr/sbin/arp", { "-n", "192.168.1.1" },
        FakeCommandResponse::exits(1, recordedOutput("macos/arp-gateway.txt")));
    // Only the gateway is left: sha256("unknown|gw:192.168.1.1").
    const NetworkIdentity identity = identify();
    EXPECT_EQ(identity.type, NetworkInterfaceType::unknown);
    EXPECT_EQ(identity.fingerprint,
        NetworkIdentity::fingerprintFrom(
            std::nullopt, "192.168.1.1", std::nullopt, std::nullopt, NetworkInterfaceType::unknown));
    EXPECT_TRUE(identity.isKnown());
    EXPECT_EQ(identity.localAddress, std::nullopt);
}

TEST_F(MacosIdentity, ATunnelWithoutAGatewayRunsNoArp)
{
    commands->script("/sbin/route", routeArguments,
        FakeCommandResponse::exits(0, recordedOutput("macos/route-get-default-vpn.txt")));
    commands->script("/usr/sbin/ipconfig", { "getifaddr", "utun4" }, FakeCommandResponse::exits(0, "10.8.0.6\n"));
    commands->script("/usr/sbin/networksetup", { "-listallhardwareports" },
        FakeCommandResponse::exits(0, recordedOutput("macos/networksetup-listallhardwareports.txt")));
    // sha256("unknown|net:10.8.0"): the tunnel is no hardware port.
    EXPECT_EQ(identify(),
        (NetworkIdentity { NetworkInterfaceType::unknown, "a8ea8dad9c5af923", "utun4", "10.8.0.6", std::nullopt }));
    EXPECT_TRUE(commands->callsOf("/usr/sbin/arp").isEmpty());
}

TEST_F(MacosIdentity, ARouteWithoutAnInterfaceIsTheUnknownNetworkAndRunsNothingElse)
{
    for (const auto &response : { FakeCommandResponse::exits(0, "   route to: default\n    gateway: 192.168.1.1\n"),
             FakeCommandResponse::exits(1, "route: writing to routing socket: not in table\n"),
             FakeCommandResponse::unavailable() }) {
        test::FakeCommandRunner runner;
        commands = std::make_shared<test::FakeCommandRunner>();
        commands->script("/sbin/route", routeArguments, response);
        EXPECT_EQ(identify(), NetworkIdentity::unknown());
        EXPECT_EQ(commands->calls().size(), 1);
    }
}

TEST_F(MacosIdentity, ValuesFromRouteOutputBecomeArgumentsOnlyWhenTheyAreWhatTheyClaim)
{
    // An "interface" that is an option or a path asks nothing further.
    for (const QString interface : { "-a", "../../tmp/x", "en0;reboot", "averyveryverylongname0" }) {
        SCOPED_TRACE(interface.toStdString());
        commands = std::make_shared<test::FakeCommandRunner>();
        commands->script("/sbin/route", routeArguments,
            FakeCommandResponse::exits(0, "    gateway: 192.168.1.1\n  interface: " + interface + "\n"));
        EXPECT_EQ(identify(), NetworkIdentity::unknown());
        EXPECT_EQ(commands->calls().size(), 1);
    }
    // A gateway that is no IPv4 literal is never handed to arp.
    for (const QString gateway : { "-d", "link#14", "192.168.001.1", "fe80::1%en0" }) {
        SCOPED_TRACE(gateway.toStdString());
        commands = std::make_shared<test::FakeCommandRunner>();
        scriptNetwork("    gateway: " + gateway + "\n  interface: en0\n", std::nullopt);
        const NetworkIdentity identity = identify();
        EXPECT_EQ(identity.type, NetworkInterfaceType::wifi);
        EXPECT_TRUE(commands->callsOf("/usr/sbin/arp").isEmpty());
    }
}

// The Linux commands over the scripted runner, with a folder of interfaces standing in for sysfs.
class LinuxIdentity : public ::testing::Test {
protected:
    void addInterface(const QString &name, const QString &type, bool wireless, const QString &uevent = {})
    {
        QDir(folder.path()).mkpath(name);
        const QString base = folder.path() + "/" + name + "/";
        QFile typeFile(base + "type");
        ASSERT_TRUE(typeFile.open(QIODevice::WriteOnly));
        typeFile.write((type + "\n").toUtf8());
        typeFile.close();
        QFile ueventFile(base + "uevent");
        ASSERT_TRUE(ueventFile.open(QIODevice::WriteOnly));
        ueventFile.write(("INTERFACE=" + name + "\nIFINDEX=3\n" + uevent).toUtf8());
        ueventFile.close();
        if (wireless)
            QDir(base).mkpath("wireless");
    }
    void scriptNetwork(const QString &neighbour)
    {
        commands->scriptAnyArguments("ip", FakeCommandResponse::exits(2, "", "unexpected"));
        commands->script("ip", { "-4", "route", "show", "default" },
            FakeCommandResponse::exits(0, recordedOutput("linux/ip-route-default.txt")));
        commands->script("ip", { "-4", "-o", "addr", "show", "dev", "wlp2s0" },
            FakeCommandResponse::exits(0, recordedOutput("linux/ip-addr-show-dev.txt")));
        commands->script(
            "ip", { "-4", "neigh", "show", "192.168.1.1", "dev", "wlp2s0" }, FakeCommandResponse::exits(0, neighbour));
    }
    NetworkIdentity identify() { return test::waitFor(NetworkIdentityService(commands, adapter).identify()); }

    QTemporaryDir folder;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    LinuxNetworkPlatformAdapter adapter { folder.path() };
};

TEST_F(LinuxIdentity, IdentifiesTheNetworkFromIpAndTheInterfaceFolder)
{
    addInterface("wlp2s0", "1", true);
    scriptNetwork(recordedOutput("linux/ip-neigh-gateway.txt"));
    // sha256("wifi|mac:52:54:00:12:34:56|gw:192.168.1.1|net:192.168.1")
    EXPECT_EQ(identify(),
        (NetworkIdentity { NetworkInterfaceType::wifi, "fcd9f3c7bfebe7a4", "wlp2s0", "192.168.1.23", "192.168.1.1" }));
    EXPECT_EQ(commands->calls().size(), 3);
}

TEST_F(LinuxIdentity, AFailedNeighbourEntryLeavesTheHardwareAddressOut)
{
    addInterface("wlp2s0", "1", true);
    scriptNetwork(recordedOutput("linux/ip-neigh-gateway-failed.txt"));
    EXPECT_EQ(identify().fingerprint,
        NetworkIdentity::fingerprintFrom(
            std::nullopt, "192.168.1.1", std::nullopt, "192.168.1", NetworkInterfaceType::wifi));
}

TEST_F(LinuxIdentity, TellsTheInterfaceTypeFromItsFolder)
{
    addInterface("eth0", "1", false);
    addInterface("wlan0", "1", false, "DEVTYPE=wlan\n");
    addInterface("wwan0", "1", false, "DEVTYPE=wwan\n");
    addInterface("wg0", "65534", false);
    addInterface("phy0", "1", true);
    EXPECT_EQ(adapter.interfaceType({}, "eth0"), NetworkInterfaceType::ethernet);
    EXPECT_EQ(adapter.interfaceType({}, "wlan0"), NetworkInterfaceType::wifi);
    EXPECT_EQ(adapter.interfaceType({}, "phy0"), NetworkInterfaceType::wifi);
    EXPECT_EQ(adapter.interfaceType({}, "wwan0"), NetworkInterfaceType::cellular);
    EXPECT_EQ(adapter.interfaceType({}, "wg0"), NetworkInterfaceType::other);
    EXPECT_EQ(adapter.interfaceType({}, "missing0"), NetworkInterfaceType::unknown);
    EXPECT_EQ(adapter.interfaceType({}, ".."), NetworkInterfaceType::unknown);
    EXPECT_EQ(adapter.interfaceType({}, "../eth0"), NetworkInterfaceType::unknown);
}

TEST_F(LinuxIdentity, ReadsTheFirstIpv4AddressOfTheInterface)
{
    EXPECT_EQ(adapter.parseInterfaceAddress(recordedOutput("linux/ip-addr-show-dev.txt")), "192.168.1.23");
    EXPECT_EQ(adapter.parseInterfaceAddress(""), std::nullopt);
    EXPECT_EQ(adapter.parseInterfaceAddress("2: eth0    inet 999.1.1.1/24 scope global eth0\n"), std::nullopt);
    EXPECT_EQ(adapter.parseGatewayHardwareAddress(recordedOutput("linux/ip-neigh-gateway.txt")), "52:54:00:12:34:56");
    EXPECT_THROW(adapter.gatewayHardwareAddressCommand("192.168.1.1", "-x"), UnsafeCommandArgument);
    EXPECT_THROW(adapter.gatewayHardwareAddressCommand("to 0/0", "eth0"), UnsafeCommandArgument);
    EXPECT_THROW(adapter.interfaceAddressCommand("eth0 up"), UnsafeCommandArgument);
}

TEST_F(LinuxIdentity, ADeviceNameThatIsAnOptionAsksNothingFurther)
{
    commands->script("ip", { "-4", "route", "show", "default" },
        FakeCommandResponse::exits(0, "default via 192.168.1.1 dev -force\n"));
    EXPECT_EQ(identify(), NetworkIdentity::unknown());
    EXPECT_EQ(commands->calls().size(), 1);
}

} // namespace
} // namespace lagwarden
