#include "services/app_data/json_file_store.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/bounded_file_read.h"

namespace lagwarden {

JsonFile::JsonFile(QString path, const Clock &clock, JsonFileStoreOptions options)
    : _path(std::move(path))
    , _clock(clock)
    , _options(options)
    , _saves(options.fileMode, options.folderMode)
{
}

namespace {

// Why the file is not read at all: it is larger than the limit. None: it may be read.
std::optional<QString> tooLarge(const QString &path, const JsonFileStoreOptions &options)
{
    if (options.maxBytes) {
        const QFileInfo info(path);
        if (info.exists() && info.size() > *options.maxBytes)
            return QStringLiteral("larger than %1 bytes").arg(*options.maxBytes);
    }
    return std::nullopt;
}

} // namespace

JsonFile::Knowledge JsonFile::_knowledgeOf(FileReadStatus status)
{
    const bool known = status == FileReadStatus::ok || status == FileReadStatus::missing;
    return known ? Knowledge::read : Knowledge::unusable;
}

JsonFileRead JsonFile::_readJson(const QString &path, const JsonFileStoreOptions &options)
{
    if (const std::optional<QString> reason = tooLarge(path, options))
        return { FileReadStatus::malformed, Json(), *reason };
    return readJsonFile(path);
}

FileRead JsonFile::_readPlain(const QString &path, const JsonFileStoreOptions &options)
{
    if (const std::optional<QString> reason = tooLarge(path, options))
        return { FileReadStatus::malformed, QByteArray(), *reason };
    // Bounded as well, for a file that grows while it is read.
    return options.maxBytes ? readWholeFile(path, *options.maxBytes) : readWholeFile(path);
}

JsonFileRead JsonFile::read()
{
    JsonFileRead read = _readJson(_path, _options);
    _learn(_knowledgeOf(read.status));
    return read;
}

FileRead JsonFile::readBytes()
{
    FileRead read = _readPlain(_path, _options);
    _learn(_knowledgeOf(read.status));
    return read;
}

QCoro::Task<void> JsonFile::_onWorker(std::function<Knowledge()> read, std::weak_ptr<Knowledge> knowledge)
{
    QFuture<Knowledge> running = QtConcurrent::run(std::move(read));
    const Knowledge learned = co_await running;
    if (const std::shared_ptr<Knowledge> cell = knowledge.lock())
        *cell = learned;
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
    writeFileAtomically(_path, bytes, _options.fileMode, _options.folderMode);
    if (_observer)
        _observer(bytes);
}

QString JsonFile::keepAsideNow()
{
    QString kept = keepAside(_path, _clock);
    *_knowledge = Knowledge::read;
    return kept;
}

void JsonFile::_clearTheWay()
{
    if (*_knowledge == Knowledge::unread && _options.unread == UnreadFile::refuseWrite && fileExists(_path))
        throw StoreError(_path, QStringLiteral("not loaded in this run, so not replaced"));
    if (*_knowledge != Knowledge::read) {
        // Throws when it cannot: what the file holds would be lost, so nothing is written until it can be moved.
        keepAside(_path, _clock);
        *_knowledge = Knowledge::read;
    }
}

QCoro::Task<bool> JsonFile::remove()
{
    co_return co_await _settle(removeOrThrow());
}

QCoro::Task<void> JsonFile::removeOrThrow()
{
    // Nothing is left that a later write could destroy.
    *_knowledge = Knowledge::read;
    co_await _saves.remove(_path);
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
