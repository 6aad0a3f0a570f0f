#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/atomic_file.h"
#include "models/home/speed_test_hero_experiment.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// Keeps the speed-test hero experiment in "speed_test_hero_experiment.json" in the application-support
// folder. The controller owns the one instance. Nothing here fails towards the caller: an unreadable file
// counts as none and gives way to a fresh draw (kept aside first, like every file the store could not
// use), a failed write is dropped, and once the folder cannot be named the store neither reads nor writes
// again in this process, so every start draws anew. A save never replaces an assignment the store has not
// read in this run: until it has, saves are dropped. Writes go through a temporary file: a write cut short
// would otherwise leave a file that reads as none and put this installation in the other arm at the next
// start.
class SpeedTestHeroStore {
public:
    static inline const QString fileName = QStringLiteral("speed_test_hero_experiment.json");

    // Gives the application-support folder; throws (or gives an empty path) when there is none.
    using SupportFolder = std::function<QString()>;

    // `clock` stamps a file that is kept aside.
    SpeedTestHeroStore(SupportFolder supportFolder, const Clock &clock);
    SpeedTestHeroStore(const AppDirectories &directories, const Clock &clock);

    // The stored experiment, or a fresh draw that is saved before it is returned.
    QCoro::Task<SpeedTestHeroExperiment> loadOrAssign();
    QCoro::Task<std::optional<SpeedTestHeroExperiment>> load();
    QCoro::Task<void> save(SpeedTestHeroExperiment experiment);

    // A record with an arm we know; a choice of the wrong kind spoils it, a name we do not know only means
    // no choice.
    struct Codec {
        using Value = SpeedTestHeroExperiment;
        static Json encode(const SpeedTestHeroExperiment &experiment) { return experiment.toJson(); }
        static std::optional<SpeedTestHeroExperiment> decode(const Json &content, bool &);
    };

private:
    // The store's file, named on first use; none once the folder could not be named.
    JsonFileStore<Codec> *_file();
    std::optional<SpeedTestHeroExperiment> _read();
    void _write(const SpeedTestHeroExperiment &experiment);

    SupportFolder _supportFolder;
    const Clock &_clock;
    bool _supportFolderFailed = false;
    std::optional<JsonFileStore<Codec>> _store;
};

} // namespace lagwarden
