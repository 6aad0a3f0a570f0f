#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// One reading of the Wi-Fi link, every field optional. With a link seen, interfaceType is "wifi"; with
// none, every field is absent.
struct LinkDetail {
    std::optional<QString> band;
    std::optional<int> channelWidthMhz;
    std::optional<QString> interfaceType;
    std::optional<int> noiseDbm;
    std::optional<QString> phyMode;
    std::optional<int> signalDbm;
    std::optional<int> txRateMbps;

    friend bool operator==(const LinkDetail &, const LinkDetail &) = default;
};

} // namespace lagwarden
