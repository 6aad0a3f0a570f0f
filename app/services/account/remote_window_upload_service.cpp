#include "services/account/remote_window_upload_service.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QNetworkAccessManager>
#include <QPointer>

#include "core/clock.h"
#include "core/in_flight.h"
#include "models/watch/monitor_alert.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_call.h"

namespace lagwarden {

namespace {

InFlightCount uploadsNotEnded;

Json optionalReal(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json optionalTime(const std::optional<Instant> &instant)
{
    return instant ? json::string(formatPathRunTime(*instant)) : Json(nullptr);
}

bool counts(double value)
{
    return std::isfinite(value) && value >= 0.0;
}

} // namespace

RemoteWindowUploadService::RemoteWindowUploadService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, const Clock &clock,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _identityStore(std::move(identityStore))
    , _appKey(std::move(appKey))
    , _clock(&clock)
    , _timeLimit(timeLimit)
    , _replies(new ClientReplies(this))
{
}

RemoteWindowUploadService::~RemoteWindowUploadService() = default;

Json RemoteWindowUploadService::incidentPayload(const Incident &incident, const std::optional<QString> &primaryCause)
{
    Json kinds = Json::array();
    for (const MonitorAlertKind kind : incident.kinds)
        kinds.push_back(json::string(nameOf(kind)));
    Json baseline(nullptr);
    if (incident.baseline) {
        baseline = Json { { "idleLatencyMs", incident.baseline->medianIdleLatencyMs },
            { "loadedIncreaseMs", incident.baseline->medianLatencyIncreaseMs },
            { "downloadMbps", incident.baseline->medianDownloadMbps },
            { "packetLossPercent", incident.baseline->medianPacketLossPercent } };
    }
    std::optional<double> worstIdle;
    std::optional<double> worstDownload;
    for (const ConnectionTestResult &result : incident.samplesDuring) {
        if (counts(result.idleBaselineMs))
            worstIdle = std::max(worstIdle.value_or(result.idleBaselineMs), result.idleBaselineMs);
        if (counts(result.downloadMbps))
            worstDownload = std::min(worstDownload.value_or(result.downloadMbps), result.downloadMbps);
    }
    Json worst(nullptr);
    if (worstIdle || worstDownload) {
        worst = Json::object();
        if (worstIdle)
            worst["idleLatencyMs"] = *worstIdle;
        if (worstDownload)
            worst["downloadMbps"] = *worstDownload;
    }
    Json payload;
    payload["id"] = json::string(incident.id);
    payload["startedAt"] = json::string(formatPathRunTime(incident.startedAt));
    payload["endedAt"] = optionalTime(incident.endedAt);
    payload["kinds"] = std::move(kinds);
    payload["truncated"] = incident.truncated;
    payload["sampleCount"] = qint64(incident.samplesDuring.size());
    payload["baseline"] = std::move(baseline);
    payload["worst"] = std::move(worst);
    payload["primaryCause"] = primaryCause ? json::string(*primaryCause) : Json(nullptr);
    return payload;
}

Json RemoteWindowUploadService::pathRunPayload(const PathRun &run)
{
    std::optional<double> worstLoss;
    Json hops = Json::array();
    for (const HopSeries &series : run.hops) {
        const HopStats stats = series.recent();
        if (series.hop.address && stats.sent > 0) {
            const double loss = double(stats.sent - stats.answered) * 100.0 / double(stats.sent);
            worstLoss = std::max(worstLoss.value_or(loss), loss);
        }
        Json buckets = Json::array();
        for (const HopBucket &bucket : series.buckets) {
            buckets.push_back(Json { { "start", json::string(formatPathRunTime(bucket.start)) },
                { "sent", bucket.stats.sent }, { "answered", bucket.stats.answered },
                { "median", optionalReal(bucket.stats.median) }, { "max", optionalReal(bucket.stats.max) } });
        }
        hops.push_back(Json { { "ttl", series.hop.ttl },
            { "address", series.hop.address ? json::string(*series.hop.address) : Json(nullptr) },
            { "sent", stats.sent }, { "answered", stats.answered }, { "medianMs", optionalReal(stats.median) },
            { "jitterMs", optionalReal(stats.jitter) }, { "maxMs", optionalReal(stats.max) },
            { "buckets", std::move(buckets) } });
    }
    Json protocols = Json::array();
    for (const ProtocolSeries &series : run.protocols) {
        const HopStats stats = HopStats::of(series.samples);
        protocols.push_back(Json { { "transport", json::string(nameOf(series.transport)) },
            { "endpoint", json::string(series.endpoint) }, { "sent", stats.sent }, { "answered", stats.answered },
            { "medianMs", optionalReal(stats.median) } });
    }
    Json annotations = Json::array();
    for (const PathAnnotation &annotation : run.annotations) {
        annotations.push_back(Json { { "at", json::string(formatPathRunTime(annotation.at)) },
            { "kind", json::string(annotation.kind) }, { "until", optionalTime(annotation.until) } });
    }
    const std::optional<int> firstRise = run.firstRiseTtl();
    Json payload;
    payload["id"] = json::string(run.id);
    payload["target"] = json::string(run.target);
    payload["startedAt"] = json::string(formatPathRunTime(run.startedAt));
    payload["endedAt"] = optionalTime(run.endedAt);
    payload["routeChanges"] = run.routeChanges;
    payload["firstRiseTtl"] = firstRise ? Json(*firstRise) : Json(nullptr);
    payload["worstLossPercent"] = optionalReal(worstLoss);
    payload["hops"] = std::move(hops);
    payload["protocols"] = std::move(protocols);
    payload["annotations"] = std::move(annotations);
    return payload;
}

QCoro::Task<bool> RemoteWindowUploadService::uploadIncident(Incident incident, std::optional<QString> primaryCause)
{
    Json body { { "incident", incidentPayload(incident, primaryCause) } };
    co_return co_await _upload(incidentPath, std::move(body));
}

QCoro::Task<bool> RemoteWindowUploadService::uploadPathRun(PathRun run)
{
    Json body { { "run", pathRunPayload(run) } };
    co_return co_await _upload(pathRunPath, std::move(body));
}

int RemoteWindowUploadService::uploadsInFlight()
{
    return uploadsNotEnded.value();
}

QCoro::Task<bool> RemoteWindowUploadService::_upload(QString path, Json body)
{
    if (!isConfigured())
        co_return false;
    const InFlightCount::Scope inFlight(uploadsNotEnded);
    QPointer<RemoteWindowUploadService> self(this);
    try {
        const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
        const DesktopBillingIdentity identity = co_await store->loadOrCreate();
        if (!self)
            co_return false;
        const std::shared_ptr<QNetworkAccessManager> network = _network;
        ServiceCall call { QByteArrayLiteral("POST"), _serviceUrl + path,
            serviceHeaders(identity.requestHeaders(), _appKey), json::dump(body) };
        const ServiceAnswer answer = co_await callService(*network, *_replies, std::move(call), _timeLimit);
        if (!self || answer.status != 200)
            co_return false;
    } catch (const std::exception &) {
        co_return false;
    }
    _lastUploadAt = _clock->now();
    emit uploadAccepted();
    co_return true;
}

} // namespace lagwarden
