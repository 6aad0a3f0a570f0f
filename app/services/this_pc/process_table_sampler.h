#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QFlags>
#include <QString>

#include "core/instant.h"

namespace lagwarden {

class Clock;

// What a walk of the process table gives of each process. Both come from the one record the kernel keeps
// of a process (<pid>/stat), which a walk reads once per process for either.
enum class ProcessTableField : unsigned {
    // Its name in the process table (comm).
    names = 1U << 0,
    // Its resident pages and, for a process with any, its command (see ProcessTableEntry).
    memory = 1U << 1,
};
Q_DECLARE_FLAGS(ProcessTableFields, ProcessTableField)
Q_DECLARE_OPERATORS_FOR_FLAGS(ProcessTableFields)

// Whether a sample must be a walk of the table as it is now.
enum class ProcessTableSampling {
    // A new walk: what a poll that acts on what runs (game detection) or a reading the user asked for
    // must see.
    now,
    // A periodic reading that may take the walk another consumer made within the share window, if that
    // walk read what it needs. Never a walk made for these same fields, so that a consumer polling alone
    // keeps its own rate even when its timer fires a little early.
    shared,
    // A poll that acts only on the processes started since its poll before (game detection), asking for
    // names alone: a new walk that lists the table but reads only the records of processes the last walk
    // did not have, or had as new; the others keep the name and start the last walk read of them. Once
    // fullWalkInterval has passed since the last walk that read every record, this one reads them all,
    // so a process that became another program in place (exec) is seen within that interval. A sampler
    // without a clock, or a walk that also reads memory, reads every record. When the kernel's counts of
    // tasks (<procRoot>/loadavg: the tasks that exist and the last process id given out) are those of the
    // last walk, no process was made or ended since, and the last walk is this one unless it had new
    // processes to read again.
    newProcesses,
};

// One process of a walk. A field that was not asked for, or that could not be read (the process ended
// while it was read, the file is not ours to read), is absent.
struct ProcessTableEntry {
    qint64 pid = 0;
    // When the process started, in the kernel's clock ticks since the machine's start: with the pid, what
    // tells this process from one that got its pid after it ended. 0 when nothing was read.
    qint64 startTicks = 0;
    // Its name in the process table (comm).
    std::optional<QByteArray> name;
    // Its resident pages (the record's rss, the second figure of statm).
    std::optional<qint64> residentPages;
    // Read with memory for a process with resident pages: its executable's whole path, else the first
    // word of its command line, else its name (trimmed); empty when none could be read. Read once for a
    // process: a later walk takes it from the walk before while the process has the same start and name.
    QString command;
};

// One walk of the process table: the processes in ascending process id.
struct ProcessTable {
    ProcessTableFields fields;
    Instant walkedAt;
    std::vector<ProcessTableEntry> processes;
};

// Walks the process table under `procRoot` ("/proc" on a real machine) for the Linux process lister and
// memory reader, and lets them share a walk: both poll every few seconds, and a walk costs the reading of
// one small file per process (and of a new process's executable link). The process lister always walks; the memory
// monitor's periodic reading takes the lister's walk when it is recent. Made by the entry point and shared by both;
// used on the event loop's thread only.
class ProcessTableSampler {
public:
    static constexpr std::chrono::seconds defaultShareWindow { 5 };
    static constexpr std::chrono::seconds fullWalkInterval { 60 };

    // Every sample walks the table.
    explicit ProcessTableSampler(QString procRoot);
    // A shared sample asked within `shareWindow` of the last walk, made for another consumer, that read
    // what it asks for is that walk.
    ProcessTableSampler(
        QString procRoot, const Clock &clock, std::chrono::milliseconds shareWindow = defaultShareWindow);

    const QString &procRoot() const { return _procRoot; }

    // The process table with at least `fields` read; none when it cannot be read (a failed walk is not
    // kept). A new walk also reads the fields asked for within the last two windows, so that the other
    // consumer, polling at the same rate, finds them in it.
    std::shared_ptr<const ProcessTable> sample(
        ProcessTableFields fields, ProcessTableSampling sampling = ProcessTableSampling::now);

    // How many process records the walks have read so far: what they cost, one small file each.
    qint64 recordsRead() const { return _recordsRead; }
    // How many times the table's folder was listed: a walk lists it once, a poll that found no task made
    // or ended since the walk before lists nothing.
    qint64 listings() const { return _listings; }

private:
    std::shared_ptr<const ProcessTable> _walk(ProcessTableFields fields, Instant now);
    // A names walk that reads only the records of new processes (ProcessTableSampling::newProcesses).
    std::shared_ptr<const ProcessTable> _walkNew(Instant now);

    // What the last walk that read memory read of each process with resident pages.
    struct KnownProcess {
        qint64 startTicks = 0;
        QByteArray name;
        QString command;
    };

    QString _procRoot;
    const Clock *_clock = nullptr;
    std::chrono::milliseconds _shareWindow { 0 };
    std::shared_ptr<const ProcessTable> _last;
    // What the request that made `_last` asked for.
    ProcessTableFields _lastAskedFor;
    // When each field was last asked for: names, memory.
    std::optional<Instant> _askedAt[2];
    std::map<qint64, KnownProcess> _known;
    // When a walk last read the name of every process.
    std::optional<Instant> _allNamesReadAt;
    // The processes the last walk read as new (ascending): the next newProcesses walk reads them again,
    // so that a program that replaces itself just after its start (a launcher's exec) is seen at once.
    std::vector<qint64> _new;
    // The kernel's task counts (the "<tasks>/<last id>" of loadavg) when the last walk listed the
    // folder; empty when they could not be read.
    QByteArray _taskCounts;
    qint64 _recordsRead = 0;
    qint64 _listings = 0;
};

} // namespace lagwarden
