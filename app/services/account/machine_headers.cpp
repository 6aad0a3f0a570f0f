#include "services/account/machine_headers.h"

#include <QCryptographicHash>
#include <QSysInfo>

namespace lagwarden {

std::optional<QString> machineHashOf(const QString &hostName, const QString &userName)
{
    if (hostName.isEmpty())
        return std::nullopt;
    // The platform word is part of the hash the service expects; the macOS behaviour is in force on every
    // platform, so it stays "macos".
    const QString text = QStringLiteral("macos|") + hostName + QLatin1Char('|') + userName;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> computeMachineHash()
{
    static const QString hostName = QSysInfo::machineHostName();
    QString userName;
    if (qEnvironmentVariableIsSet("USER"))
        userName = qEnvironmentVariable("USER");
    else if (qEnvironmentVariableIsSet("USERNAME"))
        userName = qEnvironmentVariable("USERNAME");
    return machineHashOf(hostName, userName);
}

RequestHeaders machineHeadersFor(const std::optional<QString> &hash)
{
    if (!hash)
        return {};
    return { { QByteArrayLiteral("x-lagwarden-machine"), hash->toUtf8() } };
}

RequestHeaders machineHeaders()
{
    return machineHeadersFor(computeMachineHash());
}

} // namespace lagwarden
