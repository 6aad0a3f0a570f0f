#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "models/account/account_workspace.h"
#include "models/account/desktop_billing_identity.h"
#include "models/app/request_headers.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class DesktopBillingIdentityStore;

// The waits of the account service, which tests shorten.
struct DesktopAccountTimings {
    std::chrono::milliseconds linkPollInterval { 4'000 };
    int linkPollReads = 225; // about 15 minutes of 4 s waits
    std::chrono::milliseconds statusTimeLimit { 10'000 };
    std::chrono::milliseconds requestTimeLimit { 15'000 };
    std::chrono::milliseconds inviteTimeLimit { 20'000 };
};

// The account this installation is linked to, as the account and teams screens show it: linked or not,
// its e-mail address and its workspaces. Signs the user in through the browser and runs the workspace
// operations. Made by the entry point and owned by the controller, which listens to changed(). No
// operation throws but refresh(): every problem becomes false and errorMessage. Account requests never
// overlap (isBusy). Nothing of the account (e-mail, token, answers) is written to a file or a log here.
class DesktopAccountService final : public QObject {
    Q_OBJECT

public:
    // Opens an https address in the user's default browser, outside the app; false when it could not.
    using BrowserOpener = std::function<bool(const QUrl &)>;
    // The machine header of every account call (machineHeaders in the program).
    using MachineHeaders = std::function<RequestHeaders()>;

    static inline const QString statusPath = QStringLiteral("/api/billing/link/status");
    static inline const QString linkStartPath = QStringLiteral("/api/billing/link/start");
    static inline const QString workspacesPath = QStringLiteral("/api/workspaces");

    static inline const QString missingConfiguration = QStringLiteral(
        "This build is missing its sign-in configuration. Use a configured Lagwarden build to sign in.");
    static inline const QString browserFailed = QStringLiteral("The browser could not be opened.");
    static inline const QString invalidLinkUrl = QStringLiteral("Account recovery returned an invalid URL.");
    static inline const QString linkNotStarted = QStringLiteral("Account recovery could not be started.");
    static inline const QString invalidResponse = QStringLiteral("The service sent an answer Lagwarden cannot read.");
    static inline const QString identityNotLoaded = QStringLiteral("The installation identity could not be loaded.");

    // `serviceUrl` is the base address (one trailing "/" is removed; "" = not configured), `appKey` the
    // build's key ("" = not configured).
    DesktopAccountService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, BrowserOpener openBrowser,
        MachineHeaders machineHeaders, DesktopAccountTimings timings = {}, QObject *parent = nullptr);
    ~DesktopAccountService() override;

    bool isAccountLinked() const { return _isAccountLinked; }
    // The build has its sign-in configuration (a service address and an app key): without it a sign-in
    // answers missingConfiguration at once.
    bool canSignIn() const { return !_serviceUrl.isEmpty() && !_appKey.isEmpty(); }
    const std::optional<QString> &accountEmail() const { return _accountEmail; }
    const QList<AccountWorkspace> &workspaces() const { return _workspaces; }
    bool isBusy() const { return _isBusy; }
    bool hasError() const { return _errorMessage.has_value(); }
    // The last failure; cleared by the next successful status read.
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    bool hasIdentity() const { return _identity.has_value(); }
    // The last load of the installation identity failed (the secure store gave no answer in time, or
    // neither store could keep it), so whether this device is linked is not known for now. The next
    // initialize, refresh or sign-in tries again.
    bool identityUnavailable() const { return !_identity && _identityFailed; }

    // Loads (or creates) the installation identity, then reads the account status. A failure to get the
    // identity becomes errorMessage and ends the call; a failed status read throws.
    QCoro::Task<void> initialize();
    // Reads the account status again (initialize without an identity). Throws when the read fails.
    QCoro::Task<void> refresh();
    // True when the browser shows the sign-in page (the status is then read every 4 s, at most 225
    // times, until linked) or the account is linked already.
    QCoro::Task<bool> linkAccount();
    // True once the service took the request; the status is then read again.
    QCoro::Task<bool> createWorkspace(QString name);
    QCoro::Task<bool> selectWorkspace(QString workspaceId);
    QCoro::Task<bool> inviteWorkspaceMember(QString workspaceId, QString email);

signals:
    void changed();

private:
    QCoro::Task<bool> _ensureIdentity();
    // One status read; applies a good answer (clearing errorMessage) and notifies. Throws when no good
    // answer came.
    QCoro::Task<void> _readStatus();
    QCoro::Task<void> _pollLink(quint64 generation);
    QCoro::Task<bool> _workspaceRequest(QByteArray method, QString path, Json body, int successStatus,
        QString fallbackError, std::chrono::milliseconds limit);
    // The answer of a request, decoded as a JSON object; throws with the invalid-response text otherwise.
    QCoro::Task<std::pair<int, Json>> _send(
        QByteArray method, QString path, std::optional<Json> body, std::chrono::milliseconds limit);
    void _setBusy(bool busy);
    // Ends the running account request: clears isBusy and records `failure`, then notifies. True when it
    // succeeded.
    bool _endRequest(const std::optional<QString> &failure);
    void _fail(const QString &message);

    std::shared_ptr<QNetworkAccessManager> _network;
    QString _serviceUrl;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    QString _appKey;
    BrowserOpener _openBrowser;
    MachineHeaders _machineHeaders;
    DesktopAccountTimings _timings;
    ClientReplies *_replies;

    std::optional<DesktopBillingIdentity> _identity;
    bool _identityFailed = false;
    bool _isAccountLinked = false;
    std::optional<QString> _accountEmail;
    QList<AccountWorkspace> _workspaces;
    bool _isBusy = false;
    std::optional<QString> _errorMessage;
    quint64 _linkPollGeneration = 0;
};

} // namespace lagwarden
