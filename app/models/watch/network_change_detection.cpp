#include "models/watch/network_change_detection.h"

#include <optional>

namespace lagwarden {

namespace {

QString interfaceLabel(const std::optional<QString> &interfaceType)
{
    const QString type = interfaceType.value_or(QString()).toLower();
    if (type == QLatin1String("wifi"))
        return QStringLiteral("Wi-Fi");
    if (type == QLatin1String("ethernet"))
        return QStringLiteral("Ethernet");
    if (type == QLatin1String("cellular"))
        return QStringLiteral("cellular");
    return QStringLiteral("network");
}

} // namespace

QList<NetworkChangeNotice> detectNetworkChanges(const QList<ConnectionTestResult> &history)
{
    QList<NetworkChangeNotice> notices;
    const ConnectionTestResult *previous = nullptr;
    for (const ConnectionTestResult &result : history) {
        const std::optional<QString> &fingerprint = result.context.networkFingerprint;
        if (!fingerprint || fingerprint->isEmpty())
            continue;
        if (previous && *previous->context.networkFingerprint != *fingerprint)
            notices.append({ result.timestamp, previous->context.interfaceType, result.context.interfaceType });
        previous = &result;
    }
    return notices;
}

QList<NetworkChangeNotice> newNetworkChanges(
    const QList<NetworkChangeNotice> &before, const QList<NetworkChangeNotice> &after)
{
    QList<NetworkChangeNotice> unmatched = before;
    QList<NetworkChangeNotice> added;
    for (const NetworkChangeNotice &notice : after) {
        if (!unmatched.removeOne(notice))
            added.append(notice);
    }
    return added;
}

QString summary(const NetworkChangeNotice &notice)
{
    const QString from = interfaceLabel(notice.fromInterface);
    const QString to = interfaceLabel(notice.toInterface);
    if (from == to)
        return QStringLiteral("Lagwarden detected a different ") + to + QStringLiteral(" network.");
    return QStringLiteral("Connection changed from ") + from + QStringLiteral(" to ") + to + QLatin1Char('.');
}

} // namespace lagwarden
