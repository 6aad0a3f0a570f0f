#include "services/home/connection_test_transfer_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "core/clock.h"
#include "services/home/connection_test_stream_loop.h"
#include "services/home/measurement_http_client.h"

namespace lagwarden {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr milliseconds reportInterval = 50ms; // batches of received bytes
constexpr milliseconds requestGrace = 3s; // a request may outlive its phase by this much
constexpr milliseconds stopMarkLifetime = 60s; // stop marks this far behind now are dropped
constexpr milliseconds drainLimit = 5s; // at the program's end, for the streams to wind down
constexpr int closingRounds = 50; // of queued events, for the streams still running after the drain limit
// A worker's thread moves bulk only (the probes time on the test's own loop), so an upload hands the
// system all it takes of a chunk in one turn: at a quarter of a mebibyte a turn, an upload across a link
// of a gigabit woke the workers half as often again.
constexpr HttpClientLimits workerClientLimits { 64, std::chrono::seconds(30), 4 * 1024 * 1024 };

qint64 steadyMicros(SteadyClock::time_point instant)
{
    return std::chrono::duration_cast<microseconds>(instant.time_since_epoch()).count();
}

SteadyClock::time_point fromSteadyMicros(qint64 micros)
{
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(microseconds(micros)));
}

// One handler per message kind, for std::visit.
template <typename... Handlers> struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Spelled out for clang 14, which checks the source rules and deduces no aggregate's arguments.
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The cache buster of a worker's requests.
QString randomNonce()
{
    return QString::number(QRandomGenerator::global()->generate(), 16);
}

// The worker's side: runs on its own thread, owns its HTTP client and serves the pool's messages. All
// its streams and its report timer run on that thread's one event loop, so nothing here needs a lock. The
// thread wakes for the network only: received bytes are reported with the arrivals that bring them, and
// the report timer runs only for bytes no later arrival took along (or while the worker closes), so a
// worker whose streams wait on the network, or that has none, is not woken for nothing.
class TransferWorker {
public:
    TransferWorker(TransferPort *poolPort, QString baseUrl, milliseconds requestLimit, QEventLoop *loop)
        : _poolPort(poolPort)
        , _baseUrl(std::move(baseUrl))
        , _requestLimit(requestLimit)
        , _loop(loop)
        , _client(std::make_unique<MeasurementHttpClient>(workerClientLimits))
    {
        QObject::connect(
            &_port, &TransferPort::ordered, &_port, [this](const TransferOrder &order) { _receive(order); });
        _reportTimer.setSingleShot(true);
        _reportTimer.callOnTimeout([this] { _tick(); });
    }

    ~TransferWorker()
    {
        // Streams still running past the drain limit end here, while every member they touch is alive:
        // the client's connections fail the waits on them as they go.
        _closing = true;
        _client.reset();
        // A wait for a free connection resumes from the event queue, which no loop runs any more.
        for (int round = 0; round < closingRounds && !_running.empty(); ++round)
            QCoreApplication::sendPostedEvents();
    }

    TransferWorker(const TransferWorker &) = delete;
    TransferWorker &operator=(const TransferWorker &) = delete;

    TransferPort *port() { return &_port; }

private:
    struct Running {
        qint64 deadline = 0;
        std::shared_ptr<HttpAbortSignal> abort;
    };

    void _send(TransferReport report) { TransferPort::post(_poolPort, std::move(report)); }

    void _receive(const TransferOrder &order)
    {
        if (_closing)
            return;
        std::visit(Overloaded {
                       [this](const StreamOrder &stream) { detach(_run(stream), QStringLiteral("transfer stream")); },
                       [this](const StopOrder &stop) { _stop(stop.deadline); },
                       [this](const CloseOrder &) { _close(); },
                   },
            order);
    }

    // The program ends: end every stream, and leave the loop once they have wound down.
    void _close()
    {
        if (_closing)
            return;
        _closing = true;
        _closingSince.restart();
        for (const auto &[key, running] : _running)
            running.abort->abort();
        _reportTimer.start(reportInterval);
    }

    void _stop(qint64 deadline)
    {
        const qint64 oldest = steadyMicros(SteadyClock::now() - stopMarkLifetime);
        _stopMarks.erase(_stopMarks.begin(), _stopMarks.lower_bound(oldest));
        _stopMarks.insert(deadline);
        // Requests in flight end now too, so no stopped stream keeps moving bytes until its next check.
        for (const auto &[key, running] : _running) {
            if (running.deadline == deadline)
                running.abort->abort();
        }
    }

