#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/app_directories.h"

namespace lagwarden {

// The kinds of record "Delete all app data" clears: every record of a measurement and of what was
// observed on this device. The screen names a kind that could not be cleared.
enum class LocalRecordKind {
    testResults, // the connection history
    savedReports, // of the state file: gaming session reports, the operation timeline, the benchmark, the
                  // last check-up and the last storage scan
    incidents,
    liveIncidents, // with their activity snapshots
    pathRuns,
    markedMoments, // the symptom marker
    comparisons, // the adaptive traffic comparison and the boost checklist's proof
    monitorLog, // the background monitor's attempts and data use, the watch probe's log
    supportBundles,
};

// For logs.
QString name(LocalRecordKind kind);

// What a deletion of all app data could not clear: each kind once, in the order of LocalRecordKind.
struct LocalDataClearing {
    QList<LocalRecordKind> notCleared;

    bool complete() const { return notCleared.isEmpty(); }
    void add(LocalRecordKind kind);
    friend bool operator==(const LocalDataClearing &, const LocalDataClearing &) = default;
};

enum class LocalFileFate {
    deleted, // holds only records: it goes
    emptied, // holds records beside a choice or a schedule: the records go, the rest stays
    kept, // holds no record: what undo and the user's choices need, or the program's own upkeep
};

// One file the program keeps in the application-support folder.
struct LocalDataFile {
    // Relative to the application-support folder ("lagwarden/" for its folder); a "*" stands for any text
    // (the support bundles' stamps).
    QString name;
    LocalFileFate fate = LocalFileFate::kept;
    // What it holds of the records the deletion clears (deleted and emptied files).
    std::optional<LocalRecordKind> records;
    // No store holds it open in this program, so the sweep deletes the file itself; every other file goes
    // through its store, which keeps its writes and its removal in order.
    bool sweptWhole = false;
    // What it holds, and why it goes or stays.
    QString content;
};

// Every file the program writes in the application-support folder. A store that adds a file adds it here,
// or the deletion's own test fails on it.
const QList<LocalDataFile> &localDataFiles();

// The entry of a file in the application-support folder (by its relative path): its own, or that of the
// file it is a temporary ("<name>.tmp-XXXXXX"; "<name>.tmp" of earlier builds) or kept-aside copy of
// ("<name>.unreadable-<stamp>"). None for a file the program does not write. `copy` tells which.
enum class LocalFileCopy { none, temporary, keptAside };
std::optional<LocalDataFile> localDataFileOf(const QString &relativePath, LocalFileCopy *copy = nullptr);

// The deletion's last step, after every store has cleared its own file: deletes the files no store holds
// open (sweptWhole) and the temporary and kept-aside copies of deleted files, and the kept-aside copies of
// emptied ones (they may hold records too). The kinds of what stayed; each kind once.
QList<LocalRecordKind> sweepLocalRecords(const AppDirectories &directories);

} // namespace lagwarden
