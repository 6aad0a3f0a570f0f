#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/account/desktop_billing_identity.h"
#include "models/home/connection_test_result.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

class DesktopBillingIdentityStore;

// How far the upload of the latest identified result got.
enum class ResultSyncStatus {
    idle, // nothing uploaded yet in this run
    saving, // an identified upload is running
    saved, // the service confirmed the result and gave it an id
    offline, // the service could not be reached (no connection, refused, reset)
    rejected, // the service answered with a status other than 200
    timeout, // no complete answer within the time limit
    invalidResponse, // the answer was not JSON or held no id
    unavailable, // no service address or app key, or another failure (the identity did not load)
};

// "idle", "saving", ...: the name telemetry reports.
constexpr auto enumNames(ResultSyncStatus)
{
    return std::to_array<EnumName<ResultSyncStatus>>({
        { ResultSyncStatus::idle, "idle" },
        { ResultSyncStatus::saving, "saving" },
        { ResultSyncStatus::saved, "saved" },
        { ResultSyncStatus::offline, "offline" },
        { ResultSyncStatus::rejected, "rejected" },
        { ResultSyncStatus::timeout, "timeout" },
        { ResultSyncStatus::invalidResponse, "invalidResponse" },
        { ResultSyncStatus::unavailable, "unavailable" },
    });
}

// The user's place, when a caller has one to send along with a result.
struct DevicePlace {
    std::optional<QString> city;
    std::optional<QString> region;
    std::optional<QString> country;
    std::optional<QString> regionCode;
};

// Sends finished connection tests to the service's "/api/submit-result". The entry point makes the one
// instance and the controller uploads every new result through it after the result is stored locally. An
// upload never throws: its outcome is the id the service gave the result and `status`, which the screens
// show beside the result whose time is `activeTimestamp`, with a retry.
// An identified upload carries the installation's identity and joins the linked account's cloud history;
// they run one at a time in the order asked. An anonymous upload carries nothing that tells which device
// sent it: no identity headers, no cookie, and a connection of its own that no identified request has
// used; it runs beside the others and leaves the status alone. Nothing is retried on its own.
class ResultUploadService final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeLimit { 10'000 };
    // A new HTTP client for each anonymous upload, so that it shares no connection, TLS session or cookie
    // with the identified requests (or with another anonymous upload).
    using NetworkMaker = std::function<std::shared_ptr<QNetworkAccessManager>()>;

    // Whether results can be uploaded at all: a service address and a valid app key. Without them every
    // upload ends `unavailable`, so the entry point makes no upload service and results stay local.
    static bool isConfigured(const QString &serviceUrl, const QString &appKey);

    // `network` is the HTTP client it shares with the service's other clients, for identified uploads;
    // `anonymousNetwork` makes the client of each anonymous one; `serviceUrl` the base address ("" = not
    // configured), `appKey` the 64-hex build setting.
    ResultUploadService(std::shared_ptr<QNetworkAccessManager> network, NetworkMaker anonymousNetwork,
        QString serviceUrl, std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~ResultUploadService() override;

    ResultSyncStatus status() const { return _status; }
    // The time of the result of the latest identified upload, in flight or finished.
    std::optional<Instant> activeTimestamp() const { return _activeTimestamp; }

    // The id the service gave the result, or nothing. An identified upload of the result already in
    // flight sends nothing more and yields that upload's outcome.
    QCoro::Task<std::optional<QString>> upload(
        ConnectionTestResult result, bool anonymous = false, std::optional<DevicePlace> devicePlace = std::nullopt);
    // Uploads again the latest identified result the service has not confirmed; nothing when there is none.
    QCoro::Task<std::optional<QString>> retry();

    // The "result" object of the request body.
    static Json buildPayload(const ConnectionTestResult &result);

signals:
    void statusChanged(lagwarden::ResultSyncStatus status);

private:
    QCoro::Task<std::optional<QString>> _uploadIdentified(
        ConnectionTestResult result, std::optional<DevicePlace> devicePlace);
    QCoro::Task<std::optional<QString>> _send(
        ConnectionTestResult result, bool anonymous, std::optional<DevicePlace> devicePlace);
    void _setStatus(ResultSyncStatus status);

    QString _serviceUrl;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    std::optional<DesktopBillingIdentity> _identity; // kept for the rest of the run after the first load
    QString _appKey;
    std::chrono::milliseconds _timeLimit;
    std::shared_ptr<QNetworkAccessManager> _network;
    NetworkMaker _anonymousNetwork;
    // A child, not a member: the replies are deleted after the guards (QPointer) of this object are
    // cleared, so an upload that ends at teardown finds the service gone and touches nothing.
    ClientReplies *_replies;
    ResultSyncStatus _status = ResultSyncStatus::idle;
    std::optional<Instant> _activeTimestamp;
    std::optional<ConnectionTestResult> _retryResult;
    std::optional<Completion<std::optional<QString>>> _inFlight;
};

} // namespace lagwarden
