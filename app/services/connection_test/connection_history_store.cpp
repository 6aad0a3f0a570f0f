#include "services/connection_test/connection_history_store.h"

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/atomic_file.h"
#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

const QString fileName = QStringLiteral("connection_history.json");

struct Decoded {
    QList<ConnectionTestResult> entries;
    // Everything in the file was read: a save may replace it without losing anything.
    bool complete = false;
    // The file is there but gave no list at all (unreadable, malformed, newer, or without its entries).
    bool unreadable = false;
};

// Far beyond the newest results the store keeps (100 of a few KiB each); a larger file (an older build's
// history of thousands, a copied file) is not read and goes aside like an unreadable one.
constexpr qint64 maxFileBytes = 8 << 20;

Decoded decode(const JsonFileRead &read, int maxEntries)
{
    Decoded decoded;
    if (read.status == FileReadStatus::missing) {
        decoded.complete = true;
        return decoded;
    }
    decoded.unreadable = true;
    if (read.status != FileReadStatus::ok || !read.value.is_object())
        return decoded;
    // Any number, truncated: 1.9 is still version 1. A missing version is 0, the files written before it.
    // A version that is not a number counts as missing too.
    const auto version = read.value.find("version");
    const bool numbered = version != read.value.end() && version->is_number();
    if (numbered && field::whole(read.value, "version").value_or(0) > ConnectionHistoryStore::currentVersion)
        return decoded;
    const Json *entries = json::readArray(read.value, "entries");
    if (!entries)
        return decoded;
    decoded.unreadable = false;
    decoded.complete = true;
    // Only the newest results the store keeps are decoded; a save keeps no more of them either.
    const std::size_t first = entries->size() > std::size_t(maxEntries) ? entries->size() - std::size_t(maxEntries) : 0;
    for (std::size_t i = first; i < entries->size(); ++i) {
        const Json &entry = (*entries)[i];
        auto result = entry.is_object() ? ConnectionTestResult::tryFromJson(entry) : std::nullopt;
        if (result)
            decoded.entries.append(std::move(*result));
        else
            decoded.complete = false;
    }
    return decoded;
}

Decoded readAndDecode(const QString &path, int maxEntries)
{
    if (QFileInfo(path).size() > maxFileBytes) {
        Decoded refused;
        refused.unreadable = true;
        return refused;
    }
    return decode(readJsonFile(path), maxEntries);
}

} // namespace

ConnectionHistoryStore::ConnectionHistoryStore(AppDirectories directories, const Clock &clock, int maxEntries)
    : _directories(std::move(directories))
    , _clock(clock)
    , _maxEntries(maxEntries)
    , _state(std::make_shared<State>())
{
}

QString ConnectionHistoryStore::_file() const
{
    QDir().mkpath(_directories.applicationSupport());
    return _directories.supportFile(fileName);
}

QCoro::Task<QList<ConnectionTestResult>> ConnectionHistoryStore::load()
{
    const QString path = _file();
    const int maxEntries = _maxEntries;
    const Clock *clock = &_clock;
    const std::weak_ptr<State> state = _state;
    // Read and decoded on a worker: the window's first frames do not wait for the disk or the parse.
    // Named first: GCC 12 destroys temporaries built inside a co_await expression twice.
    auto job = [path, maxEntries] { return readAndDecode(path, maxEntries); };
    QFuture<Decoded> reading = QtConcurrent::run(std::move(job));
    Decoded decoded = co_await reading;
    const std::shared_ptr<State> alive = state.lock();
    if (!alive) // the store went meanwhile: nothing of it is touched
        co_return std::move(decoded.entries);
    // A file that gave no results at all goes aside now, so that what it may still hold is out of the way
    // of every later save and the screens can say so; if it cannot be moved, the next save tries again. A
    // file with some unreadable entries stays until the first save, which keeps it aside then.
    if (decoded.unreadable) {
        try {
            alive->keptAside = !keepAside(path, *clock).isEmpty() || alive->keptAside;
        } catch (const StoreError &) {
        }
    }
    alive->fileKnown = true;
    co_return std::move(decoded.entries);
}

QCoro::Task<void> ConnectionHistoryStore::save(QList<ConnectionTestResult> results)
{
    if (results.size() > _maxEntries)
        results = results.mid(results.size() - _maxEntries);
    Json entries = Json::array();
    for (const ConnectionTestResult &result : results)
        entries.push_back(result.toJson());
    const Json file { { "version", currentVersion }, { "entries", std::move(entries) } };

    const QString path = _file();
    // Results the caller never saw would be replaced by a list without them.
    if (!_state->fileKnown && fileExists(path))
        throw StoreError(path, QStringLiteral("not loaded in this run, so not replaced"));
    if (!readAndDecode(path, _maxEntries).complete)
        keepAside(path, _clock);
    _state->fileKnown = true;
    co_await _writes.write(path, json::dump(file));
}

QCoro::Task<void> ConnectionHistoryStore::clear()
{
    // Behind the saves asked for before, so none of them brings the file back.
    _state->fileKnown = true;
    co_await _writes.remove(_file());
}

} // namespace lagwarden
