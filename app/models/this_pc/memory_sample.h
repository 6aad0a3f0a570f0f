#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"

namespace lagwarden {

// The system's own memory-pressure level, in this order.
enum class MemoryPressure { normal, elevated, critical, unknown };

// The pressure of the performance channel's and the kernel's level: 1 normal, 2 elevated, 4 critical,
// anything else unknown.
MemoryPressure memoryPressureFromLevel(std::optional<qint64> level);

// One application of a memory reading: all processes whose command shares one key.
struct MemoryApp {
    // The command path of the process, cut right after ".app" when it lies inside an application bundle,
    // so every process of one bundle shares it.
    QString key;
    // The key's last path segment without a trailing ".app".
    QString name;
    qint64 residentBytes = 0; // the sum of its processes' resident set sizes
    int processCount = 0;

    friend bool operator==(const MemoryApp &, const MemoryApp &) = default;
};

// One process of the process table, as the memory readers list it.
struct MemoryProcess {
    qint64 pid = 0;
    qint64 residentKiB = 0;
    QString command; // the executable's path, or its name when no path is known
};

// The applications of a process listing, largest resident memory first, at most `limit`. Only the first
// entry of each process id counts.
QList<MemoryApp> groupMemoryApps(const QList<MemoryProcess> &processes, int limit = 12);

// One reading of the machine's memory. A figure that could not be read is absent.
struct MemorySample {
    Instant at;
    MemoryPressure pressure = MemoryPressure::unknown;
    std::optional<qint64> physicalBytes;
    std::optional<qint64> compressorBytes;
    std::optional<qint64> swapUsedBytes;
    std::optional<qint64> swapOutBytes; // cumulative since the system started
    QList<MemoryApp> apps; // at most 12, largest first
    bool appsMeasured = false; // the process list was read and gave at least one application

    // The reading that could not be taken: unknown pressure, no figures, no applications.
    static MemorySample unreadable(Instant at);

    friend bool operator==(const MemorySample &, const MemorySample &) = default;
};

} // namespace lagwarden
