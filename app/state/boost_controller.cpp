#include "state/boost_controller.h"

#include <utility>

namespace lagwarden {

BoostController::BoostController(BoostHost host, QObject *parent)
    : QObject(parent)
    , _host(std::move(host))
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
    if (_host.shaperRunning())
        _host.stopShaper();
    _host.track(QStringLiteral("boost.undone"), Json { { "reason", "auto_game_closed" } });
    Q_EMIT changed();
}

} // namespace lagwarden
