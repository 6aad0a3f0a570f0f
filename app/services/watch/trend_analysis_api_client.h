#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/watch/trend_analysis_models.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

// Asks the service's "/api/trend-analysis" for a reading of how the connection developed over recent
// tests. The controller builds one at construction and uses it for the weekly report's reading. The request
// carries the app key and no identity.
class TrendAnalysisApiClient final : public QObject {
    Q_OBJECT

public:
    static inline const QString path = QStringLiteral("/api/trend-analysis");
    static constexpr std::chrono::milliseconds defaultTimeLimit { 60'000 };
    // Fewer points than this tell the service nothing; no request is sent for them.
    static constexpr int minimumPoints = 5;
    // The newest this many points of the window are sent.
    static constexpr int maximumPoints = 400;

    // `network` is the HTTP client it shares with the service's other clients; `serviceUrl` the base address
    // ("" = not configured), `appKey` the 64-hex build setting.
    TrendAnalysisApiClient(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl, QString appKey,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~TrendAnalysisApiClient() override;

    // The results (in any order) of the `windowDays` days before `now`, oldest first, at most the newest
    // maximumPoints of them.
    static TrendAnalysisRequest buildRequest(
        const QList<ConnectionTestResult> &results, Instant now, int windowDays = 30);

    // The service's reading. Throws TrendAnalysisException for too few points (without sending) and for
    // every answer but 200; ServiceRequestError when the build is not configured, no answer arrived or a 200
    // answer is not a JSON object; TimeoutError after the time limit.
    QCoro::Task<TrendAnalysisResult> analyze(TrendAnalysisRequest request);

private:
    // The exception for an answer other than 200.
    static TrendAnalysisException _failureFor(int status, const QByteArray &body);

    QString _serviceUrl;
    QString _appKey;
    std::chrono::milliseconds _timeLimit;
    std::shared_ptr<QNetworkAccessManager> _network;
    ClientReplies *_replies; // a child, so the replies go only after this object's guards are cleared
};

} // namespace lagwarden
