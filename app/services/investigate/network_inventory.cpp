#include "services/investigate/network_inventory.h"

#include <algorithm>

#include <QHash>
#include <QSet>

namespace lagwarden {

namespace {

QString micros(Instant at)
{
    return QString::number(at.microsecondsSinceEpoch());
}

// How the timeline names a device it knew: its host name, else its vendor, else "an unrecognized device".
QString nameOf(const AppLocalizations &strings, const NetworkDevice &device)
{
    if (device.hostname)
        return *device.hostname;
    if (device.vendor)
        return *device.vendor;
    return strings.intelUnrecognizedDevice();
}

} // namespace

NetworkInventory::NetworkInventory(AppCatalog catalog, int missedScanLimit, int recordLimit)
    : _catalog(std::move(catalog))
    , _missedScanLimit(missedScanLimit)
    , _recordLimit(recordLimit)
{
}

NetworkTimelineEvent NetworkInventory::observationEvent(
    const AppLocalizations &strings, const NetworkIntelligenceSnapshot &snapshot)
{
    return NetworkTimelineEvent { NetworkTimelineEventKind::observationRecorded,
        QStringLiteral("observation-") + micros(snapshot.at), strings.intelObservationTitle(),
        strings.intelDevicesObserved(snapshot.devices.size()), snapshot.at };
}

InventoryUpdate NetworkInventory::merge(const QList<InventoryRecord> &previous,
    const std::optional<QString> &previousNetworkId, const NetworkIntelligenceSnapshot &snapshot) const
{
    const AppLocalizations strings = _catalog.appStringsForSystemLocale();
    const Instant at = snapshot.at;
    QHash<QString, const InventoryRecord *> known;
    for (const InventoryRecord &record : previous)
        known.insert(record.device.id, &record);

    InventoryUpdate update;
    if (previousNetworkId && *previousNetworkId != snapshot.context.networkId) {
        std::optional<QString> detail;
        if (snapshot.context.ssid)
            detail = strings.intelNowOnNetwork(*snapshot.context.ssid);
        update.events.append({ NetworkTimelineEventKind::differentNetwork,
            QStringLiteral("network-") + snapshot.context.networkId + QLatin1Char('-') + micros(at),
            strings.intelNetworkChangedTitle(), detail, at });
    }

    QSet<QString> seen;
    for (const NetworkDevice &device : snapshot.devices) {
        // One hardware address at two IP addresses is one device: the first line of the table stands.
        if (seen.contains(device.id))
            continue;
        seen.insert(device.id);
        const InventoryRecord *before = known.value(device.id);
        if (!before) {
            const QString address = strings.intelAtAddress(device.ip);
            update.records.append({ device, 0 });
            update.events.append({ NetworkTimelineEventKind::newDevice,
                QStringLiteral("first-") + device.id + QLatin1Char('-') + micros(at), strings.intelNewDeviceTitle(),
                device.vendor ? *device.vendor + QLatin1Char(' ') + address : address, at });
            continue;
        }
        NetworkDevice merged = device;
        merged.firstSeen = before->device.firstSeen;
        merged.lastSeen = at;
        if (!merged.hostname)
            merged.hostname = before->device.hostname;
        if (!merged.vendor)
            merged.vendor = before->device.vendor;
        update.records.append({ merged, 0 });
        if (!before->device.online)
            update.events.append({ NetworkTimelineEventKind::deviceReconnected,
                QStringLiteral("appear-") + device.id + QLatin1Char('-') + micros(at), std::nullopt,
                strings.intelDeviceReconnected(nameOf(strings, before->device)), at });
    }

    for (const InventoryRecord &record : previous) {
        if (seen.contains(record.device.id))
            continue;
        InventoryRecord missed = record;
        missed.missedScans = record.missedScans + 1;
        if (record.device.online && missed.missedScans >= _missedScanLimit) {
            missed.device.online = false;
            update.events.append({ NetworkTimelineEventKind::deviceLeft,
                QStringLiteral("gone-") + record.device.id + QLatin1Char('-') + micros(at), std::nullopt,
                strings.intelDeviceLeft(nameOf(strings, record.device)), at });
        }
        update.records.append(missed);
    }

    // Stable: among equal times the reading's order, then the earlier records' order.
    std::stable_sort(update.records.begin(), update.records.end(),
        [](const InventoryRecord &a, const InventoryRecord &b) { return a.device.lastSeen > b.device.lastSeen; });
    if (update.records.size() > _recordLimit)
        update.records.resize(_recordLimit);
    return update;
}

} // namespace lagwarden
