#include "state/account/account_controller.h"

#include <stdexcept>

#include "core/async.h"
#include "core/clock.h"
#include "models/investigate/path_run.h"
#include "models/watch/incident.h"
#include "services/account/desktop_account_service.h"
#include "services/account/remote_window_upload_service.h"
#include "services/app_data/local_data.h"
#include "services/platform/local_notification_service.h"
#include "services/platform/unsafe_command_argument.h"
#include "services/support/app_telemetry_service.h"
#include "state/app_controller.h"
#include "state/app_state_file.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"

namespace lagwarden {

namespace {

// A running path monitor is sent at most this often; a finished run always.
constexpr qint64 kPathRunUploadSeconds = 60;

void requireApp(const QPointer<AccountController> &self)
{
    if (!self)
        throw std::runtime_error("the app is closing");
}

template <typename Controller> Controller &require(const QPointer<Controller> &controller)
{
    if (!controller)
        throw std::runtime_error("the app is closing");
    return *controller;
}

PathToolsController &requirePathTools(const QPointer<PathToolsController> &tools)
{
    if (!tools)
        throw std::runtime_error("path monitor did not start");
    return *tools;
}

// Keeps the service while the host answers.
QCoro::Task<void> requestPermissionOf(std::shared_ptr<LocalNotificationService> notifications)
{
    co_await notifications->requestPermission();
}

std::optional<QString> activeRunIdOf(const PathToolsController &tools)
{
    const std::shared_ptr<const PathRun> run = tools.activePathRun();
    if (!run)
        return std::nullopt;
    return run->id;
}

} // namespace

std::function<bool()> AccountServices::linkedReader() const
{
    return [account = account, fallback = isAccountLinked] {
        if (account)
            return account->isAccountLinked();
        return fallback && fallback();
    };
}

AccountController::AccountController(AccountServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
    if (_services.account)
        connect(_services.account, &DesktopAccountService::changed, this, [this] { _onAccountChanged(); });
}

AccountController::~AccountController() = default;

void AccountController::actOn(
    AppController &app, ConnectionTestController &connectionTest, PathToolsController &pathTools)
{
    _app = &app;
    _connectionTest = &connectionTest;
    _pathTools = &pathTools;
}

bool AccountController::accountLinkPromptDismissed() const
{
    return _services.stateFile && _services.stateFile->value().accountLinkPromptDismissed;
}

bool AccountController::accountLinked() const
{
    if (_services.account)
        return _services.account->isAccountLinked();
    return _services.isAccountLinked && _services.isAccountLinked();
}

QCoro::Task<void> AccountController::loadAccountState()
{
    DesktopAccountService *account = _services.account;
    if (!account)
        co_return;
    QPointer<AccountController> self(this);
    QPointer<DesktopAccountService> service(account);
    AppTelemetryService *telemetry = _services.telemetry;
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
        if (telemetry) {
            Json context { { "operation", "account_initialize" } };
            co_await telemetry->error(ReportedError::from(failure), std::nullopt, false, std::move(context));
        }
        co_return;
    }
    if (first && service && service->hasIdentity())
        _accountLoadedOnce = true;
}

QCoro::Task<void> AccountController::_loadIfAlive(QPointer<AccountController> self)
{
    if (self)
        co_await self->loadAccountState();
}

std::function<QCoro::Task<void>()> AccountController::accountLoader()
{
    QPointer<AccountController> self(this);
    return [self] { return _loadIfAlive(self); };
}

QCoro::Task<void> AccountController::refreshAccountStatus()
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

void AccountController::_onAccountChanged()
{
    _noteAccountLinkCompleted();
    _followAccountChange();
    Q_EMIT accountChanged();
    _syncRemoteCommands();
    Q_EMIT changed();
}

