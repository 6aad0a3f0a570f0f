#pragma once

#include <optional>

#include <QCborMap>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"
#include "services/investigate/wifi_context.h"

namespace lagwarden {

// The host's answer to "read" on "lagwarden/macos_wifi_link", decoded. Only this answer fills the noise,
// the PHY mode and the channel width, and it never names the network or the access point.
struct MacosWifiLink {
    bool associated = false; // joined to a Wi-Fi network
    WifiObservation observation; // empty when not associated

    // "state" "noInterface", "off" or "notAssociated": not associated; "associated": the link values that
    // are in range. A missing, non-text or unknown state: none.
    static std::optional<MacosWifiLink> fromMap(const QCborMap &map);

    friend bool operator==(const MacosWifiLink &, const MacosWifiLink &) = default;
};

// App's side of the channel "lagwarden/macos_wifi_link". The messenger must outlive it.
class MacosWifiLinkChannel {
public:
    static constexpr char channelName[] = "lagwarden/macos_wifi_link";

    explicit MacosWifiLinkChannel(BinaryMessenger &messenger);

    // Asks the host once; no answer, no handler, an error answer or an answer that does not decode give
    // none. Never retries, never throws.
    QCoro::Task<std::optional<MacosWifiLink>> read() const;

private:
    MethodChannel _channel;
};

} // namespace lagwarden
