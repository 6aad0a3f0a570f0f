#include "services/investigate/queue_locator/worker_queue_load.h"

#include <vector>

#include <QPointer>
#include <QUrl>

#include "core/clock.h"
#include "services/home/connection_test_timings.h"
#include "services/home/measurement_http_client.h"

namespace lagwarden {

namespace {

constexpr HttpClientLimits loadClientLimits { 8, std::chrono::seconds(15) };

// Zeros, made on first use and shared by every upload of the process: the requests send views of it.
QByteArray uploadBody()
{
    static const QByteArray body(qsizetype(WorkerQueueLoad::uploadBodyBytes), '\0');
    return body;
}

QCoro::Task<void> abortOnStop(Completion<void> stop, std::shared_ptr<HttpAbortSignal> abort)
{
    co_await stop.wait();
    abort->abort();
}

QCoro::Task<void> completeOnStop(Completion<void> stop, Completion<void> turn)
{
    co_await stop.wait();
    turn.set();
}

} // namespace

WorkerQueueLoad::WorkerQueueLoad(QString baseUrl, const Clock &clock, QObject *parent)
    : QObject(parent)
    , _baseUrl(std::move(baseUrl))
    , _clock(clock)
    , _client(new MeasurementHttpClient(loadClientLimits, this))
    , _closing(std::make_shared<HttpAbortSignal>())
{
}

WorkerQueueLoad::~WorkerQueueLoad()
{
    _closing->abort();
}

QString WorkerQueueLoad::_stamp()
{
    // Two streams may start within one microsecond (or on a clock that stands still): the next
    // microsecond then, so that no two requests look alike to a cache.
    _lastStamp = std::max(_lastStamp + 1, _clock.now().microsecondsSinceEpoch());
    return QString::number(_lastStamp);
}

QCoro::Task<void> WorkerQueueLoad::run(QueueLoadDirection direction, Completion<void> stop)
{
    // Ends the transfers in flight at the stop, the uploads' too (they take `_closing`), or when the load
    // goes: a measurement started after the stop must find the line as quiet as before the load.
    auto abort = std::make_shared<HttpAbortSignal>();
    _closing = abort;
    detach(abortOnStop(stop, abort), QStringLiteral("queue load stop"));
    std::vector<QCoro::Task<void>> running;
    for (int i = 0; i < streams; ++i)
        running.push_back(
            direction == QueueLoadDirection::download ? _downloadStream(stop, abort) : _uploadStream(stop));
    for (QCoro::Task<void> &stream : running)
        co_await std::move(stream);
    // Whoever resumed first at the stop, nothing of this run is left in flight once it has ended.
    abort->abort();
}

QCoro::Task<void> WorkerQueueLoad::_downloadStream(Completion<void> stop, std::shared_ptr<HttpAbortSignal> abort)
{
    QPointer<WorkerQueueLoad> self(this);
    const QString path = QStringLiteral("/__down?bytes=%1&t=").arg(downloadRequestBytes);
    while (!stop.isDone()) {
        bool failed = false;
        try {
            HttpRequest request;
            request.url = QUrl(_baseUrl + path + _stamp());
            request.headers = { { "Accept-Encoding", "identity" } };
            request.headTimeout = downloadHeadLimit;
            request.abortSignal = abort;
            std::unique_ptr<HttpResponse> response = co_await _client->send(std::move(request));
            // The body is thrown away as it comes; dropping the answer before its end closes it.
            while (self && !stop.isDone() && !response->atEnd())
                co_await response->skipChunk();
        } catch (...) {
            failed = true;
        }
        if (!self)
            co_return;
        if (failed && !stop.isDone()) {
            co_await sleepFor(retryPause);
            if (!self)
                co_return;
        }
    }
}

QCoro::Task<void> WorkerQueueLoad::_uploadStream(Completion<void> stop)
{
    QPointer<WorkerQueueLoad> self(this);
    while (!stop.isDone()) {
        // The stream goes on when the request has ended or the stop has come, whichever is first.
        Completion<void> turn;
        auto failed = std::make_shared<bool>(false);
        detach(_upload(turn, failed), QStringLiteral("queue load upload"));
        detach(completeOnStop(stop, turn), QStringLiteral("queue load stop"));
        co_await turn.wait();
        if (!self || stop.isDone())
            co_return;
        if (*failed) {
            co_await sleepFor(retryPause);
            if (!self)
                co_return;
        }
    }
}

QCoro::Task<void> WorkerQueueLoad::_upload(Completion<void> turn, std::shared_ptr<bool> failed)
{
    try {
        const Stopwatch stopwatch;
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(_baseUrl + QStringLiteral("/__up?t=") + _stamp());
        request.headers = { { "Content-Type", "application/octet-stream" }, { "Accept-Encoding", "identity" } };
        request.body = uploadBody();
        request.headTimeout = uploadRequestLimit;
        // The running load's: its stop ends the upload, as the load's end does.
        request.abortSignal = _closing;
        std::unique_ptr<HttpResponse> response = co_await _client->send(std::move(request));
        response->setReadTimeout(std::max(std::chrono::milliseconds(1),
            uploadRequestLimit - std::chrono::milliseconds(stopwatch.elapsedMilliseconds())));
        co_await response->discard();
    } catch (...) {
        *failed = true;
    }
    turn.set();
}

} // namespace lagwarden
