#include "models/investigate/path_run_text.h"

#include <algorithm>
#include <limits>
#include <queue>

namespace lagwarden {

namespace {

void appendDump(QByteArray &out, const Json &value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    out.append(text.data(), qsizetype(text.size()));
}

// An object's dump without its closing brace, for the fields after it to follow.
void appendOpenObject(QByteArray &out, const Json &head)
{
    const std::string text = head.dump(-1, ' ', false, Json::error_handler_t::strict);
    out.append(text.data(), qsizetype(text.size()) - 1);
}

template <typename Records> Json listJson(const Records &records)
{
    Json list = Json::array();
    for (const auto &record : records)
        list.push_back(record.toJson());
    return list;
}

// The times of a run's records as formatPathRunTime writes them. Formatting a date costs more than all the
// rest of a sample, and a run's samples come a second apart: the date, hour and minute are formatted once a
// minute, the seconds and their fraction by hand (a UTC minute always has 60 of them).
class RunTimeText {
public:
    void append(QByteArray &out, Instant instant)
    {
        constexpr qint64 second = 1'000'000;
        const qint64 start = HopBucket::startOf(instant).microsecondsSinceEpoch();
        if (_prefix.isEmpty() || start != _minute) {
            // "YYYY-MM-DDTHH:MM:00Z" without its seconds and zone.
            _prefix = formatIsoUtc(Instant::fromMicroseconds(start), IsoFraction::none).toLatin1();
            _prefix.chop(3);
            _minute = start;
        }
        const qint64 within = instant.microsecondsSinceEpoch() - start;
        const int seconds = int(within / second);
        int fraction = int(within % second);
        // Milliseconds, or microseconds when there are any within the millisecond.
        int digits = 6;
        if (fraction % 1000 == 0) {
            fraction /= 1000;
            digits = 3;
        }
        char text[10];
        text[0] = char('0' + seconds / 10);
        text[1] = char('0' + seconds % 10);
        text[2] = '.';
        for (int i = digits; i > 0; --i, fraction /= 10)
            text[2 + i] = char('0' + fraction % 10);
        text[3 + digits] = 'Z';
        out.append(_prefix);
        out.append(text, 4 + digits);
    }

private:
    qint64 _minute = 0;
    QByteArray _prefix;
};

void appendReal(QByteArray &out, const std::optional<double> &value)
{
    if (value)
        appendDump(out, Json(*value));
    else
        out.append("null");
}

// What json::dump(sample.toJson()) writes: a run's bulk, so it is written without a tree. The time never
// needs escaping, and the round trip is written as the JSON library writes a real.
void appendSample(QByteArray &out, const HopSample &sample, RunTimeText &times)
{
    out.append("{\"at\":\"");
    times.append(out, sample.at);
    out.append("\",\"ms\":");
    appendReal(out, sample.ms);
    out.append('}');
}

// What json::dump(bucket.toJson()) writes, without a tree: a day of a hop is 1,380 of them.
void appendBucket(QByteArray &out, const HopBucket &bucket, RunTimeText &times)
{
    out.append("{\"start\":\"");
    times.append(out, bucket.start);
    out.append("\",\"sent\":");
    out.append(QByteArray::number(bucket.stats.sent));
    out.append(",\"answered\":");
    out.append(QByteArray::number(bucket.stats.answered));
    out.append(",\"min\":");
    appendReal(out, bucket.stats.min);
    out.append(",\"median\":");
    appendReal(out, bucket.stats.median);
    out.append(",\"max\":");
    appendReal(out, bucket.stats.max);
    out.append(",\"jitter\":");
    appendReal(out, bucket.stats.jitter);
    out.append('}');
}

qint64 timeOf(const HopSample &sample)
{
    return sample.at.microsecondsSinceEpoch();
}

qint64 timeOf(const HopBucket &bucket)
{
    return bucket.start.microsecondsSinceEpoch();
}

} // namespace

qint64 PathRunText::List::timeAt(qsizetype record) const
{
    const qsizetype at = record + skip;
    return blocks[size_t(at / blockRecords)]->times[size_t(at % blockRecords)];
}

qint64 PathRunText::List::sizeAt(qsizetype record) const
{
    const qsizetype at = record + skip;
    const Block &block = *blocks[size_t(at / blockRecords)];
    const qsizetype index = at % blockRecords;
    return qint64(block.ends[size_t(index)]) - block.startOf(index);
}

void PathRunText::List::dropFront(qsizetype records)
{
    records = std::min(records, count);
    count -= records;
    skip += records;
    qsizetype whole = 0;
    while (whole < qsizetype(blocks.size()) && skip >= blocks[size_t(whole)]->count()) {
        skip -= blocks[size_t(whole)]->count();
        ++whole;
    }
    blocks.erase(blocks.begin(), blocks.begin() + whole);
    if (count == 0) {
        blocks.clear();
        skip = 0;
    }
}

template <typename Records, typename Write>
PathRunText::List PathRunText::_listOf(ListKey key, const Records &records, const List *earlier, bool newestMayChange,
    Write write, qint64 &encoded, bool *reachedEnd)
{
    if (reachedEnd)
        *reachedEnd = false;
    List list;
    list.key = std::move(key);
    const qsizetype total = qsizetype(records.size());
    qsizetype from = 0; // the records from here on are encoded
    if (earlier && earlier->increasing && total > 0) {
        // The newest bucket takes the samples of its minute as they leave the hour: its text is made anew.
        const qsizetype usable = earlier->count - (newestMayChange ? 1 : 0);
        const qint64 first = timeOf(records.front());
        qsizetype low = 0;
        qsizetype high = usable;
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (earlier->timeAt(middle) < first)
                low = middle + 1;
            else
                high = middle;
        }
        const qsizetype start = low;
        const qsizetype reused = std::min(usable - start, total);
        bool matches = reused > 0 && earlier->timeAt(start) == first
            && earlier->timeAt(start + reused - 1) == timeOf(records[size_t(reused - 1)]);
        // And where each earlier block begins, so that a record inserted or removed anywhere is noticed.
        const qsizetype firstAt = start + earlier->skip;
        for (qsizetype at = (firstAt + blockRecords - 1) / blockRecords * blockRecords;
             matches && at < firstAt + reused; at += blockRecords) {
            const qsizetype record = at - earlier->skip;
            matches = earlier->timeAt(record) == timeOf(records[size_t(record - start)]);
        }
        if (matches) {
            const qsizetype firstBlock = firstAt / blockRecords;
            const qsizetype lastBlock = (firstAt + reused - 1) / blockRecords;
            list.blocks.assign(earlier->blocks.begin() + firstBlock, earlier->blocks.begin() + lastBlock + 1);
            list.skip = firstAt % blockRecords;
            list.count = reused;
            // A block whose newest records are no longer the run's is cut short.
            const qsizetype kept = firstAt + reused - lastBlock * blockRecords;
            const Block &last = *list.blocks.back();
            if (kept < last.count()) {
                auto cut = std::make_shared<Block>();
                cut->text = last.text.left(qsizetype(last.ends[size_t(kept) - 1]));
                cut->ends.assign(last.ends.begin(), last.ends.begin() + kept);
                cut->times.assign(last.times.begin(), last.times.begin() + kept);
                list.blocks.back() = std::move(cut);
            }
            from = reused;
            if (reachedEnd)
                *reachedEnd = start + reused == earlier->count;
        }
    }
    if (from < total) {
        RunTimeText times;
        qint64 previous = list.count > 0 ? list.timeAt(list.count - 1) : std::numeric_limits<qint64>::min();
        std::shared_ptr<Block> open;
        // The last block fills up to its size before a new one begins: a copy, as the earlier text keeps it.
        if (!list.blocks.empty() && list.blocks.back()->count() < blockRecords) {
            open = std::make_shared<Block>(*list.blocks.back());
            list.blocks.back() = open;
        }
        for (qsizetype index = from; index < total; ++index) {
            if (!open || open->count() == blockRecords) {
                open = std::make_shared<Block>();
                open->ends.reserve(blockRecords);
                open->times.reserve(blockRecords);
                list.blocks.push_back(open);
            }
            const auto &record = records[size_t(index)];
            if (open->count() > 0)
                open->text.append(',');
            write(open->text, record, times);
            const qint64 time = timeOf(record);
            open->ends.push_back(quint32(open->text.size()));
            open->times.push_back(time);
            list.increasing = list.increasing && time > previous;
            previous = time;
            ++list.count;
            ++encoded;
        }
    }
    return list;
}

