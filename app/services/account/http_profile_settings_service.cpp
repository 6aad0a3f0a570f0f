#include "services/account/http_profile_settings_service.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QPointer>

#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_call.h"

namespace lagwarden {

HttpProfileSettingsService::HttpProfileSettingsService(std::shared_ptr<QNetworkAccessManager> network,
    QString serviceUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _identityStore(std::move(identityStore))
    , _appKey(std::move(appKey))
    , _timeLimit(timeLimit)
    , _replies(new ClientReplies(this))
{
}

HttpProfileSettingsService::~HttpProfileSettingsService() = default;

QCoro::Task<std::optional<ProfileSettingsResult>> HttpProfileSettingsService::load()
{
    co_return co_await _exchange(QByteArrayLiteral("GET"), std::nullopt);
}

QCoro::Task<std::optional<ProfileSettingsResult>> HttpProfileSettingsService::save(AppPreferences preferences)
{
    std::optional<QByteArray> body = json::dump(profileSettingsBody(preferences));
    co_return co_await _exchange(QByteArrayLiteral("PUT"), std::move(body));
}

QCoro::Task<std::optional<ProfileSettingsResult>> HttpProfileSettingsService::_exchange(
    QByteArray method, std::optional<QByteArray> body)
{
    if (_serviceUrl.isEmpty())
        co_return std::nullopt;
    QPointer<HttpProfileSettingsService> self(this);
    try {
        const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
        const DesktopBillingIdentity identity = co_await store->loadOrCreate();
        if (!self)
            co_return std::nullopt;
        const std::shared_ptr<QNetworkAccessManager> network = _network;
        ServiceCall call { std::move(method), _serviceUrl + settingsPath,
            serviceHeaders(identity.requestHeaders(), _appKey), std::move(body) };
        const ServiceAnswer answer = co_await callService(*network, *_replies, std::move(call), _timeLimit);
        if (answer.status != 200)
            co_return std::nullopt;
        const std::optional<Json> decoded = json::parse(answer.body);
        co_return decoded ? ProfileSettingsResult::fromJson(*decoded) : std::nullopt;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace lagwarden
