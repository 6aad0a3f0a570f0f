#pragma once

#include <chrono>
#include <stdexcept>

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace lagwarden {

enum class ServiceFailure {
    notConfigured, // no service address (or key) in this build: nothing was sent
    connection, // no HTTP answer arrived: refused, reset, closed early, or the client went away
    malformedAnswer, // an answer arrived but its body is not what the endpoint sends
};

// A call to the maker's service that failed below the level of the endpoint's own answers. what() is for
// logs.
class ServiceRequestError : public std::runtime_error {
public:
    ServiceRequestError(ServiceFailure failure, const std::string &detail,
        QNetworkReply::NetworkError networkError = QNetworkReply::NoError);
    ServiceFailure failure() const { return _failure; }
    QNetworkReply::NetworkError networkError() const { return _networkError; }

private:
    ServiceFailure _failure;
    QNetworkReply::NetworkError _networkError;
};

// An HTTP answer of any status.
struct ServiceAnswer {
    int status = 0;
    QByteArray body;
};

// Waits for `reply` to finish within `limit` and gives its status and body; the reply is deleted later.
// Throws TimeoutError after aborting the request when the limit passes, and ServiceRequestError
// (connection) when no HTTP answer arrived or the reply was deleted with its network client.
QCoro::Task<ServiceAnswer> awaitServiceAnswer(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit);

} // namespace lagwarden
