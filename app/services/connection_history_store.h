#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/save_chain.h"
#include "models/connection_test_result.h"

namespace lagwarden {

class Clock;

// Keeps the recent connection test results, oldest first, in "connection_history.json" in the
// application-support folder. The controller owns the one instance; it awaits each save and reads the file
// back at once, so the history it shows is exactly what the file holds. Nothing is kept in memory.
class ConnectionHistoryStore {
public:
    static constexpr int currentVersion = 1;

    // `clock` stamps a file that is kept aside.
    ConnectionHistoryStore(AppDirectories directories, const Clock &clock, int maxEntries = 100);

    // The stored results, oldest first. Never fails: a missing, unreadable, malformed or newer file gives an
    // empty history, and an entry that does not read is skipped alone.
    QCoro::Task<QList<ConnectionTestResult>> load();
    // Writes the newest maxEntries results. A file this store could not read in full (unreadable, malformed,
    // newer, or with entries that do not read) is first moved aside to "<name>.unreadable-<stamp>", so a save
    // never destroys history it did not load. Throws StoreError when the file cannot be kept aside or written;
    // the previous file is then untouched.
    QCoro::Task<void> save(QList<ConnectionTestResult> results);
    // Deletes the file when it exists. Throws StoreError when it cannot.
    QCoro::Task<void> clear();

    int maxEntries() const { return _maxEntries; }

private:
    // The file's path; creates the application-support folder when it is missing.
    QString _file() const;

    AppDirectories _directories;
    const Clock &_clock;
    int _maxEntries;
    SaveChain _writes;
};

} // namespace lagwarden
