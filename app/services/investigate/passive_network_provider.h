#pragma once

#include <chrono>
#include <memory>

#include <QString>

#include <qcoro/qcorotask.h>

#include "models/investigate/network_intelligence_models.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;
class NetworkPlatformAdapter;
struct NeighbourEntry;

// One reading of the local network.
class NetworkIntelligenceProvider {
public:
    virtual ~NetworkIntelligenceProvider() = default;
    // Never fails: what cannot be read is left out.
    virtual QCoro::Task<NetworkIntelligenceSnapshot> snapshot() const = 0;
};

// Reads the local network without scanning or probing anything: the Wi-Fi context from the system
// profiler and the devices from the neighbour table of the running platform. The runner, the adapter
// and the clock outlive it; a reading keeps what it needs in its own frame.
class PassiveNetworkProvider final : public NetworkIntelligenceProvider {
public:
    // The network identifier of a reading on a machine with no tool that reads the neighbour table.
    static inline const QString unsupportedNetworkId = QStringLiteral("unsupported");
    static constexpr std::chrono::milliseconds commandLimit { std::chrono::seconds(10) };

    // `salt` goes before every hashed value (empty in this system).
    PassiveNetworkProvider(std::shared_ptr<const DesktopCommandRunner> commandRunner,
        const NetworkPlatformAdapter &adapter, const Clock &clock, QString salt = {});

    QCoro::Task<NetworkIntelligenceSnapshot> snapshot() const override;

    // A neighbour as a device seen at `at`: its stable identifier, its vendor (none for a randomised
    // address) and the kind the vendor table or its host name gives.
    static NetworkDevice deviceFrom(const NeighbourEntry &entry, Instant at, const QString &salt);
    // The network's identifier: the hash of the Wi-Fi name, else of the first neighbour's /24 prefix;
    // "unknown" with neither. A reading without any neighbour-table tool has "unsupported" instead.
    static QString networkIdFor(
        const std::optional<QString> &ssid, const QList<NeighbourEntry> &neighbours, const QString &salt);

private:
    static QCoro::Task<NetworkIntelligenceSnapshot> _read(std::shared_ptr<const DesktopCommandRunner> commandRunner,
        const NetworkPlatformAdapter *adapter, Instant at, QString salt);

    std::shared_ptr<const DesktopCommandRunner> _commandRunner;
    const NetworkPlatformAdapter &_adapter;
    const Clock &_clock;
    QString _salt;
};

} // namespace lagwarden
