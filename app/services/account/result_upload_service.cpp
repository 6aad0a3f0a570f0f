#include "services/account/result_upload_service.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include "core/build_settings.h"
#include "core/number_format.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

namespace {

const QString submitPath = QStringLiteral("/api/submit-result");

Json optionalText(const std::optional<QString> &value)
{
    return value ? json::string(*value) : Json(nullptr);
}

Json speed(double mbps, const std::optional<double> &peakMbps)
{
    Json object { { "speed", mbps } };
    if (peakMbps)
        object["peak"] = *peakMbps;
    return object;
}

// The idle probes that got no answer, from the answered count and the loss in percent.
qint64 lostProbes(int received, double lossPercent)
{
    if (lossPercent <= 0.0 || lossPercent >= 100.0)
        return 0;
    return roundHalfAwayFromZero(double(received) * lossPercent / (100.0 - lossPercent));
}

Json requestBody(const ConnectionTestResult &result, bool anonymous, const std::optional<DevicePlace> &place)
{
    Json body { { "source", "desktop" } };
    if (anonymous)
        body["anonymous"] = true;
    body["result"] = ResultUploadService::buildPayload(result);
    if (place) {
        Json location { { "city", optionalText(place->city) }, { "region", optionalText(place->region) },
            { "country", optionalText(place->country) } };
        if (place->regionCode)
            location["regionCode"] = json::string(*place->regionCode);
        body["deviceLocation"] = std::move(location);
    }
    return body;
}

QCoro::Task<void> finished(QNetworkReply *reply)
{
    co_await reply;
}

// A reply that ended without a usable HTTP answer. Everything the HTTP client reports about the socket,
// the connection or the answer's framing (refused, reset, closed early, aborted) means the service could
// not be reached; a request it could not even make is another failure.
ResultSyncStatus statusOfTransportFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return ResultSyncStatus::unavailable;
    default:
        return ResultSyncStatus::offline;
    }
}

// Connection-level errors, which Qt numbers below 200 (proxy errors included); from 200 on it reports
// the HTTP status of an answer that did arrive.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && int(error) < 200;
}

} // namespace

