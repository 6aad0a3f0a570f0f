#pragma once

#include <QByteArray>
#include <QString>

#include "models/app/request_headers.h"

namespace lagwarden {

// The identity of this installation towards the maker's service: a UUID and a bearer secret. The token
// is a credential: nothing prints, logs or reports it; it leaves the process only in the authorization
// header of service calls and in the two identity stores.
struct DesktopBillingIdentity {
    QString installationId; // 8-4-4-4-12 hexadecimal; generated ones are lower-case version 4
    QString token; // base64url without "=", 43 to 128 characters; generated ones have 43

    // "authorization" then "x-lagwarden-installation-id": every service client sends these two.
    RequestHeaders requestHeaders() const;

    friend bool operator==(const DesktopBillingIdentity &, const DesktopBillingIdentity &) = default;
};

// `count` bytes from the operating system's cryptographically secure source (getentropy). Throws
// std::runtime_error when the system cannot supply them: a guessable token must never be made.
QByteArray secureRandomBytes(qsizetype count);

// A new random UUID, version 4, lower case, from secureRandomBytes.
QString generateUuidV4();

} // namespace lagwarden
