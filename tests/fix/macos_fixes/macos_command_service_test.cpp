#include "services/fix/macos_command_service.h"

#include <gtest/gtest.h>

#include "services/platform/desktop_command_runner.h"
#include "support/simulated_macos.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::SimulatedMacos;
using test::SimulatedPrompt;

class MacosCommandServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedMacos> mac = std::make_shared<SimulatedMacos>();
    MacosCommandLimits limits { 10s, 10min };
    MacosCommandService service { mac, limits };
};

TEST_F(MacosCommandServiceTest, ResolvesTheDefaultRoutesServiceAndCachesIt)
{
    EXPECT_EQ(test::waitFor(service.resolveTarget()), (MacosNetworkTarget { "en0", "Wi-Fi" }));
    const qsizetype calls = mac->calls.size();
    mac->defaultDevice = QStringLiteral("en1");
    EXPECT_EQ(test::waitFor(service.resolveTarget()), (MacosNetworkTarget { "en0", "Wi-Fi" }));
    EXPECT_EQ(mac->calls.size(), calls);
    EXPECT_EQ(test::waitFor(service.resolveTarget(true)), (MacosNetworkTarget { "en1", "Thunderbolt Ethernet" }));
    for (const test::FakeCommandCall &call : mac->calls)
        EXPECT_EQ(call.timeout, 10s);

    // A failed resolution keeps the cached target.
    mac->defaultDevice.reset();
    EXPECT_EQ(test::waitFor(service.resolveTarget(true)), std::nullopt);
    EXPECT_EQ(service.cachedTarget(), (MacosNetworkTarget { "en1", "Thunderbolt Ethernet" }));
}

TEST_F(MacosCommandServiceTest, FindsNoTargetForAServiceOutsideThePattern)
{
    mac->services.first().name = QStringLiteral("Bob's $(id) Wi-Fi");
    EXPECT_EQ(test::waitFor(service.resolveTarget(true)), std::nullopt);
    EXPECT_TRUE(test::waitFor(service.detectSettings()).isEmpty());
    mac->defaultDevice = QStringLiteral("en7");
    EXPECT_EQ(test::waitFor(service.resolveTarget(true)), std::nullopt);
}

TEST_F(MacosCommandServiceTest, DetectsTheSettingOperations)
{
    mac->service("Wi-Fi")->dns = { "192.0.2.53", "fe80::1" };
    const QHash<QString, QString> expected { { "macos-dns-servers", "192.0.2.53 fe80::1" },
        { "macos-delayed-ack", "3" } };
    EXPECT_EQ(test::waitFor(service.detectSettings()), expected);
    mac->service("Wi-Fi")->dns.clear();
    EXPECT_EQ(test::waitFor(service.detectSettings()).value("macos-dns-servers"), "MISSING");
}

TEST_F(MacosCommandServiceTest, CapturesSettingsAndNothingForActions)
{
    EXPECT_EQ(test::waitFor(service.capture("macos-flush-dns")), std::nullopt);
    EXPECT_EQ(test::waitFor(service.capture("macos-renew-dhcp")), std::nullopt);
    EXPECT_TRUE(mac->calls.isEmpty());
    EXPECT_EQ(test::waitFor(service.capture("macos-dns-servers")), QStringLiteral("MISSING"));
    mac->delayedAck = QStringLiteral("1");
    EXPECT_EQ(test::waitFor(service.capture("macos-delayed-ack")), QStringLiteral("1"));
    try {
        test::waitFor(service.capture("win-rss"));
        ADD_FAILURE() << "no failure";
    } catch (const MacosStateError &error) {
        EXPECT_STREQ(error.what(), "Bad state: Unknown macOS operation: win-rss");
    }
    mac->defaultDevice.reset();
    try {
        test::waitFor(service.capture("macos-dns-servers"));
        ADD_FAILURE() << "no failure";
    } catch (const MacosStateError &error) {
        EXPECT_EQ(error.message(), "No active network interface to act on.");
    }
}

TEST_F(MacosCommandServiceTest, AppliesEachCommandAsOnePromptAndStopsAtTheFirstRefusal)
{
    test::waitFor(service.apply("macos-flush-dns"));
    EXPECT_EQ(mac->promptsShown, 2);
    EXPECT_EQ(mac->changesRun,
        (QList<QStringList> {
            { "/usr/bin/dscacheutil", "-flushcache" }, { "/usr/bin/killall", "-HUP", "mDNSResponder" } }));
    EXPECT_EQ(mac->calls.last().timeout, 10min);

    mac->changesRun.clear();
    mac->prompts = { SimulatedPrompt::decline };
    EXPECT_THROW(test::waitFor(service.apply("macos-flush-dns")), MacosOperationCancelled);
    EXPECT_EQ(mac->promptsShown, 3);
    EXPECT_TRUE(mac->changesRun.isEmpty());

    mac->prompts = { SimulatedPrompt::fail };
    try {
        test::waitFor(service.apply("macos-dns-servers"));
        ADD_FAILURE() << "no failure";
    } catch (const MacosStateError &error) {
        EXPECT_TRUE(error.message().startsWith("Failed applying macos-dns-servers: 0:154: execution error:"));
    }
    test::waitFor(service.apply("macos-dns-servers"));
    EXPECT_EQ(mac->service("Wi-Fi")->dns, (QStringList { "1.1.1.1", "1.0.0.1" }));
}

