#include "services/this_pc/memory_reader.h"

#include <cctype>

#include <unistd.h>

#include <QRegularExpression>

#include "channels/memory_pressure_level.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "core/saturating.h"
#include "services/platform/desktop_command_runner.h"
#include "services/this_pc/proc_files.h"
#include "services/this_pc/process_table_sampler.h"

namespace lagwarden {

// -- macOS --

namespace {

// The command's output when it ran and exited with 0; absent on any failure.
QCoro::Task<std::optional<QString>> outputOf(
    std::shared_ptr<const DesktopCommandRunner> runner, QString executable, QStringList arguments)
{
    try {
        const DesktopCommandResult result
            = co_await runner->run(std::move(executable), std::move(arguments), MacMemoryReader::commandLimit);
        if (result.exitCode == 0)
            co_return result.stdout;
    } catch (...) {
        // A tool that cannot start, times out or writes no text leaves its part of the sample absent.
    }
    co_return std::nullopt;
}

std::optional<qint64> pageCount(const QString &vmStat, const QString &label, std::optional<qint64> pageSize)
{
    if (!pageSize)
        return std::nullopt;
    static const QString tail = QStringLiteral(":\\s+(\\d+)");
    const QRegularExpressionMatch match = QRegularExpression(QRegularExpression::escape(label) + tail).match(vmStat);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 pages = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(saturatingMultiply(pages, *pageSize)) : std::nullopt;
}

} // namespace

MacMemoryReader::MacMemoryReader(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock)
    : _runner(std::move(runner))
    , _clock(clock)
{
}

QCoro::Task<MemorySample> MacMemoryReader::read() const
{
    return _read(_runner, &_clock);
}

QCoro::Task<MemorySample> MacMemoryReader::_read(std::shared_ptr<const DesktopCommandRunner> runner, const Clock *clock)
{
    const QString sysctl = QStringLiteral("/usr/sbin/sysctl");
    const QString n = QStringLiteral("-n");
    // Tasks start at once: the five commands run at the same time.
    auto memsize = outputOf(runner, sysctl, { n, QStringLiteral("hw.memsize") });
    auto level = outputOf(runner, sysctl, { n, QStringLiteral("kern.memorystatus_vm_pressure_level") });
    auto swap = outputOf(runner, sysctl, { n, QStringLiteral("vm.swapusage") });
    auto vmStat = outputOf(runner, QStringLiteral("/usr/bin/vm_stat"), {});
    auto ps
        = outputOf(runner, QStringLiteral("/bin/ps"), { QStringLiteral("-axo"), QStringLiteral("pid=,rss=,comm=") });
    const std::optional<QString> memsizeText = co_await std::move(memsize);
    const std::optional<QString> levelText = co_await std::move(level);
    const std::optional<QString> swapText = co_await std::move(swap);
    const std::optional<QString> vmStatText = co_await std::move(vmStat);
    const std::optional<QString> psText = co_await std::move(ps);
    co_return parse(memsizeText, levelText, swapText, vmStatText, psText, clock->now());
}

MemorySample MacMemoryReader::parse(const std::optional<QString> &memsize, const std::optional<QString> &pressureLevel,
    const std::optional<QString> &swapUsage, const std::optional<QString> &vmStat, const std::optional<QString> &ps,
    Instant at)
{
    MemorySample sample;
    sample.at = at;

    if (vmStat) {
        static const QRegularExpression pageSizeOf(QStringLiteral("page size of (\\d+) bytes"));
        std::optional<qint64> pageSize;
        const QRegularExpressionMatch match = pageSizeOf.match(*vmStat);
        bool ok = false;
        if (match.hasMatch())
            if (const qint64 size = match.captured(1).toLongLong(&ok); ok)
                pageSize = size;
        sample.compressorBytes = pageCount(*vmStat, QStringLiteral("Pages occupied by compressor"), pageSize);
        sample.swapOutBytes = pageCount(*vmStat, QStringLiteral("Swapouts"), pageSize);
    }

    if (swapUsage) {
        static const QRegularExpression used(QStringLiteral("\\bused\\s*=\\s*([\\d.]+)([KMG])"));
        const QRegularExpressionMatch match = used.match(*swapUsage);
        bool ok = false;
        const double amount = match.hasMatch() ? match.captured(1).toDouble(&ok) : 0.0;
        if (ok) {
            const QString unit = match.captured(2);
            const double factor = unit == u"K" ? 1024.0 : unit == u"M" ? 1048576.0 : 1073741824.0;
            sample.swapUsedBytes = roundHalfAwayFromZero(amount * factor);
        }
    }

    if (memsize) {
        bool ok = false;
        const qint64 bytes = memsize->trimmed().toLongLong(&ok);
        if (ok && bytes >= 1)
            sample.physicalBytes = bytes;
    }

    if (pressureLevel) {
        bool ok = false;
        const qint64 level = pressureLevel->trimmed().toLongLong(&ok);
        sample.pressure = memoryPressureFromLevel(ok ? std::optional<qint64>(level) : std::nullopt);
    }

    if (ps) {
        static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+(\\d+)\\s+(.+)$"));
        QList<MemoryProcess> processes;
        for (const QString &text : ps->split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch())
                continue;
            bool pidOk = false;
            bool rssOk = false;
            const qint64 pid = match.captured(1).toLongLong(&pidOk);
            const qint64 rss = match.captured(2).toLongLong(&rssOk);
            if (pidOk && rssOk)
                processes.append(MemoryProcess { pid, rss, match.captured(3) });
        }
        sample.apps = groupMemoryApps(processes);
        sample.appsMeasured = !sample.apps.isEmpty();
    }
    return sample;
}

