#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/atomic_file.h"
#include "models/speed_test_hero_experiment.h"

namespace lagwarden {

class Clock;

// Keeps the speed-test hero experiment in "speed_test_hero_experiment.json" in the application-support
// folder. The controller owns the one instance. Nothing here fails towards the caller: an unreadable file
// counts as none and gives way to a fresh draw (kept aside first, like every file the store could not
// use), a failed write is dropped, and once the folder cannot be named the store neither reads nor writes
// again in this process, so every start draws anew. A save never replaces an assignment the store has not
// read in this run: until it has, saves are dropped.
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

private:
    std::optional<QString> _file();
    std::optional<SpeedTestHeroExperiment> _read();
    static std::optional<SpeedTestHeroExperiment> _decode(const JsonFileRead &read);
    void _write(const SpeedTestHeroExperiment &experiment);

    SupportFolder _supportFolder;
    const Clock &_clock;
    bool _supportFolderFailed = false;
    // What the store knows of its file in this run: nothing yet, its content (or that there is none), or
    // that it is there but gave no experiment.
    enum class FileKnowledge { unread, read, unusable };
    FileKnowledge _knowledge = FileKnowledge::unread;
};

} // namespace lagwarden
