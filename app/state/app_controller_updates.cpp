#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"

namespace lagwarden {

QCoro::Task<DesktopUpdateResult> AppController::checkForUpdates(bool publish)
{
    QPointer<AppController> self(this);
    DesktopUpdateService *service = _services.updateService.get();
    const DesktopUpdateResult result = co_await service->check();
    if (!self || !publish)
        co_return result;
    _updateResult = result;
    _safeNotify();
    Json properties { { "state", name(result.state).toStdString() }, { "hasManifest", result.manifest.has_value() } };
    co_await _sendEvent(_services.telemetry, QStringLiteral("update_check.completed"), std::move(properties));
    co_return result;
}

std::unique_ptr<DesktopUpdateDownloader> AppController::createUpdateDownloader() const
{
    return _services.makeUpdateDownloader ? _services.makeUpdateDownloader() : nullptr;
}

void AppController::_startUpdateChecks()
{
    detach(checkForUpdates(), QStringLiteral("update check"));
    // A later run of initialize replaces the timer, so that checks never pile up.
    _updateCheckTimer = std::make_unique<QTimer>();
    _updateCheckTimer->setInterval(_services.updateCheckInterval);
    connect(_updateCheckTimer.get(), &QTimer::timeout, this,
        [this] { detach(checkForUpdates(), QStringLiteral("update check")); });
    _updateCheckTimer->start();
}

} // namespace lagwarden
