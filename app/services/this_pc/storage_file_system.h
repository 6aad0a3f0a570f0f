#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

// The file work of the storage features: walking, sizing, deleting and copying folders. It runs on
// worker threads and never follows a symbolic link: every step below a folder goes through that
// folder's descriptor (openat and friends with O_NOFOLLOW / AT_SYMLINK_NOFOLLOW), so a link swapped in
// on the way can only make a step fail, never send it elsewhere.
namespace lagwarden::storage {

// A request to stop long work, set on the event loop's thread and read between steps by the worker.
class StopSignal {
public:
    StopSignal();
    void request() const { _cancel->store(true, std::memory_order_relaxed); }
    bool requested() const
    {
        return _cancel->load(std::memory_order_relaxed) || (_shutdown && _shutdown->load(std::memory_order_relaxed));
    }
    // Also stops when `shutdown` is set (the owner of the workers is going).
    StopSignal alsoOn(std::shared_ptr<std::atomic<bool>> shutdown) const;

private:
    std::shared_ptr<std::atomic<bool>> _cancel;
    std::shared_ptr<std::atomic<bool>> _shutdown;
};

// The worker threads of one storage service. Going away stops the work in flight at its next step and
// waits for it, so nothing outlives the owner on a thread.
class StorageWorkers {
public:
    explicit StorageWorkers(int threads = 1);
    ~StorageWorkers();
    StorageWorkers(const StorageWorkers &) = delete;
    StorageWorkers &operator=(const StorageWorkers &) = delete;

    QThreadPool *pool() { return &_pool; }
    std::shared_ptr<std::atomic<bool>> shutdown() const { return _shutdown; }

private:
    std::shared_ptr<std::atomic<bool>> _shutdown;
    QThreadPool _pool;
};

// Runs `job` on a worker and yields its result on the event loop. While it runs, `isCancelled` (when
// given) is asked every few milliseconds on the event loop's thread, and a true answer reaches the job
// through its StopSignal. The job must not throw: it reports problems in its result.
template <typename T>
QCoro::Task<T> runOnWorkers(
    StorageWorkers &workers, std::function<T(const StopSignal &)> job, std::function<bool()> isCancelled = {})
{
    const StopSignal stop = StopSignal().alsoOn(workers.shutdown());
    if (isCancelled && isCancelled())
        stop.request();
    // Named locals: GCC 12 mishandles a capturing lambda built inside a co_await expression.
    auto work = [job = std::move(job), stop]() { return job(stop); };
    QFuture<T> future = QtConcurrent::run(workers.pool(), std::move(work));
    QTimer poll;
    if (isCancelled) {
        QObject::connect(&poll, &QTimer::timeout, [isCancelled, stop] {
            if (isCancelled())
                stop.request();
        });
        poll.start(std::chrono::milliseconds(10));
    }
    T result = co_await future;
    co_return result;
}

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : _fd(fd)
    {
    }
    Descriptor(Descriptor &&other) noexcept
        : _fd(std::exchange(other._fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor();

    int get() const { return _fd; }
    bool isOpen() const { return _fd >= 0; }
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd = -1;
};

// Opens a folder by its path (following links: the path names the folder as the user sees it). Sets
// `error` (errno) on failure.
Descriptor openFolderPath(const QString &path, int *error = nullptr);
// Opens `name` inside the folder `parent`, refusing a link (ELOOP) or anything but a folder (ENOTDIR).
Descriptor openFolderAt(int parent, const QByteArray &name, int *error = nullptr);
// Opens `name` inside `parent` as openFolderAt does, and also refuses a folder that is the root of another
// mount (EXDEV): a bind mount of a folder of the same disk included.
Descriptor openFolderWithin(int parent, const QByteArray &name, int *error = nullptr);
// Opens the folder `relative` below `base` one segment at a time, none of them a link nor a mount point
// (EXDEV). `relative` is split at slashes; empty segments are skipped, "." and ".." refused (EINVAL).
Descriptor openFolderBeneath(const QString &base, const QString &relative, int *error = nullptr);

// The names of a folder's entries, without "." and "..". False when it cannot be listed.
bool listFolder(int folder, std::vector<QByteArray> &names, int *error = nullptr);

// The status of `name` inside `folder`, not following a link.
bool statAt(int folder, const QByteArray &name, struct stat &status);

// The mount an entry belongs to: the kernel's mount id where it tells one (so a bind mount of a folder of
// the same disk is a mount of its own), else the device. Not following a link; none when unreadable.
std::optional<quint64> mountAt(int folder, const QByteArray &name);
std::optional<quint64> mountOf(int descriptor);

// The device of a path, following links; none when it cannot be read (errno in `error`).
std::optional<quint64> deviceOfPath(const QString &path, int *error = nullptr);

// The newest change (changedMicros, microseconds since the epoch) and the total length of the regular files
// of the tree `name` inside `folder` (its own status included), without following links or leaving its
// mount. False when any part of it cannot be read or another mount is inside.
struct TreeSummary {
    qint64 newestModifiedMicros = 0;
    qint64 fileBytes = 0;
};
bool summarizeTree(int folder, const QByteArray &name, const StopSignal &stop, TreeSummary &summary);

// unlinkat(2), or a stand-in a test gives to make one removal fail or to act at that moment.
using UnlinkAt = std::function<int(int folder, const char *name, int flags)>;

// How removeTree decides, entry by entry, at the moment it removes each one.
struct RemovalRules {
    // An entry changed (changedMicros) at or after this time (microseconds since the epoch) stays, and so do
    // the folders holding it; none: no time rule. A file written, moved or linked in while the removal runs is
    // such an entry.
    std::optional<qint64> keepModifiedSince;
    // Empty: the real unlinkat.
    UnlinkAt unlinkAt;
};

// What a removal did. `freedBytes` counts the lengths of the regular files it removed, also when it could
// not remove everything.
struct RemovalResult {
    qint64 freedBytes = 0;
    bool keptRecent = false; // something stayed because it changed recently
    bool failed = false; // something could not be removed, or it is another mount, or the work was stopped
    bool complete() const { return !keptRecent && !failed; }
};

// Deletes the tree `name` inside `folder` (a folder recursively, anything else unlinked), never following a
// link and never entering another mount: a mount point inside is left with what it holds and counts as a
// failure. An entry already gone counts as removed.
RemovalResult removeTree(int folder, const QByteArray &name, const StopSignal &stop, const RemovalRules &rules = {});

// The modification time of a status, in microseconds since the epoch.
qint64 modifiedMicros(const struct stat &status);
// The later of its modification and status change times: when the entry last changed where it is, for age
// rules. A move, a hard link and a change of mode set the status change time, never the modification time.
qint64 changedMicros(const struct stat &status);

} // namespace lagwarden::storage
