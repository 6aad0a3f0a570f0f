#include "services/this_pc/process_lister.h"

#include <QStringList>

#include "services/platform/desktop_command_runner.h"
#include "services/platform/system_tool_path.h"

namespace lagwarden {

namespace {

bool isWholeNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

qsizetype firstBlank(const QString &line)
{
    for (qsizetype index = 0; index < line.size(); ++index) {
        if (line[index] == QLatin1Char(' ') || line[index] == QLatin1Char('\t'))
            return index;
    }
    return -1;
}

QString programName(QString command)
{
    // A command that ends in "/" names a folder, not a program: it stays whole.
    if (const qsizetype slash = command.lastIndexOf(QLatin1Char('/')); slash >= 0 && slash < command.size() - 1)
        command = command.mid(slash + 1);
    if (command.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        command.chop(4);
    return command;
}

} // namespace

PosixProcessLister::PosixProcessLister(std::shared_ptr<const DesktopCommandRunner> runner)
    : _runner(std::move(runner))
{
}

QList<RunningProcess> PosixProcessLister::parsePs(const QString &output)
{
    return parsePs(output, [](qint64, const QString &command) { return command; });
}

QList<RunningProcess> PosixProcessLister::parsePs(const QString &output, const CommandCompletion &completeCommand)
{
    QList<RunningProcess> processes;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype blank = firstBlank(line);
        if (blank <= 0)
            continue;
        const QString id = line.left(blank).trimmed();
        if (!isWholeNumber(id))
            continue;
        bool ok = false;
        const qint64 pid = id.toLongLong(&ok);
        if (!ok)
            continue;
        if (auto process = runningProcessFromListing(pid, line.mid(blank + 1).trimmed(), completeCommand))
            processes.append(*process);
    }
    return processes;
}

std::optional<RunningProcess> runningProcessFromListing(
    qint64 pid, const QString &command, const PosixProcessLister::CommandCompletion &completeCommand)
{
    if (command.isEmpty())
        return std::nullopt;
    const QString name = programName(completeCommand(pid, command));
    if (name.isEmpty())
        return std::nullopt;
    return RunningProcess { name, pid };
}

QCoro::Task<std::optional<QList<RunningProcess>>> PosixProcessLister::list() const
{
    // The work holds its own share of the runner: a listing outlives a lister that goes meanwhile.
    return _list(_runner);
}

QCoro::Task<std::optional<QString>> PosixProcessLister::commandLineFor(qint64 pid) const
{
    return _commandLineFor(_runner, pid);
}

QCoro::Task<std::optional<QList<RunningProcess>>> PosixProcessLister::_list(
    std::shared_ptr<const DesktopCommandRunner> runner)
{
    try {
        // Every process, its id and command name, no header line.
        const QStringList arguments { QStringLiteral("-Ao"), QStringLiteral("pid=,comm=") };
        const DesktopCommandResult result
            = co_await runner->run(systemToolPath(QStringLiteral("ps")), arguments, listTimeLimit);
        if (result.exitCode != 0)
            co_return std::nullopt;
        co_return parsePs(result.stdout, completeListedCommand);
    } catch (const std::exception &) {
        // ps missing, too slow or unreadable: the list is unknown.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PosixProcessLister::_commandLineFor(
    std::shared_ptr<const DesktopCommandRunner> runner, qint64 pid)
{
    // "-p 0" or "-p -1" would not name one process.
    if (pid <= 0)
        co_return std::nullopt;
    try {
        const QStringList arguments { QStringLiteral("-p"), QString::number(pid), QStringLiteral("-o"),
            QStringLiteral("args=") };
        const DesktopCommandResult result
            = co_await runner->run(systemToolPath(QStringLiteral("ps")), arguments, commandLineTimeLimit);
        if (result.exitCode != 0)
            co_return std::nullopt;
        const QString commandLine = result.stdout.trimmed();
        if (commandLine.isEmpty())
            co_return std::nullopt;
        co_return commandLine;
    } catch (const std::exception &) {
        // The process has ended, or ps failed: no command line.
    }
    co_return std::nullopt;
}

} // namespace lagwarden
