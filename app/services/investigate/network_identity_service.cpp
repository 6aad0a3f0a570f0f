#include "services/investigate/network_identity_service.h"

#include <QRegularExpression>
#include <QStringList>

#include "services/platform/network_platform_adapter.h"
#include "services/platform/unsafe_command_argument.h"

namespace lagwarden {

NetworkIdentityService::NetworkIdentityService(
    std::shared_ptr<const DesktopCommandRunner> runner, const NetworkPlatformAdapter &adapter)
    : _runner(std::move(runner))
    , _adapter(adapter)
{
}

QCoro::Task<NetworkIdentity> NetworkIdentityService::identify(std::optional<int> asn) const
{
    // Everything the reading needs goes by value: the caller may drop this service before it ends.
    return _identify(_runner, &_adapter, asn);
}

namespace {

// A command's output; none for a missing tool, a time-out, a non-zero exit or any other failure.
QCoro::Task<std::optional<QString>> outputOf(
    std::shared_ptr<const DesktopCommandRunner> runner, DesktopCommandSpec command)
{
    if (command.executable.isEmpty())
        co_return std::nullopt;
    try {
        const DesktopCommandResult result
            = co_await runner->run(command.executable, command.arguments, NetworkIdentityService::commandLimit);
        if (result.exitCode != 0)
            co_return std::nullopt;
        co_return result.stdout;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> nothing()
{
    co_return std::nullopt;
}

} // namespace

QCoro::Task<NetworkIdentity> NetworkIdentityService::_identify(
    std::shared_ptr<const DesktopCommandRunner> runner, const NetworkPlatformAdapter *adapter, std::optional<int> asn)
{
    try {
        co_return co_await _read(std::move(runner), adapter, asn);
    } catch (...) {
        co_return NetworkIdentity::unknown();
    }
}

QCoro::Task<NetworkIdentity> NetworkIdentityService::_read(
    std::shared_ptr<const DesktopCommandRunner> runner, const NetworkPlatformAdapter *adapter, std::optional<int> asn)
{
    // The alternatives in turn, until one gives output.
    std::optional<RouteDetails> route;
    for (const DesktopCommandSpec &command : adapter->defaultRouteCommands()) {
        const std::optional<QString> output = co_await outputOf(runner, command);
        if (!output)
            continue;
        route = adapter->parseDefaultRoute(*output);
        break;
    }
    // The interface and the gateway were printed by a tool: they become arguments of the next commands
    // only when they are what they claim to be. A name that is not an interface name gives nothing to ask.
    if (!route || !route->interface || !isInterfaceName(*route->interface))
        co_return NetworkIdentity::unknown();
    const QString interface = *route->interface;
    const std::optional<QString> gateway = route->gateway;

    // The three run at once; each task is under way from here.
    QCoro::Task<std::optional<QString>> addressRun = outputOf(runner, adapter->interfaceAddressCommand(interface));
    const std::optional<DesktopCommandSpec> portsCommand = adapter->hardwarePortsCommand();
    QCoro::Task<std::optional<QString>> portsRun = portsCommand ? outputOf(runner, *portsCommand) : nothing();
    QCoro::Task<std::optional<QString>> macRun = gateway && isIpv4Literal(*gateway)
        ? outputOf(runner, adapter->gatewayHardwareAddressCommand(*gateway, interface))
        : nothing();
    const std::optional<QString> addressOutput = co_await std::move(addressRun);
    const std::optional<QString> ports = co_await std::move(portsRun);
    const std::optional<QString> macOutput = co_await std::move(macRun);

    const NetworkInterfaceType type = adapter->interfaceType(ports.value_or(QString()), interface);
    const std::optional<QString> mac = macOutput ? adapter->parseGatewayHardwareAddress(*macOutput) : std::nullopt;
    const std::optional<QString> localAddress
        = addressOutput ? adapter->parseInterfaceAddress(*addressOutput) : std::nullopt;
    const QString fingerprint
        = NetworkIdentity::fingerprintFrom(asn, gateway, mac, NetworkIdentity::subnetOf(localAddress), type);
    if (fingerprint.isEmpty())
        co_return NetworkIdentity::unknown();
    co_return NetworkIdentity { type, fingerprint, interface, localAddress, gateway };
}

std::optional<QString> NetworkIdentityService::parseArpMac(const QString &output)
{
    static const QRegularExpression pattern(QStringLiteral(R"(at\s+([0-9a-fA-F]{1,2}(?::[0-9a-fA-F]{1,2}){5}))"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower();
}

NetworkInterfaceType NetworkIdentityService::macosPortType(const QString &hardwarePorts, const QString &device)
{
    static const QRegularExpression devicePattern(QStringLiteral(R"(Device:\s*(\S+))"));
    const QStringList pieces = hardwarePorts.split(QStringLiteral("Hardware Port:"));
    for (const QString &piece : pieces) {
        const QRegularExpressionMatch match = devicePattern.match(piece);
        if (!match.hasMatch() || match.captured(1) != device)
            continue;
        const QString name = piece.section(QLatin1Char('\n'), 0, 0).trimmed().toLower();
        if (name.contains(QLatin1String("wi-fi")) || name.contains(QLatin1String("airport")))
            return NetworkInterfaceType::wifi;
        if (name.contains(QLatin1String("ethernet")) || name.contains(QLatin1String("lan")))
            return NetworkInterfaceType::ethernet;
        if (name.contains(QLatin1String("iphone")) || name.contains(QLatin1String("modem")))
            return NetworkInterfaceType::cellular;
        return NetworkInterfaceType::other;
    }
    return NetworkInterfaceType::unknown;
}

} // namespace lagwarden
