#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/support/crash_analysis.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class Clock;

// Asks the service's "/api/crash-analysis" why a gaming session went wrong. The controller builds one at
// construction and calls it for the report the user picks. Only the configured service address is asked:
// redirects are not followed, so the app key never goes anywhere else. No retry, no state between calls.
class CrashAnalysisApiClient final : public QObject {
    Q_OBJECT

public:
    static inline const QString path = QStringLiteral("/api/crash-analysis");
    static constexpr std::chrono::milliseconds defaultTimeLimit { 60'000 };

    // `network` is the HTTP client shared with the service's other clients; `serviceUrl` the base address
    // ("" = not configured), `appKey` the 64-hex build setting; `clock` dates an answer without a timestamp.
    CrashAnalysisApiClient(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl, QString appKey,
        const Clock &clock, std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~CrashAnalysisApiClient() override;

    // The service's explanation. Throws CrashAnalysisException for every status but 200; ServiceRequestError
    // when the build is not configured, no answer arrived or a 200 answer does not read; TimeoutError after
    // the time limit.
    QCoro::Task<CrashAnalysisResult> analyze(CrashAnalysisRequest request);

    // The exception for an answer other than 200.
    static CrashAnalysisException failureFor(int status, const QString &reasonPhrase, const QByteArray &body);

private:
    QString _serviceUrl;
    QString _appKey;
    const Clock &_clock;
    std::chrono::milliseconds _timeLimit;
    std::shared_ptr<QNetworkAccessManager> _network;
    ClientReplies *_replies; // a child, so the replies go only after this object's guards are cleared
};

} // namespace lagwarden
