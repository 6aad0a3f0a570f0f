#pragma once

#include <memory>
#include <vector>

#include <QByteArray>

#include "core/text_sink.h"
#include "models/investigate/path_run.h"

namespace lagwarden {

// The JSON text of a run, the one json::dump(run.toJson()) gives, kept as the text of its head and hop headers
// and, for each list of records (a hop's samples and buckets, an end-to-end series' samples), blocks of at
// most 64 records. The active run is saved every 30 s and a day of it is a hundred thousand records: its text
// at a save is made from the text of the save before, encoding only the head, the headers and the records
// added since, and leaving out those that left the run.
//
// A list's records are matched with the earlier text's by their times (a sample's `at`, a bucket's `start`),
// which the monitor makes strictly increasing: a series only grows at its end and loses records at its front,
// and only its newest bucket takes samples. A list whose times do not increase (a clock set back), or whose
// records do not match where the times say they should, is encoded whole, so the text is always the run's.
//
// Immutable once made: a store makes it on the event loop, where the active run changes, and writes it, or a
// trimmed copy, from a worker thread.
class PathRunText {
public:
    static constexpr int blockRecords = 64;

    // The text of `run`. `earlier`, when given, is a text made before of the same run (the same object): the
    // records of it that the run still holds are taken from it as they are. A series is the same one when it
    // has the same TTL and, unless the run is native (one series per TTL), the same address.
    static std::shared_ptr<const PathRunText> of(const PathRun &run, const PathRunText *earlier = nullptr);

    // The length of the text in bytes.
    qint64 size() const { return _size; }
    // How many records were encoded to make this text; the rest came from the earlier one.
    qint64 encodedRecords() const { return _encoded; }
    // Hands the text to `sink` in pieces of up to 64 KiB.
    void writeTo(const TextSink &sink) const;
    QByteArray text() const;

    // The text without the run's oldest records, at most `limit` bytes long: the oldest minute buckets across
    // the hops go first, then the oldest raw samples across the hops and the end-to-end series, each record
    // counted with its comma, until it fits. Null when it does not fit without any of them.
    std::shared_ptr<const PathRunText> trimmedTo(qint64 limit) const;

private:
    struct Block {
        QByteArray text; // the records' JSON with a comma between two
        std::vector<quint32> ends; // where each record's text ends in `text`
        std::vector<qint64> times; // each record's time, in microseconds since the epoch

        qsizetype count() const { return qsizetype(ends.size()); }
        qsizetype startOf(qsizetype record) const { return record == 0 ? 0 : qsizetype(ends[size_t(record) - 1]) + 1; }
    };
    // Which list of which series: the key an earlier text's list is found by.
    struct ListKey {
        enum class Kind { hopSamples, hopBuckets, protocolSamples } kind = Kind::hopSamples;
        int ttl = 0;
        std::optional<QString> address; // none also for a native run's hops, which their TTL alone tells apart
        QString protocol; // the transport's name and the endpoint
        friend bool operator==(const ListKey &, const ListKey &) = default;
    };
    // Every block but the last holds blockRecords records; the list's records begin `skip` records into the
    // first block.
    struct List {
        ListKey key;
        std::vector<std::shared_ptr<const Block>> blocks;
        qsizetype skip = 0;
        qsizetype count = 0;
        qint64 bytes = 0; // the records' text between the list's brackets
        bool increasing = true; // each record's time after the one before

        qint64 timeAt(qsizetype record) const;
        qint64 sizeAt(qsizetype record) const;
        // Leaves out its first `records` records.
        void dropFront(qsizetype records);
    };
    // Text as it stands, then the list of that index (none after the last text).
    struct Part {
        QByteArray text;
        int list = -1;
    };
    // `reachedEnd`, when given, tells whether every record of `earlier` up to its newest was taken.
    template <typename Records, typename Write>
    static List _listOf(ListKey key, const Records &records, const List *earlier, bool newestMayChange, Write write,
        qint64 &encoded, bool *reachedEnd = nullptr);
    const List *_find(const ListKey &key) const;
    static bool _dropOldest(std::vector<List *> lists, qint64 excess);
    void _recount();

    std::vector<Part> _parts;
    std::vector<List> _lists;
    qint64 _size = 0;
    qint64 _encoded = 0;
};

} // namespace lagwarden
