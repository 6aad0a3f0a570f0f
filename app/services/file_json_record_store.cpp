#include "services/file_json_record_store.h"

#include "core/atomic_file.h"

namespace lagwarden {

FileJsonRecordStore::FileJsonRecordStore(AppDirectories directories, QString name, const Clock &clock)
    : _directories(std::move(directories))
    , _name(std::move(name))
    , _clock(clock)
{
}

QString FileJsonRecordStore::path() const
{
    return _directories.lagwardenFile(_name);
}

QCoro::Task<std::optional<Json>> FileJsonRecordStore::read()
{
    JsonFileRead read = readJsonFile(path());
    switch (read.status) {
    case FileReadStatus::missing:
        _keepAside = false;
        co_return Json::object();
    case FileReadStatus::unreadable:
    case FileReadStatus::malformed:
        _keepAside = true;
        co_return std::nullopt;
    case FileReadStatus::ok:
        break;
    }
    if (!read.value.is_object()) {
        _keepAside = true;
        co_return std::nullopt;
    }
    _keepAside = false;
    co_return std::move(read.value);
}

QCoro::Task<void> FileJsonRecordStore::write(Json object)
{
    if (_keepAside) {
        try {
            keepAside(path(), _clock);
        } catch (const StoreError &) {
            // What the file holds would be lost: write nothing until it can be moved.
            co_return;
        }
        _keepAside = false;
    }
    QByteArray bytes = json::dump(object);
    // The write is queued on the chain now, in the order asked for; the rest waits without the store.
    co_await _write(_saves.write(path(), bytes), bytes, _observer);
}

QCoro::Task<void> FileJsonRecordStore::_write(
    QCoro::Task<void> write, QByteArray bytes, std::function<void(const QByteArray &)> observer)
{
    try {
        co_await std::move(write);
    } catch (const StoreError &) {
        // The previous file (or the temporary one) stays; the next change writes again.
        co_return;
    }
    if (observer)
        observer(bytes);
}

} // namespace lagwarden
