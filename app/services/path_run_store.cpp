#include "services/path_run_store.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/atomic_file.h"

namespace lagwarden {

namespace {

// Deeper than any run's records (array, run, hops, series, samples, sample): such a file was not written
// by us, and nesting of that kind costs a node per level when parsed.
constexpr int maxNesting = 16;

bool nestsTooDeep(const QByteArray &bytes)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

QByteArray joinArray(const std::vector<QByteArray> &parts)
{
    qsizetype size = 2 + qsizetype(parts.empty() ? 0 : parts.size() - 1);
    for (const QByteArray &part : parts)
        size += part.size();
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append('[');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            bytes.append(',');
        bytes.append(parts[i]);
    }
    bytes.append(']');
    return bytes;
}

// One record that may be left out: which list it is in, and its place there.
struct Droppable {
    Instant at;
    int list;
    size_t index;
};

// Leaves out the oldest entries across `lists` (each in ascending time order) until at least `excess` bytes
// of the encoding are gone; true when something was left out. Only what goes is encoded to count it.
template <typename Entry, typename Time>
bool dropOldest(std::vector<std::deque<Entry> *> lists, qsizetype excess, Time timeOf)
{
    std::vector<Droppable> entries;
    for (int list = 0; list < int(lists.size()); ++list) {
        for (size_t index = 0; index < lists[list]->size(); ++index)
            entries.push_back(Droppable { timeOf((*lists[list])[index]), list, index });
    }
    if (entries.empty())
        return false;
    std::stable_sort(
        entries.begin(), entries.end(), [](const Droppable &a, const Droppable &b) { return a.at < b.at; });
    std::vector<size_t> counts(lists.size(), 0);
    qsizetype removed = 0;
    for (const Droppable &entry : entries) {
        if (removed >= excess)
            break;
        ++counts[entry.list];
        // The entry and the comma before or after it.
        removed += json::dump((*lists[entry.list])[entry.index].toJson()).size() + 1;
    }
    // Each list is in time order, so what goes of it is its front.
    for (size_t list = 0; list < lists.size(); ++list)
        lists[list]->erase(lists[list]->begin(), lists[list]->begin() + qsizetype(counts[list]));
    return true;
}

// The newest run alone is still too large: its oldest buckets go first, then its oldest raw samples.
QByteArray trimmedRun(PathRun run, qint64 limit)
{
    for (;;) {
        QByteArray bytes = joinArray({ json::dump(run.toJson()) });
        if (bytes.size() <= limit)
            return bytes;
        const qsizetype excess = bytes.size() - limit;
        std::vector<std::deque<HopBucket> *> buckets;
        for (HopSeries &series : run.hops)
            buckets.push_back(&series.buckets);
        if (dropOldest(buckets, excess, [](const HopBucket &bucket) { return bucket.start; }))
            continue;
        std::vector<std::deque<HopSample> *> samples;
        for (HopSeries &series : run.hops)
            samples.push_back(&series.samples);
        for (ProtocolSeries &series : run.protocols)
            samples.push_back(&series.samples);
        if (!dropOldest(samples, excess, [](const HopSample &sample) { return sample.at; }))
            return {};
    }
}

} // namespace

FilePathRunStore::FilePathRunStore(AppDirectories directories, const Clock &clock, qint64 fileLimit)
    : _directories(std::move(directories))
    , _clock(clock)
    , _fileLimit(fileLimit)
    , _state(std::make_shared<FileState>())
{
}

QString FilePathRunStore::path() const
{
    QDir().mkpath(_directories.applicationSupport());
    return _directories.supportFile(fileName);
}

