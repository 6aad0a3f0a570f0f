#include "services/home/connection_history_store.h"

#include <QDir>

#include "core/atomic_file.h"
#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

const QString fileName = QStringLiteral("connection_history.json");

// Far beyond the newest results the store keeps (100 of a few KiB each); a larger file (an older build's
// history of thousands, a copied file) is not read and goes aside like an unreadable one.
constexpr qint64 maxFileBytes = 8 << 20;

} // namespace

Json ConnectionHistoryCodec::encode(const QList<ConnectionTestResult> &results) const
{
    Json entries = Json::array();
    for (const ConnectionTestResult &result : results)
        entries.push_back(result.toJson());
    return Json { { "version", ConnectionHistoryStore::currentVersion }, { "entries", std::move(entries) } };
}

std::optional<QList<ConnectionTestResult>> ConnectionHistoryCodec::decode(const Json &content, bool &whole) const
{
    if (!content.is_object())
        return std::nullopt;
    // Any number, truncated: 1.9 is still version 1. A missing version is 0, the files written before it.
    // A version that is not a number counts as missing too.
    const auto version = content.find("version");
    const bool numbered = version != content.end() && version->is_number();
    if (numbered && field::whole(content, "version").value_or(0) > ConnectionHistoryStore::currentVersion)
        return std::nullopt;
    const Json *entries = json::readArray(content, "entries");
    if (!entries)
        return std::nullopt;
    // Only the newest results the store keeps are decoded; a save keeps no more of them either.
    QList<ConnectionTestResult> decoded;
    const std::size_t first = entries->size() > std::size_t(maxEntries) ? entries->size() - std::size_t(maxEntries) : 0;
    for (std::size_t i = first; i < entries->size(); ++i) {
        const Json &entry = (*entries)[i];
        auto result = entry.is_object() ? ConnectionTestResult::tryFromJson(entry) : std::nullopt;
        if (result)
            decoded.append(std::move(*result));
        else
            whole = false;
    }
    return decoded;
}

ConnectionHistoryStore::ConnectionHistoryStore(AppDirectories directories, const Clock &clock, int maxEntries)
    : _directories(std::move(directories))
    , _maxEntries(maxEntries)
    // Results the caller never saw would be replaced by a list without them: an unread file is not replaced.
    , _file(_directories.supportFile(fileName), clock,
          JsonFileStoreOptions { .maxBytes = maxFileBytes, .unread = UnreadFile::refuseWrite },
          ConnectionHistoryCodec { maxEntries })
    , _state(std::make_shared<State>())
{
}

void ConnectionHistoryStore::_makeFolder() const
{
    QDir().mkpath(_directories.applicationSupport());
}

QCoro::Task<QList<ConnectionTestResult>> ConnectionHistoryStore::load()
{
    _makeFolder();
    const std::weak_ptr<State> state = _state;
    // Read and decoded on a worker: the window's first frames do not wait for the disk or the parse.
    HistoryFile::Loaded loaded = co_await _file.loadOffThread();
    QList<ConnectionTestResult> entries = loaded.value.value_or(QList<ConnectionTestResult>());
    const std::shared_ptr<State> alive = state.lock();
    if (!alive) // the store went meanwhile: nothing of it is touched
        co_return entries;
    // A file that gave no results at all goes aside now, so that what it may still hold is out of the way
    // of every later save and the screens can say so; if it cannot be moved, the next save tries again. A
    // file with some unreadable entries stays until the first save, which keeps it aside then.
    if (loaded.status != FileReadStatus::missing && !loaded.value) {
        try {
            alive->keptAside = !_file.keepAsideNow().isEmpty() || alive->keptAside;
        } catch (const StoreError &) {
        }
    }
    co_return entries;
}

QCoro::Task<void> ConnectionHistoryStore::save(QList<ConnectionTestResult> results)
{
    if (results.size() > _maxEntries)
        results = results.mid(results.size() - _maxEntries);
    _makeFolder();
    co_await _file.writeOrThrow(_file.encode(results));
}

QCoro::Task<void> ConnectionHistoryStore::clear()
{
    // Behind the saves asked for before, so none of them brings the file back.
    _makeFolder();
    co_await _file.removeOrThrow();
}

} // namespace lagwarden
