#include "models/investigate/network_path_snapshot.h"

#include <QCborMap>

namespace lagwarden {

std::optional<NetworkPathSnapshot> NetworkPathSnapshot::fromPlatformMessage(const QCborValue &message)
{
    if (!message.isMap())
        return std::nullopt;
    const QCborMap map = message.toMap();
    const QCborValue kind = map.value(QStringLiteral("kind"));
    if (!kind.isString())
        return std::nullopt;
    const QString name = kind.toString();

    NetworkPathSnapshot snapshot;
    for (NetworkConnectionKind known :
        { NetworkConnectionKind::wifi, NetworkConnectionKind::ethernet, NetworkConnectionKind::cellular })
        if (name == nameOf(known))
            snapshot.kind = known;
    snapshot.hasRoute = name != QLatin1String("none");
    // Only the Boolean true counts: the text "true" is not a flag.
    snapshot.expensive = map.value(QStringLiteral("expensive")).isTrue();
    snapshot.constrained = map.value(QStringLiteral("constrained")).isTrue();
    const QCborValue revision = map.value(QStringLiteral("revision"));
    snapshot.revision = revision.isInteger() ? revision.toInteger() : 0;
    return snapshot;
}

QString NetworkPathSnapshot::toString() const
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("NetworkPathSnapshot(") + nameOf(kind) + QStringLiteral(", hasRoute: ") + flag(hasRoute)
        + QStringLiteral(", expensive: ") + flag(expensive) + QStringLiteral(", constrained: ") + flag(constrained)
        + QStringLiteral(")");
}

} // namespace lagwarden
