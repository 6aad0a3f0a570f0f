#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "services/account/account_deletion_service.h"
#include "services/platform/desktop_command_service.h"

namespace lagwarden {

class AppController;
class AppStateFile;
class AppTelemetryService;
class Clock;
class ConnectionTestController;
class DesktopAccountService;
class LocalNotificationService;
class PathToolsController;
class RemoteWindowUploadService;
struct Incident;
struct PathRun;

// The account's slice of the composed services. Made by the entry point before the controllers; each lives
// for the process. None: that feature is off.
struct AccountServices {
    // The account (sign-in, workspaces), its deletion and the remote-command poller.
    DesktopAccountService *account = nullptr;
    AccountDeletionService *accountDeletion = nullptr;
    DesktopCommandService *remoteCommands = nullptr;
    // The remote window's uploads of incidents and path runs; none: that feature is off. Its pace reads
    // "now" from the clock the services were built on (set by the composer).
    RemoteWindowUploadService *remoteWindow = nullptr;
    const Clock *clock = nullptr;
    // Without an account service: whether an account counts as linked (tests of the preference exchange).
    std::function<bool()> isAccountLinked;
    // Set by the composer after the services; none: nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // "app-state.json", which keeps the link prompt's dismissal; none: the prompt is never dismissed.
    std::shared_ptr<AppStateFile> stateFile;
    // The notification permission is asked for through it; none: the composition shows no notifications.
    std::shared_ptr<LocalNotificationService> localNotifications;

    // Whether an account is linked, read from the account service, else from isAccountLinked; for the
    // controllers that follow the account without owning it. Reads the services, not this value.
    std::function<bool()> linkedReader() const;
};

// What an account change starts in the other features, lent once by whoever composed the controllers
// (connectAppControllers). Each does nothing once its feature is gone; none: that follow-up is not run.
struct AccountFollowUps {
    // The background monitor follows the monitoring switch again (started without waiting).
    std::function<void()> syncMonitoring;
    // The weekly report, delivered when it is due.
    std::function<QCoro::Task<void>()> deliverWeeklyReport;
    // The preferences exchanged with the account, once per run and only while they can be (started
    // without waiting).
    std::function<void()> exchangePreferences;
};

// The account and the remote window: sign-in from the account section and from Home's link prompt,
// workspaces, the account's deletion, the remote-command poller and the uploads of incidents and path runs.
// Made by the entry point before the application controller; connectAppControllers hands it the controllers
// a deletion and a remote command act on. Each account change
// asks once for the notification permission and starts the follow-ups. The account, teams, Home and
// Investigate screens show it. Runs on the event loop; no operation throws into its caller.
class AccountController : public QObject {
    Q_OBJECT
public:
    explicit AccountController(AccountServices services, QObject *parent = nullptr);
    ~AccountController() override;

    // What it acts on: the application controller ("Delete all app data" after the account's deletion), the
    // connection test (the result the prompt offers to share, a remote check) and the path tools (a remote
    // path run). Set once by connectAppControllers, before the application controller's start-up runs;
    // each may go first: a remote command then fails with "the app is closing".
    void actOn(AppController &app, ConnectionTestController &connectionTest, PathToolsController &pathTools);
    void setFollowUps(AccountFollowUps followUps) { _followUps = std::move(followUps); }

