#include "services/home/connection_test_stream_loop.h"

#include <algorithm>
#include <atomic>

#include <QUrl>

#include "core/async.h"
#include "core/clock.h"
#include "services/home/connection_test_timings.h"

namespace lagwarden {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

bool isStopped(const StreamLoop &stream)
{
    return !stream.client || (stream.stopped && stream.stopped());
}

void reportDeath(const StreamLoop &stream, const QString &cause)
{
    if (stream.died)
        stream.died(cause);
}

// A stopped stream's failure is its stop, and a time-out after the deadline is how a request outlives
// its phase: neither is a death.
void reportFailure(const StreamLoop &stream, std::exception_ptr failure)
{
    if (!isStopped(stream) && !abandonedAfterPhase(failure, stream.deadline))
        reportDeath(stream, failureKindName(failure));
}

} // namespace

QCoro::Task<void> runDownloadStream(StreamLoop stream, qint64 requestBytes)
{
    const QString target = QStringLiteral("/__down?bytes=%1&t=").arg(requestBytes);
    while (!isStopped(stream) && SteadyClock::now() < stream.deadline) {
        std::exception_ptr failure;
        try {
            const milliseconds limit = untilDeadline(stream.deadline) + stream.grace;
            const SteadyClock::time_point requestEnd = SteadyClock::now() + limit;
            HttpRequest request;
            request.url = QUrl(stream.baseUrl + target + stream.nonce());
            // Unencoded bodies, so the bytes counted are the bytes the server sent.
            request.headers = { { "Accept-Encoding", "identity" } };
            request.headTimeout = stream.headLimit.value_or(limit);
            request.abortSignal = stream.abortSignal;
            std::unique_ptr<HttpResponse> response = co_await stream.client->send(std::move(request));
            if (response->status() >= 400) {
                reportDeath(stream, QStringLiteral("HTTP %1").arg(response->status()));
                co_return;
            }
            // A limit on the head alone leaves the body the time left plus the grace, from now on.
            response->setReadTimeout(
                stream.headLimit ? untilDeadline(stream.deadline) + stream.grace : untilDeadline(requestEnd));
            // Dropping the answer before its end closes its connection.
            co_await response->skipBody([&stream](qint64 piece) {
                stream.received(piece);
                return SteadyClock::now() < stream.deadline && !isStopped(stream);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            reportFailure(stream, failure);
            co_return;
        }
    }
}

QCoro::Task<void> runUploadStream(StreamLoop stream, QByteArray payload, UploadChunking chunking)
{
    // A chunk has at least one byte, so the payload it is a view into has too.
    if (payload.isEmpty())
        payload = QByteArray(1, '\0');
    bool firstChunk = true;
    double lastRate = 0.0; // bytes per second
    while (!isStopped(stream)) {
        const double remaining = std::chrono::duration<double>(stream.deadline - SteadyClock::now()).count();
        const std::optional<qint64> size = nextUploadChunkBytes(payload.size(), firstChunk, chunking.minChunkBytes,
            chunking.warmupChunkBytes, lastRate, remaining, chunking.targetChunkSeconds);
        if (!size)
            co_return;
        const Stopwatch stopwatch;
        std::exception_ptr failure;
        int status = 0;
        try {
            milliseconds limit = untilDeadline(stream.deadline) + stream.grace;
            if (stream.requestLimit)
                limit = std::min(limit, *stream.requestLimit);
            const SteadyClock::time_point requestEnd = SteadyClock::now() + limit;
            HttpRequest request;
            request.method = "POST";
            request.url = QUrl(stream.baseUrl + QStringLiteral("/__up?t=") + stream.nonce());
            request.headers = { { "Content-Type", "application/octet-stream" }, { "Accept-Encoding", "identity" } };
            // A view into the payload: no chunk is copied before it is sent.
            request.body = QByteArray::fromRawData(payload.constData(), qsizetype(*size));
            request.headTimeout = limit;
            request.abortSignal = stream.abortSignal;
            std::unique_ptr<HttpResponse> response = co_await stream.client->send(std::move(request));
            status = response->status();
            response->setReadTimeout(untilDeadline(requestEnd));
            co_await response->discard();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            reportFailure(stream, failure);
            co_return;
        }
        if (status >= 400) {
            reportDeath(stream, QStringLiteral("HTTP %1").arg(status));
            co_return;
        }
        const qint64 elapsed = stopwatch.elapsedMicroseconds();
        stream.sent(UploadChunk { *size, microseconds(elapsed) });
        if (elapsed > 0)
            lastRate = double(*size) / (double(elapsed) / 1e6);
        firstChunk = false;
    }
}

QString connectionTestNonce()
{
    // The time alone can repeat within a microsecond; the counter cannot.
    static std::atomic<qint64> counter { 0 };
    const qint64 micros
        = std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return QString::number(micros) + QString::number(++counter);
}

} // namespace lagwarden
