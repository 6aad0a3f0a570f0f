#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

enum class ServiceFailure {
    notConfigured, // no service address (or key) in this build: nothing was sent
    connection, // no HTTP answer arrived: refused, reset, closed early, or the client went away
    malformedAnswer, // an answer arrived but its body is not what the endpoint sends
    oversizedAnswer, // the answer's body went past the caller's limit and was not read further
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
    QString reasonPhrase; // as the server wrote it after the status ("Internal Server Error")
};

// The most of an answer the program reads whole from the service: every JSON answer it expects is far
// smaller, and a longer one is refused rather than held.
inline constexpr qint64 maxServiceAnswerBytes = 512 * 1024;

// Aborts `reply` once the unread body it holds grows past `maximumBodyBytes`, so that a server that streams
// without end cannot fill the memory; the flag it gives reads true from then on. For replies whose body is
// read only once it has ended, or never: each goes through this (or awaitServiceAnswer, which calls it).
std::shared_ptr<const bool> limitAnswerBody(QNetworkReply *reply, qint64 maximumBodyBytes);

// The header that names this build to the service: "x-lagwarden-app-key" with the key. Every client of the
// service sends it this way, but the analysis endpoints' posts (serviceJsonPost), which the service expects
// spelled with capitals. The key is the build's secret: nothing logs it.
std::pair<QByteArray, QByteArray> appKeyHeader(const QString &appKey);
void setAppKeyHeader(QNetworkRequest &request, const QString &appKey);

// A JSON POST to an endpoint of the service with the build's app key. Redirects are not followed: the
// service answers at one address, and a redirect would carry the key elsewhere.
QNetworkRequest serviceJsonPost(const QString &url, const QString &appKey);

// Waits for `reply` to finish within `limit` and gives its status and body; the reply is deleted later.
// Throws TimeoutError after aborting the request when the limit passes, and ServiceRequestError
// (connection) when no HTTP answer arrived or the reply was deleted with its network client. A body that
// grows past `maximumBodyBytes` aborts the request and throws ServiceRequestError (oversizedAnswer).
QCoro::Task<ServiceAnswer> awaitServiceAnswer(
    QPointer<QNetworkReply> reply, std::chrono::milliseconds limit, qint64 maximumBodyBytes = maxServiceAnswerBytes);

// The requests a client of the service has out on the network manager it shares with the others. A child
// of the client: when the client goes, its unanswered requests go with it, after the client's guards
// (QPointer) are cleared, so a call still waiting ends as "the network client closed" and finds the
// client gone, as if the client had owned its manager.
class ClientReplies final : public QObject {
public:
    explicit ClientReplies(QObject *client);
    ~ClientReplies() override;

    // Gives `reply` back; it is deleted with the client unless it goes first.
    QNetworkReply *keep(QNetworkReply *reply);

private:
    std::vector<QPointer<QNetworkReply>> _replies;
};

} // namespace lagwarden
