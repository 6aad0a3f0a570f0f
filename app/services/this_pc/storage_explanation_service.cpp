#include "services/this_pc/storage_explanation_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "models/app/json_read_error.h"
#include "models/app/request_headers.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_exchange.h"
#include "services/this_pc/storage_assessment_policy.h"

namespace lagwarden {

StorageExplanationService::StorageExplanationService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::shared_ptr<DesktopBillingIdentityStore> identityStore, const Clock &clock, std::chrono::milliseconds timeLimit,
    QObject *parent)
    : QObject(parent)
    , _serviceUrl(std::move(serviceUrl))
    , _network(std::move(network))
    , _identityStore(std::move(identityStore))
    , _clock(clock)
    , _timeLimit(timeLimit)
    , _replies(new ClientReplies(this))
{
    if (_serviceUrl.endsWith(QLatin1Char('/')))
        _serviceUrl.chop(1);
}

StorageExplanationService::~StorageExplanationService() = default;

QCoro::Task<StorageAiExplanation> StorageExplanationService::explain(StorageDiagnostic diagnostic)
{
    if (const auto current = StorageAssessmentPolicy::currentExplanation(diagnostic, _clock.now()))
        co_return *current;
    const std::optional<Json> descriptor = StorageAssessmentPolicy::descriptor(diagnostic);
    if (!descriptor)
        throw StorageExplanationError("This finding has no reusable knowledge rule yet.");
    if (_serviceUrl.isEmpty())
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address in this build");

    QPointer<StorageExplanationService> self(this);
    const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
    const DesktopBillingIdentity identity = co_await store->loadOrCreate();
    if (!self)
        throw ServiceRequestError(ServiceFailure::connection, "the explanation client closed");

    QNetworkRequest request(QUrl(_serviceUrl + path));
    applyRequestHeaders(request, identity.requestHeaders());
    request.setRawHeader("content-type", "application/json");
    // The bearer token goes to the service's own address only: no redirect is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    Json body;
    body["finding"] = *descriptor;
    body["allowGenerate"] = true;
    const QPointer<QNetworkReply> reply = _replies->keep(_network->post(request, json::dump(body)));
    const Clock &clock = _clock;
    // Nothing of this object is touched after the answer, but the clock, which outlives every service.
    const ServiceAnswer answer = co_await awaitServiceAnswer(reply, _timeLimit);

    std::optional<Json> decoded = json::parse(answer.body);
    if (decoded && !decoded->is_object())
        decoded.reset();
    if (answer.status != 200 || !decoded) {
        const auto error = decoded ? json::readString(*decoded, "error") : std::nullopt;
        throw StorageExplanationError(
            error && !error->isEmpty() ? error->toStdString() : std::string("The explanation could not be loaded."));
    }
    StorageAiExplanation explanation;
    try {
        explanation = StorageAiExplanation::fromJson(*decoded);
    } catch (const JsonReadError &) {
        throw StorageExplanationError("The explanation does not match this finding.");
    }
    if (explanation.key != StorageAssessmentPolicy::key(diagnostic) || !(explanation.expiresAt.at > clock.now())
        || explanation.explanation.trimmed().isEmpty() || explanation.explanation.size() > maximumLength)
        throw StorageExplanationError("The explanation does not match this finding.");
    co_return explanation;
}

} // namespace lagwarden