// -- Linux --

namespace {

// The number after "<name>" at the start of a line ("MemTotal:  16314784 kB", "pswpout 12").
// Looked for line by line in place: vmstat has some 180 lines, and the monitor reads every few seconds.
std::optional<qint64> fieldOf(const QByteArray &text, const QByteArray &name)
{
    const QByteArrayView all(text);
    for (qsizetype start = 0; start < all.size();) {
        const qsizetype newline = all.indexOf('\n', start);
        const qsizetype end = newline < 0 ? all.size() : newline;
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (!line.startsWith(name))
            continue;
        const QByteArrayView rest = line.sliced(name.size()).trimmed();
        qsizetype word = 0;
        while (word < rest.size() && !std::isspace(static_cast<unsigned char>(rest[word])))
            ++word;
        bool ok = false;
        const qint64 value = rest.first(word).toLongLong(&ok);
        if (ok && value >= 0)
            return value;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

LinuxMemoryReader::LinuxMemoryReader(
    std::shared_ptr<ProcessTableSampler> processTable, qint64 pageSize, const Clock &clock)
    : _processTable(std::move(processTable))
    , _procRoot(_processTable->procRoot())
    , _pageSize(pageSize)
    , _clock(clock)
{
}

LinuxMemoryReader::LinuxMemoryReader(QString procRoot, qint64 pageSize, const Clock &clock)
    : LinuxMemoryReader(std::make_shared<ProcessTableSampler>(std::move(procRoot)), pageSize, clock)
{
}

LinuxMemoryReader::LinuxMemoryReader(const Clock &clock)
    : LinuxMemoryReader(QStringLiteral("/proc"), qint64(::sysconf(_SC_PAGESIZE)), clock)
{
}

QCoro::Task<MemorySample> LinuxMemoryReader::read() const
{
    // The kernel's files answer at once, in well under a millisecond each.
    co_return readNow();
}

QCoro::Task<MemorySample> LinuxMemoryReader::readPeriodic() const
{
    co_return readNow(ProcessTableSampling::shared);
}

QCoro::Task<MemorySample> LinuxMemoryReader::readWithoutApps() const
{
    co_return readFiguresNow();
}

MemorySample LinuxMemoryReader::readNow(ProcessTableSampling sampling) const
{
    MemorySample sample = readFiguresNow();
    // The process table: one folder per process id. A process that ends while it is read drops out.
    QList<MemoryProcess> processes;
    if (const std::shared_ptr<const ProcessTable> table = _processTable->sample(ProcessTableField::memory, sampling)) {
        for (const ProcessTableEntry &process : table->processes) {
            if (!process.residentPages || *process.residentPages <= 0 || _pageSize <= 0 || process.command.isEmpty())
                continue;
            processes.append(MemoryProcess {
                process.pid, saturatingMultiply(*process.residentPages, _pageSize) / 1024, process.command });
        }
    }
    sample.apps = groupMemoryApps(processes);
    sample.appsMeasured = !sample.apps.isEmpty();
    return sample;
}

MemorySample LinuxMemoryReader::readFiguresNow() const
{
    MemorySample sample;
    sample.at = _clock.now();
    const QString root = _procRoot + QLatin1Char('/');

    if (const std::optional<QByteArray> meminfo = readKernelFile(root + QStringLiteral("meminfo"))) {
        if (const std::optional<qint64> total = fieldOf(*meminfo, "MemTotal:"); total && *total > 0)
            sample.physicalBytes = saturatingMultiply(*total, 1024);
        const std::optional<qint64> swapTotal = fieldOf(*meminfo, "SwapTotal:");
        const std::optional<qint64> swapFree = fieldOf(*meminfo, "SwapFree:");
        if (swapTotal && swapFree && *swapFree <= *swapTotal)
            sample.swapUsedBytes = saturatingMultiply(*swapTotal - *swapFree, 1024);
    }
    if (const std::optional<QByteArray> vmstat = readKernelFile(root + QStringLiteral("vmstat")))
        if (const std::optional<qint64> pages = fieldOf(*vmstat, "pswpout "); pages && _pageSize > 0)
            sample.swapOutBytes = saturatingMultiply(*pages, _pageSize);
    if (const std::optional<QByteArray> psi = readKernelFile(root + QStringLiteral("pressure/memory")))
        if (const std::optional<int> level = memoryPressureFromPsi(*psi))
            sample.pressure = memoryPressureFromLevel(*level);
    return sample;
}

} // namespace lagwarden
