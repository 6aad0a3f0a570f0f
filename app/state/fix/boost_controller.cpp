#include "state/fix/boost_controller.h"

#include <utility>

#include "core/async.h"
#include "services/support/app_telemetry_service.h"
#include "state/fix/upload_shaper.h"

namespace lagwarden {

BoostController::BoostController(UploadShaper &shaper, AppTelemetryService *telemetry, QObject *parent)
    : QObject(parent)
    , _shaper(&shaper)
    , _telemetry(telemetry)
{
}

bool BoostController::takePendingRun()
{
    return std::exchange(_pendingRun, false);
}

QCoro::Task<std::optional<BoostRun>> BoostController::run(bool automatic)
{
    Q_UNUSED(automatic);
    co_return std::nullopt;
}

QCoro::Task<void> BoostController::onGameEnded()
{
    if (!std::exchange(_autoStartedShaper, false))
        co_return;
    // Stopped without remembering the choice.
    if (_shaper && _shaper->running())
        _shaper->stop(false);
    detach(sendTelemetryEvent(_telemetry, QStringLiteral("boost.undone"), Json { { "reason", "auto_game_closed" } }),
        QStringLiteral("telemetry"));
    Q_EMIT changed();
}

} // namespace lagwarden
