#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/investigate/mac_vendors.h"
#include "services/investigate/neighbour_table.h"
#include "services/investigate/passive_network_provider.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/linux_network_platform_adapter.h"
#include "services/platform/system_tool_path.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// One reading of the local network by the real provider, inside the node: the real runner, the real
// tools, this platform's neighbour table.
LAGWARDEN_BED_ROUTINE(readLocalNetwork)
{
    const test::FakeClock clock;
    const LinuxNetworkPlatformAdapter adapter;
    const PassiveNetworkProvider provider(std::make_shared<const ProcessDesktopCommandRunner>(), adapter, clock);
    const NetworkIntelligenceSnapshot snapshot = test::waitFor(provider.snapshot());
    Json devices = Json::array();
    for (const NetworkDevice &device : snapshot.devices)
        devices.push_back(
            { { "ip", device.ip.toStdString() }, { "id", device.id.toStdString() }, { "online", device.online } });
    return Json { { "networkId", snapshot.context.networkId.toStdString() }, { "devices", devices } };
}

TEST(NeighbourTableOnTheBed, ReadsTheRoutersOfTheRealTable)
{
    if (const auto reason = test::NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    test::NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    const QString ip = systemToolPath(QStringLiteral("ip"));
    // Nothing talked yet: the client's table has no entry for its router.
    EXPECT_TRUE(NeighbourTable::parseLinux(bed.run(bed.client(), ip, { "-4", "neigh", "show" })).isEmpty());
    bed.run(bed.client(), systemToolPath(QStringLiteral("ping")), { "-c", "1", "-W", "2", bed.routerAddress(1) });

    // The router's side of the link, as the kernel of its namespace names it.
    const std::optional<Json> links
        = json::parse(bed.run(bed.router(1), ip, { "-j", "link", "show", "dev", "west" }).toUtf8());
    ASSERT_TRUE(links && links->is_array() && links->size() == 1);
    const QString routerMac = QString::fromStdString(links->at(0).at("address").get<std::string>());
    const QList<NeighbourEntry> entries
        = NeighbourTable::parseLinux(bed.run(bed.client(), ip, { "-4", "neigh", "show" }));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0], (NeighbourEntry { bed.routerAddress(1), routerMac, std::nullopt }));

    const Json reading = bed.runInside(bed.client(), "readLocalNetwork");
    ASSERT_EQ(reading.at("devices").size(), 1u);
    const Json &device = reading.at("devices").at(0);
    EXPECT_EQ(device.at("ip"), bed.routerAddress(1).toStdString());
    EXPECT_EQ(device.at("id"), PassiveNetworkProvider::deviceFrom(entries[0], Instant(), {}).id.toStdString());
    // No Wi-Fi name here: the network is named by the router's prefix.
    EXPECT_EQ(reading.at("networkId"), PassiveNetworkProvider::networkIdFor(std::nullopt, entries, {}).toStdString());
}

} // namespace
} // namespace lagwarden
