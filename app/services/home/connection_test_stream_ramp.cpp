#include "services/home/connection_test_stream_ramp.h"

#include <algorithm>
#include <vector>

#include <QTimer>

#include "services/home/connection_test_byte_counter.h"
#include "services/home/connection_test_timings.h"
#include "services/home/connection_test_transfer_pool.h"

namespace lagwarden {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Sets `to` once `from` has finished, however it finished.
QCoro::Task<void> relay(Completion<void> from, Completion<void> to)
{
    try {
        co_await from.wait();
    } catch (...) {
        // Only the end matters here; whoever awaits `from` sees its failure.
    }
    to.set();
}

// The streams a ramp started and how many of them have ended.
struct RampStreams {
    int started = 0;
    int ended = 0;
    Completion<void> wake; // ends the ramp's wait for its next step early: every stream has ended
};

QCoro::Task<void> countEnd(Completion<void> stream, std::shared_ptr<RampStreams> streams)
{
    co_await stream.wait(); // never fails
    ++streams->ended;
    if (streams->ended == streams->started)
        streams->wake.set();
}

// Waits `interval`, or less once every stream started has ended: nothing of the phase moves any more, and
// the ramp must not sleep on until the deadline when it can start no other stream.
QCoro::Task<void> nextStep(std::shared_ptr<RampStreams> streams, std::chrono::milliseconds interval)
{
    if (streams->ended == streams->started)
        co_return;
    streams->wake = Completion<void>();
    Completion<void> wake = streams->wake;
    // The timer lives in this frame, so it cannot fire once the wait is over.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [wake]() mutable { wake.set(); });
    timer.start(std::max(interval, std::chrono::milliseconds(0)));
    co_await wake.wait();
}

} // namespace

QCoro::Task<void> runAdaptiveStreams(ConnectionTestConfig config, std::shared_ptr<ByteCounter> counter,
    SteadyClock::time_point deadline, int mostStreams, StreamStarter startStream, std::function<bool()> stopRamping)
{
    const int most = std::clamp(mostStreams, 1, 32);
    std::vector<Completion<void>> streams;
    const auto ramp = std::make_shared<RampStreams>();
    const auto start = [&streams, &ramp, &startStream] {
        const Completion<void> stream = startStream();
        streams.push_back(stream);
        ++ramp->started;
        detach(countEnd(stream, ramp), QStringLiteral("stream end"));
    };
    if (!config.adaptiveStreams) {
        while (int(streams.size()) < most)
            start();
    } else {
        while (int(streams.size()) < std::min(4, most))
            start();
        double previous = 0.0;
        while (int(streams.size()) < most && SteadyClock::now() < deadline) {
            co_await nextStep(ramp, config.rampInterval);
            // A step whose end would fall after the deadline is not taken.
            if (SteadyClock::now() + config.rampInterval > deadline || (stopRamping && stopRamping())
                || counter->capped)
                break;
            const qint64 now = counter->elapsedMicroseconds();
            double rate = 0.0;
            if (counter->warmupMark && counter->bytesReceived - counter->bytesAtWarmup > 0
                && now - *counter->warmupMark > 0)
                rate = double(counter->bytesReceived - counter->bytesAtWarmup) * 8.0
                    / double(now - *counter->warmupMark);
            else
                rate = counter->wholeWindowMbps();
            // Every stream has ended (the server went away or refused them all) before a byte came: no
            // step would start another, so the ramp ends now rather than at the deadline, and the phase
            // with it. With bytes counted, the step starts new streams at once instead of a tick later.
            if (ramp->ended == ramp->started && rate <= 0)
                break;
            if (previous > 0 && rate < previous * (1.0 + config.rampGain))
                break;
            if (rate > 0) {
                const int target = std::min(most, 2 * int(streams.size()));
                while (int(streams.size()) < target)
                    start();
                previous = rate;
            }
        }
    }
    for (const Completion<void> &stream : streams)
        co_await stream.wait();
}

