#include "services/process_lister.h"

#include <QFile>

#include "services/proc_files.h"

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

// Reads /proc on the caller's thread: a few small files per process, far less work than starting ps.
// Keeps no state, so calls may overlap.
class ProcFsProcessLister final : public ProcessLister {
public:
    QCoro::Task<std::optional<QList<RunningProcess>>> list() const override { co_return _list(); }
    QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const override { co_return _commandLine(pid); }

private:
    static std::optional<QList<RunningProcess>> _list()
    {
        // ps lists in ascending process ids, as this does.
        const std::optional<std::vector<qint64>> pids = processIdsUnder(QStringLiteral("/proc"));
        if (!pids)
            return std::nullopt;
        QList<RunningProcess> processes;
        for (const qint64 pid : *pids) {
            std::optional<QByteArray> read = readKernelFile(QStringLiteral("/proc/%1/comm").arg(pid));
            if (!read)
                continue; // ended since the folder was read
            QByteArray &name = *read;
            if (name.endsWith('\n'))
                name.chop(1);
            if (auto process = runningProcessFromListing(pid, QString::fromUtf8(name).trimmed(), completeListedCommand))
                processes.append(*process);
        }
        return processes;
    }

    static std::optional<QString> _commandLine(qint64 pid)
    {
        if (pid <= 0)
            return std::nullopt;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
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
};

} // namespace

QString completeListedCommand(qint64 pid, const QString &command)
{
    // The kernel keeps 16 bytes of a name with its terminating zero: a name of 15 bytes may be cut.
    constexpr qsizetype keptBytes = 15;
    if (pid <= 0 || command.toUtf8().size() != keptBytes)
        return command;
    const QString record = QStringLiteral("/proc/") + QString::number(pid);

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

std::shared_ptr<const ProcessLister> processListerForPlatform(std::shared_ptr<const DesktopCommandRunner>)
{
    return std::make_shared<const ProcFsProcessLister>();
}

} // namespace lagwarden
