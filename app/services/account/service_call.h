#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/app/request_headers.h"
#include "services/account/service_exchange.h"

class QNetworkAccessManager;

namespace lagwarden {

// One request of the account, preference, deletion and remote-window clients.
struct ServiceCall {
    QByteArray method; // "GET", "POST", "PUT" or "PATCH"
    QString url;
    RequestHeaders headers;
    std::optional<QByteArray> body; // none: the request carries no body
};

// Sends `call` on `network` (redirects are never followed: the service answers at one address, and a
// redirect would carry the bearer token elsewhere) and gives the status and body of its answer within
// `limit`. Throws TimeoutError when the limit passes, ServiceRequestError (connection) when no HTTP answer
// arrived, and ServiceRequestError (malformedAnswer) when the body grows past maxServiceAnswerBytes (the
// request is then aborted, so a misbehaving server cannot fill memory). `replies` is the calling client's.
QCoro::Task<ServiceAnswer> callService(
    QNetworkAccessManager &network, ClientReplies &replies, ServiceCall call, std::chrono::milliseconds limit);

// The address with one trailing "/" taken off, as every client of the service keeps its base address.
QString serviceBaseAddress(const QString &address);

// "x-lagwarden-app-key" with the key, then "content-type" "application/json", after `identity`.
RequestHeaders serviceHeaders(RequestHeaders identity, const QString &appKey);

} // namespace lagwarden
