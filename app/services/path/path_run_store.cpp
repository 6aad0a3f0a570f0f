#include "services/path/path_run_store.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/atomic_file.h"
#include "core/freed_memory.h"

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

// The newest run alone is still too large: its oldest buckets go first, then its oldest raw samples, until
// the array of it alone fits `limit`; `size` is then that array's length. Nothing when not even its newest
// samples fit.
std::optional<PathRun> trimmedRun(PathRun run, qint64 limit, qint64 &size)
{
    for (;;) {
        // The run within "[" and "]".
        size = run.jsonTextSize() + 2;
        if (size <= limit)
            return run;
        const qsizetype excess = size - limit;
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
            return std::nullopt;
    }
}

} // namespace

FilePathRunStore::FilePathRunStore(AppDirectories directories, const Clock &clock, qint64 fileLimit)
    : _directories(std::move(directories))
    , _clock(clock)
    , _fileLimit(fileLimit)
    , _state(std::make_shared<FileState>())
{
    _state->queued.set();
}

FilePathRunStore::~FilePathRunStore()
{
    _state->alive = false;
}

QString FilePathRunStore::path() const
{
    QDir().mkpath(_directories.applicationSupport());
    return _directories.supportFile(fileName);
}

void FilePathRunStore::Encoding::writeTo(const TextSink &sink) const
{
    if (size == 0)
        return;
    sink("[");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            sink(",");
        if (parts[i].text.isEmpty())
            parts[i].run->writeJsonText(sink);
        else
            sink(parts[i].text);
    }
    sink("]");
}

FilePathRunStore::Encoding FilePathRunStore::encoding(
    const std::vector<std::shared_ptr<const PathRun>> &runs, qint64 limit, const KnownText &known)
{
    Encoding encoding;
    if (runs.empty()) {
        encoding.size = limit >= 2 ? 2 : 0;
        return encoding;
    }
    // Newest first, and only while they fit: the oldest runs are the ones left out, and a run that would be
    // left out is never encoded.
    const size_t count = std::min(runs.size(), size_t(maxRuns));
    qint64 total = 1;
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<const PathRun> &run = runs[runs.size() - 1 - i];
        std::optional<QByteArray> text = known ? known(run) : std::optional<QByteArray>(run->toJsonText());
        const qint64 size = text ? text->size() : run->jsonTextSize();
        if (total + size + 1 > limit)
            break;
        total += size + 1;
        encoding.parts.push_back(text ? Encoding::Part { nullptr, std::move(*text) } : Encoding::Part { run, {} });
    }
    if (!encoding.parts.empty()) {
        std::reverse(encoding.parts.begin(), encoding.parts.end());
        encoding.size = total;
        return encoding;
    }
    qint64 size = 0;
    if (auto trimmed = trimmedRun(*runs.back(), limit, size)) {
        encoding.parts.push_back(Encoding::Part { std::make_shared<const PathRun>(std::move(*trimmed)), {} });
        encoding.size = size;
    }
    return encoding;
}

QByteArray FilePathRunStore::encode(
    const std::vector<std::shared_ptr<const PathRun>> &runs, qint64 limit, const KnownText &known)
{
    const Encoding made = encoding(runs, limit, known);
    QByteArray bytes;
    bytes.reserve(made.size);
    made.writeTo([&bytes](QByteArrayView piece) { bytes.append(piece); });
    return bytes;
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
    // Reading and parsing several megabytes stays off the event loop.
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
    const std::shared_ptr<FileState> state = _state;
    QString file;
    try {
        file = path();
        // Runs the caller never saw would be replaced by a list without them.
        if (!state->loaded && fileExists(file))
            co_return false;
    } catch (const StoreError &) {
        co_return false;
    }
    // Only the runs a file can hold; the active one as it stands now, as the monitor goes on changing it.
    std::vector<std::shared_ptr<const PathRun>> held;
    for (size_t i = runs.size() > size_t(maxRuns) ? runs.size() - maxRuns : 0; i < runs.size(); ++i)
        held.push_back(runs[i]->endedAt ? runs[i] : std::make_shared<const PathRun>(*runs[i]));
    struct Prepared {
        Encoding encoding;
        std::vector<EncodedRun> encoded;
    };
    auto job = [held = std::move(held), known = state->encoded, limit = _fileLimit]() mutable -> Prepared {
        Prepared prepared;
        // What is left out goes now: the copy of the active run is then owned only by what is written.
        const auto release = qScopeGuard([&held] { held.clear(); });
        const auto knownText = [&known, &prepared](const std::shared_ptr<const PathRun> &run) {
            // The active run's text would be megabytes held only to be written: it is measured here and
            // encoded as the file is written.
            if (!run->endedAt)
                return std::optional<QByteArray>();
            for (const EncodedRun &entry : known) {
                if (entry.run.lock() == run) {
                    prepared.encoded.push_back(entry);
                    return std::optional<QByteArray>(entry.text);
                }
            }
            QByteArray text = run->toJsonText();
            prepared.encoded.push_back(EncodedRun { run, text });
            return std::optional<QByteArray>(std::move(text));
        };
        prepared.encoding = encoding(held, limit, knownText);
        return prepared;
    };
    const qint64 clears = state->clears;
    const Completion<void> previous = state->queued;
    Completion<void> queued;
    state->queued = queued;
    // However this save ends, the next one may go on.
    const auto letTheNextGo = qScopeGuard([queued]() mutable { queued.set(); });
    QFuture<Prepared> running = QtConcurrent::run(std::move(job));
    Prepared prepared = co_await running;
    // The future keeps a copy of its result, and with it the copy of the active run, for as long as it lives.
    running = QFuture<Prepared>();
    co_await previous.wait();
    // The runs may have been cleared meanwhile: then this save writes nothing.
    if (state->clears != clears)
        co_return false;
    state->encoded = std::move(prepared.encoded);
    if (prepared.encoding.size == 0)
        co_return false;
    try {
        if (state->keepAside) {
            // Its stamp comes from the store's clock: without the store, what the file holds stays.
            if (!state->alive)
                co_return false;
            keepAside(file, _clock);
            state->keepAside = false;
        }
    } catch (const StoreError &) {
        co_return false;
    }
    state->loaded = true;
    // Once this write is in the file's queue, the next save need not wait for it to land.
    // The writer only reads the copy of the active run and the texts of ended runs, which nothing changes.
    auto made = std::make_shared<const Encoding>(std::move(prepared.encoding));
    auto writer = [made = std::move(made)](const TextSink &sink) mutable {
        // The copy goes as soon as it is written, or could not be. Its blocks lie between the run's own, so
        // the allocator would keep them resident: a run's size again for good.
        const auto release = qScopeGuard([&made] {
            made.reset();
            releaseFreedMemory();
        });
        made->writeTo(sink);
    };
    QCoro::Task<void> write = state->writes.write(file, std::move(writer));
    queued.set();
    try {
        co_await std::move(write);
    } catch (const StoreError &) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> FilePathRunStore::clear()
{
    // The file may be written from now on: nothing is left in it that a save could destroy.
    _state->loaded = true;
    _state->keepAside = false;
    _state->encoded.clear();
    ++_state->clears;
    try {
        co_await _state->writes.remove(path());
    } catch (const StoreError &) {
        co_return false;
    }
    co_return true;
}

} // namespace lagwarden
