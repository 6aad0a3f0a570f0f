#include "services/this_pc/process_lister.h"

#include <vector>

#include <QFile>

#include "services/this_pc/process_table_sampler.h"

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
        // A name that may have been cut is completed from the process's own files.
        const auto complete = [&root](qint64 pid, const QString &command) {
            return command.toUtf8().size() == cutNameBytes ? completeCommandUnder(root, pid, command) : command;
        };
        std::vector<Listed> listed;
        listed.reserve(table->processes.size());
        QList<RunningProcess> processes;
        processes.reserve(qsizetype(table->processes.size()));
        // Both in ascending process ids: a process the listing before made (the same pid, start and name)
        // is taken from it, so its name is decoded and completed once a process.
        auto before = _listedEntries.cbegin();
        for (const ProcessTableEntry &entry : table->processes) {
            if (!entry.name)
                continue; // ended since the folder was read
            while (before != _listedEntries.cend() && before->pid < entry.pid)
                ++before;
            std::optional<RunningProcess> process;
            if (before != _listedEntries.cend() && before->pid == entry.pid && before->startTicks == entry.startTicks
                && before->name == *entry.name) {
                process = before->process;
            } else {
                process = runningProcessFromListing(entry.pid, QString::fromUtf8(*entry.name).trimmed(), complete);
                if (process)
                    process->started = entry.startTicks;
            }
            listed.push_back(Listed { entry.pid, entry.startTicks, *entry.name, process });
            if (process)
                processes.append(*process);
        }
        _listedEntries = std::move(listed);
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
    // What the last listing made of each process of its walk (ascending pids), with the process's start
    // and name as the walk read them: the next listing takes them for the same processes.
    struct Listed {
        qint64 pid = 0;
        qint64 startTicks = 0;
        QByteArray name;
        std::optional<RunningProcess> process;
    };
    mutable std::vector<Listed> _listedEntries;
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
