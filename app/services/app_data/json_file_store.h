#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/save_chain.h"

namespace lagwarden {

class Clock;

// What a store does with a file that is there but that this run has not read when it is first written.
enum class UnreadFile {
    keepAside, // move it aside to "<name>.unreadable-<stamp>", then write
    refuseWrite, // leave it and refuse the write: the store's value carries over what that file holds
};

struct JsonFileStoreOptions {
    std::optional<qint64> maxBytes; // a larger file is not read and counts as malformed
    UnreadFile unread = UnreadFile::keepAside;
    // The modes a write gives the file and the folders it makes (a secret's store keeps them the user's).
    int fileMode = 0644;
    int folderMode = 0755;
};

// The one place that keeps a store's file safe; JsonFileStore adds how its value is encoded. The store that
// owns the file owns it. Reads are tolerant and never throw. Writes are compact and atomic (each through its
// own temporary file); those of write() and writeOrThrow() run on a background thread (a SaveChain), one at a time
// in the order asked for, each with the content it was given. The file is never replaced unread: before the
// first write it is kept aside, or the write refused, when this run has not read it; and it is kept aside
// when this run could not read or decode it, found it larger than the limit, or the owner could not use it
// whole. After a suspended write resumes, nothing of the store is touched: it may be gone by then.
class JsonFile {
public:
    JsonFile(QString path, const Clock &clock, JsonFileStoreOptions options = {});

    const QString &path() const { return _path; }

    // The file as it is, and how the read went. Never throws.
    JsonFileRead read();
    // The same for a store whose file is not JSON: its bytes as they are. Never throws.
    FileRead readBytes();
    // The owner could not use what it read: keep the file aside before the next write.
    void keepAsideBeforeWrite() { *_knowledge = Knowledge::unusable; }
    // For an owner that will not write now but must not leave what it could not use in the file's place:
    // moves the file aside at once, on the calling thread, and gives where (empty: there was none). Throws
    // StoreError when it is there and stays.
    QString keepAsideNow();
    // Whether the content reached the disk. Never throws; a failed write leaves the previous file, and a
    // file that has to be kept aside and cannot be moved means nothing is written.
    QCoro::Task<bool> write(QByteArray bytes);
    // The same for a store that reports why: throws StoreError when the write is refused (a file this run
    // has not read), the file cannot be kept aside, or the write fails.
    QCoro::Task<void> writeOrThrow(QByteArray bytes);
    // The same rules, written before this returns, on the calling thread: for a store whose callers read
    // what it wrote (or the file) as soon as the call is over. Such a store writes only this way, so no
    // chained write can land after it. Throws StoreError.
    void writeNow(const QByteArray &bytes);
    // Deletes the file (and a temporary file of it) once the writes asked for before have ended; whether
    // it is gone. Never throws.
    QCoro::Task<bool> remove();
    // The same for a store that reports why: throws StoreError when the file stays.
    QCoro::Task<void> removeOrThrow();

    // Called on the event loop after each write that reached the disk, with the bytes written.
    void setWriteObserver(std::function<void(const QByteArray &)> observer) { _observer = std::move(observer); }

protected:
    // What this run knows of the file: nothing yet, what it holds (or that there is none), or that it is
    // there and was not used whole.
    enum class Knowledge { unread, read, unusable };

    // The reads, touching nothing of a store, so that they may run on any thread.
    static JsonFileRead _readJson(const QString &path, const JsonFileStoreOptions &options);
    static FileRead _readPlain(const QString &path, const JsonFileStoreOptions &options);
    // What a read of `status` tells of the file.
    static Knowledge _knowledgeOf(FileReadStatus status);
    // Runs `read` on a worker thread, then, on the event loop, records what it learned of the file in
    // `knowledge` when that is still there. Nothing else of a store is touched.
    static QCoro::Task<void> _onWorker(std::function<Knowledge()> read, std::weak_ptr<Knowledge> knowledge);

    const JsonFileStoreOptions &_fileOptions() const { return _options; }
    void _learn(Knowledge knowledge) { *_knowledge = knowledge; }
    std::weak_ptr<Knowledge> _knowledgeCell() const { return _knowledge; }

private:
    // Throws StoreError when the file must not or cannot be replaced yet.
    void _clearTheWay();
    static QCoro::Task<void> _written(
        QCoro::Task<void> write, QByteArray bytes, std::function<void(const QByteArray &)> observer);
    static QCoro::Task<bool> _settle(QCoro::Task<void> write);

