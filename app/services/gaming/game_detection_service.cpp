#include "services/gaming/game_detection_service.h"

#include <algorithm>
#include <map>

#include <QPointer>

#include "core/async.h"
#include "services/this_pc/process_lister.h"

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

namespace {

bool isNamed(const GameDefinition &game, GameProcessPlatform platform, const QString &processName)
{
    const QStringList &names = game.processNamesFor(platform);
    return std::any_of(names.begin(), names.end(),
        [&processName](const QString &name) { return processName.compare(name, Qt::CaseInsensitive) == 0; });
}

// Whether the process's command line holds the hint of the game of `row` (a game without one needs none).
QCoro::Task<bool> hasHint(std::shared_ptr<const ProcessLister> lister, int row, qint64 pid)
{
    const std::optional<QString> hint = knownGames()[row].commandLineHint;
    if (!hint)
        co_return true;
    const std::optional<QString> commandLine = co_await lister->commandLineFor(pid);
    co_return commandLine && commandLine->contains(*hint, Qt::CaseInsensitive);
}

// The rows of the known-games table (their places in it, in order) that `process` is a game of.
QCoro::Task<std::vector<int>> rowsOf(
    std::shared_ptr<const ProcessLister> lister, RunningProcess process, GameProcessPlatform platform)
{
    std::vector<int> rows;
    const QList<GameDefinition> &games = knownGames();
    for (int row = 0; row < int(games.size()); ++row)
        if (isNamed(games[row], platform, process.name) && co_await hasHint(lister, row, process.pid))
            rows.push_back(row);
    co_return rows;
}

} // namespace

QCoro::Task<std::optional<DetectedGame>> GameDetectionService::findKnownGame(
    std::shared_ptr<const ProcessLister> lister, QList<RunningProcess> processes, GameProcessPlatform platform)
{
    const QList<GameDefinition> &games = knownGames();
    for (int row = 0; row < int(games.size()); ++row) {
        for (const RunningProcess &process : processes) {
            if (isNamed(games[row], platform, process.name) && co_await hasHint(lister, row, process.pid))
                co_return DetectedGame { games[row], process.pid, process.name };
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DetectedGame>> GameDetectionService::_findAmongNew(QList<RunningProcess> processes)
{
    const std::shared_ptr<const ProcessLister> lister = _lister;
    const GameProcessPlatform platform = _platform;
    // A lister that cannot tell a process from a later one of the same pid: every process is looked at.
    if (std::any_of(
            processes.begin(), processes.end(), [](const RunningProcess &process) { return process.started == 0; }))
        co_return co_await findKnownGame(lister, std::move(processes), platform);
    QPointer<GameDetectionService> self(this);
    // Updated in place: the processes seen before keep their entries, those not listed now lose them.
    const quint64 listing = ++_listings;
    for (const RunningProcess &process : processes) {
        const auto seen = _examined.find(process.pid);
        if (seen != _examined.end() && seen->second.started == process.started && seen->second.name == process.name) {
            seen->second.listing = listing;
            continue;
        }
        std::vector<int> rows = co_await rowsOf(lister, process, platform);
        if (!self)
            co_return std::nullopt;
        _examined.insert_or_assign(process.pid, Examined { process.started, process.name, std::move(rows), listing });
    }
    std::erase_if(_examined, [listing](const auto &seen) { return seen.second.listing != listing; });
    // The first row in table order that a process runs, and the first of its processes in list order.
    std::optional<std::pair<int, const RunningProcess *>> first;
    for (const RunningProcess &process : processes) {
        const std::vector<int> &rows = _examined.at(process.pid).rows;
        if (!rows.empty() && (!first || rows.front() < first->first))
            first = std::make_pair(rows.front(), &process);
    }
    if (!first)
        co_return std::nullopt;
    co_return DetectedGame { knownGames()[first->first], first->second->pid, first->second->name };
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

    bool listingFailed = false;
    bool searched = false;
    std::optional<DetectedGame> found;
    try {
        std::optional<QList<RunningProcess>> processes = co_await lister->listForPoll();
        if (!self)
            co_return;
        if (!processes) {
            listingFailed = true;
        } else {
            found = co_await _findAmongNew(std::move(*processes));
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
