#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "services/account/account_deletion_service.h"
#include "services/support/app_telemetry_service.h"
#include "services/platform/unsafe_command_argument.h"
#include "services/account/desktop_account_service.h"
#include "services/platform/desktop_command_service.h"
#include "services/account/remote_window_upload_service.h"

namespace lagwarden {

namespace {

// A running path monitor is sent at most this often; a finished run always.
constexpr qint64 kPathRunUploadSeconds = 60;

} // namespace

void AppController::_watchAccount()
{
    if (!_services.account)
        return;
    connect(_services.account, &DesktopAccountService::changed, this, [this] { _onAccountChanged(); });
}

bool AppController::accountLinked() const
{
    if (_services.account)
        return _services.account->isAccountLinked();
    return _services.isAccountLinked && _services.isAccountLinked();
}

QCoro::Task<void> AppController::_loadAccountState()
{
    DesktopAccountService *account = _services.account;
    if (!account)
        co_return;
    QPointer<AppController> self(this);
    QPointer<DesktopAccountService> service(account);
    std::exception_ptr failure;
    const bool first = !_accountLoadedOnce;
    try {
        if (first)
            co_await account->initialize();
        else
            co_await account->refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await _sendError(_services.telemetry, failure, QStringLiteral("account_initialize"));
        co_return;
    }
    if (first && service && service->hasIdentity())
        _accountLoadedOnce = true;
}

QCoro::Task<void> AppController::refreshAccountStatus()
{
    DesktopAccountService *account = _services.account;
    if (!account)
        co_return;
    try {
        co_await account->refresh();
    } catch (...) {
        // The next return to the app, or the link's own poll, reads it again.
    }
}

void AppController::_onAccountChanged()
{
    _noteAccountLinkCompleted();
    if (!_notificationPermissionAsked && _services.localNotifications) {
        _notificationPermissionAsked = true;
        detach(_services.localNotifications->requestPermission(), QStringLiteral("notification permission"));
    }
    detach(_syncMonitoring(), QStringLiteral("monitoring"));
    // A burst of changes (a request starting and ending) asks for one delivery, not one each.
    if (!_accountWeeklyDeliveryRunning)
        detach(_deliverWeeklyReportOnce(QPointer<AppController>(this)), QStringLiteral("weekly report"));
    if (canSyncPreferences() && !_preferencesSyncedAt)
        detach(syncProfilePreferences(), QStringLiteral("preference sync"));
    _syncRemoteCommands();
    _safeNotify();
}

QCoro::Task<void> AppController::_deliverWeeklyReportOnce(QPointer<AppController> self)
{
    self->_accountWeeklyDeliveryRunning = true;
    std::exception_ptr failure;
    try {
        co_await self->_maybeDeliverWeeklyReport();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->_accountWeeklyDeliveryRunning = false;
    if (failure)
        std::rethrow_exception(failure);
}

void AppController::_noteAccountLinkCompleted()
{
    if (!_linkSource || !accountLinked())
        return;
    const QString from = *std::exchange(_linkSource, std::nullopt);
    Json properties { { "from", from.toStdString() } };
    detach(_sendEvent(_services.telemetry, QStringLiteral("account_link.completed"), std::move(properties)),
        QStringLiteral("telemetry"));
}

QCoro::Task<bool> AppController::linkAccount()
{
    co_return co_await _startAccountLink(QStringLiteral("account_section"), false);
}

QCoro::Task<bool> AppController::startAccountLinkFromPrompt()
{
    QPointer<AppController> self(this);
    co_await _sendEvent(_services.telemetry, QStringLiteral("account_link.prompt_accepted"), Json::object());
    if (!self)
        co_return false;
    co_return co_await _startAccountLink(QStringLiteral("prompt"), true);
}

QCoro::Task<bool> AppController::_startAccountLink(QString source, bool reportFailure)
{
    DesktopAccountService *account = _services.account;
    if (!account)
        co_return false;
    QPointer<AppController> self(this);
    const bool wasLinked = account->isAccountLinked();
    _linkSource = source;
    const bool started = co_await account->linkAccount();
    if (!self)
        co_return false;
    if (started || wasLinked)
        co_return started;
    _linkSource.reset();
    if (reportFailure) {
        Json properties { { "reason", _accountLinkFailureReason().toStdString() } };
        if (AppTelemetryService *telemetry = _services.telemetry)
            co_await telemetry->event(
                QStringLiteral("account_link.prompt_failed"), std::move(properties), TelemetrySeverity::warning);
    }
    co_return false;
}

QString AppController::_accountLinkFailureReason() const
{
    const DesktopAccountService *account = _services.account;
    if (account && account->isBusy())
        return QStringLiteral("busy");
    if (!account || !account->hasError())
        return QStringLiteral("unavailable");
    const QString &error = *account->errorMessage();
    if (error.contains(QLatin1String("browser")))
        return QStringLiteral("browser_launch");
    if (error.contains(QLatin1String("invalid URL")))
        return QStringLiteral("invalid_url");
    return QStringLiteral("start_request");
}

bool AppController::shouldAskToLinkAccount() const
{
    return !accountLinked() && !_persisted.accountLinkPromptDismissed && !_isTesting && _lastResult.has_value();
}

void AppController::noteAccountLinkPromptShown()
{
    if (std::exchange(_linkPromptShown, true))
        return;
    detach(_sendEvent(_services.telemetry, QStringLiteral("account_link.prompt_shown"), Json::object()),
        QStringLiteral("telemetry"));
}

void AppController::dismissAccountLinkPrompt()
{
    _persisted.accountLinkPromptDismissed = true;
    detach(_sendEvent(_services.telemetry, QStringLiteral("account_link.prompt_dismissed"), Json::object()),
        QStringLiteral("telemetry"));
    detach(_saveState(), QStringLiteral("save state"));
    _safeNotify();
}

QCoro::Task<bool> AppController::createWorkspace(QString name)
{
    if (!_services.account)
        co_return false;
    co_return co_await _services.account->createWorkspace(std::move(name));
}

QCoro::Task<bool> AppController::selectWorkspace(QString workspaceId)
{
    if (!_services.account)
        co_return false;
    co_return co_await _services.account->selectWorkspace(std::move(workspaceId));
}

QCoro::Task<bool> AppController::inviteWorkspaceMember(QString workspaceId, QString email)
{
    if (!_services.account)
        co_return false;
    co_return co_await _services.account->inviteWorkspaceMember(std::move(workspaceId), std::move(email));
}

QCoro::Task<AccountDeletionResult> AppController::deleteAccount()
{
    if (!_services.accountDeletion)
        co_return AccountDeletionFailed { AccountDeletionService::unreachable };
    QPointer<AppController> self(this);
    AccountDeletionResult result = co_await _services.accountDeletion->deleteAccount();
    // The local history goes only once the service has deleted the account: a refusal loses nothing.
    if (self && std::holds_alternative<AccountDeleted>(result))
        co_await clearLocalHistory();
    co_return result;
}

void AppController::_syncRemoteCommands()
{
    DesktopCommandService *commands = _services.remoteCommands;
    if (!commands)
        return;
    if (!commands->hasHandlers())
        commands->attachHandlers(_commandHandlers());
    commands->start();
}

DesktopCommandHandlers AppController::_commandHandlers()
{
    QPointer<AppController> self(this);
    return { [self] { return _handleCheckNow(self); },
        [self](QString target) { return _handleStartPathRun(self, std::move(target)); },
        [self] { return _handleStopPathRun(self); } };
}

QCoro::Task<std::optional<QString>> AppController::_handleCheckNow(QPointer<AppController> self)
{
    if (!self)
        throw std::runtime_error("the app is closing");
    // Returns at once while a test or an exclusive measurement runs: the answer is the newest result.
    co_await self->runConnectionTest();
    if (!self)
        throw std::runtime_error("the app is closing");
    if (!self->_lastResult)
        co_return std::nullopt;
    co_return formatIsoUtc(self->_lastResult->timestamp);
}

QCoro::Task<std::optional<QString>> AppController::_handleStartPathRun(QPointer<AppController> self, QString target)
{
    if (!self)
        throw std::runtime_error("the app is closing");
    // The target comes from outside: only an IPv4 literal or a host name reaches the path monitor.
    if (!isIpv4Literal(target) && !isHostName(target))
        throw std::invalid_argument("the target is not an IPv4 address or a host name");
    co_await self->startPathMonitor(target);
    if (!self)
        throw std::runtime_error("the app is closing");
    const std::shared_ptr<const PathRun> run = self->activePathRun();
    if (!run)
        throw std::runtime_error("path monitor did not start");
    co_return run->id;
}

QCoro::Task<std::optional<QString>> AppController::_handleStopPathRun(QPointer<AppController> self)
{
    if (!self)
        throw std::runtime_error("the app is closing");
    const std::shared_ptr<const PathRun> run = self->activePathRun();
    std::optional<QString> id;
    if (run)
        id = run->id;
    co_await self->stopPathMonitor();
    co_return id;
}

void AppController::_uploadIncident(const Incident &incident, std::optional<QString> primaryCause)
{
    if (_services.remoteWindow)
        detach(_services.remoteWindow->uploadIncident(incident, std::move(primaryCause)),
            QStringLiteral("incident upload"));
}

void AppController::_reportPathRun(const PathRun &run, bool force)
{
    RemoteWindowUploadService *remoteWindow = _services.remoteWindow;
    if (!remoteWindow)
        return;
    const Instant now = _services.clock->now();
    if (!force && _lastPathRunUploadAt && _lastPathRunUploadAt->microsecondsTo(now) < kPathRunUploadSeconds * 1'000'000)
        return;
    _lastPathRunUploadAt = now;
    detach(_uploadPathRun(QPointer<AppController>(this), run), QStringLiteral("path run upload"));
}

QCoro::Task<void> AppController::_uploadPathRun(QPointer<AppController> self, PathRun run)
{
    RemoteWindowUploadService *remoteWindow = self->_services.remoteWindow;
    co_await remoteWindow->uploadPathRun(std::move(run));
    if (self)
        self->_safeNotify();
}

} // namespace lagwarden
