#include "models/game_server_probe.h"

namespace lagwarden {

QString probeMethodName(ProbeMethod method)
{
    switch (method) {
    case ProbeMethod::icmp:
        return QStringLiteral("icmp");
    case ProbeMethod::tcpConnect:
        return QStringLiteral("tcpConnect");
    case ProbeMethod::nearHop:
        return QStringLiteral("nearHop");
    }
    return {};
}

} // namespace lagwarden
