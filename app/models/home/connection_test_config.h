#pragma once

#include <chrono>
#include <optional>

#include <QtGlobal>

namespace lagwarden {

// The parameters of one connection test; an immutable value. The default is the user's test; light() is
// the background monitor's check. Durations are milliseconds.
struct ConnectionTestConfig {
    std::optional<qint64> byteCapPerCounter; // a phase counter stops its transfers at this many bytes
    std::chrono::milliseconds downloadDuration { 10'000 };
    std::chrono::milliseconds uploadDuration { 10'000 };
    std::optional<std::chrono::milliseconds> combinedDuration; // none = uploadDuration
    qint64 warmupChunkBytes = 524'288; // first upload chunk of a stream
    qint64 minChunkBytes = 262'144; // smallest upload chunk
    double targetChunkSeconds = 1.0; // how long one upload chunk aims to last
    std::chrono::milliseconds warmupDuration { 1'500 }; // left out of a phase's rate
    int downloadStreams = 16; // most download streams, clamped to 1..32
    int uploadStreams = 16; // most upload streams, clamped to 1..32
    bool adaptiveStreams = true; // ramp the stream count up rather than start all at once
    int maxProbesInFlight = 4; // latency probes under load outstanding at once
    std::chrono::milliseconds rampInterval { 1'250 };
    double rampGain = 0.05; // smallest relative rise of throughput that keeps the ramp going
    qint64 downloadRequestBytes = 26'214'400;
    qint64 uploadPayloadBytes = 4'194'304;
    int idleProbeCount = 20;
    std::chrono::milliseconds probeInterval { 120 }; // tick of the probes under load
    std::chrono::milliseconds httpProbeTimeout { 5'000 };

    // The background monitor's check: capped at 150 MiB per counter, 6 s phases (4 s combined), a short
    // warm-up and 8 streams each way.
    static ConnectionTestConfig light();

    std::chrono::milliseconds combinedLength() const { return combinedDuration.value_or(uploadDuration); }

    friend bool operator==(const ConnectionTestConfig &, const ConnectionTestConfig &) = default;
};

} // namespace lagwarden
