#include "services/support_json_file.h"

#include <QFileInfo>

#include "core/atomic_file.h"

namespace lagwarden {

SupportJsonFile::SupportJsonFile(
    AppDirectories directories, QString name, const Clock &clock, std::optional<qint64> maxBytes)
    : _directories(std::move(directories))
    , _name(std::move(name))
    , _clock(clock)
    , _maxBytes(maxBytes)
{
}

QString SupportJsonFile::path() const
{
    return _directories.supportFile(_name);
}

std::optional<Json> SupportJsonFile::read()
{
    JsonFileRead read = readFile();
    if (read.status != FileReadStatus::ok)
        return std::nullopt;
    return std::move(read.value);
}

JsonFileRead SupportJsonFile::readFile()
{
    if (_maxBytes) {
        const QFileInfo info(path());
        if (info.exists() && info.size() > *_maxBytes) {
            _keepAside = true;
            return { FileReadStatus::malformed, Json(), QStringLiteral("larger than %1 bytes").arg(*_maxBytes) };
        }
    }
    JsonFileRead read = readJsonFile(path());
    _keepAside = read.status != FileReadStatus::ok && read.status != FileReadStatus::missing;
    return read;
}

QCoro::Task<bool> SupportJsonFile::write(Json value)
{
    return writeBytes(json::dump(value));
}

QCoro::Task<bool> SupportJsonFile::writeBytes(QByteArray bytes)
{
    if (_keepAside) {
        try {
            keepAside(path(), _clock);
        } catch (const StoreError &) {
            // What the file holds would be lost: write nothing until it can be moved.
            co_return false;
        }
        _keepAside = false;
    }
    // Queued on the chain now, in the order asked for; the rest waits without the store.
    co_return co_await _settle(_saves.write(path(), std::move(bytes)));
}

QCoro::Task<bool> SupportJsonFile::remove()
{
    // Nothing is left that a later write could destroy.
    _keepAside = false;
    co_return co_await _settle(_saves.remove(path()));
}

QCoro::Task<bool> SupportJsonFile::_settle(QCoro::Task<void> write)
{
    try {
        co_await std::move(write);
    } catch (const StoreError &) {
        co_return false;
    }
    co_return true;
}

} // namespace lagwarden
