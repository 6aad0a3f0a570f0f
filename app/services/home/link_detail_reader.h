#pragma once

#include <chrono>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/home/link_detail.h"

namespace lagwarden {

class DesktopCommandRunner;
class MacosWifiLinkChannel;

// The Wi-Fi link details of a connection test's context. The controller hands its read() to the
// connection test services; it keeps nothing between reads.
class LinkDetailReader {
public:
    static constexpr std::chrono::milliseconds defaultCommandLimit { std::chrono::seconds(15) };

    // `channel` may be null (no host): every read then falls back on the system profiler.
    LinkDetailReader(std::shared_ptr<const DesktopCommandRunner> commandRunner,
        std::shared_ptr<const MacosWifiLinkChannel> channel,
        std::chrono::milliseconds commandLimit = defaultCommandLimit);

    // Asks the host; when it cannot answer, or reports a link without a transmit rate, reads the system
    // profiler's Wi-Fi report instead. A link seen gives interfaceType "wifi" and what was read; none
    // gives every field absent. Never throws.
    QCoro::Task<LinkDetail> read() const;

private:
    static QCoro::Task<LinkDetail> _read(std::shared_ptr<const DesktopCommandRunner> commandRunner,
        std::shared_ptr<const MacosWifiLinkChannel> channel, std::chrono::milliseconds commandLimit);

    std::shared_ptr<const DesktopCommandRunner> _commandRunner;
    std::shared_ptr<const MacosWifiLinkChannel> _channel;
    std::chrono::milliseconds _commandLimit;
};

} // namespace lagwarden
