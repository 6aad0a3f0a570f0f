#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/instant.h"
#include "core/json.h"
#include "models/investigate/probe_transport.h"

namespace lagwarden {

// One probe of one hop in one round: `at` is the round's time, `ms` the round trip (none: no usable answer).
struct HopSample {
    Instant at;
    std::optional<double> ms;

    Json toJson() const;
    static std::optional<HopSample> fromJson(const Json &json);
    friend bool operator==(const HopSample &, const HopSample &) = default;
};

// The summary of a set of samples. 0 <= answered <= sent; the reals are absent when nothing answered, the
// jitter (population standard deviation) also with a single answer.
struct HopStats {
    int sent = 0;
    int answered = 0;
    std::optional<double> min;
    std::optional<double> median;
    std::optional<double> max;
    std::optional<double> jitter;

    template <typename Samples> static HopStats of(const Samples &samples)
    {
        std::vector<double> values;
        int sent = 0;
        for (const HopSample &sample : samples) {
            ++sent;
            if (sample.ms)
                values.push_back(*sample.ms);
        }
        return ofValues(sent, std::move(values));
    }
    // `sent` samples of which `values` answered.
    static HopStats ofValues(int sent, std::vector<double> values);
    // The stats of one minute made of two parts, the existing one first.
    static HopStats merge(const HopStats &existing, const HopStats &added);

    // Writes its six keys into `json` (a bucket shares its object with its stats).
    void writeInto(Json &json) const;
    Json toJson() const;
    static std::optional<HopStats> fromJson(const Json &json);
    friend bool operator==(const HopStats &, const HopStats &) = default;
};

// One minute of one hop: `start` is the UTC minute (seconds and below zero).
struct HopBucket {
    Instant start;
    HopStats stats;

    // The minute a sample's time falls in.
    static Instant startOf(Instant at);

    Json toJson() const;
    static std::optional<HopBucket> fromJson(const Json &json);
    friend bool operator==(const HopBucket &, const HopBucket &) = default;
};

// A hop of the route: `ttl` 1..64, or 0 for the pseudo-hop that stands for the target when no route was
// found; `address` at most 64 characters, absent for a hop that has not answered.
struct PathHop {
    int ttl = 0;
    std::optional<QString> address;

    Json toJson() const;
    static std::optional<PathHop> fromJson(const Json &json);
    friend bool operator==(const PathHop &, const PathHop &) = default;
};

// One hop of a run: the raw samples of the last hour in the order taken, and one bucket per minute (in
// ascending order) for the 24 hours before that.
struct HopSeries {
    static constexpr qint64 rawSeconds = 3600;
    static constexpr qint64 bucketSeconds = 86'400;

    PathHop hop;
    std::deque<HopSample> samples;
    std::deque<HopBucket> buckets;

    // The stats of the raw samples.
    HopStats recent() const { return HopStats::of(samples); }
    // Moves the samples older than an hour before `now` into their minute buckets and drops the buckets
    // older than a day. Samples are taken in time order, so only the front of each list is touched: the work
    // is that of what moves or goes, whatever the length of the series.
    void compact(Instant now);

    Json toJson() const;
    static std::optional<HopSeries> fromJson(const Json &json);
    friend bool operator==(const HopSeries &, const HopSeries &) = default;
};

// One end-to-end transport to the target: "icmp", "443/tcp" or "53/udp"; the last hour of samples.
struct ProtocolSeries {
    ProbeTransport transport = ProbeTransport::icmp;
    QString endpoint; // at most 32 characters
    std::deque<HopSample> samples;

    Json toJson() const;
    static std::optional<ProtocolSeries> fromJson(const Json &json);
    friend bool operator==(const ProtocolSeries &, const ProtocolSeries &) = default;
};

// A connection state recorded for a run. `type` is "wifi", "cellular", "wired", "vpn", "other" or "unknown".
struct PathConnection {
    Instant at;
    QString type;
    bool connected = false;
    std::optional<bool> expensive;
    std::optional<bool> constrained;

    Json toJson() const;
    static std::optional<PathConnection> fromJson(const Json &json);
    friend bool operator==(const PathConnection &, const PathConnection &) = default;
};

// A mark on a run: "symptom" (a moment the user marked as laggy) or "load" (the span of a connection test,
// which has an `until`).
struct PathAnnotation {
    Instant at;
    QString kind;
    std::optional<Instant> until;

    Json toJson() const;
    static std::optional<PathAnnotation> fromJson(const Json &json);
    friend bool operator==(const PathAnnotation &, const PathAnnotation &) = default;
};

// How many changes of a run its owner has announced. A view that showed the run at one revision need not
// work it out or draw it again until the next. It counts the changes of one object, not its value: kept
// in memory only, and any two compare equal, so runs compare by their contents alone.
struct PathRunRevision {
    quint64 count = 0;
    friend bool operator==(const PathRunRevision &, const PathRunRevision &) { return true; }
};

// A step of latency along the path that counts (ms): between two hops for PathRun::firstRiseTtl, and
// inside a load test against outside it for pathFindingOf. Not the connection test's significant rise.
inline constexpr double pathRiseMs = 20.0;

// One watch of one target, from start to stop. The path monitor owns the active run and changes it in
// place; every reader is handed the same object and only reads it.
struct PathRun {
    static constexpr int version = 1;
    static inline const QString fallbackMethod = QStringLiteral("fallback");

    QString id; // "path-" and the start's UTC epoch milliseconds
    QString target; // as given: an IPv4 literal or a name
    Instant startedAt;
    std::optional<Instant> endedAt; // absent while active
    std::vector<HopSeries> hops; // ascending TTL
    std::vector<ProtocolSeries> protocols; // icmp, tcp, udp
    std::vector<PathAnnotation> annotations; // in arrival order
    int routeChanges = 0;
    QString probeMethod = fallbackMethod; // the native probe's backend name, or "fallback"
    std::optional<QString> vantage; // "wifi", "cellular" or "wired"
    std::vector<PathConnection> connections;
    PathRunRevision revision; // one more at each change the path monitor announces

    bool isNative() const { return probeMethod != fallbackMethod; }
    // The first hop series whose address is the target exactly.
    const HopSeries *destination() const;
    // The stats of each hop's raw samples, in the order of `hops`: a screen that shows several figures of
    // the hops works them out once and hands them on.
    std::vector<HopStats> recentStats() const;
    // The TTL of the first hop where latency rises: a first hop (TTL 0 or 1) with a median of 30 ms or more,
    // or a hop whose median is at least 20 ms and 1.5 times over the previous hop that had one.
    std::optional<int> firstRiseTtl() const;
    // The same from `recent`, the `recentStats()` of this run.
    std::optional<int> firstRiseTtl(const std::vector<HopStats> &recent) const;

    Json toJson() const;
    // The text json::dump(toJson()) gives, written straight from the run (PathRunText): a day-long run holds a
    // hundred thousand samples, and their tree would take ten times the memory of the run itself.
    QByteArray toJsonText() const;
    // The length of that text.
    qint64 jsonTextSize() const;
    // Nothing when the run, or any record in it, does not read. A value where a list belongs that is neither
    // a list nor null also sets `wrongListKind` when given: a store reads such a file as empty.
    static std::optional<PathRun> fromJson(const Json &json, bool *wrongListKind = nullptr);
    friend bool operator==(const PathRun &, const PathRun &) = default;
};

// "2024-05-01T16:04:09.512Z", with six digits when the microseconds are not zero: every time of a run's JSON.
QString formatPathRunTime(Instant instant);

} // namespace lagwarden
