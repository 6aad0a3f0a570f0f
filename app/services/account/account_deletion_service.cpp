#include "services/account/account_deletion_service.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include "core/json.h"
#include "core/json_number.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_call.h"

namespace lagwarden {

std::vector<std::pair<QString, qint64>> AccountDeleted::removed() const
{
    std::vector<std::pair<QString, qint64>> kept;
    for (const auto &row : rows) {
        if (row.second > 0)
            kept.push_back(row);
    }
    return kept;
}

AccountDeletionService::AccountDeletionService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, std::chrono::milliseconds timeLimit,
    QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    // One trailing "/" goes, as for the other clients: "https://x/" + "/api/..." would not be the endpoint.
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _identityStore(std::move(identityStore))
    , _appKey(std::move(appKey))
    , _timeLimit(timeLimit)
    , _replies(new ClientReplies(this))
{
}

AccountDeletionService::~AccountDeletionService() = default;

QCoro::Task<AccountDeletionResult> AccountDeletionService::deleteAccount()
{
    if (_serviceUrl.isEmpty())
        co_return AccountDeletionFailed { unreachable };
    QPointer<AccountDeletionService> self(this);
    ServiceAnswer answer;
    try {
        const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
        const DesktopBillingIdentity identity = co_await store->loadOrCreate();
        if (!self)
            co_return AccountDeletionFailed { unreachable };
        const std::shared_ptr<QNetworkAccessManager> network = _network;
        ServiceCall call { QByteArrayLiteral("POST"), _serviceUrl + deletePath,
            serviceHeaders(identity.requestHeaders(), _appKey), json::dump(Json { { "confirm", "DELETE" } }) };
        answer = co_await callService(*network, *_replies, std::move(call), _timeLimit);
    } catch (const std::exception &) {
        co_return AccountDeletionFailed { unreachable };
    }
    const std::optional<Json> decoded = json::parse(answer.body);
    const Json body = decoded && decoded->is_object() ? *decoded : Json::object();
    if (answer.status != 200) {
        const std::optional<QString> error = json::readString(body, "error");
        co_return AccountDeletionFailed { error && !error->trimmed().isEmpty() ? *error : refused };
    }
    AccountDeleted deleted;
    const auto receipt = body.find("receipt");
    if (receipt != body.end() && receipt->is_object()) {
        const auto rows = receipt->find("rows");
        if (rows != receipt->end() && rows->is_object()) {
            for (auto it = rows->begin(); it != rows->end(); ++it) {
                // A count outside the whole-number range is dropped like one that is no number.
                const std::optional<qint64> count = json::wholeNumber(it.value());
                if (!count)
                    continue;
                deleted.rows.emplace_back(QString::fromStdString(it.key()), *count);
            }
        }
        deleted.notice = json::readString(*receipt, "notice").value_or(QString());
    }
    if (deleted.notice.isEmpty())
        deleted.notice = json::readString(body, "notice").value_or(QString());
    co_return deleted;
}

} // namespace lagwarden