    bool _stoppedEarly(qint64 deadline) const { return _closing || _stopMarks.count(deadline) > 0; }

    void _reportBytes()
    {
        if (_unreported == 0)
            return;
        _send(ReceivedBytes { _unreported });
        _unreported = 0;
        _sinceReport.restart();
    }

    void _tick()
    {
        _reportBytes();
        if (!_closing)
            return;
        if (_running.empty() || _closingSince.elapsedMicroseconds() > drainLimit.count() * 1000)
            _loop->quit();
        else
            _reportTimer.start(reportInterval);
    }

    // A stream that failed outside its requests ends: quietly when it only outlived its phase or was stopped.
    void _reportFailure(std::exception_ptr failure, qint64 deadline, bool upload)
    {
        if (_stoppedEarly(deadline) || abandonedAfterPhase(failure, fromSteadyMicros(deadline)))
            return;
        _send(StreamDied { failureKindName(failure), upload });
    }

    QCoro::Task<void> _run(StreamOrder order)
    {
        const quint64 key = ++_lastKey;
        auto abort = std::make_shared<HttpAbortSignal>();
        _running.emplace(key, Running { order.deadline, abort });
        std::exception_ptr failure;
        if (order.upload)
            ++_uploadsRunning;
        try {
            StreamLoop stream = _stream(order, abort);
            const UploadChunking chunking { order.warmupChunkBytes, order.minChunkBytes, order.targetChunkSeconds };
            if (order.upload)
                co_await runUploadStream(std::move(stream), _sharedPayload(order.bytes), chunking);
            else
                co_await runDownloadStream(std::move(stream), order.bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        // The payload's memory goes with the worker's last upload stream.
        if (order.upload && --_uploadsRunning == 0)
            _uploadPayload = QByteArray();
        _running.erase(key);
        if (failure)
            _reportFailure(failure, order.deadline, order.upload);
        // The stream's last bytes reach the pool before its end does.
        _reportBytes();
        _send(StreamEnded { order.id });
    }

    // One stream of the order, reporting to the pool.
    StreamLoop _stream(const StreamOrder &order, std::shared_ptr<HttpAbortSignal> abort)
    {
        StreamLoop stream;
        stream.client = _client.get();
        stream.baseUrl = _baseUrl;
        stream.deadline = fromSteadyMicros(order.deadline);
        stream.nonce = randomNonce;
        // The whole request, head and body, within the time left plus the grace.
        stream.grace = requestGrace;
        stream.requestLimit = _requestLimit;
        stream.abortSignal = std::move(abort);
        const qint64 deadline = order.deadline;
        stream.stopped = [this, deadline] { return _stoppedEarly(deadline); };
        stream.received = [this](qint64 bytes) {
            _unreported += bytes;
            // Bytes go with the arrival that brings them once the last report is an interval old (so the
            // first bytes after a quiet interval go at once: a phase waits for the pool's first byte).
            // Bytes that come sooner wait at most an interval, for the timer or for a later arrival that
            // takes them along first: a steady flow never wakes the worker for its reports.
            if (_sinceReport.elapsedMicroseconds() >= reportInterval.count() * 1000) {
                _reportBytes();
                if (!_closing)
                    _reportTimer.stop();
            } else if (!_reportTimer.isActive()) {
                _reportTimer.start(reportInterval);
            }
        };
        stream.sent = [this](const UploadChunk &chunk) { _send(chunk); };
        stream.died = [this, upload = order.upload](const QString &cause) { _send(StreamDied { cause, upload }); };
        return stream;
    }

    // The worker's upload streams of a phase send one random payload: one of its own for each stream cost
    // more processor time than all its bytes took to send on a link of a gigabit.
    QByteArray _sharedPayload(qint64 bytes)
    {
        if (_uploadPayload.size() != std::max<qint64>(bytes, 1))
            _uploadPayload = _payload(bytes);
        return _uploadPayload;
    }

    static QByteArray _payload(qint64 bytes)
    {
        // At least one byte: a chunk is never smaller than that.
        QByteArray payload(qsizetype(std::max<qint64>(bytes, 1)), Qt::Uninitialized);
        _fillRandom(payload);
        return payload;
    }

    // Random bytes that no link can compress, eight a step of splitmix64 from a seed of the system's,
    // written in place (a Mersenne Twister through a second buffer of the same size was a large share of
    // a slow link's upload phase).
    static void _fillRandom(QByteArray &bytes)
    {
        quint64 state = QRandomGenerator::system()->generate64();
        char *out = bytes.data();
        for (qsizetype at = 0; at < bytes.size(); at += 8) {
            quint64 word = (state += 0x9e3779b97f4a7c15ULL);
            word = (word ^ (word >> 30)) * 0xbf58476d1ce4e5b9ULL;
            word = (word ^ (word >> 27)) * 0x94d049bb133111ebULL;
            word ^= word >> 31;
            std::memcpy(out + at, &word, std::size_t(std::min<qsizetype>(8, bytes.size() - at)));
        }
    }

    TransferPort _port; // the worker's receiving port
    TransferPort *_poolPort;
    QString _baseUrl;
    milliseconds _requestLimit;
    QEventLoop *_loop;
    std::unique_ptr<MeasurementHttpClient> _client;
    qint64 _unreported = 0; // download bytes not yet reported
    QByteArray _uploadPayload; // while upload streams run
    int _uploadsRunning = 0;
    std::set<qint64> _stopMarks; // deadlines (µs) whose streams were stopped
    std::map<quint64, Running> _running;
    quint64 _lastKey = 0;
    QTimer _reportTimer; // the latest a byte received waits for its report; the drain while closing
    Stopwatch _sinceReport; // since the last report of received bytes
    bool _closing = false;
    Stopwatch _closingSince;
};

} // namespace

int transferWorkerCount(int logicalProcessors)
{
    if (logicalProcessors > 7)
        return 4;
    if (logicalProcessors >= 4)
        return 2;
    return 0;
}

// ---- TransferPort

void TransferPort::post(TransferPort *port, TransferOrder order)
{
    QMetaObject::invokeMethod(
        port, [port, order = std::move(order)] { emit port->ordered(order); }, Qt::QueuedConnection);
}

void TransferPort::post(TransferPort *port, TransferReport report)
{
    QMetaObject::invokeMethod(
        port, [port, report = std::move(report)] { emit port->reported(report); }, Qt::QueuedConnection);
}

// ---- the worker's thread

void _transferMain(const TransferWorkerSetup &setup)
{
    if (!setup.poolPort)
        return;
    QEventLoop loop;
    TransferWorker worker(setup.poolPort, setup.baseUrl, setup.requestLimit, &loop);
    TransferPort::post(setup.poolPort, WorkerListening { worker.port() });
    // Until the owner tells it to close (CloseOrder), at the program's end.
    loop.exec();
}

// ---- TransferPool

TransferPool::TransferPool(QString baseUrl)
    : _baseUrl(std::move(baseUrl))
{
}

TransferPool::~TransferPool()
{
    for (const auto &worker : _workers) {
        QObject::disconnect(worker->thread, nullptr, this, nullptr);
        // A worker whose port never came runs no stream: its loop may simply end.
        if (worker->workerPort)
            TransferPort::post(worker->workerPort, CloseOrder {});
        else
            worker->thread->quit();
    }
    // Each worker ends its streams and leaves within its drain limit; its thread may then be deleted.
    for (const auto &worker : _workers)
        worker->thread->wait();
    for (const auto &worker : _workers)
        _workerEnded(*worker);
}

QCoro::Task<std::unique_ptr<TransferPool>> TransferPool::spawn(int workerCount, QString baseUrl)
{
    std::unique_ptr<TransferPool> pool(new TransferPool(std::move(baseUrl)));
    for (int index = 0; index < workerCount; ++index)
        co_await pool->_spawnWorker(index);
    co_return pool;
}

QCoro::Task<void> TransferPool::_spawnWorker(int index)
{
    auto owned = std::make_unique<Worker>();
    Worker *worker = owned.get();
    worker->port = new TransferPort(this);
    connect(worker->port, &TransferPort::reported, this,
        [this, worker](const TransferReport &report) { _receive(*worker, report); });
    worker->thread = QThread::create(_transferMain, TransferWorkerSetup { worker->port, _baseUrl, uploadRequestLimit });
    worker->thread->setParent(this);
    worker->thread->setObjectName(QStringLiteral("lagwarden-transfer-%1").arg(index));
    connect(worker->thread, &QThread::finished, this, [this, worker] { _workerEnded(*worker); });
    _workers.push_back(std::move(owned));
    worker->thread->start();
    // A thread that could not be created is neither running nor finished.
    if (!worker->thread->isRunning() && !worker->thread->isFinished())
        throw std::runtime_error("transfer worker could not be started");
    const Completion<void> ready = worker->ready;
    co_await ready.wait();
    if (!worker->workerPort)
        throw std::runtime_error("transfer worker ended before it listened");
}

void TransferPool::_workerEnded(Worker &worker)
{
    // Its streams cannot report any more: they count as ended.
    worker.ended = true;
    worker.ready.set();
    for (auto &[id, done] : std::exchange(worker.pending, {}))
        done.set();
}

void TransferPool::_receive(Worker &worker, const TransferReport &report)
{
    std::visit(Overloaded {
                   [&worker](const WorkerListening &listening) {
                       if (worker.workerPort || !listening.port)
                           return;
                       worker.workerPort = listening.port;
                       worker.ready.set();
                   },
                   [this](const ReceivedBytes &received) {
                       if (received.bytes > 0)
                           emit byteDeltas(received.bytes);
                   },
                   [this](const UploadChunk &chunk) { emit uploadChunks(chunk); },
                   [this](const StreamDied &death) { emit streamDeaths(death.cause, death.upload); },
                   [&worker](const StreamEnded &ended) {
                       const auto it = worker.pending.find(ended.id);
                       if (it == worker.pending.end())
                           return;
                       Completion<void> done = it->second;
                       worker.pending.erase(it);
                       done.set();
                   },
               },
        report);
}

Completion<void> TransferPool::startStream(qint64 bytes, Deadline deadline, bool upload,
    std::optional<qint64> warmupChunkBytes, std::optional<qint64> minChunkBytes, double targetChunkSeconds)
{
    Completion<void> done;
    if (_workers.empty()) {
        done.set();
        return done;
    }
    Worker &worker = *_workers[_nextWorker];
    _nextWorker = (_nextWorker + 1) % _workers.size();
    const qint64 id = _nextStream++;
    if (worker.ended || !worker.workerPort) {
        done.set();
        return done;
    }
    worker.pending.emplace(id, done);
    TransferPort::post(worker.workerPort,
        StreamOrder { id, upload, bytes, steadyMicros(deadline), warmupChunkBytes.value_or(bytes),
            minChunkBytes.value_or(bytes), targetChunkSeconds });
    return done;
}

void TransferPool::stopStreams(Deadline deadline)
{
    for (const auto &worker : _workers) {
        if (!worker->ended && worker->workerPort)
            TransferPort::post(worker->workerPort, StopOrder { steadyMicros(deadline) });
    }
}

// ---- chunk sizes and failures

std::optional<qint64> nextUploadChunkBytes(qint64 payloadBytes, bool firstChunk, qint64 minChunkBytes,
    qint64 warmupChunkBytes, double lastBytesPerSecond, double remainingSeconds, double targetChunkSeconds)
{
    if (remainingSeconds <= 0)
        return std::nullopt;
    const qint64 buffer = std::max<qint64>(payloadBytes, 1);
    if (firstChunk)
        return std::clamp<qint64>(warmupChunkBytes, 1, buffer);
    if (remainingSeconds < 0.15)
        return std::nullopt;
    const double rate
        = lastBytesPerSecond > 0 ? lastBytesPerSecond : double(buffer) / std::max(targetChunkSeconds, 0.001);
    const double span = std::min(remainingSeconds, targetChunkSeconds);
    const qint64 floor = std::clamp<qint64>(minChunkBytes, 1, buffer);
    const double wanted = std::floor(rate * span);
    if (!(wanted < double(buffer))) // also catches an infinite rate
        return buffer;
    return std::clamp<qint64>(qint64(wanted), floor, buffer);
}

bool abandonedAfterPhase(std::exception_ptr failure, std::chrono::steady_clock::time_point deadline)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutError &) {
        return std::chrono::steady_clock::now() >= deadline;
    } catch (...) {
        return false;
    }
}

} // namespace lagwarden