    QString _path;
    const Clock &_clock;
    JsonFileStoreOptions _options;
    SaveChain _saves;
    // Shared with a read on a worker thread, which finds it gone when the store went meanwhile.
    std::shared_ptr<Knowledge> _knowledge = std::make_shared<Knowledge>(Knowledge::unread);
    std::function<void(const QByteArray &)> _observer;
};

// A store's value in its own JSON file. The codec says only how the value is written and read:
//
//     struct Codec {
//         using Value = ...;
//         // Json, or the file's bytes when the store makes them itself.
//         static Json encode(const Value &value);
//         // None when the content holds no value; `whole` cleared when part of it could not be used.
//         // Either way the file is then kept aside before the next write.
//         static std::optional<Value> decode(const Json &content, bool &whole);
//     };
//
// A store whose file is not JSON says so (`static constexpr bool plainFile = true;`); its decode() then
// takes the file's bytes (const QByteArray &) in place of the parsed content.
//
// A codec that needs more than the content (the time now, say) is an object the store is given; its
// functions need not be static then.
template <typename Codec> class JsonFileStore : public JsonFile {
public:
    using Value = typename Codec::Value;

    struct Loaded {
        FileReadStatus status = FileReadStatus::missing; // ok when the file was read and parsed
        std::optional<Value> value; // none when missing, unreadable, malformed or not a value
    };

    explicit JsonFileStore(QString path, const Clock &clock, JsonFileStoreOptions options = {}, Codec codec = {})
        : JsonFile(std::move(path), clock, options)
        , _codec(std::move(codec))
    {
    }

    // Never throws.
    Loaded load()
    {
        Loaded loaded;
        _learn(_load(path(), _fileOptions(), _codec, loaded));
        return loaded;
    }
    // The same, with the file read and decoded on a worker thread, so that the event loop waits for neither
    // the disk nor the parse (the codec is copied there). The store may go meanwhile: the value is still
    // given, and nothing of the store is touched. Never throws.
    QCoro::Task<Loaded> loadOffThread() const
    {
        return _loadOffThread(path(), _fileOptions(), _codec, _knowledgeCell());
    }

    // Whether the value reached the disk; see JsonFile::write.
    QCoro::Task<bool> save(const Value &value) { return write(encode(value)); }
    // Written before this returns; see JsonFile::writeNow. Throws StoreError.
    void saveNow(const Value &value) { writeNow(encode(value)); }

    // The file's bytes for `value`.
    QByteArray encode(const Value &value) const
    {
        if constexpr (std::is_same_v<std::decay_t<decltype(_codec.encode(value))>, QByteArray>)
            return _codec.encode(value);
        else
            return json::dump(_codec.encode(value));
    }

private:
    static constexpr bool plainFile = [] {
        if constexpr (requires { Codec::plainFile; })
            return Codec::plainFile;
        else
            return false;
    }();

    // Reads and decodes into `loaded`; what that tells of the file. Touches nothing of a store.
    static Knowledge _load(const QString &path, const JsonFileStoreOptions &options, const Codec &codec, Loaded &loaded)
    {
        auto file = [&] {
            if constexpr (plainFile)
                return _readPlain(path, options);
            else
                return _readJson(path, options);
        }();
        loaded = Loaded { file.status, std::nullopt };
        if (file.status != FileReadStatus::ok)
            return _knowledgeOf(file.status);
        bool whole = true;
        if constexpr (plainFile)
            loaded.value = codec.decode(file.bytes, whole);
        else
            loaded.value = codec.decode(file.value, whole);
        return loaded.value && whole ? Knowledge::read : Knowledge::unusable;
    }

    static QCoro::Task<Loaded> _loadOffThread(
        QString path, JsonFileStoreOptions options, Codec codec, std::weak_ptr<Knowledge> knowledge)
    {
        const auto loaded = std::make_shared<Loaded>();
        std::function<Knowledge()> read
            = [path, options, codec, loaded] { return _load(path, options, codec, *loaded); };
        co_await _onWorker(std::move(read), std::move(knowledge));
        co_return std::move(*loaded);
    }

    Codec _codec;
};

} // namespace lagwarden
