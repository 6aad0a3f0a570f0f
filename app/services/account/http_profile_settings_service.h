#pragma once

#include <chrono>
#include <memory>

#include <QObject>

#include "services/account/profile_settings_service.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class DesktopBillingIdentityStore;

// The account's copy of the portable preferences over HTTP, with the identity pair and the app key.
// Made by the entry point; loads and saves may overlap (the controller chains its saves).
class HttpProfileSettingsService final : public QObject, public ProfileSettingsService {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit { 10'000 };
    static inline const QString settingsPath = QStringLiteral("/api/account/settings");

    // `serviceUrl` is the base address (one trailing "/" is removed; "" = not configured).
    HttpProfileSettingsService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~HttpProfileSettingsService() override;

    QString baseUrl() const override { return _serviceUrl; }
    QCoro::Task<std::optional<ProfileSettingsResult>> load() override;
    QCoro::Task<std::optional<ProfileSettingsResult>> save(AppPreferences preferences) override;

private:
    QCoro::Task<std::optional<ProfileSettingsResult>> _exchange(QByteArray method, std::optional<QByteArray> body);

    std::shared_ptr<QNetworkAccessManager> _network;
    QString _serviceUrl;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    QString _appKey;
    std::chrono::milliseconds _timeLimit;
    ClientReplies *_replies;
};

} // namespace lagwarden
