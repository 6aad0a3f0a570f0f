#pragma once

#include <memory>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/json.h"
#include "models/home/connection_test_result.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// The history's file: {"version": 1, "entries": [result, ...]}, oldest first. Only the newest `maxEntries`
// entries are decoded; one that does not read is skipped alone (and the file is not whole). A file of a
// newer version, or without its entries, holds no history.
struct ConnectionHistoryCodec {
    using Value = QList<ConnectionTestResult>;
    int maxEntries = 100;
    Json encode(const QList<ConnectionTestResult> &results) const;
    std::optional<QList<ConnectionTestResult>> decode(const Json &content, bool &whole) const;
};

// Keeps the recent connection test results, oldest first, in "connection_history.json" in the
// application-support folder. The controller owns the one instance; it loads the file before its first
// save, awaits each save and reads the file back at once, so the history it shows is exactly what the file
// holds. No result is kept in memory; the store only remembers whether it has read its file in this run.
class ConnectionHistoryStore {
public:
    static constexpr int currentVersion = 1;

    // `clock` stamps a file that is kept aside.
    ConnectionHistoryStore(AppDirectories directories, const Clock &clock, int maxEntries = 100);

    // The newest maxEntries stored results, oldest first, read and decoded on a worker thread. Never fails:
    // a missing, unreadable, malformed or newer file, or one larger than 8 MiB, gives an empty history, and
    // an entry that does not read is skipped alone. A file that gives no list at all is moved aside to
    // "<name>.unreadable-<stamp>" at once (keptAside() then reads true).
    QCoro::Task<QList<ConnectionTestResult>> load();
    // A load of this run found a file it could not read at all and kept it aside.
    bool keptAside() const { return _state->keptAside; }
    // Writes the newest maxEntries results. A save never destroys history it did not load: it refuses to
    // replace a file this store has not read in this run (load first), and a file it could not read in full
    // (unreadable, malformed, newer, or with entries that do not read) is first moved aside to
    // "<name>.unreadable-<stamp>". Throws StoreError when it refuses, or when the file cannot be kept aside or
    // written; the previous file is then untouched.
    QCoro::Task<void> save(QList<ConnectionTestResult> results);
    // Deletes the file when it exists, once the saves asked for before have ended. Throws StoreError when it
    // cannot.
    QCoro::Task<void> clear();

    int maxEntries() const { return _maxEntries; }

private:
    using HistoryFile = JsonFileStore<ConnectionHistoryCodec>;

    // Creates the application-support folder when it is missing.
    void _makeFolder() const;

    AppDirectories _directories;
    int _maxEntries;
    HistoryFile _file;
    struct State {
        bool keptAside = false;
    };
    // Shared with a load in flight, which finds it gone when the store went while the file was read.
    std::shared_ptr<State> _state;
};

} // namespace lagwarden
