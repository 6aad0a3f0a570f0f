#include "services/watch/trend_analysis_api_client.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "core/build_settings.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

TrendAnalysisApiClient::TrendAnalysisApiClient(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    QString appKey, std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _serviceUrl(std::move(serviceUrl))
    , _appKey(std::move(appKey))
    , _timeLimit(timeLimit)
    , _network(std::move(network))
    , _replies(new ClientReplies(this))
{
}

TrendAnalysisApiClient::~TrendAnalysisApiClient() = default;

TrendAnalysisRequest TrendAnalysisApiClient::buildRequest(
    const QList<ConnectionTestResult> &results, Instant now, int windowDays)
{
    const Instant cutOff = now.addSeconds(-qint64(windowDays) * 24 * 60 * 60);
    std::vector<const ConnectionTestResult *> kept;
    for (const ConnectionTestResult &result : results) {
        if (result.timestamp > cutOff)
            kept.push_back(&result);
    }
    std::stable_sort(kept.begin(), kept.end(),
        [](const ConnectionTestResult *a, const ConnectionTestResult *b) { return a->timestamp < b->timestamp; });
    if (kept.size() > std::size_t(maximumPoints))
        kept.erase(kept.begin(), kept.end() - maximumPoints);

    TrendAnalysisRequest request;
    request.windowDays = windowDays;
    request.points.reserve(qsizetype(kept.size()));
    for (const ConnectionTestResult *result : kept) {
        request.points.append({ result->timestamp, result->downloadMbps, result->uploadMbps, result->idleLatencyMs,
            result->worstLoadedLatencyMs(), result->jitterMs, result->packetLossPercent,
            label(result->bufferbloatGrade()) });
    }
    return request;
}

QCoro::Task<TrendAnalysisResult> TrendAnalysisApiClient::analyze(TrendAnalysisRequest request)
{
    if (request.points.size() < minimumPoints)
        throw TrendAnalysisException(TrendAnalysisFailure::insufficientHistory,
            QStringLiteral("At least 5 tests are needed before a trend means anything."));
    if (_serviceUrl.isEmpty() || !isValidAppKey(_appKey))
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address or app key in this build");

    const QNetworkRequest post = serviceJsonPost(_serviceUrl + path, _appKey);
    const QPointer<QNetworkReply> reply = _replies->keep(_network->post(post, json::dump(request.toJson())));
    // The reply goes with this object: the helper finds it gone then, and touches nothing of ours after
    // this point.
    const ServiceAnswer answer = co_await awaitServiceAnswer(reply, _timeLimit);

    if (answer.status != 200)
        throw _failureFor(answer.status, answer.body);
    const std::optional<Json> body = json::parse(answer.body);
    if (!body || !body->is_object())
        throw ServiceRequestError(ServiceFailure::malformedAnswer, "the trend analysis answer is not a JSON object");
    co_return TrendAnalysisResult::fromJson(*body);
}

TrendAnalysisException TrendAnalysisApiClient::_failureFor(int status, const QByteArray &body)
{
    const std::optional<Json> parsed = json::parse(body);
    std::optional<QString> error;
    std::optional<QString> code;
    if (parsed && parsed->is_object()) {
        error = json::readString(*parsed, "error");
        code = json::readString(*parsed, "code");
    }
    const auto failure = [&error](TrendAnalysisFailure kind, const char *fallback) {
        return TrendAnalysisException(kind, error.value_or(QString::fromUtf8(fallback)));
    };
    if (status == 400 && code == QStringLiteral("insufficient_history"))
        return failure(TrendAnalysisFailure::insufficientHistory, "Not enough history yet to read a trend.");
    if (status == 429)
        return failure(TrendAnalysisFailure::rateLimited, "Daily trend analysis limit reached.");
    if (status == 503)
        return failure(TrendAnalysisFailure::temporarilyUnavailable, "Trend analysis is temporarily unavailable.");
    return failure(TrendAnalysisFailure::unknown, "Trend analysis failed. Please try again.");
}

} // namespace lagwarden
