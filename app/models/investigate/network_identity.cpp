#include "models/investigate/network_identity.h"

#include <QCryptographicHash>
#include <QStringList>

namespace lagwarden {

namespace {
Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json();
}

bool given(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}
} // namespace

Json NetworkIdentity::toJson() const
{
    return Json { { "type", std::string(asciiNameOf(type)) }, { "fingerprint", fingerprint.toStdString() },
        { "interfaceName", textOrNull(interfaceName) }, { "localAddress", textOrNull(localAddress) },
        { "gateway", textOrNull(gateway) } };
}

QString NetworkIdentity::fingerprintFrom(std::optional<int> asn, const std::optional<QString> &gateway,
    const std::optional<QString> &mac, const std::optional<QString> &subnet, NetworkInterfaceType type)
{
    QStringList parts { nameOf(type) };
    if (given(mac))
        parts.append(QStringLiteral("mac:") + *mac);
    if (given(gateway))
        parts.append(QStringLiteral("gw:") + *gateway);
    if (given(subnet))
        parts.append(QStringLiteral("net:") + *subnet);
    if (asn)
        parts.append(QStringLiteral("asn:") + QString::number(*asn));
    if (parts.size() == 1)
        return {};
    const QByteArray digest
        = QCryptographicHash::hash(parts.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(16));
}

std::optional<QString> NetworkIdentity::subnetOf(const std::optional<QString> &address)
{
    if (!address)
        return std::nullopt;
    const QStringList parts = address->split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    return parts.mid(0, 3).join(QLatin1Char('.'));
}

} // namespace lagwarden
