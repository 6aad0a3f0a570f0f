#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "l10n/app_strings.h"
#include "models/investigate/network_intelligence_models.h"

namespace lagwarden {

// Merges each reading of the local network into the devices kept from earlier readings: a device keeps
// its first-seen time, goes offline once it has been missed `missedScanLimit` readings in a row, and stays
// listed until `recordLimit` more recently seen devices push it out. Keeps nothing itself.
class NetworkInventory {
public:
    static constexpr int defaultMissedScanLimit = 3;
    static constexpr int defaultRecordLimit = 256;

    // `catalog` gives the events' texts in the app's language.
    explicit NetworkInventory(
        AppCatalog catalog, int missedScanLimit = defaultMissedScanLimit, int recordLimit = defaultRecordLimit);

    // `previousNetworkId` is none before the first reading: no "different network" event then.
    InventoryUpdate merge(const QList<InventoryRecord> &previous, const std::optional<QString> &previousNetworkId,
        const NetworkIntelligenceSnapshot &snapshot) const;

    // The "observation recorded" event of a reading.
    static NetworkTimelineEvent observationEvent(
        const AppLocalizations &strings, const NetworkIntelligenceSnapshot &snapshot);

private:
    AppCatalog _catalog;
    int _missedScanLimit;
    int _recordLimit;
};

} // namespace lagwarden
