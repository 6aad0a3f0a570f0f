#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#endif

#include "models/investigate/upload_lag_reading.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden {

class Clock;
class UdpPingProbe;
class WorkerQueueLoad;

// The check's pace. The defaults are the check's own; tests shorten them.
struct UploadLagTimings {
    int idlePings = 6;
    std::chrono::milliseconds loadedSpan { 14'000 }; // of the waits between loaded pings
    std::chrono::milliseconds countFrom { 6'000 }; // loaded pings before this offset are dropped
    std::chrono::milliseconds spacing { 500 }; // the wait after each ping
};

// How much an upload delays small UDP exchanges on this connection: UDP pings at rest, then the same
// pings while the measurement server receives a sustained upload. Lighter than the connection test (no
// download, no throughput). The controller makes one on first use for the boost checklist's
// measurements and runs one check at a time. Its probe's socket and its load live as long as it does.
class UploadLagCheck : public QObject {
    Q_OBJECT
public:
    using Ping = std::function<QCoro::Task<std::optional<double>>()>;
    using Load = std::function<QCoro::Task<void>(Completion<void> stop)>;

    // Pings to the resolver of `endpoints` with the UDP ping's own time-out (2 s), and an upload to the
    // measurement server at `measurementBaseUrl`.
    UploadLagCheck(QString measurementBaseUrl, ProbeEndpoints endpoints, const Clock &clock,
        UploadLagTimings timings = {}, std::chrono::milliseconds pingTimeout = std::chrono::seconds(2),
        QObject *parent = nullptr);
    // Over pings and a load of the caller's (tests).
    UploadLagCheck(Ping ping, Load load, UploadLagTimings timings = {}, QObject *parent = nullptr);
    ~UploadLagCheck() override;

    // The reading, or none when not one idle ping was answered (then no load is started). A failure of
    // the pings or of the load is passed on once the load has been stopped and has ended.
    QCoro::Task<std::optional<UploadLagReading>> run();

private:
    std::unique_ptr<UdpPingProbe> _probe;
    std::unique_ptr<WorkerQueueLoad> _load;
    Ping _ping;
    Load _runLoad;
    UploadLagTimings _timings;
};

} // namespace lagwarden
