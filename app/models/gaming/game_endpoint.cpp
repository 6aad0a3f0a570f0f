#include "models/gaming/game_endpoint.h"

#include <QHashFunctions>

#include "core/ip_literal.h"

namespace lagwarden {

GameEndpoint::GameEndpoint(QString address, int port, EndpointProtocol protocol, bool ipv6)
    : _address(std::move(address))
    , _port(port)
    , _protocol(protocol)
    , _ipv6(ipv6)
{
}

std::optional<GameEndpoint> GameEndpoint::of(const QString &address, int port, EndpointProtocol protocol)
{
    if (port < 1 || port > 65535)
        return std::nullopt;
    const QString lowered = address.toLower();
    if (isIpv4Literal(lowered))
        return GameEndpoint(lowered, port, protocol, false);
    if (isIpv6Literal(lowered))
        return GameEndpoint(lowered, port, protocol, true);
    return std::nullopt;
}

QString GameEndpoint::display() const
{
    const QString port = QString::number(_port);
    if (_ipv6)
        return QLatin1Char('[') + _address + QStringLiteral("]:") + port;
    return _address + QLatin1Char(':') + port;
}

QString GameEndpoint::toString() const
{
    return nameOf(_protocol).toUpper() + QLatin1Char(' ') + display();
}

size_t qHash(const GameEndpoint &endpoint, size_t seed)
{
    return qHashMulti(seed, endpoint.address(), endpoint.port(), int(endpoint.protocol()));
}

QString ObservedLocalPort::display() const
{
    return nameOf(protocol).toUpper() + QLatin1Char(' ') + QString::number(port);
}

} // namespace lagwarden
