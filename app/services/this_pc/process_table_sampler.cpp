#include "services/this_pc/process_table_sampler.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "core/clock.h"
#include "services/this_pc/proc_files.h"

namespace lagwarden {

namespace {

constexpr ProcessTableField fieldsInOrder[] = { ProcessTableField::names, ProcessTableField::memory };

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int descriptor)
        : _descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (_descriptor >= 0)
            ::close(_descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return _descriptor; }

private:
    int _descriptor;
};

// "<pid>/<file>" under the table's folder. Opening each file by such a path costs less than opening the
// process's folder and each file relative to it: two system calls fewer a process, for one more step of
// a lookup the kernel has cached.
class RecordFiles {
public:
    RecordFiles(int root, qint64 pid)
        : _root(root)
    {
        // At most 20 digits, in a buffer of 48.
        _prefix = std::size_t(std::to_chars(_path, _path + 24, pid).ptr - _path);
        _path[_prefix++] = '/';
    }
    int root() const { return _root; }
    // `file` one of the short names of a process's files.
    const char *operator()(std::string_view file)
    {
        const std::size_t kept = std::min(file.size(), sizeof _path - _prefix - 1);
        file.copy(_path + _prefix, kept);
        _path[_prefix + kept] = '\0';
        return _path;
    }

private:
    int _root;
    char _path[48] {};
    std::size_t _prefix = 0;
};

// What the kernel's record of a process ("<pid>/stat") says of it: its name, when it started and its
// resident pages, in one read. None when it cannot be read or is not such a record.
struct ProcessRecord {
    QByteArray name;
    qint64 startTicks = 0;
    qint64 residentPages = 0;
};

