#include "services/fix/os_settings_api_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "core/async.h"
#include "services/account/service_call.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

OsSettingsFetchError::OsSettingsFetchError(int status)
    : std::runtime_error("Failed to fetch /api/os-settings: " + std::to_string(status))
    , _status(status)
{
}

OsSettingsApiClient::OsSettingsApiClient(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _timeLimit(timeLimit)
    , _network(std::move(network))
    , _replies(new ClientReplies(this))
{
}

OsSettingsApiClient::~OsSettingsApiClient() = default;

QCoro::Task<OsSettingsResponse> OsSettingsApiClient::fetchSettingsRecommendations()
{
    if (_serviceUrl.isEmpty())
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address in this build");
    QPointer<OsSettingsApiClient> self(this);
    QNetworkRequest request { QUrl(_serviceUrl + path) };
    // The service answers at one address; a redirect is an answer like any other, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    ServiceAnswer answer;
    bool retry = false;
    try {
        answer = co_await awaitServiceAnswer(_replies->keep(_network->get(request)), _timeLimit);
        retry = answer.status >= 500;
    } catch (const TimeoutError &) {
        retry = true;
    } catch (const ServiceRequestError &error) {
        // Only a lost connection is worth a second try; a client that went away is not.
        if (error.failure() != ServiceFailure::connection || !self)
            throw;
        retry = true;
    }
    if (retry) {
        if (!self)
            throw ServiceRequestError(ServiceFailure::connection, "the client closed before the second attempt");
        answer = co_await awaitServiceAnswer(self->_replies->keep(self->_network->get(request)), self->_timeLimit);
    }

    if (answer.status >= 400)
        throw OsSettingsFetchError(answer.status);
    const std::optional<Json> body = json::parse(answer.body);
    if (!body)
        throw OsSettingsFormatError("the answer is not JSON");
    co_return OsSettingsResponse::fromJson(*body);
}

} // namespace lagwarden
