#include "models/network_intelligence_models.h"

namespace lagwarden {

QString networkDeviceKindName(NetworkDeviceKind kind)
{
    switch (kind) {
    case NetworkDeviceKind::computer:
        return QStringLiteral("computer");
    case NetworkDeviceKind::phone:
        return QStringLiteral("phone");
    case NetworkDeviceKind::tablet:
        return QStringLiteral("tablet");
    case NetworkDeviceKind::gameConsole:
        return QStringLiteral("gameConsole");
    case NetworkDeviceKind::television:
        return QStringLiteral("television");
    case NetworkDeviceKind::router:
        return QStringLiteral("router");
    case NetworkDeviceKind::accessPoint:
        return QStringLiteral("accessPoint");
    case NetworkDeviceKind::printer:
        return QStringLiteral("printer");
    case NetworkDeviceKind::smartHome:
        return QStringLiteral("smartHome");
    case NetworkDeviceKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace lagwarden