std::optional<ProcessRecord> recordIn(RecordFiles &record)
{
    const int descriptor = ::openat(record.root(), record("stat"), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // "pid (name) state ppid ..." on one line of well under a kilobyte: the name is at most 64 bytes.
    char text[1024];
    ssize_t got = 0;
    do
        got = ::read(descriptor, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    ::close(descriptor);
    if (got <= 0)
        return std::nullopt;
    const std::string_view line(text, std::size_t(got));
    // The name may hold blanks and parentheses of its own: it ends at the last ")".
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    ProcessRecord parsed;
    parsed.name = QByteArray(text + open + 1, qsizetype(close - open - 1));
    // After the name: state (field 3) ... start time (22) ... resident pages (24).
    std::size_t at = close + 1;
    for (int field = 3; field <= 24; ++field) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (at >= end)
            return std::nullopt;
        if (field == 22 || field == 24) {
            qint64 value = 0;
            const auto [ptr, error] = std::from_chars(text + at, text + end, value);
            if (error != std::errc() || ptr != text + end)
                return std::nullopt;
            (field == 22 ? parsed.startTicks : parsed.residentPages) = value;
        }
        at = end;
    }
    return parsed;
}

// The executable's whole path, else the command line's first word, else the name.
QString commandIn(RecordFiles &record, const QByteArray &name)
{
    if (const std::optional<QByteArray> exe = readLinkAt(record.root(), record("exe"))) {
        QString path = QFile::decodeName(*exe);
        if (path.endsWith(QLatin1String(" (deleted)")))
            path.chop(10);
        if (path.startsWith(QLatin1Char('/')))
            return path;
    }
    if (const std::optional<QByteArray> cmdline = readKernelFileAt(record.root(), record("cmdline"))) {
        const qsizetype end = cmdline->indexOf('\0');
        const QString first = QString::fromUtf8(end >= 0 ? cmdline->left(end) : *cmdline).trimmed();
        if (!first.isEmpty())
            return first;
    }
    return QString::fromUtf8(name).trimmed();
}

// What loadavg ("0.08 0.03 0.01 2/311 40217") says of the tasks: how many exist and the last process id
// given out ("311 40217"); empty when it cannot be read. The running count beside them changes all the
// time and is left out.
QByteArray taskCountsUnder(const QString &procRoot)
{
    QFile file(procRoot + QStringLiteral("/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.read(256).simplified().split(' ');
    if (fields.size() < 5)
        return {};
    const qsizetype slash = fields[3].indexOf('/');
    if (slash < 0 || slash + 1 == fields[3].size() || fields[4].isEmpty())
        return {};
    return fields[3].mid(slash + 1) + ' ' + fields[4];
}

} // namespace

ProcessTableSampler::ProcessTableSampler(QString procRoot)
    : _procRoot(std::move(procRoot))
{
}

ProcessTableSampler::ProcessTableSampler(QString procRoot, const Clock &clock, std::chrono::milliseconds shareWindow)
    : _procRoot(std::move(procRoot))
    , _clock(&clock)
    , _shareWindow(shareWindow)
{
}

std::shared_ptr<const ProcessTable> ProcessTableSampler::sample(
    ProcessTableFields fields, ProcessTableSampling sampling)
{
    if (!_clock)
        return _walk(fields, Instant());
    const Instant now = _clock->now();
    const qint64 window = qint64(std::chrono::duration_cast<std::chrono::microseconds>(_shareWindow).count());
    // A clock set back makes an age negative: that walk is not taken for a recent one.
    const auto within = [now](Instant then, qint64 span) {
        const qint64 age = then.microsecondsTo(now);
        return age >= 0 && age < span;
    };
    if (sampling == ProcessTableSampling::shared && _last && (_last->fields & fields) == fields
        && !(_lastAskedFor & fields) && within(_last->walkedAt, window)) {
        for (std::size_t i = 0; i < std::size(fieldsInOrder); ++i)
            if (fields & fieldsInOrder[i])
                _askedAt[i] = now;
        return _last;
    }
    ProcessTableFields read = fields;
    for (std::size_t i = 0; i < std::size(fieldsInOrder); ++i) {
        if (fields & fieldsInOrder[i])
            _askedAt[i] = now;
        else if (_askedAt[i] && within(*_askedAt[i], 2 * window))
            read |= fieldsInOrder[i];
    }
    const bool onlyNew = sampling == ProcessTableSampling::newProcesses && read == ProcessTableField::names && _last
        && (_last->fields & ProcessTableField::names) && _allNamesReadAt
        && within(
            *_allNamesReadAt, qint64(std::chrono::duration_cast<std::chrono::microseconds>(fullWalkInterval).count()));
    // Read before the folder is listed: a task made while the walk runs makes the next counts differ.
    const QByteArray taskCounts = taskCountsUnder(_procRoot);
    if (onlyNew && _new.empty() && !taskCounts.isEmpty() && taskCounts == _taskCounts) {
        _lastAskedFor = fields;
        return _last;
    }
    std::shared_ptr<const ProcessTable> table = onlyNew ? _walkNew(now) : _walk(read, now);
    _taskCounts = table ? taskCounts : QByteArray();
    if (table && !onlyNew && (read & ProcessTableField::names)) {
        _allNamesReadAt = now;
        _new.clear();
    }
    if (table) {
        _last = table;
        _lastAskedFor = fields;
    }
    return table;
}

std::shared_ptr<const ProcessTable> ProcessTableSampler::_walk(ProcessTableFields fields, Instant now)
{
    const Descriptor root(::open(QFile::encodeName(_procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return nullptr;
    std::optional<std::vector<qint64>> pids = processIdsIn(root.get());
    ++_listings;
    if (!pids)
        return nullptr;
    auto table = std::make_shared<ProcessTable>();
    table->fields = fields;
    table->walkedAt = now;
    table->processes.reserve(pids->size());
    std::map<qint64, KnownProcess> known;
    for (const qint64 pid : *pids) {
        RecordFiles files(root.get(), pid);
        // A process that ended before its record was read is gone from the table.
        const std::optional<ProcessRecord> record = fields ? recordIn(files) : std::nullopt;
        _recordsRead += fields ? 1 : 0;
        if (fields && !record)
            continue;
        ProcessTableEntry entry;
        entry.pid = pid;
        if (record) {
            entry.startTicks = record->startTicks;
            if (fields & ProcessTableField::names)
                entry.name = record->name;
        }
        if (record && (fields & ProcessTableField::memory)) {
            entry.residentPages = record->residentPages;
            // Kernel threads have no memory of their own, and nothing to key it by. The command of a process
            // seen before (the same start, the same name: no other program since) is the one read then.
            if (record->residentPages > 0) {
                const auto seen = _known.find(pid);
                if (seen != _known.end() && seen->second.startTicks == record->startTicks
                    && seen->second.name == record->name)
                    entry.command = seen->second.command;
                else
                    entry.command = commandIn(files, record->name);
                known.emplace(pid, KnownProcess { record->startTicks, record->name, entry.command });
            }
        }
        table->processes.push_back(std::move(entry));
    }
    if (fields & ProcessTableField::memory)
        _known = std::move(known);
    return table;
}

std::shared_ptr<const ProcessTable> ProcessTableSampler::_walkNew(Instant now)
{
    const Descriptor root(::open(QFile::encodeName(_procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return nullptr;
    const std::optional<std::vector<qint64>> pids = processIdsIn(root.get());
    ++_listings;
    if (!pids)
        return nullptr;
    auto table = std::make_shared<ProcessTable>();
    table->fields = ProcessTableField::names;
    table->walkedAt = now;
    table->processes.reserve(pids->size());
    std::vector<qint64> fresh;
    // Both in ascending process ids.
    const std::vector<ProcessTableEntry> &before = _last->processes;
    auto seen = before.begin();
    for (const qint64 pid : *pids) {
        while (seen != before.end() && seen->pid < pid)
            ++seen;
        const bool wasListed = seen != before.end() && seen->pid == pid && seen->name;
        if (wasListed && !std::binary_search(_new.begin(), _new.end(), pid)) {
            table->processes.push_back(ProcessTableEntry { pid, seen->startTicks, seen->name, std::nullopt, {} });
            continue;
        }
        RecordFiles files(root.get(), pid);
        const std::optional<ProcessRecord> record = recordIn(files);
        ++_recordsRead;
        if (!record)
            continue;
        if (!wasListed)
            fresh.push_back(pid);
        table->processes.push_back(ProcessTableEntry { pid, record->startTicks, record->name, std::nullopt, {} });
    }
    _new = std::move(fresh);
    return table;
}

} // namespace lagwarden
