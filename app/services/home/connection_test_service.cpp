#include "services/home/connection_test_service.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <QPointer>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include "l10n/app_strings.h"
#include "services/home/connection_context_fetch.h"
#include "services/home/connection_test_probes.h"
#include "services/home/connection_test_stream_loop.h"
#include "services/home/connection_test_stream_ramp.h"
#include "services/home/connection_test_transfer_pool.h"
#include "services/home/measurement_http_client.h"

namespace lagwarden {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Thrown when the service went away in the middle of a run; nothing is left to tell.
class ServiceClosed : public std::runtime_error {
public:
    ServiceClosed()
        : std::runtime_error("connection test service closed")
    {
    }
};

} // namespace

ConnectionTestService::ConnectionTestService(QString baseUrl, AppCatalog catalog, LinkDetailReader readLinkDetail,
    NetworkIdentityReader readNetworkIdentity, const Clock &clock, ConnectionTestTimings timings, QObject *parent)
    : QObject(parent)
    , _baseUrl(std::move(baseUrl))
    , _readLinkDetailOperation(std::move(readLinkDetail))
    , _readNetworkIdentityOperation(std::move(readNetworkIdentity))
    , _catalog(std::move(catalog))
    , _clock(clock)
    , _timings(timings)
    , _defaultClient(new MeasurementHttpClient({ 36, std::chrono::seconds(15) }, this))
    , _probes(new ConnectionTestProbes(
          _baseUrl, _timings,
          [this](ConnectionTestPhase phase, std::optional<double> fraction, double ms) {
              _emit(phase, fraction.value_or(_progress), std::nullopt, ms);
          },
          this))
{
}

// The probes go with the service and close the sockets its measurements hold, so those end at once.
ConnectionTestService::~ConnectionTestService() = default;

qint64 ConnectionTestService::lastRunBytes() const
{
    qint64 bytes = 0;
    for (const auto &counter : _counters)
        bytes += counter->bytesReceived;
    return bytes;
}

bool ConnectionTestService::lastRunByteLimited() const
{
    return std::any_of(_counters.begin(), _counters.end(), [](const auto &counter) { return counter->capped; });
}

void ConnectionTestService::_emit(
    ConnectionTestPhase phase, double fraction, std::optional<double> currentMbps, std::optional<double> latencyMs)
{
    if (phase == ConnectionTestPhase::locating) {
        _idleSamples.clear();
        _downloadSamples.clear();
        _uploadSamples.clear();
        _combinedSamples.clear();
        _idleBaselineMs.reset();
        _downloadMbps.reset();
        _uploadMbps.reset();
    }
    if (phase != _lastPhase)
        _currentMbps.reset();
    _lastPhase = phase;
    _progress = fraction;
    if (currentMbps)
        _currentMbps = currentMbps;
    if (latencyMs) {
        switch (phase) {
        case ConnectionTestPhase::measuringLatency:
            _idleSamples.append(*latencyMs);
            break;
        case ConnectionTestPhase::measuringDownload:
            _downloadSamples.append(*latencyMs);
            break;
        case ConnectionTestPhase::measuringUpload:
            _uploadSamples.append(*latencyMs);
            break;
        case ConnectionTestPhase::measuringCombined:
            _combinedSamples.append(*latencyMs);
            break;
        default:
            break;
        }
    }
    ConnectionTestProgress event;
    event.phase = phase;
    event.progress = fraction;
    event.currentMbps = _currentMbps;
    event.idleSamplesMs = _idleSamples;
    event.loadedDownSamplesMs = _downloadSamples;
    event.loadedUpSamplesMs = _uploadSamples;
    event.loadedCombinedSamplesMs = _combinedSamples;
    event.idleBaselineMs = _idleBaselineMs;
    event.downloadMbps = _downloadMbps;
    event.uploadMbps = _uploadMbps;
    event.latencyMs = latencyMs;
    emit progress(event);
}

// ---- the run

QCoro::Task<ConnectionTestResult> ConnectionTestService::run(ConnectionTestConfig config)
{
    QPointer<ConnectionTestService> self(this);
    std::exception_ptr failure;
    try {
        co_return co_await _run(config);
    } catch (const ConnectionTestException &) {
        failure = std::current_exception();
    } catch (const std::exception &error) {
        failure = std::make_exception_ptr(
            ConnectionTestException(QStringLiteral("Test failed: ") + QString::fromUtf8(error.what())));
    } catch (...) {
        failure = std::make_exception_ptr(ConnectionTestException(QStringLiteral("Test failed: unknown error")));
    }
    if (self)
        self->_emit(ConnectionTestPhase::failed, 0.0);
    std::rethrow_exception(failure);
}

