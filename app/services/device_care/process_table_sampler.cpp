#include "services/device_care/process_table_sampler.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "core/clock.h"
#include "services/device_care/proc_files.h"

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

std::optional<QByteArray> nameIn(RecordFiles &record)
{
    std::optional<QByteArray> name = readKernelRecordAt(record.root(), record("comm"));
    if (name && name->endsWith('\n'))
        name->chop(1);
    return name;
}

// "size resident shared ..." in pages.
std::optional<qint64> residentPagesIn(RecordFiles &record)
{
    const std::optional<QByteArray> statm = readKernelRecordAt(record.root(), record("statm"));
    if (!statm)
        return std::nullopt;
    bool ok = false;
    const qint64 resident = statm->simplified().split(' ').value(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(resident) : std::nullopt;
}

// The executable's whole path, else the command line's first word, else the name (`name` when the walk
// read it already).
QString commandIn(RecordFiles &record, const std::optional<QByteArray> &name)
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
    if (const std::optional<QByteArray> comm = name ? name : readKernelRecordAt(record.root(), record("comm")))
        return QString::fromUtf8(*comm).trimmed();
    return {};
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
    std::shared_ptr<const ProcessTable> table = _walk(read, now);
    if (table) {
        _last = table;
        _lastAskedFor = fields;
    }
    return table;
}

std::shared_ptr<const ProcessTable> ProcessTableSampler::_walk(ProcessTableFields fields, Instant now) const
{
    const Descriptor root(::open(QFile::encodeName(_procRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return nullptr;
    std::optional<std::vector<qint64>> pids = processIdsIn(root.get());
    if (!pids)
        return nullptr;
    auto table = std::make_shared<ProcessTable>();
    table->fields = fields;
    table->walkedAt = now;
    table->processes.reserve(pids->size());
    for (const qint64 pid : *pids) {
        RecordFiles record(root.get(), pid);
        ProcessTableEntry entry;
        entry.pid = pid;
        if (fields & ProcessTableField::names)
            entry.name = nameIn(record);
        if (fields & ProcessTableField::memory) {
            entry.residentPages = residentPagesIn(record);
            // Kernel threads have no memory of their own, and nothing to key it by.
            if (entry.residentPages && *entry.residentPages > 0)
                entry.command = commandIn(record, entry.name);
        }
        // A process that ended before anything of it was read is gone from the table.
        if (fields && !entry.name && !entry.residentPages)
            continue;
        table->processes.push_back(std::move(entry));
    }
    return table;
}

} // namespace lagwarden
