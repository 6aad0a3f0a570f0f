#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>
#include <QtGlobal>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#endif

class QThread;

namespace lagwarden {

// One finished upload request of a pool stream.
struct UploadChunk {
    qint64 bytes = 0; // the request's body size
    std::chrono::microseconds span { 0 }; // from the start of the request to the fully read answer
    friend bool operator==(const UploadChunk &, const UploadChunk &) = default;
};

// How many transfer workers a machine with this many logical processors gets: none on 3 or fewer (the
// test then runs its transfers on the event loop), 2 on 4 to 7, 4 on 8 or more.
int transferWorkerCount(int logicalProcessors);

class TransferPort;

// The messages between the pool and a worker, one struct per kind. They hold plain values and are
// copied across, so the threads share nothing. Deadlines cross as microseconds on the monotonic clock,
// which all threads of the process share; a stop finds its streams by exact equality of that number.

// Pool to worker: start one stream. `bytes` is the size of each download request, or the payload (the
// largest chunk) of an upload.
struct StreamOrder {
    qint64 id = 0;
    bool upload = false;
    qint64 bytes = 0;
    qint64 deadline = 0; // µs on the monotonic clock
    qint64 warmupChunkBytes = 0;
    qint64 minChunkBytes = 0;
    double targetChunkSeconds = 1.0;
};

// Pool to worker: end every stream whose deadline is exactly this one, requests in flight included.
struct StopOrder {
    qint64 deadline = 0; // µs on the monotonic clock
};

// Pool to worker, at the program's end: end every stream, and the thread once they have wound down.
struct CloseOrder { };

using TransferOrder = std::variant<StreamOrder, StopOrder, CloseOrder>;

// Worker to pool, first of all: the worker's own port, where it takes its orders.
struct WorkerListening {
    TransferPort *port = nullptr;
};

// Worker to pool: bytes received by its download streams since its previous report.
struct ReceivedBytes {
    qint64 bytes = 0;
};

// Worker to pool: a stream failed; `cause` is "HTTP <status>" or the failure's kind.
struct StreamDied {
    QString cause;
    bool upload = false;
};

// Worker to pool: the stream of this order's id has ended, after its last bytes were reported.
struct StreamEnded {
    qint64 id = 0;
};

// Worker to pool, besides these: each UploadChunk whose answer was read.
using TransferReport = std::variant<WorkerListening, ReceivedBytes, UploadChunk, StreamDied, StreamEnded>;

// The receiving end of a message channel between the pool and one worker. It lives on its owner's
// thread and hands every message to `ordered` or `reported` there.
class TransferPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Queue the message for the port's thread. Callable from any thread while the port exists.
    static void post(TransferPort *port, TransferOrder order);
    static void post(TransferPort *port, TransferReport report);

signals:
    void ordered(const lagwarden::TransferOrder &order);
    void reported(const lagwarden::TransferReport &report);
};

// The test's view of the background transfers: start streams, stop a phase's streams, and hear what
// the streams did. The throughput phases depend on this interface only.
class TransferStreams : public QObject {
    Q_OBJECT
public:
    using Deadline = std::chrono::steady_clock::time_point;
    using QObject::QObject;

    // Starts one stream and yields a completion that finishes when the stream has ended (it never
    // fails). `bytes` is the size of each download request, or the payload (the largest chunk) of an
    // upload; `deadline` is the end of the phase, shared by all its streams. Missing chunk sizes take
    // `bytes`.
    virtual Completion<void> startStream(qint64 bytes, Deadline deadline, bool upload,
        std::optional<qint64> warmupChunkBytes = std::nullopt, std::optional<qint64> minChunkBytes = std::nullopt,
        double targetChunkSeconds = 1.0)
        = 0;
    // Ends every stream whose deadline is exactly this one, including requests in flight.
    virtual void stopStreams(Deadline deadline) = 0;
    virtual int workerCount() const = 0;

signals:
    // Bytes received by download streams since the previous report (at most every 50 ms per worker).
    void byteDeltas(qint64 bytes);
    void uploadChunks(const UploadChunk &chunk);
    // The cause of a stream's failure: "HTTP <status>" or the failure's kind ("SocketException", ...),
    // and whether the stream was an upload.
    void streamDeaths(const QString &cause, bool upload);
};

// The pool of background transfer workers. Each worker is a thread with its own event loop, its own
// HTTP client (up to 64 connections per host) and a receiving port; the pool talks to it only through
// messages. Streams go to the workers in turn.
//
// Made on first use by the connection test service, which owns it for the life of the process; the
// destructor (at the program's end) ends the streams still running and joins the threads. Lives on
// the main thread.
class TransferPool : public TransferStreams {
    Q_OBJECT
public:
    // How long an upload request may take at most, phase or not.
    static constexpr std::chrono::milliseconds uploadRequestLimit { 30'000 };

    // Starts `workerCount` workers one after another against the measurement server at `baseUrl`.
    // Throws std::runtime_error when a worker cannot be started.
    static QCoro::Task<std::unique_ptr<TransferPool>> spawn(int workerCount, QString baseUrl);
    ~TransferPool() override;

    Completion<void> startStream(qint64 bytes, Deadline deadline, bool upload,
        std::optional<qint64> warmupChunkBytes = std::nullopt, std::optional<qint64> minChunkBytes = std::nullopt,
        double targetChunkSeconds = 1.0) override;
    void stopStreams(Deadline deadline) override;
    int workerCount() const override { return int(_workers.size()); }

private:
    // The pool's handle of one worker: its thread, the two ports and the streams it still runs.
    struct Worker {
        QThread *thread = nullptr; // a child of the pool
        TransferPort *port = nullptr; // ours, on the main thread
        TransferPort *workerPort = nullptr; // the worker's, from its WorkerListening
        std::map<qint64, Completion<void>> pending; // stream id -> completion of startStream
        Completion<void> ready; // its WorkerListening came (or the thread ended first)
        bool ended = false;
    };

    explicit TransferPool(QString baseUrl);
    QCoro::Task<void> _spawnWorker(int index);
    void _receive(Worker &worker, const TransferReport &report);
    void _workerEnded(Worker &worker);

    QString _baseUrl;
    std::vector<std::unique_ptr<Worker>> _workers; // in spawn order
    std::size_t _nextWorker = 0;
    qint64 _nextStream = 0;
};

// What a worker's thread starts with: the pool's port, the measurement server's base address and the
// longest an upload request may take.
struct TransferWorkerSetup {
    TransferPort *poolPort = nullptr;
    QString baseUrl;
    std::chrono::milliseconds requestLimit { 0 };
};

// A worker's body, run on its own thread. Reports WorkerListening with its own port first, then serves
// stream and stop orders until the thread is told to quit.
void _transferMain(const TransferWorkerSetup &setup);

// The size of a stream's next upload chunk, in bytes, or none when no chunk fits in the time left. The
// first chunk is the warm-up chunk; later ones aim to last `targetChunkSeconds` at the rate just
// measured (bytes per second; 0 = none yet), between the minimum chunk and the payload, and the phase's
// last 0.15 s sends nothing new.
std::optional<qint64> nextUploadChunkBytes(qint64 payloadBytes, bool firstChunk, qint64 minChunkBytes,
    qint64 warmupChunkBytes, double lastBytesPerSecond, double remainingSeconds, double targetChunkSeconds);

// True when the failure only means that a request outlived its phase: a time-out at or after the
// phase's deadline. Such a failure is not reported as a stream's death.
bool abandonedAfterPhase(std::exception_ptr failure, std::chrono::steady_clock::time_point deadline);

} // namespace lagwarden
