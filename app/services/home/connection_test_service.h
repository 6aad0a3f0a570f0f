#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "models/home/connection_test_config.h"
#include "models/home/connection_test_progress.h"

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "models/home/connection_context.h"
#include "models/home/connection_test_result.h"
#include "models/home/link_detail.h"
#include "models/investigate/network_identity.h"
#include "services/home/connection_test_byte_counter.h"
#include "services/home/connection_test_probes.h"
#include "services/home/connection_test_stream_ramp.h"
#include "services/home/connection_test_timings.h"
#endif

namespace lagwarden {

class MeasurementHttpClient;
struct StreamLoop;
class TransferPool;
class TransferStreams;

// Runs one connection test against the measurement server and turns it into a ConnectionTestResult:
// locate and read the context, idle latency, download, upload, both at once (each loaded phase with
// latency probes beside its transfers), then the Wi-Fi link and the network identity. Broadcasts
// `progress` while it runs; every failure leaves `run` as a ConnectionTestException.
//
// One instance lives as long as the process, owned by the application controller. It keeps one set of
// live state, so one test runs at a time: callers must not start a run while another is active.
class ConnectionTestService : public QObject {
    Q_OBJECT
public:
    using LinkDetailReader = std::function<QCoro::Task<LinkDetail>()>;
    using NetworkIdentityReader = std::function<QCoro::Task<NetworkIdentity>()>;

    // `baseUrl` is the measurement server's base address; `catalog` gives the texts of the failures the
    // user reads; either reader may be empty. `clock` stamps the results and must outlive the service.
    ConnectionTestService(QString baseUrl, AppCatalog catalog, LinkDetailReader readLinkDetail,
        NetworkIdentityReader readNetworkIdentity, const Clock &clock, ConnectionTestTimings timings = {},
        QObject *parent = nullptr);
    ~ConnectionTestService() override;

    // Throws only ConnectionTestException.
    QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig config = {});

    // Bytes counted by the phases of the current run (or the last one when none runs); 0 before any.
    qint64 lastRunBytes() const;
    // Whether any phase counter of the current or last run reached its cap.
    bool lastRunByteLimited() const;

signals:
    // Sent while nobody listens, an event is lost.
    void progress(const ConnectionTestProgress &event);

private:
    struct ThroughputResult {
        double mbps = 0.0;
        double peakMbps = 0.0;
        QList<double> samples; // latency under load
        std::optional<double> idleBaselineMs;
    };
    using LoadProbe = ConnectionTestProbes::LoadProbe;
    using Deadline = std::chrono::steady_clock::time_point;
    using DeathReport = std::function<void(const QString &reason)>;

    QCoro::Task<ConnectionTestResult> _run(ConnectionTestConfig config);
    void _emit(ConnectionTestPhase phase, double fraction, std::optional<double> currentMbps = std::nullopt,
        std::optional<double> latencyMs = std::nullopt);

    // Context and enrichment.
    QCoro::Task<ConnectionContext> _fetchContext();
    std::optional<Completion<LinkDetail>> _readLinkDetail();
    std::optional<Completion<NetworkIdentity>> _readNetwork();
    QCoro::Task<ConnectionContext> _withLink(ConnectionContext context, std::optional<Completion<LinkDetail>> link);
    QCoro::Task<ConnectionContext> _withNetwork(
        ConnectionContext context, std::optional<Completion<NetworkIdentity>> first);

    // Throughput.
    // The background transfer pool, made on first use; none on a machine without workers or when it
    // could not be started (then never tried again).
    QCoro::Task<TransferStreams *> _transferPool();
    QCoro::Task<void> _spawnTransferPool(int workers);
    QCoro::Task<ThroughputResult> _measureDownload(ConnectionTestConfig config);
    QCoro::Task<ThroughputResult> _measureUpload(ConnectionTestConfig config);
    QCoro::Task<QList<double>> _measureCombined(ConnectionTestConfig config);
    // What tells the download phase from the upload phase, besides their streams.
    struct TransferPhase {
        ConnectionTestPhase phase;
        double start; // progress fraction at the phase's start
        double end; // and at its end, where the next phase starts
        QString noBytesMessage; // the failure's lead when no byte was counted
    };
    // The common body of the download and upload phases: probes under load, progress ticks and the ramp,
    // on `pool` when there is one.
    QCoro::Task<ThroughputResult> _runLoadedPhase(
        LoadProbe probe, TransferStreams *pool, TransferPhase phase, StreamRamp ramp, StreamStarter startDirect);
    std::shared_ptr<ByteCounter> _phaseCounter(const ConnectionTestConfig &config, std::chrono::milliseconds length);
    // A direct stream on the transfer client, counted by `counter`.
    StreamLoop _directStream(std::shared_ptr<ByteCounter> counter, Deadline deadline, DeathReport onStreamDeath);
    QCoro::Task<void> _downloadStream(std::shared_ptr<ByteCounter> counter, Deadline deadline,
        ConnectionTestConfig config, DeathReport onStreamDeath = {});
    QCoro::Task<void> _uploadStream(std::shared_ptr<ByteCounter> counter, Deadline deadline,
        ConnectionTestConfig config, QByteArray payload, DeathReport onStreamDeath = {});
    // Starts direct streams on `counter`: uploads of the payload `uploadPayload` makes when there is one (made
    // when the first of them starts, then shared), else downloads. With `diagnostics`, each stream started
    // and each death is counted there.
    StreamStarter _directStarter(std::shared_ptr<ByteCounter> counter, Deadline deadline, ConnectionTestConfig config,
        std::function<QByteArray()> uploadPayload, std::shared_ptr<PhaseDiagnostics> diagnostics);
    QCoro::Task<std::optional<double>> _reportProgress(std::shared_ptr<ByteCounter> counter, Completion<void> done,
        ConnectionTestPhase phase, std::chrono::milliseconds length, double start, double end);
    QCoro::Task<void> _reportCombinedProgress(Completion<void> done, std::chrono::milliseconds length);

    static QByteArray _payload(qint64 bytes);
    static double _mean(const QList<double> &values);
    static double _meanAbsoluteDeviation(const QList<double> &values);

    QString _baseUrl;
    LinkDetailReader _readLinkDetailOperation;
    NetworkIdentityReader _readNetworkIdentityOperation;
    AppCatalog _catalog;
    const Clock &_clock;
    ConnectionTestTimings _timings;
    MeasurementHttpClient *_defaultClient;
    ConnectionTestProbes *_probes; // a child
    // Lives as long as the service, which is the program. Each service has its own: the workers' reports
    // carry no phase, so a background check beside a user's test on a shared pool would count its bytes.
    std::unique_ptr<TransferPool> _pool;
    std::optional<Completion<void>> _poolSpawn; // the first (and only) attempt to make the pool

    // Live state of the running (or last) test.
    QList<double> _idleSamples;
    QList<double> _downloadSamples;
    QList<double> _uploadSamples;
    QList<double> _combinedSamples;
    std::optional<double> _idleBaselineMs;
    std::optional<double> _downloadMbps;
    std::optional<double> _uploadMbps;
    double _progress = 0.0;
    std::optional<double> _currentMbps;
    std::optional<ConnectionTestPhase> _lastPhase;
    std::vector<std::shared_ptr<ByteCounter>> _counters;
};

} // namespace lagwarden