QCoro::Task<ConnectionTestResult> ConnectionTestService::_run(ConnectionTestConfig config)
{
    QPointer<ConnectionTestService> self(this);
    _counters.clear();
    _emit(ConnectionTestPhase::locating, 0.02);
    std::optional<Completion<LinkDetail>> linkRead = _readLinkDetail();
    std::optional<Completion<NetworkIdentity>> networkRead = _readNetwork();
    const ConnectionContext context = co_await _fetchContext();
    if (!self)
        throw ServiceClosed();

    _emit(ConnectionTestPhase::measuringLatency, 0.05);
    const ConnectionTestProbes::LatencyResult idle = co_await _probes->measureIdleLatency(config);
    if (!self)
        throw ServiceClosed();
    if (idle.samples.isEmpty())
        throw ConnectionTestException(
            QStringLiteral("Could not reach the Lagwarden test server. Check your connection and try again."),
            ConnectionTestPhase::measuringLatency);

    _emit(ConnectionTestPhase::measuringDownload, 0.2);
    const ThroughputResult download = co_await _measureDownload(config);
    if (!self)
        throw ServiceClosed();
    _downloadMbps = download.mbps;

    _emit(ConnectionTestPhase::measuringUpload, 0.5);
    const ThroughputResult upload = co_await _measureUpload(config);
    if (!self)
        throw ServiceClosed();
    _uploadMbps = upload.mbps;
    if (download.samples.isEmpty() || upload.samples.isEmpty())
        throw ConnectionTestException(
            QStringLiteral("Loaded latency could not be measured. Please run the test again."));

    _emit(ConnectionTestPhase::measuringCombined, 0.82);
    const QList<double> combined = co_await _measureCombined(config);
    if (!self)
        throw ServiceClosed();
    _emit(ConnectionTestPhase::complete, 1.0);

    ConnectionTestResult result;
    result.timestamp = _clock.now();
    result.platform = QStringLiteral("macos");
    result.downloadMbps = download.mbps;
    result.downloadPeakMbps = download.peakMbps;
    result.uploadMbps = upload.mbps;
    result.uploadPeakMbps = upload.peakMbps;
    result.idleLatencyMs = _mean(idle.samples);
    result.loadedLatencyDownMs = _mean(download.samples);
    result.loadedLatencyUpMs = _mean(upload.samples);
    result.loadedLatencyCombinedMs = _mean(combined);
    result.jitterMs = _meanAbsoluteDeviation(idle.samples);
    result.packetLossPercent = idle.lossPercent;
    result.latencySamples = int(idle.samples.size());
    result.idleBaselineMs = download.idleBaselineMs.value_or(upload.idleBaselineMs.value_or(result.idleLatencyMs));
    result.idleSamplesMs = idle.samples;
    result.loadedDownSamplesMs = download.samples;
    result.loadedUpSamplesMs = upload.samples;
    result.loadedCombinedSamplesMs = combined;
    result.measurementMethod = QStringLiteral("load:%1:%2:%3")
                                   .arg(config.downloadDuration.count() / 1000)
                                   .arg(config.downloadStreams)
                                   .arg(config.adaptiveStreams ? QStringLiteral("true") : QStringLiteral("false"));
    result.bytesTransferred = lastRunBytes();
    result.byteLimited = lastRunByteLimited();

    // The complete event is out; the enrichment may still take up to two identity and link limits.
    ConnectionContext enriched = co_await _withLink(context, linkRead);
    if (!self)
        throw ServiceClosed();
    enriched = co_await _withNetwork(enriched, networkRead);
    result.context = enriched;
    co_return result;
}