TEST_F(MacosCommandServiceTest, RestoresTheCapturedValue)
{
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    test::waitFor(service.restore("macos-dns-servers", QStringLiteral("MISSING")));
    EXPECT_EQ(mac->changesRun.last(), (QStringList { "/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "Empty" }));
    EXPECT_TRUE(mac->service("Wi-Fi")->dns.isEmpty());
    test::waitFor(service.restore("macos-delayed-ack", QStringLiteral("3")));
    EXPECT_EQ(mac->changesRun.last(), (QStringList { "/usr/sbin/sysctl", "-w", "net.inet.tcp.delayed_ack=3" }));

    const int prompts = mac->promptsShown;
    EXPECT_THROW(
        test::waitFor(service.restore("macos-dns-servers", QStringLiteral("1.1.1.1;reboot"))), UnsafeMacosValue);
    test::waitFor(service.restore("macos-dns-servers", std::nullopt));
    test::waitFor(service.restore("macos-flush-dns", QStringLiteral("x")));
    test::waitFor(service.restore("win-rss", QStringLiteral("x")));
    EXPECT_EQ(mac->promptsShown, prompts);
}

TEST_F(MacosCommandServiceTest, ReChecksReachThePrivilegedShellIntactAndAMismatchChangesNothing)
{
    // Quotes, command substitutions, backquotes and backslashes are data to the re-check, never code.
    const QString hostile = QStringLiteral("Bob's \"$(rm -rf ~)\" `id` \\n \\\\ && true");
    mac->location = hostile;
    const MacosCheck location { { "/usr/sbin/networksetup", { "-getcurrentlocation" }, false }, hostile };
    const MacosProcessSpec change { "/usr/sbin/networksetup", { "-setdnsservers", "Wi-Fi", "1.1.1.1" }, true };
    test::waitFor(service.resolveTarget());
    test::waitFor(service.runLocalFix(change, { location }));
    ASSERT_EQ(mac->checksSeen.size(), 1);
    EXPECT_EQ(mac->checksSeen.first(),
        (QList<test::SimulatedCheck> { { { "/usr/sbin/networksetup", "-getcurrentlocation" }, hostile } }));
    EXPECT_EQ(mac->service("Wi-Fi")->dns, QStringList { "1.1.1.1" });
    EXPECT_EQ(service.cachedTarget(), std::nullopt);

    mac->location = QStringLiteral("Office");
    try {
        test::waitFor(service.runLocalFix(
            { "/usr/sbin/networksetup", { "-setdnsservers", "Wi-Fi", "9.9.9.9" }, true }, { location }));
        ADD_FAILURE() << "no failure";
    } catch (const MacosStateError &error) {
        EXPECT_TRUE(error.message().startsWith("Failed applying macOS network fix: "));
    }
    EXPECT_EQ(mac->service("Wi-Fi")->dns, QStringList { "1.1.1.1" });
}

TEST_F(MacosCommandServiceTest, APromptLeftOpenEndsAtTheLimitAndFailsTheChange)
{
    MacosCommandService shortLimit { mac, { 10s, 50ms } };
    mac->prompts = { SimulatedPrompt::hang };
    try {
        test::waitFor(shortLimit.apply("macos-dns-servers"));
        ADD_FAILURE() << "no failure";
    } catch (const MacosStateError &error) {
        EXPECT_EQ(error.message(), "Failed applying macos-dns-servers: no answer in time");
    }
    EXPECT_EQ(mac->calls.last().timeout, 50ms);
    EXPECT_TRUE(mac->changesRun.isEmpty());
}

// On this machine the macOS tools are missing: nothing to act on, nothing elevated.
TEST(MacosCommandServiceOnLinux, FindsNothingThroughTheRealRunner)
{
    MacosCommandService service { std::make_shared<ProcessDesktopCommandRunner>(), { 10s, 10min } };
    EXPECT_EQ(test::waitFor(service.resolveTarget(true)), std::nullopt);
    EXPECT_TRUE(test::waitFor(service.detectSettings()).isEmpty());
    // Nothing to put the servers back on: the restore fails rather than passing for done.
    EXPECT_THROW(test::waitFor(service.restore("macos-dns-servers", QStringLiteral("MISSING"))), MacosStateError);
}

} // namespace
} // namespace lagwarden