const PathRunText::List *PathRunText::_find(const ListKey &key) const
{
    for (const List &list : _lists)
        if (list.key == key)
            return &list;
    return nullptr;
}

std::shared_ptr<const PathRunText> PathRunText::of(const PathRun &run, const PathRunText *earlier)
{
    auto made = std::make_shared<PathRunText>();
    PathRunText &text = *made;
    const bool native = run.isNative();
    std::vector<ListKey> keys;
    for (const HopSeries &series : run.hops) {
        const std::optional<QString> address = native ? std::nullopt : series.hop.address;
        keys.push_back(ListKey { ListKey::Kind::hopSamples, series.hop.ttl, address, {} });
        keys.push_back(ListKey { ListKey::Kind::hopBuckets, series.hop.ttl, address, {} });
    }
    for (const ProtocolSeries &series : run.protocols) {
        const QString protocol = nameOf(series.transport) + QLatin1Char(' ') + series.endpoint;
        keys.push_back(ListKey { ListKey::Kind::protocolSamples, 0, std::nullopt, protocol });
    }
    // A key that two lists of the run share tells neither apart: both are encoded whole.
    const auto earlierOf = [&](const ListKey &key) -> const List * {
        if (!earlier || std::count(keys.begin(), keys.end(), key) != 1)
            return nullptr;
        return earlier->_find(key);
    };
    QByteArray pending;
    const auto addList = [&](List list) {
        text._parts.push_back(Part { std::move(pending), int(text._lists.size()) });
        pending = QByteArray();
        text._lists.push_back(std::move(list));
    };
    const auto sample
        = [](QByteArray &out, const HopSample &record, RunTimeText &times) { appendSample(out, record, times); };
    const auto bucket
        = [](QByteArray &out, const HopBucket &record, RunTimeText &times) { appendBucket(out, record, times); };

    appendOpenObject(pending,
        Json { { "version", PathRun::version }, { "id", json::string(run.id) }, { "target", json::string(run.target) },
            { "startedAt", json::string(formatPathRunTime(run.startedAt)) },
            { "endedAt", run.endedAt ? json::string(formatPathRunTime(*run.endedAt)) : Json() },
            { "routeChanges", run.routeChanges }, { "probeMethod", json::string(run.probeMethod) },
            { "vantage", run.vantage ? json::string(*run.vantage) : Json() } });
    pending.append(",\"connections\":");
    appendDump(pending, listJson(run.connections));
    pending.append(",\"hops\":[");
    size_t key = 0;
    for (size_t index = 0; index < run.hops.size(); ++index) {
        const HopSeries &series = run.hops[index];
        if (index > 0)
            pending.append(',');
        pending.append("{\"hop\":");
        appendDump(pending, series.hop.toJson());
        pending.append(",\"samples\":[");
        const List *earlierSamples = earlierOf(keys[key]);
        bool samplesWhole = false;
        addList(_listOf(keys[key], series.samples, earlierSamples, false, sample, text._encoded, &samplesWhole));
        ++key;
        // Only the newest bucket takes samples when those that left the hour since the earlier text were all
        // in it, in increasing order, and none came before its newest bucket's minute: then that bucket is
        // the only one that may have changed. Otherwise (a clock set back) any bucket may have.
        const List *earlierBuckets = earlierOf(keys[key]);
        const bool bucketsKept = earlierBuckets && earlierSamples && samplesWhole && earlierSamples->increasing
            && earlierSamples->count > 0
            && (earlierBuckets->count == 0
                || HopBucket::startOf(Instant::fromMicroseconds(earlierSamples->timeAt(0))).microsecondsSinceEpoch()
                    >= earlierBuckets->timeAt(earlierBuckets->count - 1));
        pending.append("],\"buckets\":[");
        addList(
            _listOf(keys[key], series.buckets, bucketsKept ? earlierBuckets : nullptr, true, bucket, text._encoded));
        ++key;
        pending.append("]}");
    }
    pending.append("],\"protocols\":[");
    for (size_t index = 0; index < run.protocols.size(); ++index) {
        const ProtocolSeries &series = run.protocols[index];
        if (index > 0)
            pending.append(',');
        appendOpenObject(pending,
            Json { { "transport", json::string(nameOf(series.transport)) },
                { "endpoint", json::string(series.endpoint) } });
        pending.append(",\"samples\":[");
        addList(_listOf(keys[key], series.samples, earlierOf(keys[key]), false, sample, text._encoded));
        ++key;
        pending.append("]}");
    }
    pending.append("],\"annotations\":");
    appendDump(pending, listJson(run.annotations));
    pending.append('}');
    text._parts.push_back(Part { std::move(pending), -1 });
    text._recount();
    return made;
}

