#pragma once

#include <optional>

#include <QCborMap>
#include <QString>

namespace lagwarden {

// What the kernel tells of the machine's Wi-Fi interface.
struct WifiLinkReading {
    // The kind of rate the interface last sent at: it tells the 802.11 generation of the link.
    enum class RateKind { legacy, ht, vht, he, eht };

    bool hasInterface = false;
    bool poweredOn = false; // up, and its radio not blocked
    std::optional<int> frequencyMhz; // of the channel it is joined on
    // The kernel's channel width (nl80211_chan_width: 0 20 MHz without HT, 1 20, 2 40, 3 80, 4 80+80,
    // 5 160, ...).
    std::optional<int> channelWidth;
    std::optional<double> txRateMbps;
    std::optional<int> signalDbm;
    std::optional<int> noiseDbm;
    RateKind rateKind = RateKind::legacy;
    bool nameDisclosed = false; // the kernel gives out the network's name
    bool accessPointDisclosed = false; // ... and the access point's hardware address
};

// The answer to "read" on "lagwarden/macos_wifi_link": "locationServicesEnabled", "locationAuthorization",
// "state" ("noInterface", "off", "notAssociated", "associated") and, when associated, the link keys
// ("rssiDbm", "noiseDbm", "txRateMbps", "phyMode", "channel", "band", "channelWidthMhz", "nameDisclosed",
// "accessPointDisclosed"); a link key the kernel did not report is left out. The network's name and the
// access point's address are never part of it. Reading Wi-Fi needs no location permission here, so the
// location entries say it is granted.
QCborMap wifiLinkReply(const WifiLinkReading &reading);

// The reading of the first Wi-Fi interface (by name) from the kernel, at once on the calling thread.
WifiLinkReading readWifiLinkReading();

// readWifiLinkReading() as the channel's answer.
QCborMap readWifiLink();

} // namespace lagwarden
