#pragma once

#include <optional>

#include <QString>

#include "core/enum_names.h"
#include "core/json.h"

namespace lagwarden {

enum class NetworkInterfaceType { wifi, ethernet, cellular, other, unknown };

// "wifi", "ethernet", "cellular", "other", "unknown"
constexpr auto enumNames(NetworkInterfaceType)
{
    return std::to_array<EnumName<NetworkInterfaceType>>({
        { NetworkInterfaceType::wifi, "wifi" },
        { NetworkInterfaceType::ethernet, "ethernet" },
        { NetworkInterfaceType::cellular, "cellular" },
        { NetworkInterfaceType::other, "other" },
        { NetworkInterfaceType::unknown, "unknown" },
    });
}

// Which network the computer is on, without its raw addresses: the interface type and a short
// fingerprint (empty when the network could not be identified).
struct NetworkIdentity {
    NetworkInterfaceType type = NetworkInterfaceType::unknown;
    QString fingerprint;
    std::optional<QString> interfaceName;
    std::optional<QString> localAddress;
    std::optional<QString> gateway;

    bool isKnown() const { return !fingerprint.isEmpty(); }
    static NetworkIdentity unknown() { return {}; }

    // {"type", "fingerprint", "interfaceName", "localAddress", "gateway"}; absent values are null.
    Json toJson() const;

    // The first 16 hex digits of the SHA-256 of "<type>|mac:..|gw:..|net:..|asn:..", each part only when
    // its value is present and not empty; empty when no part but the type is there.
    static QString fingerprintFrom(std::optional<int> asn, const std::optional<QString> &gateway,
        const std::optional<QString> &mac, const std::optional<QString> &subnet, NetworkInterfaceType type);
    // The /24 prefix of a dotted address ("192.168.1" of "192.168.1.23"); none for anything without four
    // parts.
    static std::optional<QString> subnetOf(const std::optional<QString> &address);

    friend bool operator==(const NetworkIdentity &, const NetworkIdentity &) = default;
};

} // namespace lagwarden
