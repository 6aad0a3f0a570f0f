#include "services/app_data/json_file_store.h"

#include <QFileInfo>

namespace lagwarden {

JsonFile::JsonFile(QString path, const Clock &clock, JsonFileStoreOptions options)
    : _path(std::move(path))
    , _clock(clock)
    , _options(options)
{
}

JsonFileRead JsonFile::read()
{
    if (_options.maxBytes) {
        const QFileInfo info(_path);
        if (info.exists() && info.size() > *_options.maxBytes) {
            _knowledge = Knowledge::unusable;
            return { FileReadStatus::malformed, Json(),
                QStringLiteral("larger than %1 bytes").arg(*_options.maxBytes) };
        }
    }
    JsonFileRead read = readJsonFile(_path);
    const bool known = read.status == FileReadStatus::ok || read.status == FileReadStatus::missing;
    _knowledge = known ? Knowledge::read : Knowledge::unusable;
    return read;
}

QCoro::Task<bool> JsonFile::write(QByteArray bytes)
{
    co_return co_await _settle(writeOrThrow(std::move(bytes)));
}

QCoro::Task<void> JsonFile::writeOrThrow(QByteArray bytes)
{
    _clearTheWay();
    // Queued on the chain now, in the order asked for; the rest waits without the store.
    co_await _written(_saves.write(_path, bytes), bytes, _observer);
}

void JsonFile::writeNow(const QByteArray &bytes)
{
    _clearTheWay();
    writeFileAtomically(_path, bytes);
    if (_observer)
        _observer(bytes);
}

void JsonFile::_clearTheWay()
{
    if (_knowledge == Knowledge::unread && _options.unread == UnreadFile::refuseWrite && fileExists(_path))
        throw StoreError(_path, QStringLiteral("not loaded in this run, so not replaced"));
    if (_knowledge != Knowledge::read) {
        // Throws when it cannot: what the file holds would be lost, so nothing is written until it can be moved.
        keepAside(_path, _clock);
        _knowledge = Knowledge::read;
    }
}

QCoro::Task<bool> JsonFile::remove()
{
    // Nothing is left that a later write could destroy.
    _knowledge = Knowledge::read;
    co_return co_await _settle(_saves.remove(_path));
}

QCoro::Task<void> JsonFile::_written(
    QCoro::Task<void> write, QByteArray bytes, std::function<void(const QByteArray &)> observer)
{
    co_await std::move(write);
    if (observer)
        observer(bytes);
}

QCoro::Task<bool> JsonFile::_settle(QCoro::Task<void> write)
{
    try {
        co_await std::move(write);
    } catch (const StoreError &) {
        // The previous file (or the temporary one) stays; the next write tries again.
        co_return false;
    }
    co_return true;
}

} // namespace lagwarden
