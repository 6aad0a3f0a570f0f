#include "services/service_call.h"

#include <memory>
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
    auto oversized = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversized](qint64 received, qint64) {
        if (received > maxServiceAnswerBytes && reply && !*oversized) {
            *oversized = true;
            reply->abort();
        }
    });
    try {
        ServiceAnswer answer = co_await awaitServiceAnswer(reply, limit);
        if (!*oversized)
            co_return answer;
    } catch (const ServiceRequestError &) {
        if (!*oversized)
            throw;
    }
    throw ServiceRequestError(ServiceFailure::malformedAnswer, "the answer is larger than 1 MiB");
}

QString serviceBaseAddress(const QString &address)
{
    return stripOneTrailingSlash(address);
}

RequestHeaders serviceHeaders(RequestHeaders identity, const QString &appKey)
{
    identity.append({ QByteArrayLiteral("x-lagwarden-app-key"), appKey.toUtf8() });
    identity.append({ QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json") });
    return identity;
}

} // namespace lagwarden
