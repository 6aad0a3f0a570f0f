#include "services/support/crash_analysis_api_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "core/build_settings.h"
#include "core/clock.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

CrashAnalysisApiClient::CrashAnalysisApiClient(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    QString appKey, const Clock &clock, std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _serviceUrl(std::move(serviceUrl))
    , _appKey(std::move(appKey))
    , _clock(clock)
    , _timeLimit(timeLimit)
    , _network(std::move(network))
    , _replies(new ClientReplies(this))
{
}

CrashAnalysisApiClient::~CrashAnalysisApiClient() = default;

QCoro::Task<CrashAnalysisResult> CrashAnalysisApiClient::analyze(CrashAnalysisRequest request)
{
    if (_serviceUrl.isEmpty() || !isValidAppKey(_appKey))
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address or app key in this build");

    const QNetworkRequest post = serviceJsonPost(_serviceUrl + path, _appKey);
    QPointer<CrashAnalysisApiClient> self(this);
    const QPointer<QNetworkReply> reply = _replies->keep(_network->post(post, json::dump(request.toJson())));
    const ServiceAnswer answer = co_await awaitServiceAnswer(reply, _timeLimit);
    if (!self)
        throw ServiceRequestError(ServiceFailure::connection, "the crash analysis client closed");

    if (answer.status != 200)
        throw failureFor(answer.status, answer.reasonPhrase, answer.body);
    const std::optional<Json> body = json::parse(answer.body);
    if (!body || !body->is_object())
        throw ServiceRequestError(ServiceFailure::malformedAnswer, "the crash analysis answer is not a JSON object");
    const std::optional<CrashAnalysisResult> result = CrashAnalysisResult::fromJson(*body, _clock.now());
    if (!result)
        throw ServiceRequestError(ServiceFailure::malformedAnswer, "the crash analysis answer does not read");
    co_return *result;
}

CrashAnalysisException CrashAnalysisApiClient::failureFor(
    int status, const QString &reasonPhrase, const QByteArray &body)
{
    const std::optional<Json> parsed = json::parse(body);
    const std::optional<QString> error = parsed ? json::readString(*parsed, "error") : std::nullopt;
    if (status == 429)
        return CrashAnalysisException(CrashAnalysisFailure::rateLimited,
            error.value_or(QStringLiteral("Crash analysis limit reached. Try again later.")));
    if (status == 503)
        return CrashAnalysisException(CrashAnalysisFailure::temporarilyUnavailable,
            error.value_or(QStringLiteral("Crash analysis is temporarily unavailable.")));
    return CrashAnalysisException(CrashAnalysisFailure::unknown,
        error.value_or(QStringLiteral("Crash analysis failed: %1 %2").arg(status).arg(reasonPhrase).trimmed()));
}

} // namespace lagwarden