void AccountController::_followAccountChange()
{
    if (!_notificationPermissionAsked && _services.localNotifications) {
        _notificationPermissionAsked = true;
        detach(requestPermissionOf(_services.localNotifications), QStringLiteral("notification permission"));
    }
    if (_followUps.syncMonitoring)
        _followUps.syncMonitoring();
    // A burst of changes (a request starting and ending) asks for one delivery, not one each.
    if (!_weeklyDeliveryRunning && _followUps.deliverWeeklyReport)
        detach(_deliverWeeklyReportOnce(QPointer<AccountController>(this)), QStringLiteral("weekly report"));
    if (_followUps.exchangePreferences)
        _followUps.exchangePreferences();
}

QCoro::Task<void> AccountController::_deliverWeeklyReportOnce(QPointer<AccountController> self)
{
    self->_weeklyDeliveryRunning = true;
    std::exception_ptr failure;
    try {
        co_await self->_followUps.deliverWeeklyReport();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->_weeklyDeliveryRunning = false;
    if (failure)
        std::rethrow_exception(failure);
}

void AccountController::uploadIncident(const Incident &incident, std::optional<QString> primaryCause)
{
    if (_services.remoteWindow)
        detach(_services.remoteWindow->uploadIncident(incident, std::move(primaryCause)),
            QStringLiteral("incident upload"));
}

void AccountController::reportPathRun(const PathRun &run, bool force)
{
    RemoteWindowUploadService *remoteWindow = _services.remoteWindow;
    if (!remoteWindow || !_services.clock)
        return;
    const Instant now = _services.clock->now();
    if (!force && _lastPathRunUploadAt && _lastPathRunUploadAt->microsecondsTo(now) < kPathRunUploadSeconds * 1'000'000)
        return;
    _lastPathRunUploadAt = now;
    detach(_uploadPathRun(QPointer<AccountController>(this), run), QStringLiteral("path run upload"));
}

QCoro::Task<void> AccountController::_uploadPathRun(QPointer<AccountController> self, PathRun run)
{
    RemoteWindowUploadService *remoteWindow = self->_services.remoteWindow;
    co_await remoteWindow->uploadPathRun(std::move(run));
    if (self)
        Q_EMIT self->changed();
}

void AccountController::_sendEventLater(QString name)
{
    detach(sendTelemetryEvent(_services.telemetry, std::move(name), Json::object()), QStringLiteral("telemetry"));
}

void AccountController::_noteAccountLinkCompleted()
{
    if (!_linkSource || !accountLinked())
        return;
    const QString from = *std::exchange(_linkSource, std::nullopt);
    Json properties { { "from", from.toStdString() } };
    detach(sendTelemetryEvent(_services.telemetry, QStringLiteral("account_link.completed"), std::move(properties)),
        QStringLiteral("telemetry"));
}

QCoro::Task<bool> AccountController::linkAccount()
{
    co_return co_await _startAccountLink(QStringLiteral("account_section"), false);
}

QCoro::Task<bool> AccountController::startAccountLinkFromPrompt()
{
    QPointer<AccountController> self(this);
    co_await sendTelemetryEvent(_services.telemetry, QStringLiteral("account_link.prompt_accepted"), Json::object());
    if (!self)
        co_return false;
    co_return co_await _startAccountLink(QStringLiteral("prompt"), true);
}

QCoro::Task<bool> AccountController::_startAccountLink(QString source, bool reportFailure)
{
    DesktopAccountService *account = _services.account;
    if (!account)
        co_return false;
    QPointer<AccountController> self(this);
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

QString AccountController::_accountLinkFailureReason() const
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

bool AccountController::shouldAskToLinkAccount() const
{
    // No test runs and a result is there to share, and this build can sign in at all: a build without its
    // sign-in configuration would offer to keep the result with an account and then refuse the sign-in.
    const bool resultToShare
        = _connectionTest && !_connectionTest->isTesting() && _connectionTest->lastResult().has_value();
    const bool canSignIn = _services.account && _services.account->canSignIn();
    return !accountLinked() && !accountLinkPromptDismissed() && resultToShare && canSignIn;
}

void AccountController::noteAccountLinkPromptShown()
{
    if (std::exchange(_linkPromptShown, true))
        return;
    _sendEventLater(QStringLiteral("account_link.prompt_shown"));
}

void AccountController::dismissAccountLinkPrompt()
{
    _sendEventLater(QStringLiteral("account_link.prompt_dismissed"));
    if (const std::shared_ptr<AppStateFile> file = _services.stateFile) {
        file->update([](PersistedAppState &state) { state.accountLinkPromptDismissed = true; });
        detach(file->save(), QStringLiteral("save state"));
        Q_EMIT linkPromptDismissed();
    }
    Q_EMIT changed();
}

QCoro::Task<bool> AccountController::createWorkspace(QString name)
{
    if (!_services.account)
        co_return false;
    co_return co_await _services.account->createWorkspace(std::move(name));
}

QCoro::Task<bool> AccountController::selectWorkspace(QString workspaceId)
{
    if (!_services.account)
        co_return false;
    co_return co_await _services.account->selectWorkspace(std::move(workspaceId));
}

QCoro::Task<bool> AccountController::inviteWorkspaceMember(QString workspaceId, QString email)
{
    if (!_services.account)
        co_return false;
    co_return co_await _services.account->inviteWorkspaceMember(std::move(workspaceId), std::move(email));
}

QCoro::Task<AccountDeletionResult> AccountController::deleteAccount()
{
    if (!_services.accountDeletion)
        co_return AccountDeletionFailed { AccountDeletionService::unreachable };
    QPointer<AccountController> self(this);
    AccountDeletionResult result = co_await _services.accountDeletion->deleteAccount();
    // The local history goes only once the service has deleted the account: a refusal loses nothing.
    if (self && std::holds_alternative<AccountDeleted>(result)) {
        if (const QPointer<AppController> app = _app)
            co_await app->clearLocalHistory();
    }
    co_return result;
}

void AccountController::_syncRemoteCommands()
{
    DesktopCommandService *commands = _services.remoteCommands;
    if (!commands)
        return;
    if (!commands->hasHandlers())
        commands->attachHandlers(_commandHandlers());
    commands->start();
}

DesktopCommandHandlers AccountController::_commandHandlers()
{
    QPointer<AccountController> self(this);
    return { [self] { return _handleCheckNow(self); },
        [self](QString target) { return _handleStartPathRun(self, std::move(target)); },
        [self] { return _handleStopPathRun(self); } };
}

QCoro::Task<std::optional<QString>> AccountController::_handleCheckNow(QPointer<AccountController> self)
{
    requireApp(self);
    // Returns at once while a test or an exclusive measurement runs: the answer is the newest result.
    const QPointer<ConnectionTestController> connectionTest = self->_connectionTest;
    co_await require(connectionTest).runConnectionTest();
    requireApp(self);
    const std::optional<ConnectionTestResult> &newest = require(connectionTest).lastResult();
    if (!newest)
        co_return std::nullopt;
    co_return formatIsoUtc(newest->timestamp);
}

QCoro::Task<std::optional<QString>> AccountController::_handleStartPathRun(
    QPointer<AccountController> self, QString target)
{
    requireApp(self);
    // The target comes from outside: only an IPv4 literal or a host name reaches the path monitor.
    if (!isIpv4Literal(target) && !isHostName(target))
        throw std::invalid_argument("the target is not an IPv4 address or a host name");
    const QPointer<PathToolsController> tools = self->_pathTools;
    co_await requirePathTools(tools).startPathMonitor(target);
    requireApp(self);
    const std::optional<QString> id = activeRunIdOf(requirePathTools(tools));
    if (!id)
        throw std::runtime_error("path monitor did not start");
    co_return id;
}

QCoro::Task<std::optional<QString>> AccountController::_handleStopPathRun(QPointer<AccountController> self)
{
    requireApp(self);
    const QPointer<PathToolsController> tools = self->_pathTools;
    const std::optional<QString> id = activeRunIdOf(requirePathTools(tools));
    co_await requirePathTools(tools).stopPathMonitor();
    co_return id;
}

} // namespace lagwarden
