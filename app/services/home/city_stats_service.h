#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

// An average and a median of one figure over a city's tests (Mbps, or milliseconds for latency); each
// absent when the service has none.
struct CityMetricSummary {
    std::optional<double> avg;
    std::optional<double> median;

    // Both absent from no object. Throws JsonReadError for a value that is not a number.
    static CityMetricSummary fromJson(const Json *json);

    friend bool operator==(const CityMetricSummary &, const CityMetricSummary &) = default;
};

// One internet provider's row in a city's ranking.
struct LocalIspAverage {
    int rank = 0;
    QString name = QStringLiteral("Unknown ISP");
    int testCount = 0;
    CityMetricSummary download;

    // Missing and null keys take their defaults; a value of the wrong kind throws JsonReadError.
    static LocalIspAverage fromJson(const Json &json);

    friend bool operator==(const LocalIspAverage &, const LocalIspAverage &) = default;
};

// How tests from one city have fared, as the service's local averages give it.
struct CityStatsSnapshot {
    QString city;
    bool hasData = false; // whether the service has averages for the city
    int testCount = 0; // tests behind the averages
    int minimumSampleCount = 30; // tests the service needs before its averages count
    CityMetricSummary download;
    CityMetricSummary upload;
    CityMetricSummary latency;
    QList<LocalIspAverage> ispRankings; // in the service's order

    // Missing and null keys take their defaults, whole numbers are truncated toward zero, ranking entries
    // that are no objects are dropped. A value of the wrong kind throws JsonReadError.
    static CityStatsSnapshot fromJson(const Json &json);

    friend bool operator==(const CityStatsSnapshot &, const CityStatsSnapshot &) = default;
};

enum class CityStatsFailure {
    unavailable, // the service answered with a status other than 200
    invalidResponse, // the answer is not a city-statistics object
};

// message() is a sentence for the user.
class CityStatsError : public std::runtime_error {
public:
    explicit CityStatsError(CityStatsFailure failure);
    CityStatsFailure failure() const { return _failure; }
    QString message() const { return QString::fromStdString(what()); }

private:
    CityStatsFailure _failure;
};

// Fetches the service's local averages for a city from "/api/city-stats". Anonymous: the request carries
// no identity, no key and no header of ours. The controller builds one and asks it for the city of the
// newest result; it does not retry.
class CityStatsService final : public QObject {
    Q_OBJECT

public:
    static inline const QString path = QStringLiteral("/api/city-stats");
    static constexpr std::chrono::milliseconds defaultTimeLimit { 12'000 };

    // `network` is the HTTP client it shares with the service's other clients; `serviceUrl` the base address
    // ("" = not configured).
    CityStatsService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~CityStatsService() override;

    // The averages of `city` (of `country`, when given and not empty). Throws CityStatsError for a status
    // other than 200 and for an answer that does not read; ServiceRequestError when not configured or no
    // answer arrived; TimeoutError after the time limit.
    QCoro::Task<CityStatsSnapshot> fetch(QString city, std::optional<QString> country = std::nullopt);

private:
    QString _serviceUrl;
    std::chrono::milliseconds _timeLimit;
    std::shared_ptr<QNetworkAccessManager> _network;
    ClientReplies *_replies; // a child, so the replies go only after this object's guards are cleared
};

} // namespace lagwarden
