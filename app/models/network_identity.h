#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

enum class NetworkInterfaceType { wifi, ethernet, cellular, other, unknown };

// "wifi", "ethernet", "cellular", "other", "unknown"
QString interfaceTypeName(NetworkInterfaceType type);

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

    friend bool operator==(const NetworkIdentity &, const NetworkIdentity &) = default;
};

} // namespace lagwarden
