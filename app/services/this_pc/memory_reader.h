#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "models/this_pc/memory_sample.h"
#include "services/this_pc/process_table_sampler.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;

// Takes one reading of the machine's memory for the memory monitor. Never throws for a figure it cannot
// read: that figure is simply absent.
class MemoryReader {
public:
    virtual ~MemoryReader() = default;
    // A reading of the machine as it is now.
    virtual QCoro::Task<MemorySample> read() const = 0;
    // The memory monitor's periodic reading: a reader whose process table another poll walks may take
    // that poll's recent walk. By default, a reading of now.
    virtual QCoro::Task<MemorySample> readPeriodic() const { return read(); }
    // A reading of the figures and the pressure alone, for a monitor no shown view asks the applications
    // of (Home's banner): a reader that must walk the process table for them does not. By default, read().
    virtual QCoro::Task<MemorySample> readWithoutApps() const { return read(); }
};

// The macOS reading: sysctl, vm_stat and ps, run at the same time through the command runner, each within
// 3 seconds; an output counts only with exit code 0.
class MacMemoryReader final : public MemoryReader {
public:
    static constexpr std::chrono::seconds commandLimit { 3 };

    MacMemoryReader(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock);

    QCoro::Task<MemorySample> read() const override;

    // The sample of the five outputs (each absent when its command failed): "sysctl -n hw.memsize",
    // "sysctl -n kern.memorystatus_vm_pressure_level", "sysctl -n vm.swapusage", "vm_stat" and
    // "ps -axo pid=,rss=,comm=".
    static MemorySample parse(const std::optional<QString> &memsize, const std::optional<QString> &pressureLevel,
        const std::optional<QString> &swapUsage, const std::optional<QString> &vmStat, const std::optional<QString> &ps,
        Instant at);

private:
    static QCoro::Task<MemorySample> _read(std::shared_ptr<const DesktopCommandRunner> runner, const Clock *clock);

    std::shared_ptr<const DesktopCommandRunner> _runner;
    const Clock &_clock;
};

// The Linux reading, from the kernel's files under `procRoot` ("/proc" on a real machine): total memory
// and swap in use from meminfo, swap-outs from vmstat's pswpout times the page size, the pressure from
// pressure/memory read as the performance channel's level, and the applications from each process's
// resident pages (statm) and executable. Linux has no memory compressor figure, so compressorBytes stays
// absent. A process's key is its executable's whole path, else the first word of its command line, else
// its (possibly cut) name in comm: the process table's 15-byte names would split one program in two.
// The process table comes from `processTable`, whose walk the process lister may share.
class LinuxMemoryReader final : public MemoryReader {
public:
    LinuxMemoryReader(std::shared_ptr<ProcessTableSampler> processTable, qint64 pageSize, const Clock &clock);
    // A walk of its own for every reading.
    LinuxMemoryReader(QString procRoot, qint64 pageSize, const Clock &clock);
    // The running machine's /proc and page size.
    explicit LinuxMemoryReader(const Clock &clock);

    QCoro::Task<MemorySample> read() const override;
    // Takes the process lister's walk of the table when it is recent.
    QCoro::Task<MemorySample> readPeriodic() const override;
    // The kernel's memory files alone: no walk of the process table.
    QCoro::Task<MemorySample> readWithoutApps() const override;
    // The same, at once on the calling thread.
    MemorySample readNow(ProcessTableSampling sampling = ProcessTableSampling::now) const;
    // The figures and the pressure of now, without the applications.
    MemorySample readFiguresNow() const;

private:
    std::shared_ptr<ProcessTableSampler> _processTable;
    QString _procRoot;
    qint64 _pageSize;
    const Clock &_clock;
};

// The reader of the running platform: the kernel's files on Linux, its process table from
// `processTable` (none: a walk of /proc of its own), the system's tools on macOS.
std::unique_ptr<MemoryReader> memoryReaderForPlatform(std::shared_ptr<const DesktopCommandRunner> runner,
    const Clock &clock, std::shared_ptr<ProcessTableSampler> processTable = nullptr);

// Starts the platform's system monitor as a program of its own (not through the command runner, which
// waits for its end) and answers whether it started: Activity Monitor on macOS; on Linux the first
// installed of the desktops' system monitors, else false. Never runs "open", which on Debian may be
// another program altogether.
using SystemMonitorOpener = std::function<QCoro::Task<bool>()>;
SystemMonitorOpener systemMonitorOpenerForPlatform();

} // namespace lagwarden
