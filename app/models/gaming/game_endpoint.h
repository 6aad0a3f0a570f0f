#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/enum_names.h"

namespace lagwarden {

enum class EndpointProtocol { tcp, udp };
// "tcp", "udp"
constexpr auto enumNames(EndpointProtocol)
{
    return std::to_array<EnumName<EndpointProtocol>>({
        { EndpointProtocol::tcp, "tcp" },
        { EndpointProtocol::udp, "udp" },
    });
}

// One remote endpoint a game talks to. Only `of` makes one, so every endpoint there is holds a real IPv4 or
// IPv6 address and a real port: what a tool printed never becomes a probe target, a command argument or a
// text on screen without having been read as an address first.
class GameEndpoint {
public:
    // `address` in lower case, without brackets and without a zone: dotted decimal, or an IPv6 form (an
    // IPv4-mapped address keeps its "::ffff:" prefix). None for anything else, or a port outside 1 to 65535.
    static std::optional<GameEndpoint> of(const QString &address, int port, EndpointProtocol protocol);

    const QString &address() const { return _address; }
    int port() const { return _port; }
    EndpointProtocol protocol() const { return _protocol; }
    bool isIpv6() const { return _ipv6; }

    // "203.0.113.9:3074", "[2001:db8::7]:443"
    QString display() const;
    // "UDP 203.0.113.9:3074"
    QString toString() const;

    friend bool operator==(const GameEndpoint &, const GameEndpoint &) = default;

private:
    GameEndpoint(QString address, int port, EndpointProtocol protocol, bool ipv6);

    QString _address;
    int _port = 0;
    EndpointProtocol _protocol = EndpointProtocol::tcp;
    bool _ipv6 = false; // follows from the address
};

size_t qHash(const GameEndpoint &endpoint, size_t seed = 0);

// A local port the game holds open. The lsof reader never reports one, so these lists stay empty here.
struct ObservedLocalPort {
    EndpointProtocol protocol = EndpointProtocol::udp;
    int port = 0;

    // "UDP 3074"
    QString display() const;

    friend bool operator==(const ObservedLocalPort &, const ObservedLocalPort &) = default;
};

// What one reading of a game's sockets found.
struct GameSocketSnapshot {
    QList<GameEndpoint> endpoints;
    QList<ObservedLocalPort> localPorts;

    bool isEmpty() const { return endpoints.isEmpty() && localPorts.isEmpty(); }

    friend bool operator==(const GameSocketSnapshot &, const GameSocketSnapshot &) = default;
};

} // namespace lagwarden
