#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QString>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "models/investigate/queue_locator_result.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {

class Clock;
class WorkerQueueLoad;

// The fixed figures of a run; tests shorten the waits.
struct QueueLocatorSettings {
    int maxTtl = 30;
    int silentTtlsThatEnd = 4;
    std::chrono::milliseconds probeTimeout { 1000 };
    int echoTtl = 64;
    int echoAttempts = 2;
    int idleRounds = 8;
    int loadedRounds = 12;
    std::chrono::milliseconds roundSpacing { 350 }; // start to start
    std::chrono::milliseconds loadWarmUp { 1200 };
    std::chrono::milliseconds phasePause { 1500 }; // between the download and the upload phase
};

// Finds where along the path latency builds up under load: times every router idle, under a download and
// under an upload, and places the queue after the last router that stayed flat. The controller makes one
// with the shared hop probe and runs it on the user's request; one run at a time (the controller's busy
// flag keeps them apart).
class QueueLocator : public QObject {
    Q_OBJECT
public:
    // `probe` may be null (unsupported). `baseUrl`: the measurement server the load runs against.
    QueueLocator(std::shared_ptr<NativeHopProbe> probe, QString baseUrl, const Clock &clock,
        QueueLocatorSettings settings = {}, QObject *parent = nullptr);
    ~QueueLocator() override;

    // `target` an IPv4 literal. Never throws: every problem ends in the result.
    QCoro::Task<QueueLocatorResult> run(QString target);

private:
    struct Router;
    QCoro::Task<HopReply> _discoveryProbe(std::shared_ptr<NativeHopProbe> probe, QString target, int ttl);
    QCoro::Task<bool> _answersEcho(std::shared_ptr<NativeHopProbe> probe, QString address);
    QCoro::Task<void> _sample(std::shared_ptr<NativeHopProbe> probe, QString target,
        std::shared_ptr<std::vector<Router>> routers, int phase, int rounds);
    QCoro::Task<void> _loaded(std::shared_ptr<NativeHopProbe> probe, QString target,
        std::shared_ptr<std::vector<Router>> routers, QueueLoadDirection direction);

    std::shared_ptr<NativeHopProbe> _probe;
    const Clock &_clock;
    QueueLocatorSettings _settings;
    WorkerQueueLoad *_load; // a child
};

} // namespace lagwarden
