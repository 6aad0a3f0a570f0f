#include "services/home/city_stats_service.h"

#include <algorithm>
#include <climits>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include "models/app/json_read_error.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

namespace {

// A whole number of the answer, which may come as a real; absent and null give the default.
int wholeOr(const Json &json, const char *key, int fallback)
{
    const auto value = field::whole(json, key);
    return value ? int(std::clamp<qint64>(*value, INT_MIN, INT_MAX)) : fallback;
}

} // namespace

CityMetricSummary CityMetricSummary::fromJson(const Json *json)
{
    if (!json)
        return {};
    return { field::real(*json, "avg"), field::real(*json, "median") };
}

LocalIspAverage LocalIspAverage::fromJson(const Json &json)
{
    LocalIspAverage row;
    row.rank = wholeOr(json, "rank", 0);
    if (const auto name = field::text(json, "name"))
        row.name = *name;
    row.testCount = wholeOr(json, "testCount", 0);
    row.download = CityMetricSummary::fromJson(field::object(json, "download"));
    return row;
}

CityStatsSnapshot CityStatsSnapshot::fromJson(const Json &json)
{
    CityStatsSnapshot snapshot;
    snapshot.city = field::text(json, "city").value_or(QString());
    snapshot.hasData = field::boolean(json, "hasData").value_or(false);
    snapshot.testCount = wholeOr(json, "testCount", 0);
    snapshot.minimumSampleCount = wholeOr(json, "minimumSampleCount", 30);
    snapshot.download = CityMetricSummary::fromJson(field::object(json, "download"));
    snapshot.upload = CityMetricSummary::fromJson(field::object(json, "upload"));
    snapshot.latency = CityMetricSummary::fromJson(field::object(json, "latency"));
    if (const Json *rankings = field::array(json, "ispRankings")) {
        for (const Json &entry : *rankings) {
            if (entry.is_object()) // anything else is no provider's row
                snapshot.ispRankings.append(LocalIspAverage::fromJson(entry));
        }
    }
    return snapshot;
}

CityStatsError::CityStatsError(CityStatsFailure failure)
    : std::runtime_error(failure == CityStatsFailure::unavailable ? "Local averages are temporarily unavailable."
                                                                  : "Invalid city statistics response.")
    , _failure(failure)
{
}

CityStatsService::CityStatsService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _serviceUrl(std::move(serviceUrl))
    , _timeLimit(timeLimit)
    , _network(std::move(network))
    , _replies(new ClientReplies(this))
{
}

CityStatsService::~CityStatsService() = default;

QCoro::Task<CityStatsSnapshot> CityStatsService::fetch(QString city, std::optional<QString> country)
{
    if (_serviceUrl.isEmpty())
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address in this build");

    QUrl address(_serviceUrl + path);
    QUrlQuery query;
    // Fully encoded: a "+", "&" or "#" in a name must arrive as itself.
    query.addQueryItem(QStringLiteral("city"), QString::fromLatin1(QUrl::toPercentEncoding(city)));
    if (country && !country->isEmpty())
        query.addQueryItem(QStringLiteral("country"), QString::fromLatin1(QUrl::toPercentEncoding(*country)));
    address.setQuery(query);

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QPointer<QNetworkReply> reply = _replies->keep(_network->get(request));
    // Nothing of this object is touched after the answer: it may be gone by then.
    const ServiceAnswer answer = co_await awaitServiceAnswer(reply, _timeLimit);

    if (answer.status != 200)
        throw CityStatsError(CityStatsFailure::unavailable);
    const std::optional<Json> body = json::parse(answer.body);
    if (!body || !body->is_object())
        throw CityStatsError(CityStatsFailure::invalidResponse);
    CityStatsSnapshot snapshot;
    try {
        snapshot = CityStatsSnapshot::fromJson(*body);
    } catch (const JsonReadError &) {
        // A text where a number belongs, a ranking that is no list: the answer as a whole is unusable.
        throw CityStatsError(CityStatsFailure::invalidResponse);
    }
    co_return snapshot;
}

} // namespace lagwarden
