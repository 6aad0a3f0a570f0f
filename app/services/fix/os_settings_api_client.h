#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/fix/os_settings.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

// A final answer of "/api/os-settings" with a status of 400 or more. what() is
// "Failed to fetch /api/os-settings: <status>".
class OsSettingsFetchError : public std::runtime_error {
public:
    explicit OsSettingsFetchError(int status);
    int status() const { return _status; }

private:
    int _status;
};

// Fetches the OS-settings recommendations and profiles from "/api/os-settings": one anonymous GET (no
// header of ours, no identity, redirects not followed), tried a second time at once after a status of 500
// or more, a time-out or a lost connection. The controller makes one and asks it once at start-up.
class OsSettingsApiClient final : public QObject {
    Q_OBJECT

public:
    static inline const QString path = QStringLiteral("/api/os-settings");
    static constexpr std::chrono::milliseconds defaultTimeLimit { 8'000 };

    // `network` is the HTTP client it shares with the service's other clients; `serviceUrl` the base
    // address ("" = not configured; one trailing slash is dropped). `timeLimit` is per attempt.
    OsSettingsApiClient(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~OsSettingsApiClient() override;

    // Throws OsSettingsFetchError for a final status of 400 or more, OsSettingsFormatError for a body that
    // is not JSON or not of the answer's shape, ServiceRequestError when not configured or when the second
    // attempt got no answer, and TimeoutError when the second attempt ran out of time.
    QCoro::Task<OsSettingsResponse> fetchSettingsRecommendations();

private:
    QString _serviceUrl;
    std::chrono::milliseconds _timeLimit;
    std::shared_ptr<QNetworkAccessManager> _network;
    ClientReplies *_replies; // a child, so the replies go only after this object's guards are cleared
};

} // namespace lagwarden
