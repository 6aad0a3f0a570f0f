#include "services/home/link_detail_reader.h"

#include "services/investigate/wifi_context.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/macos_wifi_link.h"
#include "services/platform/system_tool_path.h"

namespace lagwarden {

LinkDetailReader::LinkDetailReader(std::shared_ptr<const DesktopCommandRunner> commandRunner,
    std::shared_ptr<const MacosWifiLinkChannel> channel, std::chrono::milliseconds commandLimit)
    : _commandRunner(std::move(commandRunner))
    , _channel(std::move(channel))
    , _commandLimit(commandLimit)
{
}

QCoro::Task<LinkDetail> LinkDetailReader::read() const
{
    // Copies in the frame: a read runs to its end even when the reader goes away meanwhile.
    return _read(_commandRunner, _channel, _commandLimit);
}

QCoro::Task<LinkDetail> LinkDetailReader::_read(std::shared_ptr<const DesktopCommandRunner> commandRunner,
    std::shared_ptr<const MacosWifiLinkChannel> channel, std::chrono::milliseconds commandLimit)
{
    std::optional<MacosWifiLink> link;
    if (channel)
        link = co_await channel->read();

    WifiObservation observation;
    if (link && !link->associated) {
        // The host knows there is no link: no profiler run.
    } else if (link && link->observation.txRateMbps) {
        observation = link->observation;
    } else {
        QString output;
        // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
        const QString profiler = systemToolPath(QStringLiteral("system_profiler"));
        const QStringList arguments { QStringLiteral("SPAirPortDataType"), QStringLiteral("-json") };
        try {
            const DesktopCommandResult result = co_await commandRunner->run(profiler, arguments, commandLimit);
            if (result.exitCode == 0)
                output = result.stdout;
        } catch (...) {
            // Missing, cut at its limit, or unreadable output: no report.
        }
        observation = WifiContext::parseMacos(output);
    }

    // Noise, PHY mode and width alone are no link.
    if (!observation.ssid && !observation.bssid && !observation.rssiDbm && !observation.channel
        && !observation.txRateMbps)
        co_return LinkDetail {};
    LinkDetail detail;
    detail.band = observation.band;
    detail.channelWidthMhz = observation.channelWidthMhz;
    detail.interfaceType = QStringLiteral("wifi");
    detail.noiseDbm = observation.noiseDbm;
    detail.phyMode = observation.phyMode;
    detail.signalDbm = observation.rssiDbm;
    detail.txRateMbps = observation.txRateMbps;
    co_return detail;
}

} // namespace lagwarden
