#include "services/home/speed_test_hero_store.h"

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
    if (auto stored = _read())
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

JsonFileStore<SpeedTestHeroStore::Codec> *SpeedTestHeroStore::_file()
{
    if (_store)
        return &*_store;
    if (_supportFolderFailed)
        return nullptr;
    QString folder;
    try {
        folder = _supportFolder();
    } catch (...) {
    }
    // An empty path would put the file in whatever folder the process runs in.
    if (folder.isEmpty()) {
        _supportFolderFailed = true;
        return nullptr;
    }
    // The draw or choice of an earlier run would be replaced unseen: until it is read, saves are dropped.
    _store.emplace(
        QDir(folder).filePath(fileName), _clock, JsonFileStoreOptions { std::nullopt, UnreadFile::refuseWrite });
    return &*_store;
}

std::optional<SpeedTestHeroExperiment> SpeedTestHeroStore::Codec::decode(const Json &content, bool &)
{
    if (!content.is_object())
        return std::nullopt;
    const auto assignment = content.find("assignment");
    if (assignment == content.end() || !assignment->is_string())
        return std::nullopt;
    const auto assigned = parse<SpeedTestHeroArm>(assignment->get_ref<const std::string &>());
    if (!assigned)
        return std::nullopt;
    std::optional<SpeedTestHeroArm> chosen;
    if (const auto choice = content.find("chosen"); choice != content.end() && !choice->is_null()) {
        if (!choice->is_string())
            return std::nullopt;
        chosen = parse<SpeedTestHeroArm>(choice->get_ref<const std::string &>());
    }
    return SpeedTestHeroExperiment { *assigned, chosen };
}

std::optional<SpeedTestHeroExperiment> SpeedTestHeroStore::_read()
{
    JsonFileStore<Codec> *file = _file();
    return file ? file->load().value : std::nullopt;
}

void SpeedTestHeroStore::_write(const SpeedTestHeroExperiment &experiment)
{
    JsonFileStore<Codec> *file = _file();
    if (!file)
        return;
    try {
        file->saveNow(experiment);
    } catch (...) {
        // The experiment still holds for this run; the next start draws again.
    }
}

} // namespace lagwarden
