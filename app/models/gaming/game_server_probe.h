#pragma once

#include <limits>
#include <optional>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "models/gaming/game_endpoint.h"

namespace lagwarden {

// How a game server is measured: a system ping of the server, the time of a TCP handshake with its port,
// or a native probe whose time-to-live runs out at the last public router before it.
enum class ProbeMethod { icmp, tcpConnect, nearHop };
// "icmp", "tcpConnect", "nearHop"
constexpr auto enumNames(ProbeMethod)
{
    return std::to_array<EnumName<ProbeMethod>>({
        { ProbeMethod::icmp, "icmp" },
        { ProbeMethod::tcpConnect, "tcpConnect" },
        { ProbeMethod::nearHop, "nearHop" },
    });
}

// One probe of a game server.
struct GameServerProbe {
    Instant at; // when the probe ended
    ProbeMethod method = ProbeMethod::icmp;
    bool ok = false;
    double ms = 0.0; // 0 when not ok

    friend bool operator==(const GameServerProbe &, const GameServerProbe &) = default;
};

// What the probes know of one server so far: the counters of the method in use and its successful probes.
struct GameServerProbeSummary {
    GameEndpoint endpoint;
    ProbeMethod method = ProbeMethod::icmp;
    std::optional<QString> hopAddress; // only for nearHop: the router measured in the server's place
    int attempts = 0;
    int replies = 0;
    double bestMs = 0.0; // 0 without a reply
    double averageMs = 0.0; // 0 without a reply
    QList<GameServerProbe> probes; // the successful probes of the method, oldest first

    friend bool operator==(const GameServerProbeSummary &, const GameServerProbeSummary &) = default;
};

} // namespace lagwarden
