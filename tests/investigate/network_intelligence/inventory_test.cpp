#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "services/investigate/mac_vendors.h"
#include "services/investigate/neighbour_table.h"
#include "services/investigate/network_intelligence_facade.h"
#include "services/investigate/network_intelligence_service.h"
#include "services/investigate/network_inventory.h"
#include "services/investigate/passive_network_provider.h"
#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const NeighbourEntry &entry, std::ostream *out)
{
    *out << "{" << entry.ip.toStdString() << " " << entry.mac.toStdString() << " "
         << (entry.hostname ? entry.hostname->toStdString() : std::string("-")) << "}";
}

namespace {

const AppLocale english { QStringLiteral("en"), {} };

QString digestOf(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

NeighbourEntry neighbour(const char *ip, const char *mac, std::optional<QString> hostname = std::nullopt)
{
    return NeighbourEntry { QString::fromLatin1(ip), QString::fromLatin1(mac), std::move(hostname) };
}

TEST(NeighbourTable, ReadsTheDevicesOfRecordedMacosTables)
{
    const QList<NeighbourEntry> expected {
        neighbour("192.168.1.1", "00:1a:2b:3c:4d:5e"),
        neighbour("192.168.1.23", "88:63:df:0a:0b:0c", QStringLiteral("lenas-macbook.lan")),
        neighbour("192.168.1.31", "da:a1:19:22:33:44", QStringLiteral("janes-iphone.lan")),
        neighbour("192.168.1.40", "b8:27:eb:12:34:56"),
        neighbour("192.168.1.52", "3c:5a:b4:01:02:03", QStringLiteral("android-tv.lan")),
    };
    EXPECT_EQ(NeighbourTable::parseMacos(test::recordedOutput(QStringLiteral("macos/arp-an.txt"))), expected);
}

TEST(NeighbourTable, ReadsTheLinuxForms)
{
    const QList<NeighbourEntry> fromIp {
        neighbour("192.168.1.1", "00:1a:2b:3c:4d:5e"),
        neighbour("192.168.1.23", "88:63:df:0a:0b:0c"),
        neighbour("192.168.1.40", "b8:27:eb:12:34:56"),
    };
    EXPECT_EQ(NeighbourTable::parseLinux(test::recordedOutput(QStringLiteral("linux/ip-neigh.txt"))), fromIp);
    const QList<NeighbourEntry> fromArp {
        neighbour("192.168.1.1", "00:1a:2b:3c:4d:5e"),
        neighbour("192.168.1.60", "00:00:85:aa:bb:cc", QStringLiteral("printer.lan")),
    };
    EXPECT_EQ(NeighbourTable::parseMacos(test::recordedOutput(QStringLiteral("linux/arp-an.txt"))), fromArp);
}

TEST(NeighbourTable, TellsAddressesThatAreNoDevice)
{
    struct Case {
        const char *ip;
        const char *mac;
        bool notADevice;
    };
    const Case cases[] = {
        { "192.168.1.7", "00:1a:2b:3c:4d:5e", false },
        { "192.168.1.255", "00:1a:2b:3c:4d:5e", true },
        { "224.0.0.251", "00:1a:2b:3c:4d:5e", true },
        { "239.255.255.250", "00:1a:2b:3c:4d:5e", true },
        { "255.255.255.255", "00:1a:2b:3c:4d:5e", true },
        { "192.168.1.7", "ff:ff:ff:ff:ff:ff", true },
        { "192.168.1.7", "00:00:00:00:00:00", true },
        { "192.168.1.7", "01:00:5e:00:00:fb", true },
        { "192.168.1.7", "33:33:00:00:00:01", true },
        { "192.168.1.7", "00:1a:2b:3c:4d", true }, // ten digits
        { "192.168.1.7", "00:1a:2b:3c:4d:5e:6f", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mac);
        EXPECT_EQ(NeighbourTable::isNotADevice(QString::fromLatin1(c.ip), QString::fromLatin1(c.mac)), c.notADevice);
    }
}

TEST(NeighbourTable, ReadsTheTableOfTheRunningPlatformFirst)
{
    const QList<NeighbourTable::Command> macos = NeighbourTable::commandsFor(MacosNetworkPlatformAdapter());
    ASSERT_EQ(macos.size(), 1);
    EXPECT_EQ(macos[0].command, (DesktopCommandSpec { QStringLiteral("/usr/sbin/arp"), { QStringLiteral("-an") } }));
    const QList<NeighbourTable::Command> linux = NeighbourTable::commandsFor(LinuxNetworkPlatformAdapter());
    ASSERT_EQ(linux.size(), 2);
    EXPECT_TRUE(linux[0].command.executable.endsWith(QLatin1String("/ip")));
    EXPECT_EQ(linux[0].command.arguments, (QStringList { "-4", "neigh", "show" }));
    EXPECT_TRUE(linux[1].command.executable.endsWith(QLatin1String("/arp")));
}

TEST(MacVendors, NamesVendorsAndKindsFromTheFirstThreeBytes)
{
    EXPECT_EQ(MacVendors::normalize(QStringLiteral("b8:27:eb-12.34 56 zz")), QStringLiteral("B827EB123456"));
    EXPECT_EQ(MacVendors::vendorOf(QStringLiteral("b8:27:eb:12:34:56")), QStringLiteral("Raspberry Pi"));
    EXPECT_EQ(MacVendors::kindOf(QStringLiteral("b8:27:eb:12:34:56")), NetworkDeviceKind::computer);
    EXPECT_EQ(MacVendors::vendorOf(QStringLiteral("00:21:9b:00:00:01")), QStringLiteral("Dell"));
    EXPECT_EQ(MacVendors::kindOf(QStringLiteral("00:21:9b:00:00:01")), NetworkDeviceKind::printer);
    EXPECT_EQ(MacVendors::kindOf(QStringLiteral("18:db:f2:00:00:01")), NetworkDeviceKind::computer);
    EXPECT_EQ(MacVendors::vendorOf(QStringLiteral("00:00:85:aa:bb:cc")), QStringLiteral("Canon"));
    EXPECT_EQ(MacVendors::kindOf(QStringLiteral("00:00:85:aa:bb:cc")), NetworkDeviceKind::printer);
    EXPECT_EQ(MacVendors::vendorOf(QStringLiteral("88:63:df:0a:0b:0c")), QStringLiteral("Apple"));
    EXPECT_EQ(MacVendors::kindOf(QStringLiteral("88:63:df:0a:0b:0c")), NetworkDeviceKind::unknown);
    EXPECT_EQ(MacVendors::vendorOf(QStringLiteral("12:34:56:78:9a:bc")), std::nullopt);
    EXPECT_EQ(MacVendors::vendorOf(QStringLiteral("b8:27")), std::nullopt);
    EXPECT_EQ(MacVendors::kindOf(QStringLiteral("12:34:56:78:9a:bc")), NetworkDeviceKind::unknown);

    EXPECT_TRUE(MacVendors::isRandomized(QStringLiteral("da:a1:19:22:33:44")));
    EXPECT_TRUE(MacVendors::isRandomized(QStringLiteral("02:00:00:00:00:01")));
    EXPECT_FALSE(MacVendors::isRandomized(QStringLiteral("b8:27:eb:12:34:56")));
    EXPECT_FALSE(MacVendors::isRandomized(QStringLiteral("01:00:00:00:00:01")));
}

TEST(MacVendors, GuessesTheKindFromTheHostNameInGroupOrder)
{
    struct Case {
        std::optional<QString> name;
        NetworkDeviceKind kind;
    };
    using K = NetworkDeviceKind;
    const Case cases[] = {
        { QStringLiteral("Janes-iPhone"), K::phone },
        { QStringLiteral("android-tv"), K::phone }, // phones before televisions
        { QStringLiteral("Lenas-MacBook"), K::computer },
        { QStringLiteral("epcot"), K::computer }, // "pc" inside a word
        { QStringLiteral("kitchen-iPad"), K::tablet },
        { QStringLiteral("PS5-living"), K::gameConsole },
        { QStringLiteral("chromecast"), K::television },
        { QStringLiteral("officejet-3830"), K::printer },
        { QStringLiteral("orbi-satellite"), K::router },
        { QStringLiteral("hallway-thermostat"), K::smartHome },
        { QStringLiteral("nas"), K::unknown },
        { QString(), K::unknown },
        { std::nullopt, K::unknown },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(MacVendors::kindOfHostname(c.name), c.kind);
    }
}

TEST(PassiveNetworkProvider, TurnsNeighboursIntoDevices)
{
    const Instant at = Instant::fromMilliseconds(1'767'225'600'000);
    const NetworkDevice pi = PassiveNetworkProvider::deviceFrom(
        neighbour("192.168.1.40", "b8:27:eb:12:34:56", QStringLiteral("Janes-iPhone")), at, {});
    EXPECT_EQ(pi.id, digestOf(QStringLiteral("|B827EB123456")));
    EXPECT_EQ(pi.vendor, QStringLiteral("Raspberry Pi"));
    EXPECT_EQ(pi.kind, NetworkDeviceKind::computer); // the table's kind wins over the name
    EXPECT_TRUE(pi.online);
    EXPECT_EQ(pi.firstSeen, at);
    EXPECT_EQ(pi.lastSeen, at);
    EXPECT_EQ(pi.ip, QStringLiteral("192.168.1.40"));
    EXPECT_EQ(pi.connection, NetworkConnectionKind::unknown);

    const NetworkDevice mac = PassiveNetworkProvider::deviceFrom(
        neighbour("192.168.1.23", "88:63:df:0a:0b:0c", QStringLiteral("Lenas-MacBook")), at, {});
    EXPECT_EQ(mac.vendor, QStringLiteral("Apple"));
    EXPECT_EQ(mac.kind, NetworkDeviceKind::computer);

    // A randomised address has no vendor, whatever its prefix; the name alone decides.
    const NetworkDevice phone = PassiveNetworkProvider::deviceFrom(
        neighbour("192.168.1.31", "da:a1:19:22:33:44", QStringLiteral("Janes-iPhone")), at, {});
    EXPECT_EQ(phone.vendor, std::nullopt);
    EXPECT_EQ(phone.kind, NetworkDeviceKind::phone);
    const NetworkDevice randomAmazon
        = PassiveNetworkProvider::deviceFrom(neighbour("192.168.1.32", "46:65:0d:00:00:01"), at, {});
    EXPECT_EQ(randomAmazon.vendor, std::nullopt);
    EXPECT_EQ(randomAmazon.kind, NetworkDeviceKind::unknown);

    // The same hardware address is the same device however a table prints it, on any network.
    EXPECT_EQ(
        PassiveNetworkProvider::deviceFrom(neighbour("10.0.0.9", "B8:27:EB:12:34:56"), at.addSeconds(5), {}).id, pi.id);
    EXPECT_NE(
        PassiveNetworkProvider::deviceFrom(neighbour("192.168.1.40", "b8:27:eb:12:34:56"), at, QStringLiteral("s")).id,
        pi.id);
}

TEST(PassiveNetworkProvider, NamesTheNetworkByItsWifiNameElseItsFirstNeighboursPrefix)
{
    const QList<NeighbourEntry> neighbours { neighbour("192.168.1.40", "b8:27:eb:12:34:56") };
    EXPECT_EQ(PassiveNetworkProvider::networkIdFor(QStringLiteral("Attic Mesh"), neighbours, {}),
        digestOf(QStringLiteral("|network|Attic Mesh")));
    EXPECT_EQ(PassiveNetworkProvider::networkIdFor(std::nullopt, neighbours, {}),
        digestOf(QStringLiteral("|network|192.168.1")));
    EXPECT_EQ(PassiveNetworkProvider::networkIdFor(std::nullopt, {}, {}), QStringLiteral("unknown"));
}

class ProviderTest : public ::testing::Test {
protected:
    NetworkIntelligenceSnapshot read(const NetworkPlatformAdapter &adapter)
    {
        const PassiveNetworkProvider provider(commands, adapter, clock);
        return test::waitFor(provider.snapshot());
    }
    QStringList programsRun() const
    {
        QStringList programs;
        for (const test::FakeCommandCall &call : commands->calls())
            programs.append(call.executable.section(QLatin1Char('/'), -1) + QLatin1Char(' ')
                + call.arguments.join(QLatin1Char(' ')));
        return programs;
    }

    test::FakeClock clock;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
};

TEST_F(ProviderTest, ReadsTheWifiContextThenTheNeighboursOnMacos)
{
    commands->script(QStringLiteral("system_profiler"), { "SPAirPortDataType", "-json" },
        test::FakeCommandResponse::exits(
            0, test::recordedOutput(QStringLiteral("macos/wifi/system-profiler-airport-5ghz.json"))));
    commands->script(QStringLiteral("/usr/sbin/arp"), { "-an" },
        test::FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/arp-an.txt"))));
    const NetworkIntelligenceSnapshot snapshot = read(MacosNetworkPlatformAdapter());
    EXPECT_EQ(programsRun(), (QStringList { "system_profiler SPAirPortDataType -json", "arp -an" }));
    for (const test::FakeCommandCall &call : commands->calls())
        EXPECT_EQ(call.timeout, std::chrono::seconds(10));
    EXPECT_EQ(snapshot.at, clock.now());
    EXPECT_EQ(snapshot.context,
        (NetworkContext { digestOf(QStringLiteral("|network|Attic Mesh")), QStringLiteral("Attic Mesh"),
            NetworkObservationSource::localAdapter }));
    ASSERT_EQ(snapshot.devices.size(), 5);
    EXPECT_EQ(snapshot.devices[0].ip, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(snapshot.devices[3].vendor, QStringLiteral("Raspberry Pi"));
    EXPECT_EQ(snapshot.devices[4].kind, NetworkDeviceKind::phone); // android-tv, a Google prefix of unknown kind
}

TEST_F(ProviderTest, FailingToolsGiveNothingAndMissingOnesTheNextWay)
{
    // Linux: no profiler; ip missing, so arp reads the table.
    commands->script(
        QStringLiteral("system_profiler"), { "SPAirPortDataType", "-json" }, test::FakeCommandResponse::unavailable());
    commands->scriptAnyArguments(QStringLiteral("ip"), test::FakeCommandResponse::unavailable());
    commands->script(QStringLiteral("arp"), { "-an" },
        test::FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("linux/arp-an.txt"))));
    NetworkIntelligenceSnapshot snapshot = read(LinuxNetworkPlatformAdapter());
    EXPECT_EQ(
        programsRun(), (QStringList { "system_profiler SPAirPortDataType -json", "ip -4 neigh show", "arp -an" }));
    EXPECT_EQ(snapshot.context.ssid, std::nullopt);
    EXPECT_EQ(snapshot.context.networkId, digestOf(QStringLiteral("|network|192.168.1")));
    ASSERT_EQ(snapshot.devices.size(), 2);
    EXPECT_EQ(snapshot.devices[1].vendor, QStringLiteral("Canon"));

    // ip there but failing: no neighbours, and arp is not asked.
    const QList<test::FakeCommandResponse> failures { test::FakeCommandResponse::exits(1, QStringLiteral("x")),
        test::FakeCommandResponse::timesOut(), test::FakeCommandResponse::undecodable() };
    for (const test::FakeCommandResponse &failure : failures) {
        commands = std::make_shared<test::FakeCommandRunner>();
        commands->script(QStringLiteral("system_profiler"), { "SPAirPortDataType", "-json" }, failure);
        commands->scriptAnyArguments(QStringLiteral("ip"), failure);
        snapshot = read(LinuxNetworkPlatformAdapter());
        EXPECT_EQ(programsRun(), (QStringList { "system_profiler SPAirPortDataType -json", "ip -4 neigh show" }));
        EXPECT_TRUE(snapshot.devices.isEmpty());
        EXPECT_EQ(snapshot.context.networkId, QStringLiteral("unknown"));
    }

    // Neither ip nor arp can be started: the network cannot be read on this machine.
    commands = std::make_shared<test::FakeCommandRunner>();
    commands->script(
        QStringLiteral("system_profiler"), { "SPAirPortDataType", "-json" }, test::FakeCommandResponse::unavailable());
    commands->scriptAnyArguments(QStringLiteral("ip"), test::FakeCommandResponse::unavailable());
    commands->scriptAnyArguments(QStringLiteral("arp"), test::FakeCommandResponse::unavailable());
    snapshot = read(LinuxNetworkPlatformAdapter());
    EXPECT_TRUE(snapshot.devices.isEmpty());
    EXPECT_EQ(snapshot.context.networkId, QStringLiteral("unsupported"));
}

// A reading taken `seconds` after the first, on network `ssid`, of the devices with these addresses.
class MergeTest : public ::testing::Test {
protected:
    NetworkIntelligenceSnapshot reading(qint64 seconds, const QList<NeighbourEntry> &neighbours,
        std::optional<QString> ssid = QStringLiteral("Attic Mesh"))
    {
        NetworkIntelligenceSnapshot snapshot;
        snapshot.at = start.addSeconds(seconds);
        snapshot.context.ssid = ssid;
        snapshot.context.networkId = PassiveNetworkProvider::networkIdFor(ssid, neighbours, {});
        for (const NeighbourEntry &entry : neighbours)
            snapshot.devices.append(PassiveNetworkProvider::deviceFrom(entry, snapshot.at, {}));
        return snapshot;
    }
    // Merges the reading into the kept records, as the controller does.
    InventoryUpdate merge(const NetworkIntelligenceSnapshot &snapshot)
    {
        InventoryUpdate update = inventory.merge(records, networkId, snapshot);
        records = update.records;
        networkId = snapshot.context.networkId;
        return update;
    }
    static QStringList ids(const QList<NetworkTimelineEvent> &events)
    {
        QStringList list;
        for (const NetworkTimelineEvent &event : events)
            list.append(event.id);
        return list;
    }
    QString micros(qint64 seconds) const { return QString::number(start.addSeconds(seconds).microsecondsSinceEpoch()); }

    const Instant start = Instant::fromMicroseconds(1'767'225'600'000'123);
    NetworkInventory inventory { test::catalogIn(english) };
    QList<InventoryRecord> records;
    std::optional<QString> networkId;

    const NeighbourEntry router = neighbour("192.168.1.1", "00:1a:2b:3c:4d:5e");
    const NeighbourEntry pi = neighbour("192.168.1.40", "b8:27:eb:12:34:56", QStringLiteral("garden-pi"));
    const NeighbourEntry phone = neighbour("192.168.1.31", "da:a1:19:22:33:44", QStringLiteral("Janes-iPhone"));
    const NeighbourEntry canon = neighbour("192.168.1.60", "00:00:85:aa:bb:cc");
};

TEST_F(MergeTest, ListsEveryDeviceOfTheFirstReadingAsNew)
{
    const InventoryUpdate update = merge(reading(0, { router, canon, phone }));
    ASSERT_EQ(update.records.size(), 3);
    for (const InventoryRecord &record : update.records)
        EXPECT_EQ(record.missedScans, 0);
    const QString routerId = update.records[0].device.id;
    // No different-network event: there was no network before.
    EXPECT_EQ(ids(update.events),
        (QStringList { "first-" + routerId + "-" + micros(0), "first-" + update.records[1].device.id + "-" + micros(0),
            "first-" + update.records[2].device.id + "-" + micros(0) }));
    EXPECT_EQ(update.events[0].title, QStringLiteral("New device on your network"));
    EXPECT_EQ(update.events[0].detail, QStringLiteral("at 192.168.1.1"));
    EXPECT_EQ(update.events[1].detail, QStringLiteral("Canon at 192.168.1.60"));
    EXPECT_EQ(update.events[0].kind, NetworkTimelineEventKind::newDevice);
}

TEST_F(MergeTest, ADeviceSeenByBothTableReadersIsOneDevice)
{
    // macOS's arp prints short groups, Linux's ip neigh full ones in another case.
    const QList<NeighbourEntry> fromArp
        = NeighbourTable::parseMacos(QStringLiteral("? (192.168.1.1) at 0:1A:2b:3c:4d:5e on en0\n"));
    const QList<NeighbourEntry> fromIp
        = NeighbourTable::parseLinux(QStringLiteral("192.168.1.1 dev eth0 lladdr 00:1a:2b:3c:4d:5e REACHABLE\n"));
    ASSERT_EQ(fromArp.size(), 1);
    ASSERT_EQ(fromIp.size(), 1);
    merge(reading(0, fromArp));
    const InventoryUpdate update = merge(reading(30, fromIp));
    ASSERT_EQ(update.records.size(), 1);
    EXPECT_TRUE(update.events.isEmpty());
    EXPECT_EQ(update.records[0].device.firstSeen, start);
    EXPECT_EQ(update.records[0].device.lastSeen, start.addSeconds(30));

    // One hardware address at two addresses in one reading is still one device.
    const InventoryUpdate twice = merge(reading(60, { router, neighbour("192.168.1.2", "00:1a:2b:3c:4d:5e") }));
    ASSERT_EQ(twice.records.size(), 1);
    EXPECT_EQ(twice.records[0].device.ip, QStringLiteral("192.168.1.1"));
}

TEST_F(MergeTest, ADeviceGoesOfflineOnItsThirdMissAndComesBackWithItsFirstSeenTime)
{
    merge(reading(0, { router, pi }));
    const QString piId = records[1].device.id;
    struct Step {
        qint64 seconds;
        QList<NeighbourEntry> devices;
        int misses;
        bool online;
        QStringList events;
    };
    const Step steps[] = {
        { 10, { router }, 1, true, {} },
        { 20, { router }, 2, true, {} },
        { 30, { router }, 3, false, { "gone-" + piId + "-" + micros(30) } },
        { 40, { router }, 4, false, {} }, // no second departure
        { 50, { router, pi }, 0, true, { "appear-" + piId + "-" + micros(50) } },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.seconds);
        const InventoryUpdate update = merge(reading(step.seconds, step.devices));
        EXPECT_EQ(ids(update.events), step.events);
        const auto it
            = std::find_if(records.begin(), records.end(), [&](const auto &r) { return r.device.id == piId; });
        ASSERT_NE(it, records.end());
        EXPECT_EQ(it->missedScans, step.misses);
        EXPECT_EQ(it->device.online, step.online);
        EXPECT_EQ(it->device.firstSeen, start);
        EXPECT_EQ(records.front().device.ip, QStringLiteral("192.168.1.1")); // newest first
    }
    // The name the timeline gives is the device's host name.
    merge(reading(60, { router }));
    merge(reading(70, { router }));
    const InventoryUpdate gone = merge(reading(80, { router }));
    ASSERT_EQ(gone.events.size(), 1);
    EXPECT_EQ(gone.events[0].title, std::nullopt);
    EXPECT_EQ(gone.events[0].detail, QStringLiteral("garden-pi left the network"));
    const InventoryUpdate back = merge(reading(90, { router, pi }));
    ASSERT_EQ(back.events.size(), 1);
    EXPECT_EQ(back.events[0].detail, QStringLiteral("garden-pi reconnected"));
}

TEST_F(MergeTest, KeepsWhatTheReadingLacksFromThePreviousDevice)
{
    merge(reading(0, { pi }));
    // The table no longer names it; its kind and address are the reading's.
    const InventoryUpdate update = merge(reading(10, { neighbour("192.168.1.41", "b8:27:eb:12:34:56") }));
    ASSERT_EQ(update.records.size(), 1);
    EXPECT_EQ(update.records[0].device.hostname, QStringLiteral("garden-pi"));
    EXPECT_EQ(update.records[0].device.vendor, QStringLiteral("Raspberry Pi"));
    EXPECT_EQ(update.records[0].device.ip, QStringLiteral("192.168.1.41"));
}

TEST_F(MergeTest, RandomisedAddressesAreNamedByHostNameOrNotAtAll)
{
    merge(reading(0, { phone, neighbour("192.168.1.33", "4a:00:00:00:00:07") }));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].device.vendor, std::nullopt);
    EXPECT_EQ(records[0].device.kind, NetworkDeviceKind::phone);
    EXPECT_EQ(records[1].device.kind, NetworkDeviceKind::unknown);
    for (qint64 s : { 10, 20, 30 })
        merge(reading(s, {}));
    const InventoryUpdate gone = merge(reading(40, { phone }));
    EXPECT_TRUE(records[1].device.online == false);
    ASSERT_EQ(gone.events.size(), 1);
    EXPECT_EQ(gone.events[0].detail, QStringLiteral("Janes-iPhone reconnected"));
    // The device without a name or vendor went away unrecognised.
    InventoryUpdate left = inventory.merge({ records[1] }, networkId, reading(50, {}));
    EXPECT_TRUE(left.events.isEmpty()); // already offline
    InventoryRecord online = records[1];
    online.device.online = true;
    online.missedScans = 2;
    left = inventory.merge({ online }, networkId, reading(50, {}));
    ASSERT_EQ(left.events.size(), 1);
    EXPECT_EQ(left.events[0].detail, QStringLiteral("An unrecognized device left the network"));
}

