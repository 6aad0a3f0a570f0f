#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/this_pc/running_process.h"

namespace lagwarden {

class DesktopCommandRunner;
class ProcessTableSampler;

// Which programs run on this machine, for game detection and the live-activity capture. Never throws.
class ProcessLister {
public:
    virtual ~ProcessLister() = default;

    // The running processes in the order the system lists them; none when the list could not be read. A
    // list that failed is not a machine on which nothing runs: a caller that acts on what stopped running
    // must not take one for the other.
    virtual QCoro::Task<std::optional<QList<RunningProcess>>> list() const = 0;

    // The same for a poll every few seconds that acts only on the processes started since its poll before
    // (game detection): a lister may give a process it listed before under the name it had then, for up
    // to a minute, and read only what is new. By default, list().
    virtual QCoro::Task<std::optional<QList<RunningProcess>>> listForPoll() const { return list(); }

    // The process's whole command line with its arguments; none when it cannot be read (the process has
    // ended, the tool failed).
    virtual QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const = 0;
};

// Reads the process table with the system's ps (started directly, never through a shell). It keeps no
// state of its own, so calls may overlap, each with its own ps; a call outlives the lister if it must.
class PosixProcessLister final : public ProcessLister {
public:
    static constexpr std::chrono::seconds listTimeLimit { 10 };
    static constexpr std::chrono::seconds commandLineTimeLimit { 5 };

    explicit PosixProcessLister(std::shared_ptr<const DesktopCommandRunner> runner);

    // ps -Ao pid=,comm=. A non-zero exit, a time-out, a ps that cannot start or output that cannot be
    // decoded gives none. On Linux, where the process table keeps only the first 15 bytes of a name, a
    // name cut there is completed from the process's own record.
    QCoro::Task<std::optional<QList<RunningProcess>>> list() const override;
    // ps -p <pid> -o args=, trimmed; none for an empty answer, a non-zero exit or any failure.
    QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const override;

    // The listing's text, read line by line: a trimmed line is the process id, a blank and the command.
    // The command loses its folder (unless it ends in "/") and a trailing ".exe" in any letter case; lines
    // without an id, without a command or whose name comes out empty are skipped.
    static QList<RunningProcess> parsePs(const QString &output);

    // The same, with each command first passed through `completeCommand` (given the id and the command
    // as listed), which may give a longer command in its place.
    using CommandCompletion = std::function<QString(qint64 pid, const QString &command)>;
    static QList<RunningProcess> parsePs(const QString &output, const CommandCompletion &completeCommand);

private:
    static QCoro::Task<std::optional<QList<RunningProcess>>> _list(std::shared_ptr<const DesktopCommandRunner> runner);
    static QCoro::Task<std::optional<QString>> _commandLineFor(
        std::shared_ptr<const DesktopCommandRunner> runner, qint64 pid);

    std::shared_ptr<const DesktopCommandRunner> _runner;
};

// The process lister of the running platform. On macOS PosixProcessLister, which runs ps. On Linux a
// lister that reads the process table itself through `processTable` (none: a walk of /proc of its own),
// so a listing starts no process: the same entries in the same order (ascending process ids), names and
// command lines as ps gives them there.
std::shared_ptr<const ProcessLister> processListerForPlatform(
    std::shared_ptr<const DesktopCommandRunner> runner, std::shared_ptr<ProcessTableSampler> processTable = nullptr);

// One entry of a listing: the process and its listed command (trimmed), passed through
// `completeCommand`, then without its folder (unless it ends in "/") and a trailing ".exe" in any letter
// case; none for an empty command or a name that comes out empty.
std::optional<RunningProcess> runningProcessFromListing(
    qint64 pid, const QString &command, const PosixProcessLister::CommandCompletion &completeCommand);

// The whole name of a process whose listed command may have been cut by the system: on Linux, for a name
// of exactly 15 bytes, the file name the program was started as (or, failing that, of its executable)
// when it begins with the listed name; otherwise the listed command unchanged. Reads the live process, so
// it is given the listing of this moment, never a recorded one.
QString completeListedCommand(qint64 pid, const QString &command);

} // namespace lagwarden