ResultUploadService::ResultUploadService(std::shared_ptr<QNetworkAccessManager> network, NetworkMaker anonymousNetwork,
    QString serviceUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _serviceUrl(std::move(serviceUrl))
    , _identityStore(std::move(identityStore))
    , _appKey(std::move(appKey))
    , _timeLimit(timeLimit)
    , _network(std::move(network))
    , _anonymousNetwork(std::move(anonymousNetwork))
    , _replies(new ClientReplies(this))
{
}

ResultUploadService::~ResultUploadService() = default;

bool ResultUploadService::isConfigured(const QString &serviceUrl, const QString &appKey)
{
    return !serviceUrl.isEmpty() && isValidAppKey(appKey);
}

Json ResultUploadService::buildPayload(const ConnectionTestResult &result)
{
    const double base = result.idleBaselineMs > 0.0 ? result.idleBaselineMs : result.idleLatencyMs;
    const double worst = result.worstLoadedLatencyMs();
    const double increase = result.latencyIncreaseMs();

    Json payload;
    payload["timestamp"] = json::string(formatIsoUtc(result.timestamp, IsoFraction::millisecondsOrMicroseconds));
    payload["download"] = speed(result.downloadMbps, result.downloadPeakMbps);
    payload["upload"] = speed(result.uploadMbps, result.uploadPeakMbps);

    const QList<double> &idle = result.idleSamplesMs;
    const double minIdle = idle.isEmpty() ? result.idleLatencyMs : *std::min_element(idle.begin(), idle.end());
    const double maxIdle = idle.isEmpty() ? result.idleLatencyMs : *std::max_element(idle.begin(), idle.end());
    payload["latency"] = Json { { "avg", result.idleLatencyMs }, { "min", minIdle }, { "max", maxIdle },
        { "jitter", result.jitterMs } };

    Json packetLoss { { "percentage", result.packetLossPercent } };
    if (result.latencySamples > 0) {
        const qint64 lost = lostProbes(result.latencySamples, result.packetLossPercent);
        packetLoss["sent"] = qint64(result.latencySamples) + lost;
        packetLoss["received"] = result.latencySamples;
        packetLoss["lost"] = lost;
    }
    payload["packetLoss"] = std::move(packetLoss);

    const char *method = "http-upload";
    if (result.loadedLatencyCombinedMs && *result.loadedLatencyCombinedMs == worst)
        method = "combined";
    else if (result.loadedLatencyDownMs >= result.loadedLatencyUpMs)
        method = "http";
    Json bufferbloat;
    bufferbloat["overall"] = Json { { "method", method }, { "grade", json::string(label(result.bufferbloatGrade())) },
        { "score", result.bufferbloatScore() }, { "baseLatency", base }, { "loadedLatency", worst },
        { "increaseMs", increase }, { "increase", base > 0.0 ? increase / base * 100.0 : 0.0 } };
    bufferbloat["http"]
        = Json { { "method", "http" }, { "baseLatency", base }, { "loadedLatency", result.loadedLatencyDownMs } };
    if (result.loadedLatencyCombinedMs) {
        const double combined = *result.loadedLatencyCombinedMs;
        bufferbloat["combined"] = Json { { "method", "combined" }, { "baseLatency", base },
            { "loadedLatency", combined }, { "increaseMs", std::max(0.0, combined - base) } };
    }
    bufferbloat["httpUpload"]
        = Json { { "method", "http-upload" }, { "baseLatency", base }, { "loadedLatency", result.loadedLatencyUpMs } };
    payload["bufferbloat"] = std::move(bufferbloat);

    const ConnectionContext &context = result.context;
    payload["os"] = json::string(result.platform);
    payload["deviceType"] = "desktop";
    if (context.interfaceType)
        payload["connectionType"] = json::string(*context.interfaceType);
    payload["isp"] = optionalText(context.isp);
    payload["clientCity"] = optionalText(context.city);
    payload["clientRegion"] = optionalText(context.region);
    payload["clientCountry"] = optionalText(context.country);
    payload["clientAsn"] = context.asn ? Json(*context.asn) : Json(nullptr);
    return payload;
}

QCoro::Task<std::optional<QString>> ResultUploadService::upload(
    ConnectionTestResult result, bool anonymous, std::optional<DevicePlace> devicePlace)
{
    if (anonymous)
        co_return co_await _send(std::move(result), true, std::move(devicePlace));
    co_return co_await _uploadIdentified(std::move(result), std::move(devicePlace));
}

QCoro::Task<std::optional<QString>> ResultUploadService::retry()
{
    if (!_retryResult)
        co_return std::nullopt;
    co_return co_await _uploadIdentified(*_retryResult, std::nullopt);
}

QCoro::Task<std::optional<QString>> ResultUploadService::_uploadIdentified(
    ConnectionTestResult result, std::optional<DevicePlace> devicePlace)
{
    QPointer<ResultUploadService> self(this);
    // The same result asked for again while it is on its way: share that upload, send nothing more.
    if (_inFlight && _activeTimestamp == result.timestamp) {
        const Completion<std::optional<QString>> running = *_inFlight;
        co_return co_await running.wait();
    }
    // One identified upload at a time, in the order asked: waiters resume in the order they queued.
    while (_inFlight) {
        const Completion<std::optional<QString>> running = *_inFlight;
        co_await running.wait();
        if (!self)
            co_return std::nullopt;
    }

    Completion<std::optional<QString>> mine;
    _inFlight = mine;
    _retryResult = result;
    _activeTimestamp = result.timestamp;
    _setStatus(ResultSyncStatus::saving);
    std::optional<QString> outcome;
    try {
        outcome = co_await _send(std::move(result), false, std::move(devicePlace));
    } catch (...) {
        // _send reports every failure through the status; nothing may leave an upload.
    }
    if (self)
        _inFlight.reset();
    // Set even when the service is gone, so that callers sharing this upload do not wait forever.
    mine.set(outcome);
    co_return outcome;
}

QCoro::Task<std::optional<QString>> ResultUploadService::_send(
    ConnectionTestResult result, bool anonymous, std::optional<DevicePlace> devicePlace)
{
    QPointer<ResultUploadService> self(this);
    const auto report = [&](ResultSyncStatus status) {
        if (!anonymous && self)
            _setStatus(status);
    };
    if (!isConfigured(_serviceUrl, _appKey)) {
        report(ResultSyncStatus::unavailable);
        co_return std::nullopt;
    }

    QNetworkRequest request(QUrl(_serviceUrl + submitPath));
    // Held until the answer is read: an anonymous upload's own client goes with it.
    std::shared_ptr<QNetworkAccessManager> network = _network;
    if (anonymous) {
        // Nothing that names this installation: the identity is not even loaded (a first anonymous upload
        // creates none), and no cookie an identified answer left in the shared client goes along.
        network = _anonymousNetwork();
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    } else {
        try {
            if (!_identity) {
                const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
                const DesktopBillingIdentity identity = co_await store->loadOrCreate();
                if (!self)
                    co_return std::nullopt;
                _identity = identity;
            }
        } catch (...) {
            report(ResultSyncStatus::unavailable);
            co_return std::nullopt;
        }
        applyRequestHeaders(request, _identity->requestHeaders());
    }
    setAppKeyHeader(request, _appKey);
    request.setRawHeader("content-type", "application/json");
    // The service answers at one address; a redirect would carry the request elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply
        = _replies->keep(network->post(request, json::dump(requestBody(result, anonymous, devicePlace))));
    QPointer<QNetworkReply> answer(reply);
    const std::shared_ptr<const bool> oversized = limitAnswerBody(reply, maxServiceAnswerBytes);

    bool timedOut = false;
    try {
        co_await withTimeout(finished(reply), _timeLimit);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (!self || !answer) // the network client went with the service
        co_return std::nullopt;
    reply->deleteLater();
    if (timedOut) {
        reply->abort(); // ends the request; its late answer is not read
        report(ResultSyncStatus::timeout);
        co_return std::nullopt;
    }

    if (*oversized) { // an answer no result's id needs: not one the service sends
        report(ResultSyncStatus::invalidResponse);
        co_return std::nullopt;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isConnectionFailure(error) || !httpStatus.isValid()) {
        report(statusOfTransportFailure(error));
        co_return std::nullopt;
    }
    if (httpStatus.toInt() != 200) {
        report(ResultSyncStatus::rejected);
        co_return std::nullopt;
    }
    const std::optional<Json> body = json::parse(reply->readAll());
    const std::optional<QString> id = body ? json::readString(*body, "id") : std::nullopt;
    if (!id || id->isEmpty()) {
        report(ResultSyncStatus::invalidResponse);
        co_return std::nullopt;
    }
    if (!anonymous)
        _retryResult.reset();
    report(ResultSyncStatus::saved);
    co_return id;
}

void ResultUploadService::_setStatus(ResultSyncStatus status)
{
    if (status == _status)
        return;
    _status = status;
    emit statusChanged(status);
}

} // namespace lagwarden