void PathRunText::_recount()
{
    _size = 0;
    for (const Part &part : _parts)
        _size += part.text.size();
    for (List &list : _lists) {
        list.bytes = 0;
        if (list.count == 0)
            continue;
        for (const std::shared_ptr<const Block> &block : list.blocks)
            list.bytes += block->text.size() + 1;
        // No comma after the last block, and none of the first block's records before `skip`.
        list.bytes -= 1 + list.blocks.front()->startOf(list.skip);
        _size += list.bytes;
    }
}

void PathRunText::writeTo(const TextSink &sink) const
{
    ChunkedText out(sink);
    for (const Part &part : _parts) {
        out.append(part.text);
        if (part.list < 0)
            continue;
        const List &list = _lists[size_t(part.list)];
        if (list.count == 0)
            continue;
        for (size_t index = 0; index < list.blocks.size(); ++index) {
            const QByteArray &block = list.blocks[index]->text;
            if (index == 0) {
                out.append(QByteArrayView(block).sliced(list.blocks[0]->startOf(list.skip)));
            } else {
                out.append(',');
                out.append(block);
            }
        }
    }
    out.flush();
}

QByteArray PathRunText::text() const
{
    QByteArray bytes;
    bytes.reserve(_size);
    writeTo([&bytes](QByteArrayView piece) { bytes.append(piece); });
    return bytes;
}

