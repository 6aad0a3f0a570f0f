#include "state/app_controller.h"

#include <stdexcept>

#include <QPointer>

#include "core/async.h"
#include "services/account/remote_window_upload_service.h"
#include "services/app_data/local_data.h"
#include "state/monitoring_controller.h"
#include "state/preferences_controller.h"

namespace lagwarden {

namespace {

// A running path monitor is sent at most this often; a finished run always.
constexpr qint64 kPathRunUploadSeconds = 60;

void requireApp(const QPointer<AppController> &self)
{
    if (!self)
        throw std::runtime_error("the app is closing");
}

PathToolsController &requirePathTools(const QPointer<PathToolsController> &tools)
{
    if (!tools)
        throw std::runtime_error("path monitor did not start");
    return *tools;
}

} // namespace

QCoro::Task<void> AppController::_loadAccountState()
{
    if (_services.loadAccountState)
        co_await _services.loadAccountState();
}

void AppController::followAccountChange()
{
    if (!_notificationPermissionAsked && _services.localNotifications) {
        _notificationPermissionAsked = true;
        detach(_services.localNotifications->requestPermission(), QStringLiteral("notification permission"));
    }
    if (_monitoring)
        detach(_monitoring->syncMonitoring(), QStringLiteral("monitoring"));
    // A burst of changes (a request starting and ending) asks for one delivery, not one each.
    if (!_accountWeeklyDeliveryRunning)
        detach(_deliverWeeklyReportOnce(QPointer<AppController>(this)), QStringLiteral("weekly report"));
    if (_preferences && _preferences->canSyncPreferences() && !_preferences->preferencesSyncedAt())
        detach(_preferences->syncProfilePreferences(), QStringLiteral("preference sync"));
    _safeNotify();
}

QCoro::Task<void> AppController::_deliverWeeklyReportOnce(QPointer<AppController> self)
{
    self->_accountWeeklyDeliveryRunning = true;
    std::exception_ptr failure;
    try {
        co_await self->_connectionTest->maybeDeliverWeeklyReport();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->_accountWeeklyDeliveryRunning = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::_clearLocalHistoryOf(QPointer<AppController> self)
{
    if (self)
        co_await self->clearLocalHistory();
}

AccountHost AppController::accountHost()
{
    QPointer<AppController> self(this);
    AccountHost host;
    host.linkPromptDismissed = [self] { return self && self->_persisted.accountLinkPromptDismissed; };
    host.dismissLinkPrompt = [self] {
        if (!self)
            return;
        self->_persisted.accountLinkPromptDismissed = true;
        detach(self->_saveState(), QStringLiteral("save state"));
        self->_safeNotify();
    };
    host.hasResultToShare = [self] {
        return self && !self->connectionTest().isTesting() && self->connectionTest().lastResult().has_value();
    };
    host.clearLocalHistory = [self] { return _clearLocalHistoryOf(self); };
    host.runConnectionTest = [self] {
        requireApp(self);
        return self->connectionTest().runConnectionTest();
    };
    host.newestResultAt = [self]() -> std::optional<Instant> {
        requireApp(self);
        if (!self->connectionTest().lastResult())
            return std::nullopt;
        return self->connectionTest().lastResult()->timestamp;
    };
    host.startPathMonitor = [self](QString target) {
        requireApp(self);
        return requirePathTools(self->_pathTools).startPathMonitor(std::move(target));
    };
    host.stopPathMonitor = [self] {
        requireApp(self);
        return requirePathTools(self->_pathTools).stopPathMonitor();
    };
    host.activePathRunId = [self]() -> std::optional<QString> {
        requireApp(self);
        const std::shared_ptr<const PathRun> run = requirePathTools(self->_pathTools).activePathRun();
        if (!run)
            return std::nullopt;
        return run->id;
    };
    return host;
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
