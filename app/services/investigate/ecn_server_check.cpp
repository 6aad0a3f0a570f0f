#include "services/investigate/ecn_server_check.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "core/clock.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

namespace {

std::optional<QUrl> usableAddress(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return url;
    if (scheme == QStringLiteral("http")
        && (url.host() == QStringLiteral("localhost") || url.host() == QStringLiteral("127.0.0.1")))
        return url;
    return std::nullopt;
}

} // namespace

EcnServerCheck::EcnServerCheck(
    QString address, std::shared_ptr<QNetworkAccessManager> network, const Clock &clock, QObject *parent)
    : QObject(parent)
    , _address(usableAddress(address))
    , _network(std::move(network))
    , _clock(clock)
{
}

QCoro::Task<std::optional<EcnServerResult>> EcnServerCheck::run()
{
    if (!_address || !_network)
        co_return std::nullopt;
    QNetworkRequest request(*_address);
    request.setRawHeader("connection", "close");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<EcnServerCheck> self(this);
    try {
        const ServiceAnswer answer = co_await awaitServiceAnswer(_network->get(request), timeLimit);
        if (!self || answer.status != 200)
            co_return std::nullopt;
        const std::optional<Json> body = json::parse(answer.body);
        if (!body)
            co_return std::nullopt;
        co_return EcnServerResult::parse(*body, _clock.now());
    } catch (const std::exception &) {
        // A time-out or a connection failure: the check has no answer, and says nothing more.
        co_return std::nullopt;
    }
}

} // namespace lagwarden
