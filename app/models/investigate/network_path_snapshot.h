#pragma once

#include <optional>

#include <QCborValue>
#include <QString>

#include "core/enum_names.h"

namespace lagwarden {

// The kind of link the system's network path uses (also a local-network device's).
enum class NetworkConnectionKind { ethernet, wifi, cellular, unknown };
constexpr auto enumNames(NetworkConnectionKind)
{
    return std::to_array<EnumName<NetworkConnectionKind>>({
        { NetworkConnectionKind::ethernet, "ethernet" },
        { NetworkConnectionKind::wifi, "wifi" },
        { NetworkConnectionKind::cellular, "cellular" },
        { NetworkConnectionKind::unknown, "unknown" },
    });
}

// The system's network path as the host last reported it.
struct NetworkPathSnapshot {
    NetworkConnectionKind kind = NetworkConnectionKind::unknown;
    bool hasRoute = false;
    bool expensive = false; // metered
    bool constrained = false; // low-data mode
    qint64 revision = 0; // the host's running count of path reports

    // The argument of "network.pathChanged": {kind, expensive, constrained, revision}. No value when it is
    // no map or "kind" is no text; every other field falls back on its own.
    static std::optional<NetworkPathSnapshot> fromPlatformMessage(const QCborValue &message);

    // "NetworkPathSnapshot(wifi, hasRoute: true, expensive: false, constrained: false)"; without the revision.
    QString toString() const;

    friend bool operator==(const NetworkPathSnapshot &, const NetworkPathSnapshot &) = default;
};

} // namespace lagwarden