double ConnectionTestService::_mean(const QList<double> &values)
{
    if (values.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (double value : values)
        sum += value;
    return sum / double(values.size());
}

double ConnectionTestService::_meanAbsoluteDeviation(const QList<double> &values)
{
    if (values.size() < 2)
        return 0.0;
    const double mean = _mean(values);
    double sum = 0.0;
    for (double value : values)
        sum += std::abs(value - mean);
    return sum / double(values.size());
}

// ---- context and enrichment

QCoro::Task<ConnectionContext> ConnectionTestService::_fetchContext()
{
    return fetchConnectionContext(_defaultClient, QUrl(_baseUrl + QStringLiteral("/__geo")), _timings.contextLimit);
}

std::optional<Completion<LinkDetail>> ConnectionTestService::_readLinkDetail()
{
    if (!_readLinkDetailOperation)
        return std::nullopt;
    try {
        return started(_readLinkDetailOperation());
    } catch (...) {
        return std::nullopt;
    }
}

namespace {
QCoro::Task<NetworkIdentity> limitedIdentity(QCoro::Task<NetworkIdentity> read, milliseconds limit)
{
    try {
        co_return co_await withTimeout(std::move(read), limit);
    } catch (...) {
        co_return NetworkIdentity::unknown();
    }
}
} // namespace

std::optional<Completion<NetworkIdentity>> ConnectionTestService::_readNetwork()
{
    if (!_readNetworkIdentityOperation)
        return std::nullopt;
    try {
        return started(limitedIdentity(_readNetworkIdentityOperation(), _timings.enrichmentLimit));
    } catch (...) {
        Completion<NetworkIdentity> unknown;
        unknown.set(NetworkIdentity::unknown());
        return unknown;
    }
}

QCoro::Task<ConnectionContext> ConnectionTestService::_withLink(
    ConnectionContext context, std::optional<Completion<LinkDetail>> link)
{
    if (!link)
        co_return context;
    try {
        const LinkDetail detail = co_await withTimeout(link->wait(), _timings.enrichmentLimit);
        co_return context.withLink(detail);
    } catch (...) {
        co_return context;
    }
}

QCoro::Task<ConnectionContext> ConnectionTestService::_withNetwork(
    ConnectionContext context, std::optional<Completion<NetworkIdentity>> first)
{
    if (!first)
        co_return context;
    QPointer<ConnectionTestService> self(this);
    const NetworkIdentity before = co_await first->wait();
    if (!self)
        throw ServiceClosed();
    std::optional<Completion<NetworkIdentity>> second = _readNetwork();
    // Not a conditional expression: GCC 12 destroys the value of a co_await inside one twice.
    NetworkIdentity after = NetworkIdentity::unknown();
    if (second)
        after = co_await second->wait();
    // A test during which the network changed is tied to no network.
    if (!before.fingerprint.isEmpty() && after.isKnown() && before.fingerprint == after.fingerprint
        && before.type == after.type && before.type != NetworkInterfaceType::unknown)
        co_return context.withNetwork(before.fingerprint, nameOf(before.type));
    co_return context.withNetwork(std::nullopt, std::nullopt);
}

// ---- throughput phases

std::shared_ptr<ByteCounter> ConnectionTestService::_phaseCounter(
    const ConnectionTestConfig &config, milliseconds length)
{
    const qint64 lengthMicros = qint64(length.count()) * 1000;
    const qint64 warmupMicros = qint64(config.warmupDuration.count()) * 1000;
    auto counter = std::make_shared<ByteCounter>(
        config.byteCapPerCounter, std::min(warmupMicros, lengthMicros * 3 / 10), warmupMicros);
    _counters.push_back(counter);
    return counter;
}

QByteArray ConnectionTestService::_payload(qint64 bytes)
{
    // xorshift32 from a fixed seed, one step per byte; the server ignores the content.
    QByteArray payload(qsizetype(std::max<qint64>(bytes, 0)), Qt::Uninitialized);
    quint32 state = 42;
    for (char &byte : payload) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state & 0xff);
    }
    return payload;
}

StreamLoop ConnectionTestService::_directStream(
    std::shared_ptr<ByteCounter> counter, Deadline deadline, DeathReport onStreamDeath)
{
    StreamLoop stream;
    stream.client = _defaultClient;
    stream.baseUrl = _baseUrl;
    stream.deadline = deadline;
    stream.nonce = connectionTestNonce;
    stream.headLimit = _timings.streamHeadLimit;
    stream.grace = _timings.streamGrace;
    // The cap ends the direct streams at their next check; the pool's are told to stop.
    stream.stopped = [counter] { return counter->capped; };
    stream.received = [counter](qint64 bytes) { counter->add(bytes); };
    stream.sent = [counter](const UploadChunk &chunk) { counter->addSpan(chunk.bytes, chunk.span.count()); };
    stream.died = std::move(onStreamDeath);
    return stream;
}

