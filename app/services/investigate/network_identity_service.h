#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "models/investigate/network_identity.h"
#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

class NetworkPlatformAdapter;

// Tells which network the computer is on: the default route, the interface's address and type and the
// gateway's hardware address, read through the command runner with the running platform's commands
// (the adapter), condensed into a fingerprint. Keeps no state, so readings may overlap. The controller's
// connection tests read it at their start and end.
class NetworkIdentityService {
public:
    // Each command's limit.
    static constexpr std::chrono::milliseconds commandLimit { 10000 };

    // `adapter` lives for the process (NetworkPlatformAdapters::forTarget).
    NetworkIdentityService(std::shared_ptr<const DesktopCommandRunner> runner, const NetworkPlatformAdapter &adapter);

    // Never throws: what cannot be read makes the fingerprint from less, or gives the unknown identity.
    // `asn`, when given, is the provider's autonomous-system number.
    QCoro::Task<NetworkIdentity> identify(std::optional<int> asn = std::nullopt) const;

    // The first "at <hardware address>" of arp output, lower case, each octet as written; none when the
    // entry is incomplete.
    static std::optional<QString> parseArpMac(const QString &output);
    // The type of the port whose "Device:" is `device` in networksetup's list of hardware ports; unknown
    // when it is not listed.
    static NetworkInterfaceType macosPortType(const QString &hardwarePorts, const QString &device);

private:
    static QCoro::Task<NetworkIdentity> _identify(std::shared_ptr<const DesktopCommandRunner> runner,
        const NetworkPlatformAdapter *adapter, std::optional<int> asn);
    static QCoro::Task<NetworkIdentity> _read(std::shared_ptr<const DesktopCommandRunner> runner,
        const NetworkPlatformAdapter *adapter, std::optional<int> asn);

    std::shared_ptr<const DesktopCommandRunner> _runner;
    const NetworkPlatformAdapter &_adapter;
};

} // namespace lagwarden
