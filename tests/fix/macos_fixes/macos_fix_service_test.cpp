#include "services/fix/macos_fix_service.h"

#include <gtest/gtest.h>

#include "services/fix/macos_command_service.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "support/simulated_macos.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::SimulatedMacos;
using test::SimulatedPrompt;
using test::SimulatedService;

// The system resolver of the tests: a time per name, or a failure.
struct FakeResolver {
    QHash<QString, double> times { { "example.com", 30.0 }, { "example.net", 10.0 }, { "example.org", 20.0 } };
    QSet<QString> failing;
    QSet<QString> noAddress;
    QStringList asked;
};

QCoro::Task<std::optional<double>> answer(std::shared_ptr<FakeResolver> resolver, QString name)
{
    resolver->asked.append(name);
    if (resolver->failing.contains(name))
        throw std::runtime_error("lookup timed out");
    co_return resolver->noAddress.contains(name) ? std::nullopt : std::optional<double>(resolver->times.value(name));
}

template <typename T> QString failureOf(QCoro::Task<T> &&task)
{
    try {
        test::waitFor(std::move(task));
    } catch (const MacosStateError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromStdString(error.what());
    }
    return QStringLiteral("(no failure)");
}

class MacosFixServiceTest : public ::testing::Test {
protected:
    MacosFixServiceTest()
    {
        mac->services = {
            { "Wi-Fi", "en0", true, {} },
            { "USB LAN", "en5", true, {} },
            { "Office VPN", "utun3", false, {} },
            { "Thunderbolt Ethernet", "en1", true, {} },
        };
        mac->pings = { { "", { 5, 12.0 } }, { "en0", { 5, 20.0 } }, { "en5", { 5, 18.0 } }, { "en1", { 5, 14.0 } } };
    }
    QString orderOf(const QStringList &names) const
    {
        QStringList quoted;
        for (const QString &name : names)
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        return QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
    }

    std::shared_ptr<SimulatedMacos> mac = std::make_shared<SimulatedMacos>();
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    MacosNetworkPlatformAdapter adapter;
    MacosCommandService commands { mac, { 10s, 10min } };
    MacosFixService fix { commands, mac, adapter, [r = resolver](QString name) { return answer(r, std::move(name)); } };
};

TEST(MacosFixKey, EncodesLocationAndServiceAsUriComponents)
{
    EXPECT_EQ(macosFixKey(MacosFixKind::connection, "Automatic", ""), "mac-fix:connection:Automatic:");
    const QString key = macosFixKey(MacosFixKind::dns, "Home: 2/3", "Wi-Fi (Office) !~*'");
    EXPECT_EQ(key, "mac-fix:dns:Home%3A%202%2F3:Wi-Fi%20(Office)%20!~*'");
    EXPECT_EQ(key.split(QLatin1Char(':')).size(), 4);
    EXPECT_EQ(macosFixKey(MacosFixKind::dns, QString::fromUtf8("Büro"), "a@b"), "mac-fix:dns:B%C3%BCro:a%40b");
}

TEST_F(MacosFixServiceTest, ReadsTheServiceOrderWithoutAsterisks)
{
    mac->services[1].name = "*Starred";
    EXPECT_EQ(test::waitFor(fix.readValue(MacosFixKind::connection, "Automatic", "")),
        orderOf({ "Wi-Fi", "Starred", "Office VPN", "Thunderbolt Ethernet" }));
}

