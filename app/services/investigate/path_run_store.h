#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/save_chain.h"
#include "models/investigate/path_run.h"
#include "models/investigate/path_run_text.h"

namespace lagwarden {

class Clock;

// Where the path monitor keeps its last runs. Neither operation fails: a load that cannot read gives an
// empty list, a save that cannot write gives false.
class PathRunStore {
public:
    virtual ~PathRunStore() = default;
    // The stored runs, oldest first.
    virtual QCoro::Task<std::vector<PathRun>> load() = 0;
    // Keeps the last runs of `runs` (oldest first); true when the file was written. A run that is still
    // active is saved as it stands at the call (a store that encodes later takes what it needs of it then).
    // A run that has ended (it has endedAt) is final: a store may keep its encoding for later saves and read
    // it from another thread.
    virtual QCoro::Task<bool> save(std::vector<std::shared_ptr<const PathRun>> runs) = 0;
    // Deletes the stored runs behind the saves asked for before; true when none is left.
    virtual QCoro::Task<bool> clear() = 0;
    // The same as save, done before it returns, for the program's last moments when no event loop runs any
    // more: it lands after every save asked for before. A store that cannot does nothing and gives false.
    virtual bool saveBeforeExit(std::vector<std::shared_ptr<const PathRun>> runs)
    {
        Q_UNUSED(runs);
        return false;
    }
};

// "path-runs.json" directly in the application-support folder: a JSON array of at most 10 runs, oldest
// first, without indentation. The path monitor owns the one instance.
//
// A file over 8,388,608 bytes is never read, so a save never writes one: when the encoding of the runs is
// larger, the oldest runs are left out, then the oldest minute buckets of what remains, then its oldest raw
// samples, until it fits. The store keeps the text of each run it saved (PathRunText), so a save encodes only
// what changed since the one before: the active run's new records, on the event loop at the call (no copy of
// the run is taken), and an ended run once, on a worker. The trimming and the write are done on a worker.
// Writes are atomic and one at a time, in the order asked for.
//
// Nothing is replaced unread: a save before any load in this run is refused when the file exists, and a
// file the last load could not read in full (too large, malformed, of the wrong kind, or holding runs that
// did not read) is first kept aside as "path-runs.json.unreadable-<stamp>".
class FilePathRunStore final : public PathRunStore {
public:
    static constexpr int maxRuns = 10;
    static constexpr qint64 maxFileBytes = 8'388'608;
    static inline const QString fileName = QStringLiteral("path-runs.json");

    // `clock` stamps a file that is kept aside; `fileLimit` is the read limit (tests make it small).
    FilePathRunStore(AppDirectories directories, const Clock &clock, qint64 fileLimit = maxFileBytes);
    ~FilePathRunStore();

    QCoro::Task<std::vector<PathRun>> load() override;
    QCoro::Task<bool> save(std::vector<std::shared_ptr<const PathRun>> runs) override;
    QCoro::Task<bool> clear() override;
    // Waits up to `exitWait` for the saves in flight on the thread pool, then writes on this thread.
    bool saveBeforeExit(std::vector<std::shared_ptr<const PathRun>> runs) override;
    static constexpr std::chrono::milliseconds exitWait { 3000 };

    QString path() const;

    // A run to write: its text made already, or the run, ended (so that any thread may read it), and the text
    // made of it before it ended, if any, to make its text from.
    struct Source {
        std::shared_ptr<const PathRun> run;
        std::shared_ptr<const PathRunText> text;
        std::shared_ptr<const PathRunText> earlier;
    };
    // What a save writes, chosen before any of it is written: the texts of the newest runs that fit, oldest
    // first.
    struct Encoding {
        std::vector<std::shared_ptr<const PathRunText>> parts;
        qint64 size = 0; // the bytes writeTo hands on; 0 when not even one run's newest samples fit

        void writeTo(const TextSink &sink) const;
    };
    // The JSON array of the last 10 of `sources`, trimmed to at most `limit` bytes as described above. The
    // text of each source it looks at (newest first, while they fit) is filled in.
    static Encoding encoding(std::vector<Source> &sources, qint64 limit);
    // That array's bytes for runs encoded whole; empty when nothing fits.
    static QByteArray encode(const std::vector<std::shared_ptr<const PathRun>> &runs, qint64 limit);
    // The runs of a file's bytes; nothing when the file as a whole reads as empty. `complete` tells whether
    // every run of it read.
    struct Decoded {
        std::vector<PathRun> runs;
        bool complete = false;
    };
    static Decoded decode(const QByteArray &bytes);

private:
    AppDirectories _directories;
    const Clock &_clock;
    qint64 _fileLimit;
    // The text of each run of the last save, as the run stood then: an ended run never changes, and the
    // active run's next text is made from it.
    struct EncodedRun {
        std::weak_ptr<const PathRun> run;
        std::shared_ptr<const PathRunText> text;
        bool ended = false; // made of the run as it ended: its text for good
    };
    // Shared with the loads and saves in flight, which may outlive the store: a save asked for still
    // writes when the store goes while it encodes.
    struct FileState {
        SaveChain writes;
        bool alive = true; // the store still exists (and its clock)
        bool loaded = false; // a load has begun in this run
        bool keepAside = false; // the file holds what no load read: keep it aside before the next write
        std::vector<EncodedRun> encoded;
        // Done when the save before the newest one has queued its write (or given up): the encodings run
        // side by side, their writes in the order the saves were asked for.
        Completion<void> queued;
        qint64 clears = 0; // a save that began before a clear writes nothing
    };
    std::shared_ptr<FileState> _state;
};

} // namespace lagwarden