QCoro::Task<void> ConnectionTestService::_downloadStream(
    std::shared_ptr<ByteCounter> counter, Deadline deadline, ConnectionTestConfig config, DeathReport onStreamDeath)
{
    return runDownloadStream(
        _directStream(std::move(counter), deadline, std::move(onStreamDeath)), config.downloadRequestBytes);
}

QCoro::Task<void> ConnectionTestService::_uploadStream(std::shared_ptr<ByteCounter> counter, Deadline deadline,
    ConnectionTestConfig config, QByteArray payload, DeathReport onStreamDeath)
{
    return runUploadStream(_directStream(std::move(counter), deadline, std::move(onStreamDeath)), std::move(payload),
        UploadChunking { config.warmupChunkBytes, config.minChunkBytes, config.targetChunkSeconds });
}

StreamStarter ConnectionTestService::_directStarter(std::shared_ptr<ByteCounter> counter, Deadline deadline,
    ConnectionTestConfig config, std::function<QByteArray()> uploadPayload,
    std::shared_ptr<PhaseDiagnostics> diagnostics)
{
    QPointer<ConnectionTestService> self(this);
    // Megabytes, and with the transfer pool most phases start no direct stream at all.
    auto payload = std::make_shared<QByteArray>();
    return [self, counter, deadline, config, uploadPayload, payload, diagnostics]() {
        if (!self) {
            Completion<void> stream;
            stream.set();
            return stream;
        }
        DeathReport report;
        if (diagnostics) {
            ++diagnostics->directStreamsStarted;
            report = [diagnostics](const QString &reason) { diagnostics->recordDirectDeath(reason); };
        }
        if (uploadPayload) {
            if (payload->isEmpty())
                *payload = uploadPayload();
            return started(self->_uploadStream(counter, deadline, config, *payload, std::move(report)));
        }
        return started(self->_downloadStream(counter, deadline, config, std::move(report)));
    };
}

QCoro::Task<std::optional<double>> ConnectionTestService::_reportProgress(std::shared_ptr<ByteCounter> counter,
    Completion<void> done, ConnectionTestPhase phase, milliseconds length, double start, double end)
{
    QPointer<ConnectionTestService> self(this);
    const milliseconds tick = _timings.progressTick;
    const Stopwatch since;
    qint64 windowStart = counter->elapsedMicroseconds();
    qint64 windowMark = 0;
    double smoothed = 0.0;
    std::optional<double> peak;
    const double lengthMs = double(std::max<qint64>(length.count(), 1));
    while (!done.isDone()) {
        co_await sleepFor(tick);
        if (done.isDone() || !self)
            break;
        const double share = std::clamp(double(since.elapsedMilliseconds()) / lengthMs, 0.0, 1.0);
        const qint64 now = counter->elapsedMicroseconds();
        if (now - windowStart >= 500'000) {
            const double window = double(counter->bytesReceived - windowMark) * 8.0 / double(now - windowStart);
            windowStart = now;
            windowMark = counter->bytesReceived;
            smoothed = smoothed == 0.0 ? window : 0.6 * smoothed + 0.4 * window;
        }
        const double whole = counter->wholeWindowMbps();
        if (whole > 0 && (!peak || whole > *peak))
            peak = whole;
        // Capped at the end: a rounded step there must not pass the next phase's start.
        self->_emit(phase, std::min(start + share * (end - start), end), smoothed);
    }
    co_return peak;
}