TEST_F(MergeTest, ToldOfADifferentNetworkByItsName)
{
    merge(reading(0, { router }));
    InventoryUpdate update = merge(reading(10, { router }, QStringLiteral("Cafe Guest")));
    ASSERT_FALSE(update.events.isEmpty());
    EXPECT_EQ(update.events[0].id, "network-" + digestOf(QStringLiteral("|network|Cafe Guest")) + "-" + micros(10));
    EXPECT_EQ(update.events[0].title, QStringLiteral("Connected to a different network"));
    EXPECT_EQ(update.events[0].detail, QStringLiteral("Now on Cafe Guest."));
    // Without a name, no detail.
    update = merge(reading(20, {}, std::nullopt));
    ASSERT_FALSE(update.events.isEmpty());
    EXPECT_EQ(update.events[0].kind, NetworkTimelineEventKind::differentNetwork);
    EXPECT_EQ(update.events[0].detail, std::nullopt);
    // The same network again: no event.
    EXPECT_TRUE(merge(reading(30, {}, std::nullopt)).events.isEmpty());
}

TEST_F(MergeTest, KeepsTheMostRecentlySeenRecords)
{
    QList<NeighbourEntry> many;
    for (int i = 0; i < 300; ++i)
        many.append(NeighbourEntry { QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1),
            QStringLiteral("00:16:3e:00:%1:%2")
                .arg(i / 256, 2, 16, QLatin1Char('0'))
                .arg(i % 256, 2, 16, QLatin1Char('0')),
            std::nullopt });
    merge(reading(0, many.mid(0, 100)));
    merge(reading(10, many.mid(100, 200)));
    ASSERT_EQ(records.size(), 256);
    EXPECT_EQ(records.front().device.ip, many[100].ip); // the newest reading first, in its order
    EXPECT_EQ(records[199].device.ip, many[299].ip);
    EXPECT_EQ(records[200].device.ip, many[0].ip); // then the older ones
    EXPECT_EQ(records.back().device.ip, many[55].ip);
}

