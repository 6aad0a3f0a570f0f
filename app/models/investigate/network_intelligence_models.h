#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "models/investigate/network_path_snapshot.h"

namespace lagwarden {

// The guessed kind of a device on the local network.
enum class NetworkDeviceKind {
    computer,
    phone,
    tablet,
    gameConsole,
    television,
    router,
    accessPoint,
    printer,
    smartHome,
    unknown
};
constexpr auto enumNames(NetworkDeviceKind)
{
    return std::to_array<EnumName<NetworkDeviceKind>>({
        { NetworkDeviceKind::computer, "computer" },
        { NetworkDeviceKind::phone, "phone" },
        { NetworkDeviceKind::tablet, "tablet" },
        { NetworkDeviceKind::gameConsole, "gameConsole" },
        { NetworkDeviceKind::television, "television" },
        { NetworkDeviceKind::router, "router" },
        { NetworkDeviceKind::accessPoint, "accessPoint" },
        { NetworkDeviceKind::printer, "printer" },
        { NetworkDeviceKind::smartHome, "smartHome" },
        { NetworkDeviceKind::unknown, "unknown" },
    });
}

// Where an observation of the local network came from: only this machine's own tables.
enum class NetworkObservationSource { localAdapter };

// One device of the local network, as of one reading; replaced rather than changed.
struct NetworkDevice {
    QString id; // 16 lowercase hexadecimal digits from the hardware address
    NetworkDeviceKind kind = NetworkDeviceKind::unknown;
    bool online = true; // listed in the latest reading, or missed fewer than three times in a row
    Instant firstSeen;
    Instant lastSeen;
    std::optional<QString> hostname;
    std::optional<QString> vendor; // none for randomised addresses
    QString ip; // IPv4
    NetworkConnectionKind connection = NetworkConnectionKind::unknown;
    NetworkObservationSource source = NetworkObservationSource::localAdapter;

    friend bool operator==(const NetworkDevice &, const NetworkDevice &) = default;
};

// One line of the neighbour table that names a device.
struct NeighbourEntry {
    QString ip;
    QString mac; // six two-digit hexadecimal groups joined by colons, in the case the table printed
    std::optional<QString> hostname;

    friend bool operator==(const NeighbourEntry &, const NeighbourEntry &) = default;
};

// Which local network a reading was taken on.
struct NetworkContext {
    QString networkId; // 16 hexadecimal digits, or "unknown"
    std::optional<QString> ssid;
    NetworkObservationSource source = NetworkObservationSource::localAdapter;

    friend bool operator==(const NetworkContext &, const NetworkContext &) = default;
};

// One reading of the local network: its devices in neighbour-table order.
struct NetworkIntelligenceSnapshot {
    NetworkContext context;
    QList<NetworkDevice> devices;
    Instant at;

    friend bool operator==(const NetworkIntelligenceSnapshot &, const NetworkIntelligenceSnapshot &) = default;
};

// A device the inventory keeps, with the readings in a row that did not list it (0 when the latest did).
struct InventoryRecord {
    NetworkDevice device;
    int missedScans = 0;

    friend bool operator==(const InventoryRecord &, const InventoryRecord &) = default;
};

enum class NetworkTimelineEventKind { observationRecorded, differentNetwork, newDevice, deviceReconnected, deviceLeft };

// One entry of the local-network timeline, its texts in the app's language. A reconnected or departed
// device's entry has no title; a different network's has a detail only when the network's name is known.
struct NetworkTimelineEvent {
    NetworkTimelineEventKind kind = NetworkTimelineEventKind::observationRecorded;
    QString id;
    std::optional<QString> title;
    std::optional<QString> detail;
    Instant at;

    friend bool operator==(const NetworkTimelineEvent &, const NetworkTimelineEvent &) = default;
};

// The outcome of merging one reading: the records, newest lastSeen first, and the events in the order made.
struct InventoryUpdate {
    QList<InventoryRecord> records;
    QList<NetworkTimelineEvent> events;

    friend bool operator==(const InventoryUpdate &, const InventoryUpdate &) = default;
};

} // namespace lagwarden
