#pragma once

#include <functional>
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
    // The owner could not use what it read: keep the file aside before the next write.
    void keepAsideBeforeWrite() { _knowledge = Knowledge::unusable; }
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

    // Called on the event loop after each write that reached the disk, with the bytes written.
    void setWriteObserver(std::function<void(const QByteArray &)> observer) { _observer = std::move(observer); }

private:
    // Throws StoreError when the file must not or cannot be replaced yet.
    void _clearTheWay();
    static QCoro::Task<void> _written(
        QCoro::Task<void> write, QByteArray bytes, std::function<void(const QByteArray &)> observer);
    static QCoro::Task<bool> _settle(QCoro::Task<void> write);

    // What this run knows of the file: nothing yet, what it holds (or that there is none), or that it is
    // there and was not used whole.
    enum class Knowledge { unread, read, unusable };

    QString _path;
    const Clock &_clock;
    JsonFileStoreOptions _options;
    SaveChain _saves;
    Knowledge _knowledge = Knowledge::unread;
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
        JsonFileRead file = read();
        Loaded loaded { file.status, std::nullopt };
        if (file.status != FileReadStatus::ok)
            return loaded;
        bool whole = true;
        loaded.value = _codec.decode(file.value, whole);
        if (!loaded.value || !whole)
            keepAsideBeforeWrite();
        return loaded;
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
    Codec _codec;
};

} // namespace lagwarden
