#include "services/device_care/process_lister.h"

#include <map>

#include <QFile>

#include "services/device_care/process_table_sampler.h"

namespace lagwarden {

namespace {

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The name extends the listed one: a program renamed since its start, or a name that merely begins the
// same, is not taken for it.
bool completes(const QString &candidate, const QString &listed)
{
    return candidate.size() > listed.size() && candidate.startsWith(listed);
}

// The kernel keeps 16 bytes of a name with its terminating zero: a name of 15 bytes may be cut.
constexpr qsizetype cutNameBytes = 15;

// completeListedCommand for the process table under `procRoot`.
QString completeCommandUnder(const QString &procRoot, qint64 pid, const QString &command)
{
    if (pid <= 0 || command.toUtf8().size() != cutNameBytes)
        return command;
    const QString record = procRoot + QLatin1Char('/') + QString::number(pid);

    // What the program was started as: the first of the zero-separated arguments. Readable for every
    // process, unlike the executable's link.
    QFile arguments(record + QStringLiteral("/cmdline"));
    if (arguments.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = arguments.read(4096);
        const qsizetype end = bytes.indexOf('\0');
        const QString started = fileName(QString::fromUtf8(end >= 0 ? bytes.left(end) : bytes));
        if (completes(started, command))
            return started;
    }
    QString executable = fileName(QFile::symLinkTarget(record + QStringLiteral("/exe")));
    if (executable.endsWith(QLatin1String(" (deleted)")))
        executable.chop(10);
    if (completes(executable, command))
        return executable;
    return command;
}

// Reads the process table on the caller's thread: a few small files per process, far less work than
// starting ps. Its walks are shared with the memory reader's.
class ProcFsProcessLister final : public ProcessLister {
public:
    explicit ProcFsProcessLister(std::shared_ptr<ProcessTableSampler> processTable)
        : _processTable(std::move(processTable))
    {
    }
    QCoro::Task<std::optional<QList<RunningProcess>>> list() const override
    {
        co_return _list(ProcessTableSampling::now);
    }
    QCoro::Task<std::optional<QList<RunningProcess>>> listForPoll() const override
    {
        co_return _list(ProcessTableSampling::newProcesses);
    }
    QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const override
    {
        co_return _commandLine(_processTable->procRoot(), pid);
    }

private:
    std::optional<QList<RunningProcess>> _list(ProcessTableSampling sampling) const
    {
        // ps lists in ascending process ids, as the walk does.
        const std::shared_ptr<const ProcessTable> table = _processTable->sample(ProcessTableField::names, sampling);
        if (!table)
            return std::nullopt;
        // The walk before, handed on again (nothing was made or ended since): so is its listing.
        if (table == _listedTable)
            return _listed;
        const QString root = _processTable->procRoot();
        std::map<qint64, Completed> completed;
        QList<RunningProcess> processes;
        for (const ProcessTableEntry &entry : table->processes) {
            if (!entry.name)
                continue; // ended since the folder was read
            const auto complete = [&](qint64 pid, const QString &command) {
                if (command.toUtf8().size() != cutNameBytes)
                    return command;
                // A name that may have been cut is completed from the process's own files once a process.
                const auto seen = _completed.find(pid);
                QString whole = seen != _completed.end() && seen->second.startTicks == entry.startTicks
                        && seen->second.listed == command
                    ? seen->second.whole
                    : completeCommandUnder(root, pid, command);
                completed.emplace(pid, Completed { entry.startTicks, command, whole });
                return whole;
            };
            if (auto process
                = runningProcessFromListing(entry.pid, QString::fromUtf8(*entry.name).trimmed(), complete)) {
                process->started = entry.startTicks;
                processes.append(*process);
            }
        }
        _completed = std::move(completed);
        _listedTable = table;
        _listed = processes;
        return processes;
    }

    static std::optional<QString> _commandLine(const QString &procRoot, qint64 pid)
    {
        if (pid <= 0)
            return std::nullopt;
        QFile file(procRoot + QStringLiteral("/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The arguments, each ended by a zero byte; ps prints them with blanks between.
        QByteArray bytes = file.readAll();
        bytes.replace('\0', ' ');
        const QString commandLine = QString::fromUtf8(bytes).trimmed();
        if (commandLine.isEmpty())
            return std::nullopt;
        return commandLine;
    }

    std::shared_ptr<ProcessTableSampler> _processTable;
    // The cut names the last listing completed, by pid, with the name listed and the process's start: the
    // next listing takes them for the same processes instead of reading their files again.
    struct Completed {
        qint64 startTicks = 0;
        QString listed;
        QString whole;
    };
    mutable std::map<qint64, Completed> _completed;
    // The last walk listed and what it listed.
    mutable std::shared_ptr<const ProcessTable> _listedTable;
    mutable QList<RunningProcess> _listed;
};

} // namespace

QString completeListedCommand(qint64 pid, const QString &command)
{
    return completeCommandUnder(QStringLiteral("/proc"), pid, command);
}

std::shared_ptr<const ProcessLister> processListerForPlatform(
    std::shared_ptr<const DesktopCommandRunner>, std::shared_ptr<ProcessTableSampler> processTable)
{
    if (!processTable)
        processTable = std::make_shared<ProcessTableSampler>(QStringLiteral("/proc"));
    return std::make_shared<const ProcFsProcessLister>(std::move(processTable));
}

} // namespace lagwarden
