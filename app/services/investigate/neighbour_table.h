#pragma once

#include <QList>
#include <QString>

#include "models/investigate/network_intelligence_models.h"
#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

class NetworkPlatformAdapter;

// Readers of the system's neighbour (ARP) table. Lines that name no device are skipped one by one.
struct NeighbourTable {
    // One way to read the table: run `command`, then `parse` its standard output.
    struct Command {
        DesktopCommandSpec command;
        QList<NeighbourEntry> (*parse)(const QString &output);
    };

    // The ways of the running platform, to be tried in turn while a tool is missing: "arp -an" on macOS;
    // "ip -4 neigh show", then "arp -an", on Linux.
    static QList<Command> commandsFor(const NetworkPlatformAdapter &adapter);

    // Output of "arp -an": "? (192.168.1.1) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]". Linux's arp
    // prints the same lines with the hardware type before "on" ("[ether] on eth0"). Each group of the
    // hardware address is padded to two digits; "?" is no host name; the interface is not kept.
    static QList<NeighbourEntry> parseMacos(const QString &output);
    // Output of "ip -4 neigh show": "192.168.1.1 dev eth0 lladdr 00:1a:2b:3c:4d:5e REACHABLE". Entries
    // without a hardware address, or whose resolution failed, are skipped; no entry has a host name.
    static QList<NeighbourEntry> parseLinux(const QString &output);

    // The address is no single device: a hardware address that is not 12 digits, all F or all 0, IPv4 or
    // IPv6 multicast; an IP address ending in ".255", beginning "224." or "239.", or 255.255.255.255.
    static bool isNotADevice(const QString &ip, const QString &mac);
};

} // namespace lagwarden