QCoro::Task<void> runPhaseStreams(
    StreamRamp ramp, TransferStreams *pool, StreamStarter startDirect, QPointer<QObject> owner)
{
    const std::shared_ptr<ByteCounter> counter = ramp.counter;
    const std::shared_ptr<PhaseDiagnostics> diagnostics = ramp.diagnostics;
    diagnostics->usesPool = pool != nullptr;
    diagnostics->poolIsolates = pool ? pool->workerCount() : 0;
    if (!pool) {
        co_await runAdaptiveStreams(ramp.config, counter, ramp.deadline, ramp.mostStreams, std::move(startDirect));
        co_return;
    }

    const QPointer<TransferStreams> poolHandle(pool);
    const SteadyClock::time_point deadline = ramp.deadline;
    const bool upload = ramp.upload;
    // Set when the phase stops waiting for the pool: its ramp ended, 30 % of a download phase passed, or
    // every pool stream of an upload phase died.
    Completion<void> poolWaitOver;
    counter->onCapReached = [poolHandle, deadline] {
        if (poolHandle)
            poolHandle->stopStreams(deadline);
    };
    // The pool's reports reach the phase only while this frame lives.
    QObject subscriber;
    // Each direction hears only its own reports: the combined phase runs both on the pool at once.
    if (upload) {
        QObject::connect(pool, &TransferStreams::uploadChunks, &subscriber,
            [counter](const UploadChunk &chunk) { counter->addSpan(chunk.bytes, chunk.span.count()); });
    } else {
        QObject::connect(
            pool, &TransferStreams::byteDeltas, &subscriber, [counter](qint64 bytes) { counter->add(bytes); });
    }
    auto deaths = std::make_shared<int>(0);
    QObject::connect(pool, &TransferStreams::streamDeaths, &subscriber,
        [diagnostics, deaths, poolWaitOver, upload](const QString &reason, bool uploadStream) mutable {
            if (uploadStream != upload)
                return;
            diagnostics->recordPoolDeath(reason);
            ++*deaths;
            if (upload && diagnostics->poolStreamsStarted > 0 && *deaths >= diagnostics->poolStreamsStarted)
                poolWaitOver.set();
        });

    const ConnectionTestConfig config = ramp.config;
    const qint64 bytes = ramp.poolStreamBytes;
    StreamStarter startPool = [poolHandle, diagnostics, deadline, config, upload, bytes]() {
        if (!poolHandle) {
            Completion<void> stream;
            stream.set();
            return stream;
        }
        ++diagnostics->poolStreamsStarted;
        if (upload)
            return poolHandle->startStream(
                bytes, deadline, true, config.warmupChunkBytes, config.minChunkBytes, config.targetChunkSeconds);
        return poolHandle->startStream(bytes, deadline, false);
    };
    std::function<bool()> fellBack = [diagnostics] { return diagnostics->fellBackToDirect; };
    Completion<void> poolRamp = started(
        runAdaptiveStreams(config, counter, deadline, ramp.mostStreams, std::move(startPool), std::move(fellBack)));
    detach(relay(poolRamp, poolWaitOver), QStringLiteral("pool ramp"));
    // A download phase gives the pool three tenths of its length to deliver a first byte.
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, [poolWaitOver]() mutable { poolWaitOver.set(); });
    if (!upload) {
        const qint64 leftMicros = qint64(ramp.length.count()) * 1000 * 3 / 10 - counter->elapsedMicroseconds();
        patience.start(std::chrono::milliseconds(std::max<qint64>(leftMicros / 1000, 0)));
    }
    co_await poolWaitOver.wait();
    if (!owner)
        co_return;
    if (counter->bytesReceived == 0 && SteadyClock::now() < deadline) {
        diagnostics->fellBackToDirect = true;
        co_await runAdaptiveStreams(config, counter, deadline, ramp.mostStreams, std::move(startDirect));
    }
    co_await poolRamp.wait();
}

} // namespace lagwarden
