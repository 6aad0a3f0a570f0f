#include "state/settings/updates_controller.h"

#include <QPointer>

#include "core/async.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

UpdatesController::UpdatesController(UpdateServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
}

UpdatesController::~UpdatesController() = default;

QCoro::Task<DesktopUpdateResult> UpdatesController::checkForUpdates(bool publish)
{
    QPointer<UpdatesController> self(this);
    DesktopUpdateService *service = _services.updateService.get();
    const DesktopUpdateResult result = co_await service->check();
    if (!self || !publish)
        co_return result;
    _updateResult = result;
    ++_publishedChecks;
    Q_EMIT changed();
    if (AppTelemetryService *telemetry = _services.telemetry) {
        Json properties { { "state", nameOf(result.state).toStdString() },
            { "hasManifest", result.manifest.has_value() } };
        co_await telemetry->event(QStringLiteral("update_check.completed"), std::move(properties));
    }
    co_return result;
}

void UpdatesController::startChecks()
{
    detach(checkForUpdates(), QStringLiteral("update check"));
    _updateCheckTimer = std::make_unique<QTimer>();
    _updateCheckTimer->setInterval(_services.checkInterval);
    connect(_updateCheckTimer.get(), &QTimer::timeout, this,
        [this] { detach(checkForUpdates(), QStringLiteral("update check")); });
    _updateCheckTimer->start();
}

std::unique_ptr<DesktopUpdateDownloader> UpdatesController::createUpdateDownloader() const
{
    return _services.makeUpdateDownloader ? _services.makeUpdateDownloader() : nullptr;
}

} // namespace lagwarden
