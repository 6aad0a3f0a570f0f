#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// One reading of the Wi-Fi link; every field may be absent (the empty observation has none).
struct WifiObservation {
    std::optional<QString> ssid; // the network name
    std::optional<QString> bssid; // the access point's hardware address, as the tool printed it
    std::optional<int> rssiDbm; // -120 to -1
    std::optional<int> channel; // 1 or more
    std::optional<QString> band; // "2.4 GHz", "5 GHz" or "6 GHz"
    std::optional<int> txRateMbps; // whole Mbit/s
    std::optional<int> noiseDbm; // -120 to -1
    std::optional<QString> phyMode; // "802.11a" ... "802.11be"
    std::optional<int> channelWidthMhz; // 20, 40, 80 or 160

    bool isEmpty() const { return *this == WifiObservation {}; }

    friend bool operator==(const WifiObservation &, const WifiObservation &) = default;
};

// The band of a channel number when nothing else names it. A number that is a channel of more than one
// band gives none: 6 GHz channels (1, 5, 9, ... 233) share their numbers with 2.4 and 5 GHz ones, and
// reporting a 6 GHz link as 2.4 GHz is worse than not knowing. A PHY mode older than 802.11ax rules
// 6 GHz out. A number that belongs to no band's channel plan falls in the band of its range (1 to 14,
// 15 to 165, above 165). Channels below 1 have no band.
std::optional<QString> wifiBandOfChannel(std::optional<int> channel, const std::optional<QString> &phyMode = {});

// The seven PHY-mode texts a link may report; anything else (such as "unknown") is no PHY mode.
bool isWifiPhyMode(const QString &text);

// Static readers of Wi-Fi tool output.
struct WifiContext {
    // The current network of the system profiler's Wi-Fi report ("system_profiler SPAirPortDataType
    // -json"): network name, access point, signal, channel, band and rate. Never fails: anything it cannot
    // read gives the empty observation; noise, PHY mode and width are never read from it.
    static WifiObservation parseMacos(const QString &json);
};

} // namespace lagwarden
