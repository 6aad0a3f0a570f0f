#pragma once

#include <optional>

#include <QString>

#include "core/json.h"

namespace lagwarden {

struct LinkDetail;

// Where a connection test ran: the client's place and provider as the measurement server saw them, the
// local network and the Wi-Fi link. Every field is optional. The measurement server's location answer
// uses the same keys, so one reader serves both.
struct ConnectionContext {
    std::optional<QString> city;
    std::optional<QString> region;
    std::optional<QString> country;
    std::optional<QString> isp;
    std::optional<qint64> asn;
    std::optional<QString> colo; // the measurement-server location that served the test
    // Set only when the network was the same before and after the test.
    std::optional<QString> networkFingerprint;
    std::optional<QString> interfaceType; // "wifi", "ethernet", "cellular", "other"
    std::optional<int> wifiTxRateMbps;
    std::optional<int> wifiSignalDbm;
    std::optional<QString> wifiBand;
    std::optional<int> wifiNoiseDbm;
    std::optional<QString> wifiPhyMode;
    std::optional<int> wifiChannelWidthMhz;

    // All fourteen keys, null where a value is absent.
    Json toJson() const;
    // Each key optional; a text key must hold a text or null, a number key any number or null (truncated to
    // a whole number). Throws JsonReadError otherwise.
    static ConnectionContext fromJson(const Json &json);

    // A copy in which every value the link reading has replaces this context's own and every absent one
    // keeps it.
    ConnectionContext withLink(const LinkDetail &link) const;
    // A copy with exactly these two values, absent ones included: a test whose network changed is tied to
    // no network.
    ConnectionContext withNetwork(std::optional<QString> fingerprint, std::optional<QString> interfaceType) const;

    friend bool operator==(const ConnectionContext &, const ConnectionContext &) = default;
};

} // namespace lagwarden