bool PathRunText::_dropOldest(std::vector<List *> lists, qint64 excess)
{
    // The front record of each list, oldest first and, at the same time, in the order of the lists.
    struct Front {
        qint64 time;
        size_t list;
        qsizetype record;
        bool operator>(const Front &other) const { return time != other.time ? time > other.time : list > other.list; }
    };
    std::priority_queue<Front, std::vector<Front>, std::greater<Front>> fronts;
    for (size_t index = 0; index < lists.size(); ++index)
        if (lists[index]->count > 0)
            fronts.push(Front { lists[index]->timeAt(0), index, 0 });
    if (fronts.empty())
        return false;
    std::vector<qsizetype> dropped(lists.size(), 0);
    qint64 removed = 0;
    while (removed < excess && !fronts.empty()) {
        const Front front = fronts.top();
        fronts.pop();
        const List &list = *lists[front.list];
        // The record and the comma before or after it.
        removed += list.sizeAt(front.record) + 1;
        ++dropped[front.list];
        if (front.record + 1 < list.count)
            fronts.push(Front { list.timeAt(front.record + 1), front.list, front.record + 1 });
    }
    for (size_t index = 0; index < lists.size(); ++index)
        lists[index]->dropFront(dropped[index]);
    return true;
}

std::shared_ptr<const PathRunText> PathRunText::trimmedTo(qint64 limit) const
{
    auto trimmed = std::make_shared<PathRunText>(*this);
    std::vector<List *> buckets;
    std::vector<List *> samples;
    for (List &list : trimmed->_lists)
        if (list.key.kind == ListKey::Kind::hopBuckets)
            buckets.push_back(&list);
    for (const ListKey::Kind kind : { ListKey::Kind::hopSamples, ListKey::Kind::protocolSamples })
        for (List &list : trimmed->_lists)
            if (list.key.kind == kind)
                samples.push_back(&list);
    for (;;) {
        if (trimmed->_size <= limit)
            return trimmed;
        const qint64 excess = trimmed->_size - limit;
        if (!_dropOldest(buckets, excess) && !_dropOldest(samples, excess))
            return nullptr;
        trimmed->_recount();
    }
}

} // namespace lagwarden
