#include "services/account/service_exchange.h"

#include <coroutine>
#include <memory>
#include <utility>

#include <QNetworkRequest>

#include "core/async.h"

namespace lagwarden {

namespace {

// Ends when the reply has finished or has been deleted (its manager went away), whichever comes first, so
// a caller never waits on a reply that can no longer finish. The waiter resumes straight from the signal:
// an abort() ends the wait before abort() returns, and nothing is left suspended for the event loop.
struct ReplyEnd {
    QPointer<QNetworkReply> reply;

    bool await_ready() const noexcept { return !reply || reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Finished and then deleted: only the first of the two resumes.
        auto pending = std::make_shared<bool>(true);
        const auto resume = [waiter, pending] {
            if (std::exchange(*pending, false))
                waiter.resume();
        };
        QObject::connect(reply, &QNetworkReply::finished, resume);
        QObject::connect(reply, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept { }
};

QCoro::Task<void> finishedOrGone(QPointer<QNetworkReply> reply)
{
    ReplyEnd end { reply };
    co_await end;
}

} // namespace

ServiceRequestError::ServiceRequestError(
    ServiceFailure failure, const std::string &detail, QNetworkReply::NetworkError networkError)
    : std::runtime_error(detail)
    , _failure(failure)
    , _networkError(networkError)
{
}

std::shared_ptr<const bool> limitAnswerBody(QNetworkReply *reply, qint64 maximumBodyBytes)
{
    auto oversized = std::make_shared<bool>(false);
    if (!reply)
        return oversized;
    // Checked at every arrival: Qt holds what arrives until it is read, and reports downloadProgress at
    // most every 150 ms, by when a fast server has sent far more. Callers read the body only once it has
    // ended, so what is available is the whole body so far.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, oversized, maximumBodyBytes] {
        if (reply->bytesAvailable() > maximumBodyBytes && !*oversized) {
            *oversized = true;
            reply->abort();
        }
    });
    return oversized;
}

std::pair<QByteArray, QByteArray> appKeyHeader(const QString &appKey)
{
    return { QByteArrayLiteral("x-lagwarden-app-key"), appKey.toUtf8() };
}

void setAppKeyHeader(QNetworkRequest &request, const QString &appKey)
{
    const auto [name, value] = appKeyHeader(appKey);
    request.setRawHeader(name, value);
}

QNetworkRequest serviceJsonPost(const QString &url, const QString &appKey)
{
    QNetworkRequest post { QUrl(url) };
    post.setRawHeader("Content-Type", "application/json; charset=utf-8");
    post.setRawHeader("X-Lagwarden-App-Key", appKey.toUtf8());
    post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return post;
}

QCoro::Task<ServiceAnswer> awaitServiceAnswer(
    QPointer<QNetworkReply> reply, std::chrono::milliseconds limit, qint64 maximumBodyBytes)
{
    const std::shared_ptr<const bool> oversized = limitAnswerBody(reply, maximumBodyBytes);
    bool timedOut = false;
    try {
        // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
        QCoro::Task<void> finished = finishedOrGone(reply);
        co_await withTimeout(std::move(finished), limit);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (!reply)
        throw ServiceRequestError(ServiceFailure::connection, "the network client closed before the answer came");
    reply->deleteLater();
    if (timedOut) {
        reply->abort(); // ends the request; its late answer is never read
        throw TimeoutError(limit);
    }
    if (*oversized || reply->bytesAvailable() > maximumBodyBytes)
        throw ServiceRequestError(ServiceFailure::oversizedAnswer, "the answer is longer than the client reads");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers connection-level errors below 200; from 200 on it reports an HTTP answer that did arrive.
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || (error != QNetworkReply::NoError && int(error) < 200))
        throw ServiceRequestError(ServiceFailure::connection, reply->errorString().toStdString(), error);
    ServiceAnswer answer { status.toInt(), reply->readAll(),
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString() };
    co_return answer;
}

ClientReplies::ClientReplies(QObject *client)
    : QObject(client)
{
}

ClientReplies::~ClientReplies()
{
    // Taken out first: a call that ends as its reply goes must not find the list half walked.
    const std::vector<QPointer<QNetworkReply>> replies = std::move(_replies);
    for (const QPointer<QNetworkReply> &reply : replies)
        delete reply.data();
}

QNetworkReply *ClientReplies::keep(QNetworkReply *reply)
{
    // Those already gone leave their places, so a long-lived client's list stays as long as its requests.
    std::erase_if(_replies, [](const QPointer<QNetworkReply> &kept) { return kept.isNull(); });
    _replies.emplace_back(reply);
    return reply;
}

} // namespace lagwarden
