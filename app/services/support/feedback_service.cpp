#include "services/support/feedback_service.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "core/async.h"
#include "core/build_settings.h"
#include "core/json.h"
#include "models/app/build_info.h"
#include "models/app/request_headers.h"
#include "services/account/bounded_network_access_manager.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

FeedbackService::FeedbackService(std::shared_ptr<DesktopBillingIdentityStore> identities, QString siteUrl,
    std::shared_ptr<QNetworkAccessManager> network, QObject *parent)
    : QObject(parent)
    , _identities(std::move(identities))
    , _siteUrl(stripOneTrailingSlash(siteUrl))
    , _network(network ? std::move(network) : std::make_shared<BoundedNetworkAccessManager>())
{
}

FeedbackService::~FeedbackService() = default;

void FeedbackService::dispose()
{
    _network.reset();
}

namespace {

QHttpPart formField(const QByteArray &disposition, const QByteArray &body, const QByteArray &contentType = {})
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
    if (!contentType.isEmpty())
        part.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    part.setBody(body);
    return part;
}

} // namespace

QCoro::Task<bool> FeedbackService::send(QString screen, std::optional<QByteArray> screenshot, QString text)
{
    if (!isConfigured())
        throw ServiceRequestError(ServiceFailure::notConfigured, "no site address in this build");
    QPointer<FeedbackService> self(this);
    const DesktopBillingIdentity identity = co_await _identities->loadOrCreate();
    if (!self || !_network)
        throw FeedbackException("the feedback client is closed");
    const QString trimmed = text.trimmed();
    const Json report { { "area", "desktop_app" },
        { "description",
            (trimmed.isEmpty() ? QStringLiteral("Screenshot feedback from ") + screen : trimmed).toStdString() },
        { "context",
            Json { { "appVersion", BuildInfo::version().toStdString() }, { "platform", "macos" },
                { "pageUrl", (QStringLiteral("/app/") + screen).toStdString() } } } };

    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(formField("form-data; name=\"report\"", json::dump(report)));
    if (screenshot)
        form->append(formField(
            "form-data; name=\"screenshot\"; filename=\"screenshot.png\"", *screenshot, "application/octet-stream"));
    QNetworkRequest request(QUrl(_siteUrl + QStringLiteral("/api/feedback")));
    // The identity pair only: no app key goes to the web site.
    applyRequestHeaders(request, identity.requestHeaders());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = _network->post(request, form);
    form->setParent(reply);

    // At most 20 s until the answer begins, then at most 10 s for its body.
    Completion<void> began;
    const auto begin = [began]() mutable {
        if (!began.isDone())
            began.set();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, begin);
    QObject::connect(reply, &QNetworkReply::finished, reply, begin);
    QObject::connect(reply, &QObject::destroyed, reply, begin);
    try {
        QCoro::Task<void> head = began.wait();
        co_await withTimeout(std::move(head), headTimeLimit);
    } catch (const TimeoutError &) {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        throw FeedbackException("no answer began in time");
    }
    ServiceAnswer answer;
    try {
        answer = co_await awaitServiceAnswer(reply, bodyTimeLimit);
    } catch (const std::exception &failure) {
        throw FeedbackException(failure.what());
    }
    if (answer.status < 200 || answer.status > 299)
        throw FeedbackException("the site answered HTTP " + std::to_string(answer.status));
    const std::optional<Json> body = json::parse(answer.body);
    if (!body || !body->is_object())
        throw FeedbackException("the site's answer is not a JSON object");
    if (!screenshot)
        co_return true;
    co_return json::readBool(*body, "screenshot").value_or(false);
}

} // namespace lagwarden
