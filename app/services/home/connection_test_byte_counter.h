#pragma once

#include <functional>
#include <optional>

#include <QMap>
#include <QString>

#include "core/json.h"

namespace lagwarden {

// Counts the bytes of one phase and direction of a connection test and leaves its warm-up out of the
// rate. Made by the phase, kept in the service's list until the next run (for lastRunBytes). All times
// are microseconds on the counter's own clock, which starts when the counter is made.
class ByteCounter {
public:
    using ElapsedMicroseconds = std::function<qint64()>;

    // `elapsed` reads the counter's clock; by default a monotonic stopwatch started now.
    ByteCounter(std::optional<qint64> byteCap, qint64 warmupCutMicroseconds, qint64 warmupDurationMicroseconds,
        ElapsedMicroseconds elapsed = {});

    // A received download piece of n bytes.
    void add(qint64 bytes);
    // An upload chunk of n bytes that took spanMicroseconds and ended now: only its share after the
    // warm-up cut counts towards the rate.
    void addSpan(qint64 bytes, qint64 spanMicroseconds);

    // Megabits per second after the warm-up cut; the rate of all bytes when less than 0.5 s of data
    // came after the cut.
    double measuredMbps() const;
    // All bytes over the whole time since the counter was made.
    double wholeWindowMbps() const;
    qint64 elapsedMicroseconds() const { return _elapsed(); }

    const std::optional<qint64> byteCap;
    const qint64 warmupCut; // µs: bytes before this are left out of the rate
    const qint64 warmupDuration; // µs: the time of the warm-up mark
    std::function<void()> onCapReached; // called once, when the cap is reached

    qint64 bytesReceived = 0; // warm-up included
    qint64 bytesAtWarmup = 0;
    std::optional<qint64> warmupMark;
    bool capped = false;
    double measuredBytes = 0.0;
    qint64 lastByteAt = 0;

private:
    void _record(qint64 bytes);
    ElapsedMicroseconds _elapsed;
};

// What a download or upload phase saw of its streams, for the failure's diagnostics and telemetry.
class PhaseDiagnostics {
public:
    bool usesPool = false;
    int poolIsolates = 0; // pool workers; 0 without a pool
    int poolStreamsStarted = 0;
    int directStreamsStarted = 0;
    bool fellBackToDirect = false;

    void recordPoolDeath(const QString &reason) { _raise(_poolStreamDeaths, reason); }
    void recordDirectDeath(const QString &reason) { _raise(_directStreamDeaths, reason); }

    // "pool: HTTP 503 ×4; direct: HTTP 503 ×4"; empty when no stream died.
    QString causes() const;
    // Streams died, and every one of them because its connection failed (refused, reset or closed): the
    // server went away rather than answering badly.
    bool lostContact() const;
    // The keys in their fixed order, for telemetry.
    Json toMap(const ByteCounter &counter) const;

private:
    using Deaths = QList<QPair<QString, int>>; // in order of first occurrence
    static void _raise(Deaths &deaths, const QString &reason);
    static QString _summarise(const Deaths &deaths);

    Deaths _poolStreamDeaths;
    Deaths _directStreamDeaths;
};

} // namespace lagwarden
