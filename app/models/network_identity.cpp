#include "models/network_identity.h"

namespace lagwarden {

QString interfaceTypeName(NetworkInterfaceType type)
{
    switch (type) {
    case NetworkInterfaceType::wifi:
        return QStringLiteral("wifi");
    case NetworkInterfaceType::ethernet:
        return QStringLiteral("ethernet");
    case NetworkInterfaceType::cellular:
        return QStringLiteral("cellular");
    case NetworkInterfaceType::other:
        return QStringLiteral("other");
    case NetworkInterfaceType::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace lagwarden
