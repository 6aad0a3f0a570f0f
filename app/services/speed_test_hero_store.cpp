#include "services/speed_test_hero_store.h"

#include <QDir>

#include "core/atomic_file.h"
#include "core/clock.h"

namespace lagwarden {

SpeedTestHeroStore::SpeedTestHeroStore(SupportFolder supportFolder, const Clock &clock)
    : _supportFolder(std::move(supportFolder))
    , _clock(clock)
{
}

SpeedTestHeroStore::SpeedTestHeroStore(const AppDirectories &directories, const Clock &clock)
    : SpeedTestHeroStore([folder = directories.applicationSupport()] { return folder; }, clock)
{
}

// The store's work is a few bytes of local file; it runs to its end before the task is handed back.
QCoro::Task<SpeedTestHeroExperiment> SpeedTestHeroStore::loadOrAssign()
{
    if (const auto stored = _read())
        co_return *stored;
    const SpeedTestHeroExperiment drawn = SpeedTestHeroExperiment::assign();
    _write(drawn);
    co_return drawn;
}

QCoro::Task<std::optional<SpeedTestHeroExperiment>> SpeedTestHeroStore::load()
{
    co_return _read();
}

QCoro::Task<void> SpeedTestHeroStore::save(SpeedTestHeroExperiment experiment)
{
    _write(experiment);
    co_return;
}

std::optional<QString> SpeedTestHeroStore::_file()
{
    if (_supportFolderFailed)
        return std::nullopt;
    QString folder;
    try {
        folder = _supportFolder();
    } catch (...) {
    }
    // An empty path would put the file in whatever folder the process runs in.
    if (folder.isEmpty()) {
        _supportFolderFailed = true;
        return std::nullopt;
    }
    return QDir(folder).filePath(fileName);
}

std::optional<SpeedTestHeroExperiment> SpeedTestHeroStore::_read()
{
    const auto file = _file();
    if (!file)
        return std::nullopt;
    const JsonFileRead read = readJsonFile(*file);
    if (read.status == FileReadStatus::missing) {
        _knowledge = FileKnowledge::read;
        return std::nullopt;
    }
    const std::optional<SpeedTestHeroExperiment> experiment = _decode(read);
    _knowledge = experiment ? FileKnowledge::read : FileKnowledge::unusable;
    return experiment;
}

std::optional<SpeedTestHeroExperiment> SpeedTestHeroStore::_decode(const JsonFileRead &read)
{
    if (read.status != FileReadStatus::ok || !read.value.is_object())
        return std::nullopt;
    const auto assignment = read.value.find("assignment");
    if (assignment == read.value.end() || !assignment->is_string())
        return std::nullopt;
    const auto assigned = speedTestHeroArmNamed(json::toQString(assignment->get_ref<const std::string &>()));
    if (!assigned)
        return std::nullopt;
    std::optional<SpeedTestHeroArm> chosen;
    if (const auto choice = read.value.find("chosen"); choice != read.value.end() && !choice->is_null()) {
        // A choice of the wrong kind spoils the record; a name we do not know only means no choice.
        if (!choice->is_string())
            return std::nullopt;
        chosen = speedTestHeroArmNamed(json::toQString(choice->get_ref<const std::string &>()));
    }
    return SpeedTestHeroExperiment { *assigned, chosen };
}

void SpeedTestHeroStore::_write(const SpeedTestHeroExperiment &experiment)
{
    const auto file = _file();
    if (!file)
        return;
    // The draw or choice of an earlier run would be replaced unseen.
    if (_knowledge == FileKnowledge::unread && fileExists(*file))
        return;
    try {
        if (_knowledge == FileKnowledge::unusable)
            keepAside(*file, _clock);
        _knowledge = FileKnowledge::read;
        // Through a temporary file: a write cut short would otherwise leave a file that reads as none and
        // put this installation in the other arm at the next start.
        writeFileAtomically(*file, json::dump(experiment.toJson()));
    } catch (...) {
        // The experiment still holds for this run; the next start draws again.
    }
}

} // namespace lagwarden
