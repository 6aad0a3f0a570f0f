#include "services/investigate/passive_network_provider.h"

#include <QCryptographicHash>

#include "core/clock.h"
#include "services/investigate/mac_vendors.h"
#include "services/investigate/neighbour_table.h"
#include "services/investigate/wifi_context.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/system_tool_path.h"

namespace lagwarden {

namespace {

QString shortDigest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// Standard output of a run that exited with 0; none for anything else.
QCoro::Task<std::optional<QString>> outputOf(
    std::shared_ptr<const DesktopCommandRunner> runner, DesktopCommandSpec command, std::chrono::milliseconds limit)
{
    try {
        const DesktopCommandResult result = co_await runner->run(command.executable, command.arguments, limit);
        if (result.exitCode != 0)
            co_return std::nullopt;
        co_return result.stdout;
    } catch (const DesktopCommandUnavailable &) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

PassiveNetworkProvider::PassiveNetworkProvider(std::shared_ptr<const DesktopCommandRunner> commandRunner,
    const NetworkPlatformAdapter &adapter, const Clock &clock, QString salt)
    : _commandRunner(std::move(commandRunner))
    , _adapter(adapter)
    , _clock(clock)
    , _salt(std::move(salt))
{
}

QCoro::Task<NetworkIntelligenceSnapshot> PassiveNetworkProvider::snapshot() const
{
    return _read(_commandRunner, &_adapter, _clock.now(), _salt);
}

QCoro::Task<NetworkIntelligenceSnapshot> PassiveNetworkProvider::_read(
    std::shared_ptr<const DesktopCommandRunner> commandRunner, const NetworkPlatformAdapter *adapter, Instant at,
    QString salt)
{
    // The Wi-Fi context first, then the neighbours: one tool at a time.
    std::optional<WifiObservation> wifi;
    try {
        const DesktopCommandSpec profiler { systemToolPath(QStringLiteral("system_profiler")),
            { QStringLiteral("SPAirPortDataType"), QStringLiteral("-json") } };
        if (const std::optional<QString> output = co_await outputOf(commandRunner, profiler, commandLimit))
            wifi = WifiContext::parseMacos(*output);
    } catch (...) {
        // No profiler on this machine: no Wi-Fi context.
    }

    QList<NeighbourEntry> neighbours;
    bool tableTool = false;
    const QList<NeighbourTable::Command> commands = NeighbourTable::commandsFor(*adapter);
    for (const NeighbourTable::Command &command : commands) {
        try {
            if (const std::optional<QString> output = co_await outputOf(commandRunner, command.command, commandLimit))
                neighbours = command.parse(*output);
            tableTool = true;
            break;
        } catch (...) {
            // That tool is missing: the next way, if any.
        }
    }

    NetworkIntelligenceSnapshot snapshot;
    snapshot.at = at;
    const std::optional<QString> ssid = wifi ? wifi->ssid : std::nullopt;
    // Without any tool that reads the neighbour table the network cannot be read here at all.
    const QString networkId = tableTool ? networkIdFor(ssid, neighbours, salt) : unsupportedNetworkId;
    snapshot.context = NetworkContext { networkId, ssid, NetworkObservationSource::localAdapter };
    for (const NeighbourEntry &entry : neighbours)
        snapshot.devices.append(deviceFrom(entry, at, salt));
    co_return snapshot;
}

NetworkDevice PassiveNetworkProvider::deviceFrom(const NeighbourEntry &entry, Instant at, const QString &salt)
{
    NetworkDevice device;
    const QString digits = MacVendors::normalize(entry.mac);
    device.id = shortDigest(salt + QLatin1Char('|') + digits);
    if (MacVendors::isRandomized(entry.mac)) {
        // A private address says nothing of the maker; only the name is left to go by.
        device.kind = MacVendors::kindOfHostname(entry.hostname);
    } else {
        device.vendor = MacVendors::vendorOf(entry.mac);
        device.kind = MacVendors::kindOf(entry.mac);
        if (device.kind == NetworkDeviceKind::unknown)
            device.kind = MacVendors::kindOfHostname(entry.hostname);
    }
    device.online = true;
    device.firstSeen = at;
    device.lastSeen = at;
    device.hostname = entry.hostname;
    device.ip = entry.ip;
    device.connection = NetworkConnectionKind::unknown;
    device.source = NetworkObservationSource::localAdapter;
    return device;
}

QString PassiveNetworkProvider::networkIdFor(
    const std::optional<QString> &ssid, const QList<NeighbourEntry> &neighbours, const QString &salt)
{
    QString value;
    if (ssid && !ssid->isEmpty())
        value = *ssid;
    else if (!neighbours.isEmpty())
        value = neighbours.front().ip.section(QLatin1Char('.'), 0, 2);
    if (value.isEmpty())
        return QStringLiteral("unknown");
    return shortDigest(salt + QStringLiteral("|network|") + value);
}

} // namespace lagwarden
