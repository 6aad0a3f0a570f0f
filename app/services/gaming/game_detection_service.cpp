#include "services/gaming/game_detection_service.h"

#include <QPointer>

#include "core/async.h"
#include "services/device_care/process_lister.h"

namespace lagwarden {

GameDetectionService::GameDetectionService(std::shared_ptr<const ProcessLister> lister, GameProcessPlatform platform,
    std::chrono::milliseconds pollInterval, QObject *parent)
    : QObject(parent)
    , _lister(std::move(lister))
    , _platform(platform)
{
    _timer.setInterval(pollInterval);
    connect(&_timer, &QTimer::timeout, this, [this] { detach(_poll(), QStringLiteral("game detection")); });
}

void GameDetectionService::start()
{
    if (!_lister || _timer.isActive())
        return;
    _timer.start();
    detach(_poll(), QStringLiteral("game detection"));
}

QCoro::Task<std::optional<DetectedGame>> GameDetectionService::findKnownGame(
    std::shared_ptr<const ProcessLister> lister, QList<RunningProcess> processes, GameProcessPlatform platform)
{
    for (const GameDefinition &game : knownGames()) {
        const QStringList &names = game.processNamesFor(platform);
        if (names.isEmpty())
            continue;
        for (const RunningProcess &process : processes) {
            for (const QString &name : names) {
                if (process.name.compare(name, Qt::CaseInsensitive) != 0)
                    continue;
                if (game.commandLineHint) {
                    const std::optional<QString> commandLine = co_await lister->commandLineFor(process.pid);
                    if (!commandLine || !commandLine->contains(*game.commandLineHint, Qt::CaseInsensitive))
                        continue;
                }
                co_return DetectedGame { game, process.pid, process.name };
            }
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> GameDetectionService::_poll()
{
    if (_polling) {
        Q_EMIT pollSkipped(GamePollSkip::previousPollRunning);
        co_return;
    }
    _polling = true;
    QPointer<GameDetectionService> self(this);
    // The poll's own share: the lister stays while its work runs, whatever happens to the service.
    const std::shared_ptr<const ProcessLister> lister = _lister;
    const GameProcessPlatform platform = _platform;

    bool listingFailed = false;
    bool searched = false;
    std::optional<DetectedGame> found;
    try {
        std::optional<QList<RunningProcess>> processes = co_await lister->list();
        if (!self)
            co_return;
        if (!processes) {
            listingFailed = true;
        } else {
            found = co_await findKnownGame(lister, std::move(*processes), platform);
            searched = true;
        }
    } catch (...) {
        // Any other failure of a poll changes nothing; the next tick looks again.
    }
    if (!self)
        co_return;
    _polling = false;
    _reportListing(listingFailed);
    if (!self || !searched)
        co_return;
    _take(std::move(found));
}

void GameDetectionService::_take(std::optional<DetectedGame> found)
{
    if (!found) {
        if (!_current)
            return;
        _current.reset();
        Q_EMIT detectedGame(std::nullopt);
        return;
    }
    // The same game under another process (restarted between two polls) is no change: the first pid and
    // process name stay.
    if (_current && _current->definition.gameId == found->definition.gameId)
        return;
    _current = std::move(found);
    Q_EMIT detectedGame(_current);
}

void GameDetectionService::_reportListing(bool failed)
{
    if (failed && !_listingFailing)
        qWarning("game detection: the process list could not be read; polls are skipped until it can");
    else if (!failed && _listingFailing)
        qWarning("game detection: the process list can be read again");
    _listingFailing = failed;
    if (failed)
        Q_EMIT pollSkipped(GamePollSkip::listingFailed);
}

} // namespace lagwarden
