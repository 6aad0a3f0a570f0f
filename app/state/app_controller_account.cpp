#include "state/app_controller.h"

#include <stdexcept>

#include <QPointer>

#include "core/async.h"
#include "services/app_data/local_data.h"
#include "state/path_tools_controller.h"

namespace lagwarden {

namespace {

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

QCoro::Task<void> clearLocalHistoryOf(QPointer<AppController> self)
{
    if (self)
        co_await self->clearLocalHistory();
}

QCoro::Task<void> requestPermissionThrough(QPointer<AppController> self, LocalNotificationService *notifications)
{
    if (self)
        co_await notifications->requestPermission();
}

} // namespace

AccountHost AppController::accountHost()
{
    QPointer<AppController> self(this);
    AccountHost host;
    host.linkPromptDismissed = [self] { return self && self->_stateFile->value().accountLinkPromptDismissed; };
    host.dismissLinkPrompt = [self] {
        if (!self)
            return;
        self->_stateFile->update([](PersistedAppState &state) { state.accountLinkPromptDismissed = true; });
        detach(self->_saveState(), QStringLiteral("save state"));
        self->_safeNotify();
    };
    host.hasResultToShare = [self] {
        return self && !self->connectionTest().isTesting() && self->connectionTest().lastResult().has_value();
    };
    host.clearLocalHistory = [self] { return clearLocalHistoryOf(self); };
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
    if (LocalNotificationService *notifications = _services.localNotifications.get())
        host.requestNotificationPermission
            = [self, notifications] { return requestPermissionThrough(self, notifications); };
    return host;
}

} // namespace lagwarden