QByteArray FilePathRunStore::encode(
    const std::vector<std::shared_ptr<const PathRun>> &runs, qint64 limit, const RunEncoder &encodeRun)
{
    if (runs.empty())
        return limit >= 2 ? QByteArrayLiteral("[]") : QByteArray();
    // Newest first, and only while they fit: the oldest runs are the ones left out, and a run that would be
    // left out is never encoded.
    const size_t count = std::min(runs.size(), size_t(maxRuns));
    std::vector<QByteArray> parts;
    qint64 total = 1;
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<const PathRun> &run = runs[runs.size() - 1 - i];
        QByteArray part = encodeRun ? encodeRun(run) : json::dump(run->toJson());
        if (total + part.size() + 1 > limit)
            break;
        total += part.size() + 1;
        parts.insert(parts.begin(), std::move(part));
    }
    if (!parts.empty())
        return joinArray(parts);
    return trimmedRun(*runs.back(), limit);
}

FilePathRunStore::Decoded FilePathRunStore::decode(const QByteArray &bytes)
{
    Decoded decoded;
    if (nestsTooDeep(bytes))
        return decoded;
    const auto value = json::parse(bytes);
    if (!value || !value->is_array())
        return decoded;
    bool complete = true;
    bool wrongListKind = false;
    for (const Json &element : *value) {
        auto run = element.is_object() ? PathRun::fromJson(element, &wrongListKind) : std::nullopt;
        if (wrongListKind)
            return Decoded {};
        if (run)
            decoded.runs.push_back(std::move(*run));
        else
            complete = false;
    }
    decoded.complete = complete;
    return decoded;
}

QCoro::Task<std::vector<PathRun>> FilePathRunStore::load()
{
    const QString file = path();
    // Until the file has been read in full, a save keeps it aside first.
    const std::shared_ptr<FileState> state = _state;
    state->loaded = true;
    state->keepAside = true;
    const QFileInfo info(file);
    if (!info.exists()) {
        state->keepAside = false;
        co_return std::vector<PathRun> {};
    }
    if (info.size() > _fileLimit)
        co_return std::vector<PathRun> {};
    // Reading and parsing several megabytes stays off the event loop. The job is a named local, as GCC 12
    // mishandles a capturing lambda built inside a co_await expression.
    auto job = [file]() -> Decoded {
        const FileRead read = readWholeFile(file);
        if (read.status != FileReadStatus::ok)
            return Decoded {};
        return decode(read.bytes);
    };
    QFuture<Decoded> running = QtConcurrent::run(std::move(job));
    Decoded decoded = co_await running;
    // The store may be gone by now: only the shared state is touched.
    state->keepAside = !decoded.complete;
    co_return std::move(decoded.runs);
}

QCoro::Task<bool> FilePathRunStore::save(std::vector<std::shared_ptr<const PathRun>> runs)
{
    try {
        const QString file = path();
        // Runs the caller never saw would be replaced by a list without them.
        if (!_state->loaded && fileExists(file))
            co_return false;
        std::vector<EncodedRun> encoded;
        const auto encodeRun = [this, &encoded](const std::shared_ptr<const PathRun> &run) {
            for (const EncodedRun &known : _encoded) {
                if (known.run.lock() == run) {
                    encoded.push_back(known);
                    return known.text;
                }
            }
            QByteArray text = json::dump(run->toJson());
            if (run->endedAt)
                encoded.push_back(EncodedRun { run, text });
            return text;
        };
        const QByteArray bytes = encode(runs, _fileLimit, encodeRun);
        _encoded = std::move(encoded);
        if (bytes.isEmpty())
            co_return false;
        if (_state->keepAside) {
            keepAside(file, _clock);
            _state->keepAside = false;
        }
        _state->loaded = true;
        co_await _writes.write(file, bytes);
        co_return true;
    } catch (const StoreError &) {
        co_return false;
    }
}

QCoro::Task<bool> FilePathRunStore::clear()
{
    // The file may be written from now on: nothing is left in it that a save could destroy.
    _state->loaded = true;
    _state->keepAside = false;
    _encoded.clear();
    try {
        co_await _writes.remove(path());
    } catch (const StoreError &) {
        co_return false;
    }
    co_return true;
}

} // namespace lagwarden
