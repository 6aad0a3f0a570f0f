#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "services/home/connection_test_transfer_pool.h"
#include "services/home/measurement_http_client.h"

namespace lagwarden {

// The sizes of a stream's upload chunks, as nextUploadChunkBytes takes them.
struct UploadChunking {
    qint64 warmupChunkBytes = 524'288; // the first chunk
    qint64 minChunkBytes = 262'144;
    double targetChunkSeconds = 1.0; // what one chunk aims to last at the rate just measured
};

// One download or upload stream of a loaded phase: requests to the measurement server, one after the
// other, until the phase's deadline, a stop, a refusal or a failure. The service's direct streams and
// the transfer workers' streams both run runDownloadStream and runUploadStream, so both transports send
// the same requests and count the same bytes; what differs between them is only what this value holds.
// The stream runs on its client's thread and calls the functions below there.
struct StreamLoop {
    using Deadline = std::chrono::steady_clock::time_point;

    QPointer<MeasurementHttpClient> client; // the stream ends when it goes away
    QString baseUrl; // the measurement server's
    Deadline deadline; // the phase's end, shared by all its streams
    std::function<QString()> nonce; // the cache buster `t` of each request
    // Download: the answer's head must come within this, and reading it then may take the time left
    // until the deadline plus the grace. None: the whole request, head and body, has that time.
    std::optional<std::chrono::milliseconds> headLimit;
    std::chrono::milliseconds grace { 3'000 }; // how long a request may outlive its phase
    // Upload: no request takes longer than this, phase or not; none = only the time left plus the grace.
    std::optional<std::chrono::milliseconds> requestLimit;
    // Ends the requests in flight at once when it fires (a stop, the program's end); may be empty.
    std::shared_ptr<HttpAbortSignal> abortSignal;
    // Asked before each request and after each piece of a body: true ends the stream (its counter's cap,
    // a stop of its phase). A failure while it holds is part of the stop, not a death.
    std::function<bool()> stopped;
    std::function<void(qint64 bytes)> received; // each piece of a download body as it arrives
    std::function<void(const UploadChunk &chunk)> sent; // each upload chunk, once its answer was read
    // Why the stream died: "HTTP <status>" for a refusal, else the failure's kind. May be empty.
    std::function<void(const QString &cause)> died;
};

// GET "/__down?bytes=<requestBytes>&t=<nonce>", again and again, counting each piece of the body.
QCoro::Task<void> runDownloadStream(StreamLoop stream, qint64 requestBytes);

// POST "/__up?t=<nonce>" with the first bytes of `payload`, chunk after chunk, each chunk sized after the
// rate of the one before. The chunks are views into the payload, never copies.
QCoro::Task<void> runUploadStream(StreamLoop stream, QByteArray payload, UploadChunking chunking);

// The cache buster of the test's own requests (its HTTP probes and direct streams): the time in
// microseconds since the epoch followed by a process-wide counter, so no two are alike, even within one
// microsecond. Callable from any thread.
QString connectionTestNonce();

} // namespace lagwarden