QCoro::Task<void> ConnectionTestService::_reportCombinedProgress(Completion<void> done, milliseconds length)
{
    QPointer<ConnectionTestService> self(this);
    const milliseconds tick = _timings.progressTick;
    const Stopwatch since;
    const double lengthMicros = double(std::max<qint64>(length.count(), 1)) * 1000.0;
    while (!done.isDone() && self) {
        const double share = std::clamp(double(since.elapsedMicroseconds()) / lengthMicros, 0.0, 1.0);
        self->_emit(ConnectionTestPhase::measuringCombined, 0.82 + 0.16 * share);
        co_await sleepFor(tick);
    }
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::_measureDownload(
    ConnectionTestConfig config)
{
    QPointer<ConnectionTestService> self(this);
    const LoadProbe probe = co_await _probes->openLoadProbe();
    if (!self)
        throw ServiceClosed();
    if (!_idleBaselineMs)
        _idleBaselineMs = probe.baselineMs;
    // Before the phase's clock starts: making the workers on a busy machine can take longer than a short
    // phase lasts, and a phase that spent its time waiting for them would count nothing.
    TransferStreams *pool = co_await _transferPool();
    if (!self)
        throw ServiceClosed();
    const std::shared_ptr<ByteCounter> counter = _phaseCounter(config, config.downloadDuration);
    const Deadline deadline = SteadyClock::now() + config.downloadDuration;
    auto diagnostics = std::make_shared<PhaseDiagnostics>();
    StreamStarter startDirect = _directStarter(counter, deadline, config, {}, diagnostics);
    const TransferPhase phase { ConnectionTestPhase::measuringDownload, 0.2, 0.5,
        QStringLiteral("Download could not be measured — no data was received from the server") };
    StreamRamp ramp { config, counter, deadline, config.downloadDuration, config.downloadStreams, false,
        config.downloadRequestBytes, diagnostics };
    co_return co_await _runLoadedPhase(probe, pool, phase, std::move(ramp), std::move(startDirect));
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::_measureUpload(ConnectionTestConfig config)
{
    QPointer<ConnectionTestService> self(this);
    co_await sleepFor(_timings.phasePause);
    if (!self)
        throw ServiceClosed();
    const LoadProbe probe = co_await _probes->openLoadProbe();
    if (!self)
        throw ServiceClosed();
    TransferStreams *pool = co_await _transferPool();
    if (!self)
        throw ServiceClosed();
    const std::shared_ptr<ByteCounter> counter = _phaseCounter(config, config.uploadDuration);
    const Deadline deadline = SteadyClock::now() + config.uploadDuration;
    auto diagnostics = std::make_shared<PhaseDiagnostics>();
    StreamStarter startDirect = _directStarter(
        counter, deadline, config, [bytes = config.uploadPayloadBytes] { return _payload(bytes); }, diagnostics);
    const TransferPhase phase { ConnectionTestPhase::measuringUpload, 0.5, 0.82,
        QStringLiteral("Upload could not be measured — no data was accepted by the server") };
    StreamRamp ramp { config, counter, deadline, config.uploadDuration, config.uploadStreams, true,
        config.uploadPayloadBytes, diagnostics };
    co_return co_await _runLoadedPhase(probe, pool, phase, std::move(ramp), std::move(startDirect));
}

QCoro::Task<TransferStreams *> ConnectionTestService::_transferPool()
{
    if (_pool)
        co_return _pool.get();
    const int workers = transferWorkerCount(_timings.logicalProcessors.value_or(QThread::idealThreadCount()));
    if (workers == 0)
        co_return nullptr;
    QPointer<ConnectionTestService> self(this);
    if (!_poolSpawn)
        _poolSpawn = started(_spawnTransferPool(workers));
    const Completion<void> spawn = *_poolSpawn;
    co_await spawn.wait();
    if (!self)
        co_return nullptr;
    co_return _pool.get();
}

QCoro::Task<void> ConnectionTestService::_spawnTransferPool(int workers)
{
    QPointer<ConnectionTestService> self(this);
    std::unique_ptr<TransferPool> pool;
    try {
        pool = co_await TransferPool::spawn(workers, _baseUrl);
    } catch (...) {
        // The tests of this run go on with direct streams.
    }
    if (self)
        self->_pool = std::move(pool);
}

QCoro::Task<ConnectionTestService::ThroughputResult> ConnectionTestService::_runLoadedPhase(
    LoadProbe probe, TransferStreams *pool, TransferPhase phase, StreamRamp ramp, StreamStarter startDirect)
{
    QPointer<ConnectionTestService> self(this);
    const std::shared_ptr<ByteCounter> counter = ramp.counter;
    const std::shared_ptr<PhaseDiagnostics> diagnostics = ramp.diagnostics;
    Completion<void> done;
    Completion<QList<double>> samples = started(_probes->probeUnderLoad(done, ramp.config, probe, phase.phase));
    Completion<std::optional<double>> ticker
        = started(_reportProgress(counter, done, phase.phase, ramp.length, phase.start, phase.end));
    std::exception_ptr failure;
    try {
        const QPointer<QObject> owner(this);
        co_await runPhaseStreams(std::move(ramp), pool, std::move(startDirect), owner);
    } catch (...) {
        failure = std::current_exception();
    }
    const double mbps = counter->measuredMbps();
    done.set();
    const QList<double> underLoad = co_await samples.wait();
    const std::optional<double> tickerPeak = co_await ticker.wait();
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        throw ServiceClosed();
    if (counter->bytesReceived == 0) {
        // The causes stay in the diagnostics for the logs; the user reads what happened in plain words.
        if (diagnostics->lostContact())
            throw ConnectionTestException(_catalog.appStringsForSystemLocale().speedServerContactLost(), phase.phase,
                diagnostics->toMap(*counter));
        const QString causes = diagnostics->causes();
        throw ConnectionTestException(phase.noBytesMessage
                + (causes.isEmpty() ? QString() : QStringLiteral(" (") + causes + QLatin1Char(')')) + QLatin1Char('.'),
            phase.phase, diagnostics->toMap(*counter));
    }
    co_return ThroughputResult { mbps, std::max(tickerPeak.value_or(mbps), mbps), underLoad, probe.baselineMs };
}

QCoro::Task<QList<double>> ConnectionTestService::_measureCombined(ConnectionTestConfig config)
{
    QPointer<ConnectionTestService> self(this);
    co_await sleepFor(_timings.phasePause);
    if (!self)
        throw ServiceClosed();
    const LoadProbe probe = co_await _probes->openLoadProbe();
    if (!self)
        throw ServiceClosed();
    // Both directions on the pool, as the download and upload phases run, so the probes on this loop
    // wait behind no transfer work of the program's own and measure the network.
    TransferStreams *pool = co_await _transferPool();
    if (!self)
        throw ServiceClosed();
    const milliseconds length = config.combinedLength();
    const std::shared_ptr<ByteCounter> down = _phaseCounter(config, length);
    const std::shared_ptr<ByteCounter> up = _phaseCounter(config, length);
    const Deadline deadline = SteadyClock::now() + length;
    // The pool stops a phase's streams by their deadline: the upload's is a microsecond later, so a cap
    // reached by one direction stops only that direction's streams.
    const Deadline upDeadline = deadline + std::chrono::microseconds(1);
    Completion<void> done;
    Completion<QList<double>> samples
        = started(_probes->probeUnderLoad(done, config, probe, ConnectionTestPhase::measuringCombined));
    Completion<void> ticker = started(_reportCombinedProgress(done, length));

    const auto zeros
        = [bytes = config.uploadPayloadBytes] { return QByteArray(qsizetype(std::max<qint64>(bytes, 0)), '\0'); };
    auto downDiagnostics = std::make_shared<PhaseDiagnostics>();
    auto upDiagnostics = std::make_shared<PhaseDiagnostics>();
    StreamStarter startDown = _directStarter(down, deadline, config, {}, downDiagnostics);
    StreamStarter startUp = _directStarter(up, upDeadline, config, zeros, upDiagnostics);
    StreamRamp downStreams { config, down, deadline, length, config.downloadStreams, false, config.downloadRequestBytes,
        downDiagnostics };
    StreamRamp upStreams { config, up, upDeadline, length, config.uploadStreams, true, config.uploadPayloadBytes,
        upDiagnostics };
    const QPointer<QObject> owner(this);
    Completion<void> downRamp = started(runPhaseStreams(std::move(downStreams), pool, std::move(startDown), owner));
    Completion<void> upRamp = started(runPhaseStreams(std::move(upStreams), pool, std::move(startUp), owner));
    std::exception_ptr failure;
    try {
        co_await downRamp.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await upRamp.wait();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    done.set();
    co_await ticker.wait();
    const QList<double> underLoad = co_await samples.wait();
    if (failure)
        std::rethrow_exception(failure);
    // As in the other phases: a direction whose every stream lost its connection says so in plain words.
    if ((down->bytesReceived == 0 && downDiagnostics->lostContact())
        || (up->bytesReceived == 0 && upDiagnostics->lostContact()))
        throw ConnectionTestException(
            _catalog.appStringsForSystemLocale().speedServerContactLost(), ConnectionTestPhase::measuringCombined);
    if (down->bytesReceived == 0 || up->bytesReceived == 0 || underLoad.isEmpty())
        throw ConnectionTestException(
            _catalog.appStringsForSystemLocale().liveCombinedFailed(), ConnectionTestPhase::measuringCombined);
    co_return underLoad;
}

} // namespace lagwarden
