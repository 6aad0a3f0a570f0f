#include "services/account/service_call.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "core/build_settings.h"

namespace lagwarden {

QCoro::Task<ServiceAnswer> callService(
    QNetworkAccessManager &network, ClientReplies &replies, ServiceCall call, std::chrono::milliseconds limit)
{
    QNetworkRequest request { QUrl(call.url) };
    applyRequestHeaders(request, call.headers);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *sent = call.body ? network.sendCustomRequest(request, call.method, *call.body)
                                    : network.sendCustomRequest(request, call.method);
    QPointer<QNetworkReply> reply = replies.keep(sent);
    try {
        co_return co_await awaitServiceAnswer(reply, limit, maxServiceAnswerBytes);
    } catch (const ServiceRequestError &error) {
        if (error.failure() != ServiceFailure::oversizedAnswer)
            throw;
    }
    throw ServiceRequestError(ServiceFailure::malformedAnswer, "the answer is larger than 512 KiB");
}

QString serviceBaseAddress(const QString &address)
{
    return stripOneTrailingSlash(address);
}

RequestHeaders serviceHeaders(RequestHeaders identity, const QString &appKey)
{
    identity.append(appKeyHeader(appKey));
    identity.append({ QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json") });
    return identity;
}

} // namespace lagwarden
