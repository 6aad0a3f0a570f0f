#include "services/investigate/path_run_store.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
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
        parts[i]->writeTo(sink);
    }
    sink("]");
}

FilePathRunStore::Encoding FilePathRunStore::encoding(std::vector<Source> &sources, qint64 limit)
{
    Encoding encoding;
    if (sources.empty()) {
        encoding.size = limit >= 2 ? 2 : 0;
        return encoding;
    }
    const auto textOf = [](Source &source) -> const std::shared_ptr<const PathRunText> & {
        if (!source.text)
            source.text = PathRunText::of(*source.run, source.earlier.get());
        return source.text;
    };
    // Newest first, and only while they fit: the oldest runs are the ones left out, and a run that would be
    // left out is never encoded.
    const size_t count = std::min(sources.size(), size_t(maxRuns));
    qint64 total = 1;
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<const PathRunText> &text = textOf(sources[sources.size() - 1 - i]);
        if (total + text->size() + 1 > limit)
            break;
        total += text->size() + 1;
        encoding.parts.push_back(text);
    }
    if (!encoding.parts.empty()) {
        std::reverse(encoding.parts.begin(), encoding.parts.end());
        encoding.size = total;
        return encoding;
    }
    // The newest run alone is too large: its oldest records go, until the array of it alone fits.
    if (auto trimmed = textOf(sources.back())->trimmedTo(limit - 2)) {
        encoding.size = trimmed->size() + 2;
        encoding.parts.push_back(std::move(trimmed));
    }
    return encoding;
}

QByteArray FilePathRunStore::encode(const std::vector<std::shared_ptr<const PathRun>> &runs, qint64 limit)
{
    std::vector<Source> sources;
    for (const std::shared_ptr<const PathRun> &run : runs)
        sources.push_back(Source { run, nullptr, nullptr });
    const Encoding made = encoding(sources, limit);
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
    // Only the runs a file can hold. The active one is encoded now, as it stands, from the text of the save
    // before: only what changed since. An ended run is read on the worker, as nothing changes it.
    if (runs.size() > size_t(maxRuns))
        runs.erase(runs.begin(), runs.end() - maxRuns);
    std::vector<Source> sources;
    for (size_t i = 0; i < runs.size(); ++i) {
        Source source { runs[i], nullptr, nullptr };
        for (const EncodedRun &entry : state->encoded) {
            if (entry.run.lock() == runs[i]) {
                (entry.ended ? source.text : source.earlier) = entry.text;
                break;
            }
        }
        if (!runs[i]->endedAt) {
            source.text = PathRunText::of(*runs[i], source.earlier.get());
            source.run.reset();
            source.earlier.reset();
        }
        sources.push_back(std::move(source));
    }
    struct Prepared {
        Encoding encoding;
        std::vector<Source> sources;
    };
    auto job = [sources = std::move(sources), limit = _fileLimit]() mutable -> Prepared {
        Prepared prepared;
        prepared.encoding = encoding(sources, limit);
        prepared.sources = std::move(sources);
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
    running = QFuture<Prepared>();
    co_await previous.wait();
    // The runs may have been cleared meanwhile: then this save writes nothing.
    if (state->clears != clears)
        co_return false;
    // What the next save starts from. The runs that were not looked at (left out) have no text.
    state->encoded.clear();
    for (size_t i = 0; i < runs.size(); ++i) {
        // A source keeps its run only when the run had ended at the call.
        const Source &source = prepared.sources[i];
        if (source.text)
            state->encoded.push_back(EncodedRun { runs[i], source.text, source.run != nullptr });
    }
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
    // The writer only reads texts, which nothing changes.
    auto writer = [made = std::move(prepared.encoding)](const TextSink &sink) { made.writeTo(sink); };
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

bool FilePathRunStore::saveBeforeExit(std::vector<std::shared_ptr<const PathRun>> runs)
{
    // The saves asked for before encode and write on the global pool: what they write lands first, and a
    // write that still waits for the event loop never starts once the loop has ended.
    QThreadPool::globalInstance()->waitForDone(int(exitWait.count()));
    const std::shared_ptr<FileState> state = _state;
    try {
        const QString file = path();
        if (!state->loaded && fileExists(file))
            return false;
        if (runs.size() > size_t(maxRuns))
            runs.erase(runs.begin(), runs.end() - maxRuns);
        // As a save does, from the texts of the save before; everything is encoded here, on this thread.
        std::vector<Source> sources;
        for (const std::shared_ptr<const PathRun> &run : runs) {
            Source source { run, nullptr, nullptr };
            for (const EncodedRun &entry : state->encoded) {
                if (entry.run.lock() == run) {
                    (entry.ended ? source.text : source.earlier) = entry.text;
                    break;
                }
            }
            sources.push_back(std::move(source));
        }
        const Encoding made = encoding(sources, _fileLimit);
        if (made.size == 0)
            return false;
        if (state->keepAside) {
            keepAside(file, _clock);
            state->keepAside = false;
        }
        writeFileAtomically(file, [&made](const TextSink &sink) { made.writeTo(sink); });
        state->loaded = true;
        return true;
    } catch (const StoreError &) {
        return false;
    }
}

} // namespace lagwarden