TEST(NetworkIntelligenceFacade, RecordsEachReadingOnTheTimeline)
{
    test::FakeClock clock;
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    commands->script(
        QStringLiteral("system_profiler"), { "SPAirPortDataType", "-json" }, test::FakeCommandResponse::unavailable());
    commands->script(QStringLiteral("/usr/sbin/arp"), { "-an" },
        test::FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/arp-an.txt"))));
    const MacosNetworkPlatformAdapter adapter;
    const auto timeline = std::make_shared<InMemoryNetworkIntelligenceService>(3);
    const NetworkIntelligenceFacade facade(
        std::make_shared<PassiveNetworkProvider>(commands, adapter, clock), timeline, test::catalogIn(english));
    for (int i = 0; i < 4; ++i) {
        const NetworkIntelligenceSnapshot snapshot = test::waitFor(facade.refresh());
        EXPECT_EQ(snapshot.devices.size(), 5);
        clock.advanceSeconds(1);
    }
    ASSERT_EQ(timeline->timeline().size(), 3); // the oldest went
    const NetworkTimelineEvent &first = timeline->timeline().front();
    EXPECT_EQ(first.id,
        QStringLiteral("observation-") + QString::number(clock.now().addSeconds(-3).microsecondsSinceEpoch()));
    EXPECT_EQ(first.title, QStringLiteral("Network observation recorded"));
    EXPECT_EQ(first.detail, QStringLiteral("5 devices observed."));
    EXPECT_EQ(first.kind, NetworkTimelineEventKind::observationRecorded);

    NetworkIntelligenceSnapshot one;
    one.devices.append(NetworkDevice {});
    EXPECT_EQ(NetworkInventory::observationEvent(test::catalogIn(english).appStringsForSystemLocale(), one).detail,
        QStringLiteral("1 device observed."));
}

TEST(NetworkIntelligenceFacade, IsComposedOverTheSharedRunnerAndThePlatformsTable)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.catalog = test::catalogIn(english);
    kit.readsLocalNetwork = true;
    kit.commands->script(QStringLiteral("system_profiler"), { "SPAirPortDataType", "-json" },
        test::FakeCommandResponse::exits(
            0, test::recordedOutput(QStringLiteral("macos/wifi/system-profiler-airport-2ghz-list.json"))));
    kit.commands->scriptAnyArguments(QStringLiteral("ip"),
        test::FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("linux/ip-neigh.txt"))));
    const AppServices services = kit.services();
    ASSERT_TRUE(services.pathTools.networkIntelligence);
    const NetworkIntelligenceSnapshot snapshot = test::waitFor(services.pathTools.networkIntelligence->refresh());
    EXPECT_EQ(snapshot.context.ssid, QStringLiteral("Cafe Guest"));
    EXPECT_EQ(snapshot.devices.size(), 3);
    ASSERT_EQ(services.pathTools.networkTimeline->timeline().size(), 1);
    EXPECT_EQ(services.pathTools.networkTimeline->timeline()[0].detail, QStringLiteral("3 devices observed."));
}

} // namespace
} // namespace lagwarden