    // The account client; null when the composition has none (then no account is ever linked).
    DesktopAccountService *account() const { return _services.account; }
    // The remote-command poller; null when the composition has none.
    DesktopCommandService *remoteCommands() const { return _services.remoteCommands; }
    bool accountLinked() const;
    // A first initialization of the account service has returned with an identity.
    bool accountLoadedOnce() const { return _accountLoadedOnce; }
    // Start-up: the first run initializes the account service, later runs refresh it; a failure is
    // reported ("account_initialize") and goes no further. Never throws.
    QCoro::Task<void> loadAccountState();
    // loadAccountState for the application controller's start-up; does nothing once this controller is gone.
    std::function<QCoro::Task<void>()> accountLoader();
    // Reads the account's status again (the app came back to the foreground unlinked). Never throws.
    QCoro::Task<void> refreshAccountStatus();
    // The browser sign-in from the account section, and from the link prompt (whose failures are reported).
    QCoro::Task<bool> linkAccount();
    QCoro::Task<bool> startAccountLinkFromPrompt();
    // Where the running sign-in was started ("account_section" or "prompt"); none when none runs.
    const std::optional<QString> &linkSource() const { return _linkSource; }
    bool accountLinkPromptDismissed() const;
    // Not linked, not dismissed, no test running and a result to share.
    bool shouldAskToLinkAccount() const;
    // The prompt card was shown: reported once per run.
    void noteAccountLinkPromptShown();
    void dismissAccountLinkPrompt();
    // Forward to the account service; false when it refuses or fails (its error text says why).
    QCoro::Task<bool> createWorkspace(QString name);
    QCoro::Task<bool> selectWorkspace(QString workspaceId);
    QCoro::Task<bool> inviteWorkspaceMember(QString workspaceId, QString email);
    // Deletes the account; after AccountDeleted, and only then, the local history is cleared.
    QCoro::Task<AccountDeletionResult> deleteAccount();
    // The permission was asked for on an account change of this run.
    bool notificationPermissionAsked() const { return _notificationPermissionAsked; }

    // The remote window's uploads; null when the composition has none.
    RemoteWindowUploadService *remoteWindow() const { return _services.remoteWindow; }
    // An opened or closed incident goes to the remote window; starts the upload without waiting for it.
    void uploadIncident(const Incident &incident, std::optional<QString> primaryCause);
    // A change of the path monitor's run: sent at most once a minute while the run is active; always when
    // `force` (the run ended). Notifies once the upload has ended.
    void reportPathRun(const PathRun &run, bool force);
    // When the last path-run upload was started in this run.
    const std::optional<Instant> &lastPathRunUploadAt() const { return _lastPathRunUploadAt; }

Q_SIGNALS:
    void changed();
    // The account service changed (a status read, a sign-in, a workspace), after the follow-ups started: the
    // application controller's screens follow it.
    void accountChanged();
    // The link prompt was dismissed for good: the application controller's screens follow it.
    void linkPromptDismissed();

private:
    static QCoro::Task<void> _loadIfAlive(QPointer<AccountController> self);
    void _onAccountChanged();
    // The permission asked once, then each follow-up; the weekly delivery one at a time.
    void _followAccountChange();
    static QCoro::Task<void> _deliverWeeklyReportOnce(QPointer<AccountController> self);
    static QCoro::Task<void> _uploadPathRun(QPointer<AccountController> self, PathRun run);
    void _noteAccountLinkCompleted();
    QCoro::Task<bool> _startAccountLink(QString source, bool reportFailure);
    QString _accountLinkFailureReason() const;
    void _sendEventLater(QString name);
    // Attaches the handlers once and starts the poller (which runs until the process ends).
    void _syncRemoteCommands();
    DesktopCommandHandlers _commandHandlers();
    static QCoro::Task<std::optional<QString>> _handleCheckNow(QPointer<AccountController> self);
    // Only an IPv4 literal or a host name starts the path monitor; anything else fails with nothing started.
    static QCoro::Task<std::optional<QString>> _handleStartPathRun(QPointer<AccountController> self, QString target);
    static QCoro::Task<std::optional<QString>> _handleStopPathRun(QPointer<AccountController> self);

    AccountServices _services;
    QPointer<AppController> _app;
    QPointer<ConnectionTestController> _connectionTest;
    QPointer<PathToolsController> _pathTools;
    AccountFollowUps _followUps;
    std::optional<QString> _linkSource;
    bool _linkPromptShown = false;
    bool _accountLoadedOnce = false;
    bool _notificationPermissionAsked = false;
    bool _weeklyDeliveryRunning = false;
    std::optional<Instant> _lastPathRunUploadAt;
};

} // namespace lagwarden
