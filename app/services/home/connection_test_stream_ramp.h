#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "models/home/connection_test_config.h"

namespace lagwarden {

class ByteCounter;
class PhaseDiagnostics;
class TransferStreams;

// Starts one stream of a phase and yields its completion, which never fails.
using StreamStarter = std::function<Completion<void>()>;

// Starts streams with `startStream` until the most streams (clamped into 1..32) run: all at once
// without `adaptiveStreams`; else 4 first, then twice as many every `rampInterval` while the rate since
// the warm-up mark rises by `rampGain` with each doubling, until the deadline, the counter's cap or
// `stopRamping`. Then waits until every stream started has ended.
QCoro::Task<void> runAdaptiveStreams(ConnectionTestConfig config, std::shared_ptr<ByteCounter> counter,
    std::chrono::steady_clock::time_point deadline, int mostStreams, StreamStarter startStream,
    std::function<bool()> stopRamping = {});

// The streams of one direction of a loaded phase, for runPhaseStreams.
struct StreamRamp {
    ConnectionTestConfig config;
    std::shared_ptr<ByteCounter> counter; // the phase's
    std::chrono::steady_clock::time_point deadline; // the phase's end, shared by all its streams
    std::chrono::milliseconds length { 0 }; // of the phase
    int mostStreams = 1;
    bool upload = false;
    qint64 poolStreamBytes = 0; // each download request, or each upload stream's payload
    std::shared_ptr<PhaseDiagnostics> diagnostics;
};

// Runs the streams of one direction of a loaded phase (the download or upload phase, or either half of
// the combined phase, which runs both at once) to their end. Without `pool`, ramps direct streams
// (`startDirect`). With it, ramps pool streams, whose bytes, chunks and deaths feed the phase's counter
// and diagnostics while they run, and stops waiting for the pool when its ramp ends, when three tenths
// of a download phase have passed or when every pool stream of an upload phase has died; when the
// counter has no byte by then and the phase still runs, ramps direct streams for the rest of it. Once
// `owner` is gone it falls back to nothing and returns.
QCoro::Task<void> runPhaseStreams(
    StreamRamp ramp, TransferStreams *pool, StreamStarter startDirect, QPointer<QObject> owner);

} // namespace lagwarden
