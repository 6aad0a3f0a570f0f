#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "models/speed_test_hero_experiment.h"

namespace lagwarden {

// Keeps the speed-test hero experiment in "speed_test_hero_experiment.json" in the application-support
// folder. The controller owns the one instance. Nothing here fails towards the caller: an unreadable file
// counts as none and is overwritten by a fresh draw, a failed write is dropped, and once the folder cannot
// be named the store neither reads nor writes again in this process, so every start draws anew.
class SpeedTestHeroStore {
public:
    static inline const QString fileName = QStringLiteral("speed_test_hero_experiment.json");

    // Gives the application-support folder; throws (or gives an empty path) when there is none.
    using SupportFolder = std::function<QString()>;

    explicit SpeedTestHeroStore(SupportFolder supportFolder);
    explicit SpeedTestHeroStore(const AppDirectories &directories);

    // The stored experiment, or a fresh draw that is saved before it is returned.
    QCoro::Task<SpeedTestHeroExperiment> loadOrAssign();
    QCoro::Task<std::optional<SpeedTestHeroExperiment>> load();
    QCoro::Task<void> save(SpeedTestHeroExperiment experiment);

private:
    std::optional<QString> _file();
    std::optional<SpeedTestHeroExperiment> _read();
    void _write(const SpeedTestHeroExperiment &experiment);

    SupportFolder _supportFolder;
    bool _supportFolderFailed = false;
};

} // namespace lagwarden
