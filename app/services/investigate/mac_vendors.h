#pragma once

#include <optional>

#include <QString>

#include "models/investigate/network_intelligence_models.h"

namespace lagwarden {

// The vendor table of hardware-address prefixes and the tests on hardware addresses and host names that
// guess what a device is. Nothing here reads the network.
struct MacVendors {
    // The hexadecimal digits of `text`, upper-cased; everything else removed.
    static QString normalize(const QString &text);
    // The vendor of the address's first three bytes; none with fewer than six digits or no entry.
    static std::optional<QString> vendorOf(const QString &mac);
    // The kind the vendor table gives; unknown when the prefix is not in it.
    static NetworkDeviceKind kindOf(const QString &mac);
    // The locally-administered bit of the first byte is set: a private, per-network address that says
    // nothing of the maker.
    static bool isRandomized(const QString &mac);
    // The first keyword group contained in the lower-cased name; unknown for none or an empty name.
    static NetworkDeviceKind kindOfHostname(const std::optional<QString> &hostname);
};

} // namespace lagwarden
