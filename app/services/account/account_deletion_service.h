#pragma once

#include <chrono>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class DesktopBillingIdentityStore;

// The service deleted the account: the records it removed per table, in its order, and its notice.
struct AccountDeleted {
    std::vector<std::pair<QString, qint64>> rows;
    QString notice; // "" when it sent none

    // The rows whose count is above 0, in order.
    std::vector<std::pair<QString, qint64>> removed() const;
    friend bool operator==(const AccountDeleted &, const AccountDeleted &) = default;
};

// The account was not deleted; `error` is what the user reads.
struct AccountDeletionFailed {
    QString error;
    friend bool operator==(const AccountDeletionFailed &, const AccountDeletionFailed &) = default;
};

using AccountDeletionResult = std::variant<AccountDeleted, AccountDeletionFailed>;

// Deletes the linked account on the service ("/api/account/delete"), with the identity pair and the app
// key. Made by the entry point, used by the controller for the account screen's confirmation. Never
// throws: every problem is AccountDeletionFailed.
class AccountDeletionService final : public QObject {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit { 30'000 };
    static inline const QString deletePath = QStringLiteral("/api/account/delete");
    static inline const QString unreachable
        = QStringLiteral("Lagwarden could not reach the server. Your account has not been changed.");
    static inline const QString refused
        = QStringLiteral("Your account could not be deleted. Nothing was lost — please try again.");

    // `serviceUrl` is the base address; one trailing "/" is removed, as by every client of the service.
    AccountDeletionService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~AccountDeletionService() override;

    QCoro::Task<AccountDeletionResult> deleteAccount();

private:
    std::shared_ptr<QNetworkAccessManager> _network;
    QString _serviceUrl;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    QString _appKey;
    std::chrono::milliseconds _timeLimit;
    ClientReplies *_replies;
};

} // namespace lagwarden
