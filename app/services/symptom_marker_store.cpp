#include "services/symptom_marker_store.h"

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/clock.h"

namespace lagwarden {

namespace {

// Deletes the file; true when it is gone.
bool removeFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    return std::remove(native.constData()) == 0 || errno == ENOENT;
}

} // namespace

FileSymptomMarkerStore::FileSymptomMarkerStore(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    , _clock(clock)
{
    _last.set();
}

QString FileSymptomMarkerStore::path() const
{
    QDir().mkpath(_directories.applicationSupport());
    return _directories.supportFile(QStringLiteral("symptom-marker.json"));
}

QCoro::Task<std::optional<SymptomMarker>> FileSymptomMarkerStore::load()
{
    const QString file = path();
    const QFileInfo info(file);
    if (!info.exists() || info.size() > kMaxFileBytes)
        co_return std::nullopt;
    JsonFileRead read = readJsonFile(file);
    if (read.status != FileReadStatus::ok)
        co_return std::nullopt;
    std::optional<SymptomMarker> marker = SymptomMarker::fromJson(read.value, _clock.now());
    if (!marker)
        removeFile(file);
    co_return marker;
}

QCoro::Task<bool> FileSymptomMarkerStore::save(std::optional<SymptomMarker> marker)
{
    std::optional<QByteArray> bytes;
    if (marker)
        bytes = json::dump(marker->toJson());
    Completion<void> previous = _last;
    Completion<void> mine;
    _last = mine;
    co_return co_await _saveAfter(previous, mine, path(), std::move(bytes));
}

QCoro::Task<bool> FileSymptomMarkerStore::_saveAfter(
    Completion<void> previous, Completion<void> mine, QString path, std::optional<QByteArray> bytes)
{
    co_await previous.wait();
    bool done = false;
    try {
        if (bytes) {
            writeFileAtomically(path, *bytes);
            done = true;
        } else {
            done = removeFile(path);
        }
    } catch (const StoreError &) {
        done = false;
    }
    mine.set();
    co_return done;
}

} // namespace lagwarden
