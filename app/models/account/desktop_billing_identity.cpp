#include "models/account/desktop_billing_identity.h"

#include <algorithm>
#include <stdexcept>

#include <unistd.h>

namespace lagwarden {

RequestHeaders DesktopBillingIdentity::requestHeaders() const
{
    return {
        { QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8() },
        { QByteArrayLiteral("x-lagwarden-installation-id"), installationId.toUtf8() },
    };
}

QByteArray secureRandomBytes(qsizetype count)
{
    // QRandomGenerator::system() quietly falls back to a weak generator when the kernel's source fails;
    // getentropy reports the failure instead.
    QByteArray bytes(count, Qt::Uninitialized);
    constexpr qsizetype maxChunk = 256; // getentropy's limit per call
    for (qsizetype done = 0; done < count; done += maxChunk) {
        if (::getentropy(bytes.data() + done, size_t(std::min(maxChunk, count - done))) != 0)
            throw std::runtime_error("the system's secure random source failed");
    }
    return bytes;
}

QString generateUuidV4()
{
    QByteArray bytes = secureRandomBytes(16);
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x40); // version 4
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80); // RFC 4122 variant
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

} // namespace lagwarden
