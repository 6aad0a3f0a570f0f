#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "core/json.h"
#include "models/investigate/path_run.h"
#include "models/watch/incident.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class Clock;
class DesktopBillingIdentityStore;

// Sends recorded incidents and path-monitor runs to the service, where the user follows this machine
// from elsewhere. Made by the entry point; the controller uploads an incident when it opens and when it
// closes, and the active path run at most once a minute. Uploads never throw and are never retried:
// every failure gives false.
class RemoteWindowUploadService final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeLimit { 15'000 };
    static inline const QString incidentPath = QStringLiteral("/api/desktop/incident");
    static inline const QString pathRunPath = QStringLiteral("/api/desktop/path-run");

    // `serviceUrl` is the base address (one trailing "/" is removed; "" = not configured); `clock` stamps
    // accepted uploads.
    RemoteWindowUploadService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, const Clock &clock,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~RemoteWindowUploadService() override;

    bool isConfigured() const { return !_serviceUrl.isEmpty(); }
    // When the service last accepted an upload in this run.
    const std::optional<Instant> &lastUploadAt() const { return _lastUploadAt; }

    // True when the service answered 200.
    QCoro::Task<bool> uploadIncident(Incident incident, std::optional<QString> primaryCause = std::nullopt);
    QCoro::Task<bool> uploadPathRun(PathRun run);

    static Json incidentPayload(const Incident &incident, const std::optional<QString> &primaryCause);
    static Json pathRunPayload(const PathRun &run);

    // Uploads begun and not yet ended, in every instance of this process: one that outlives its caller (a
    // run's last upload after the run was stopped) still holds its reply and its request until it ends.
    static int uploadsInFlight();

signals:
    // An upload was accepted (lastUploadAt moved on).
    void uploadAccepted();

private:
    QCoro::Task<bool> _upload(QString path, Json body);

    std::shared_ptr<QNetworkAccessManager> _network;
    QString _serviceUrl;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    QString _appKey;
    const Clock *_clock;
    std::chrono::milliseconds _timeLimit;
    ClientReplies *_replies;
    std::optional<Instant> _lastUploadAt;
};

} // namespace lagwarden
