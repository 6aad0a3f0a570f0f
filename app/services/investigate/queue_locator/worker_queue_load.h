#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QString>

#include "models/investigate/queue_locator_result.h"

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#endif

namespace lagwarden {

class Clock;
class HttpAbortSignal;
class MeasurementHttpClient;

// The load generator of the queue locator and the upload lag check: parallel HTTP transfers against the
// measurement server that fill the line in one direction until told to stop. Each owner makes its own;
// it has an HTTP client of its own (at most 8 connections to the server, bodies never decompressed).
class WorkerQueueLoad : public QObject {
    Q_OBJECT
public:
    static constexpr int streams = 4;
    static constexpr qint64 downloadRequestBytes = 26'214'400;
    static constexpr qint64 uploadBodyBytes = 4'194'304;
    static constexpr std::chrono::milliseconds downloadHeadLimit = std::chrono::seconds(10);
    static constexpr std::chrono::milliseconds uploadRequestLimit = std::chrono::seconds(20);
    static constexpr std::chrono::milliseconds retryPause = std::chrono::milliseconds(100);

    // `baseUrl`: the measurement server's base address; `clock` stamps each request's cache buster.
    WorkerQueueLoad(QString baseUrl, const Clock &clock, QObject *parent = nullptr);
    // Ends every transfer still in flight.
    ~WorkerQueueLoad() override;

    // Runs the four streams until `stop` completes and yields once all have ended. Every transfer still
    // in flight, download or upload, is ended at the stop: nothing of the load stays on the line then.
    // A failed transfer (connection, time limit) is tried again after 100 ms; status codes are not
    // checked. Never throws.
    QCoro::Task<void> run(QueueLoadDirection direction, Completion<void> stop);

private:
    QCoro::Task<void> _downloadStream(Completion<void> stop, std::shared_ptr<HttpAbortSignal> abort);
    QCoro::Task<void> _uploadStream(Completion<void> stop);
    // One upload request, start to end; `turn` completes when it has, `failed` says how.
    QCoro::Task<void> _upload(Completion<void> turn, std::shared_ptr<bool> failed);
    // The cache buster: the time in microseconds, never the same twice.
    QString _stamp();

    QString _baseUrl;
    const Clock &_clock;
    MeasurementHttpClient *_client; // a child
    std::shared_ptr<HttpAbortSignal> _closing; // the current run's: fired at its stop, or when the load goes
    qint64 _lastStamp = 0;
};

} // namespace lagwarden