TEST_F(MacosFixServiceTest, RefusesReadsOfAStateItCannotTrust)
{
    struct Case {
        const char *what;
        std::function<void(SimulatedMacos &)> change;
        MacosFixKind kind;
        QString location;
        QString expected;
    };
    const Case cases[] = {
        { "another location", [](SimulatedMacos &) {}, MacosFixKind::dns, "Office",
            "Switch back to the original network location first." },
        { "two services of one name", [](SimulatedMacos &m) { m.services[1].name = "Wi-Fi"; }, MacosFixKind::connection,
            "Automatic", "Network service order unavailable." },
        { "a name with a leading hyphen", [](SimulatedMacos &m) { m.services[1].name = "-x"; },
            MacosFixKind::connection, "Automatic", "Network service order unavailable." },
        { "an unreadable DNS line",
            [](SimulatedMacos &m) {
                m.services[0].dns = { "1.1.1.1", "search.local" };
            },
            MacosFixKind::dns, "Automatic", "Could not read the current DNS servers." },
        { "no location", [](SimulatedMacos &m) { m.location = "  "; }, MacosFixKind::dns, "Automatic",
            "Network location unavailable." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto machine = std::make_shared<SimulatedMacos>(*mac);
        c.change(*machine);
        MacosCommandService commandsOf { machine, { 10s, 10min } };
        MacosFixService fixOf { commandsOf, machine, adapter,
            [](QString) -> QCoro::Task<std::optional<double>> { co_return std::nullopt; } };
        EXPECT_EQ(failureOf(fixOf.readValue(c.kind, c.location, "Wi-Fi")), c.expected);
    }
    // A changed location is seen before anything else is read.
    EXPECT_EQ(failureOf(fix.readValue(MacosFixKind::dns, "Office", "Wi-Fi")),
        "Switch back to the original network location first.");
    EXPECT_EQ(mac->calls.size(), 1);
}

TEST_F(MacosFixServiceTest, ComparesTheLocationWithoutItsTrailingLineFeedsOnly)
{
    mac->location = " Home  office\n\n";
    EXPECT_EQ(test::waitFor(fix.readValue(MacosFixKind::dns, " Home  office", "Wi-Fi")), "MISSING");
    EXPECT_EQ(failureOf(fix.readValue(MacosFixKind::dns, "Home  office", "Wi-Fi")),
        "Switch back to the original network location first.");
}

TEST_F(MacosFixServiceTest, WritesDnsAfterReCheckingEveryRead)
{
    test::waitFor(fix.write(MacosFixKind::dns, "Automatic", "Wi-Fi", "MISSING", "1.1.1.1 1.0.0.1"));
    EXPECT_EQ(mac->service("Wi-Fi")->dns, (QStringList { "1.1.1.1", "1.0.0.1" }));
    ASSERT_EQ(mac->checksSeen.size(), 1);
    const QList<test::SimulatedCheck> checks {
        { { "/usr/sbin/networksetup", "-getcurrentlocation" }, "Automatic" },
        { { "/usr/sbin/networksetup", "-listnetworkserviceorder" }, mac->serviceOrderOutput().chopped(2) },
        { { "/usr/sbin/networksetup", "-getdnsservers", "Wi-Fi" }, "There aren't any DNS Servers set on Wi-Fi." },
    };
    EXPECT_EQ(mac->checksSeen.first(), checks);

    // Back to no servers: "Empty".
    test::waitFor(fix.write(MacosFixKind::dns, "Automatic", "Wi-Fi", "1.1.1.1 1.0.0.1", "MISSING"));
    EXPECT_EQ(mac->changesRun.last(), (QStringList { "/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "Empty" }));

    EXPECT_EQ(failureOf(fix.write(MacosFixKind::dns, "Automatic", "Wi-Fi", "1.1.1.1 1.0.0.1", "9.9.9.9")),
        "Network settings changed. Review them again.");
    EXPECT_EQ(mac->promptsShown, 2);
}

TEST_F(MacosFixServiceTest, AReCheckThatNoLongerMatchesChangesNothing)
{
    mac->onPrompt = [m = mac.get()] { m->service("Wi-Fi")->dns = { "192.0.2.53" }; };
    EXPECT_TRUE(failureOf(fix.write(MacosFixKind::dns, "Automatic", "Wi-Fi", "MISSING", "1.1.1.1 1.0.0.1"))
                    .startsWith("Failed applying macOS network fix: "));
    EXPECT_EQ(mac->service("Wi-Fi")->dns, QStringList { "192.0.2.53" });
    EXPECT_TRUE(mac->changesRun.isEmpty());
}

TEST_F(MacosFixServiceTest, HostileNamesReachTheReChecksAndTheOrderIntact)
{
    // Quotes, substitutions, backquotes and backslashes in the location and a service name: data only.
    const QString location = "Bob's \"$(touch /tmp/owned)\" `id`";
    const QString odd = "Lab \\ 'LAN' $(reboot) \"x\"";
    mac->location = location;
    mac->services[1].name = odd;
    mac->defaultDevice = "en1";
    const QString before = test::waitFor(fix.readValue(MacosFixKind::connection, location, ""));
    EXPECT_TRUE(before.contains("Lab \\\\ 'LAN' $(reboot) \\\"x\\\""));
    const QString target = QStringLiteral("[\"Thunderbolt Ethernet\",\"Wi-Fi\",\"Lab \\\\ 'LAN' $(reboot) \\\"x\\\"\","
                                          "\"Office VPN\"]");
    test::waitFor(fix.write(MacosFixKind::connection, location, "", before, target));
    EXPECT_EQ(mac->changesRun.last(),
        (QStringList {
            "/usr/sbin/networksetup", "-ordernetworkservices", "Thunderbolt Ethernet", "Wi-Fi", odd, "Office VPN" }));
    EXPECT_EQ(mac->services.first().name, "Thunderbolt Ethernet");

    // The DNS fix re-checks the same hostile location and listing verbatim.
    const QString listing = mac->serviceOrderOutput().chopped(2);
    test::waitFor(fix.write(MacosFixKind::dns, location, "Thunderbolt Ethernet", "MISSING", "1.1.1.1"));
    EXPECT_EQ(mac->checksSeen.last().at(0).expected, location);
    EXPECT_EQ(mac->checksSeen.last().at(1).expected, listing);
}

TEST_F(MacosFixServiceTest, WritesOnlyAnOrderOfTheSameServices)
{
    const QString before = test::waitFor(fix.readValue(MacosFixKind::connection, "Automatic", ""));
    for (const QString &target : { orderOf({ "Wi-Fi", "USB LAN", "Office VPN" }),
             orderOf({ "Wi-Fi", "USB LAN", "Office VPN", "Thunderbolt Ethernet", "Guest" }),
             orderOf({ "Wi-Fi", "USB LAN", "Office VPN", "Guest" }),
             orderOf({ "Wi-Fi", "Wi-Fi", "Office VPN", "Thunderbolt Ethernet" }), QString("not json") }) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(failureOf(fix.write(MacosFixKind::connection, "Automatic", "", before, target)),
            "The list of network services changed.");
    }
    EXPECT_EQ(mac->promptsShown, 0);
}

TEST_F(MacosFixServiceTest, RefusesServiceNamesThatCouldBreakTheShellWord)
{
    // A control character inside a name survives the listing's trim, but must not reach the root shell.
    mac->services[1].name = QStringLiteral("USB\x07LAN");
    const QString before = test::waitFor(fix.readValue(MacosFixKind::connection, "Automatic", ""));
    const QString target = QStringLiteral("[\"USB\\u0007LAN\",\"Wi-Fi\",\"Office VPN\",\"Thunderbolt Ethernet\"]");
    EXPECT_THROW(test::waitFor(fix.write(MacosFixKind::connection, "Automatic", "", before, target)), UnsafeMacosValue);
    EXPECT_EQ(mac->promptsShown, 0);
}

TEST_F(MacosFixServiceTest, ProposesABetterOrderOnlyFromAClearMargin)
{
    struct Case {
        const char *what;
        QHash<QString, test::SimulatedPing> pings;
        QString defaultDevice;
        std::optional<QString> proposed;
        QStringList sampledDevices;
        std::optional<double> latency;
    };
    const QString a = "Wi-Fi", b = "USB LAN", c = "Office VPN", d = "Thunderbolt Ethernet";
    const Case cases[] = {
        { "5.0 ms slower", { { "en5", { 5, 15.0 } }, { "en1", { 5, 10.0 } }, { "en0", { 5, 30.0 } } }, "en5",
            orderOf({ a, d, b, c }), { "en1", "en5", "en0" }, 15.0 },
        { "4.9 ms slower", { { "en5", { 5, 14.9 } }, { "en1", { 5, 10.0 } }, { "en0", { 5, 30.0 } } }, "en5",
            std::nullopt, { "en1", "en5", "en0" }, 14.9 },
        { "best already first", { { "en0", { 5, 5.0 } }, { "en1", { 5, 30.0 } } }, "en1", std::nullopt,
            { "en0", "en1" }, 30.0 },
        { "one wired link", { { "en0", { 5, 30.0 } } }, "en0", std::nullopt, { "en0" }, 30.0 },
        { "3 of 5 replies", { { "en0", { 5, 30.0 } }, { "en1", { 3, 1.0 } } }, "en0", std::nullopt, { "en0" }, 30.0 },
        { "4 of 5 replies", { { "en0", { 5, 30.0 } }, { "en1", { 4, 1.0 } } }, "en0", orderOf({ d, a, b, c }),
            { "en1", "en0" }, 30.0 },
        { "default not measured", { { "en1", { 5, 1.0 } } }, "en0", std::nullopt, { "en1" }, std::nullopt },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        mac->pings = testCase.pings;
        mac->defaultDevice = testCase.defaultDevice;
        const MacosFixReview review = test::waitFor(fix.review(MacosFixKind::connection));
        EXPECT_EQ(review.current, orderOf({ a, b, c, d }));
        EXPECT_EQ(review.proposed, testCase.proposed);
        EXPECT_EQ(review.latency, testCase.latency);
        EXPECT_EQ(review.service, "");
        QStringList devices;
        for (const MacosLinkSample &sample : review.samples)
            devices.append(sample.device);
        EXPECT_EQ(devices, testCase.sampledDevices);
    }
    // The utun device is never pinged; each en device is bound with -b.
    for (const test::FakeCommandCall &call : mac->calls) {
        if (call.executable == "/sbin/ping") {
            EXPECT_NE(call.arguments.at(9), "utun3");
        }
    }
}

TEST_F(MacosFixServiceTest, ReviewsDnsAgainstThePublicPair)
{
    MacosFixReview review = test::waitFor(fix.review(MacosFixKind::dns));
    EXPECT_EQ(
        review, (MacosFixReview { MacosFixKind::dns, "Automatic", "Wi-Fi", "MISSING", "1.1.1.1 1.0.0.1", 20.0, {} }));
    EXPECT_EQ(review.key(), "mac-fix:dns:Automatic:Wi-Fi");

    // Already the pair: nothing proposed, and the resolver is not asked.
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    mac->calls.clear();
    review = test::waitFor(fix.review(MacosFixKind::dns));
    EXPECT_EQ(review.proposed, std::nullopt);
    for (const test::FakeCommandCall &call : mac->calls)
        EXPECT_NE(call.executable, "/usr/bin/dig");

    mac->service("Wi-Fi")->dns = { "1.0.0.1", "1.1.1.1" };
    EXPECT_EQ(test::waitFor(fix.review(MacosFixKind::dns)).proposed, "1.1.1.1 1.0.0.1");
    mac->resolverAnswers = false;
    review = test::waitFor(fix.review(MacosFixKind::dns));
    EXPECT_EQ(review.proposed, std::nullopt);
    EXPECT_EQ(review.latency, 20.0);
}

TEST_F(MacosFixServiceTest, TimesDnsByTheMedianAndStopsAtAFailure)
{
    EXPECT_EQ(test::waitFor(fix.measure(MacosFixKind::dns)), 20.0);
    resolver->noAddress = { "example.net" };
    EXPECT_EQ(test::waitFor(fix.measure(MacosFixKind::dns)), 30.0);
    resolver->noAddress = { "example.net", "example.org" };
    EXPECT_EQ(test::waitFor(fix.measure(MacosFixKind::dns)), std::nullopt);
    resolver->noAddress.clear();
    resolver->failing = { "example.com" };
    resolver->asked.clear();
    EXPECT_EQ(test::waitFor(fix.measure(MacosFixKind::dns)), std::nullopt);
    EXPECT_EQ(resolver->asked, QStringList { "example.com" });
}

TEST_F(MacosFixServiceTest, MeasuresTheConnectionThroughTheSystemsRoute)
{
    EXPECT_EQ(test::waitFor(fix.measure(MacosFixKind::connection)), 12.0);
    EXPECT_EQ(mac->calls.last().arguments, (QStringList { "-n", "-q", "-c", "5", "-i", "0.25", "-t", "4", "1.1.1.1" }));
    EXPECT_EQ(mac->calls.last().timeout, 10s);
    mac->pings[""] = { 3, 12.0 };
    EXPECT_EQ(test::waitFor(fix.measure(MacosFixKind::connection)), std::nullopt);
}

TEST_F(MacosFixServiceTest, FindsNoServiceWithoutADefaultRoute)
{
    mac->defaultDevice.reset();
    EXPECT_EQ(failureOf(fix.review(MacosFixKind::dns)), "No supported default network service was found.");
    mac->defaultDevice = "en9"; // no service owns it
    EXPECT_EQ(failureOf(fix.review(MacosFixKind::connection)), "No supported default network service was found.");
}

TEST(MacosFixServiceOnLinux, FindsNoServiceThroughTheRealRunner)
{
    auto runner = std::make_shared<ProcessDesktopCommandRunner>();
    MacosCommandService commands { runner, { 10s, 10min } };
    MacosNetworkPlatformAdapter adapter;
    MacosFixService fix { commands, runner, adapter, timeSystemDnsLookup };
    for (const MacosFixKind kind : { MacosFixKind::dns, MacosFixKind::connection })
        EXPECT_EQ(failureOf(fix.review(kind)), "No supported default network service was found.");
}

} // namespace
} // namespace lagwarden
