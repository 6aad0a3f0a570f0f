#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "models/gaming/game_definition.h"
#include "models/this_pc/running_process.h"

namespace lagwarden {

class ProcessLister;

// Why a poll of game detection left the detected game as it was without looking.
enum class GamePollSkip {
    // The process list could not be read. That is not "no game": a running session must not end on it.
    listingFailed,
    // The poll before this one was still running (a slow listing); two polls never run at once, so an old
    // one cannot overwrite what a newer one found.
    previousPollRunning,
};

// Notices when a known game runs: every interval it lists the running processes and looks for the first
// row of the known-games table with a process of one of that row's names (for this platform). A process
// the poll before looked at (the same pid, start and name) is not looked at again, and the listing is
// the lister's one for a poll (ProcessLister::listForPoll), which may read only what is new. Owned by the
// controller, which starts it once and listens to detectedGame; it runs for the life of the process.
class GameDetectionService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds defaultPollInterval { 5 };

    // `lister` may be null: then the service never polls.
    GameDetectionService(std::shared_ptr<const ProcessLister> lister, GameProcessPlatform platform,
        std::chrono::milliseconds pollInterval = defaultPollInterval, QObject *parent = nullptr);

    // One poll now, then one every interval. Further calls do nothing; there is no stop.
    void start();
    bool isStarted() const { return _timer.isActive(); }

    // The game the last poll that could look found, or none.
    const std::optional<DetectedGame> &currentGame() const { return _current; }

    // The first known game among `processes` (rows in table order, processes in list order, the row's names
    // in order; names compared whole, ignoring letter case). For a row with a command-line hint, the
    // process's command line is asked of `lister` and must contain the hint (ignoring case); a command line
    // that cannot be read fails that process only.
    static QCoro::Task<std::optional<DetectedGame>> findKnownGame(
        std::shared_ptr<const ProcessLister> lister, QList<RunningProcess> processes, GameProcessPlatform platform);

Q_SIGNALS:
    // A change of the detected game: a game that is now the detected one (a new one, or another than
    // before), or none when the detected game is gone. A listener attached later sees only later changes.
    void detectedGame(const std::optional<DetectedGame> &game);
    // A poll that did not look, and why; the detected game stays as it was.
    void pollSkipped(GamePollSkip reason);

private:
    // findKnownGame over `processes`, looking only at the processes that started since the poll before (a
    // process is the one seen before while it has the same pid, start and name).
    QCoro::Task<std::optional<DetectedGame>> _findAmongNew(QList<RunningProcess> processes);
    QCoro::Task<void> _poll();
    void _take(std::optional<DetectedGame> found);
    void _reportListing(bool failed);

    std::shared_ptr<const ProcessLister> _lister;
    GameProcessPlatform _platform;
    QTimer _timer;
    std::optional<DetectedGame> _current;
    // What the last poll found of each process it listed: the rows of the table it is a game of.
    struct Examined {
        qint64 started = 0;
        QString name;
        std::vector<int> rows;
        quint64 listing = 0; // the last listing that had it
    };
    std::map<qint64, Examined> _examined;
    quint64 _listings = 0;
    bool _polling = false;
    // Listings fail in runs (ps missing, a stuck system): the log names the first failure and the recovery.
    bool _listingFailing = false;
};

} // namespace lagwarden
