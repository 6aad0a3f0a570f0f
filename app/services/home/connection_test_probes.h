#pragma once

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
#include "services/home/connection_test_timings.h"
#endif

namespace lagwarden {

class MeasurementHttpClient;
class WebSocketProbe;

// The latency probes of a connection test: an echo socket for each measurement, the HTTP probe where
// there is none, the idle measurement, the load probe with its baseline and the probes beside the
// transfers of a loaded phase. The connection test service owns one for its life and hears every sample
// through `onSample`. When it goes away, the sockets its measurements still hold close, so those end at
// once with what they have; the owner, gone too, tells its run.
class ConnectionTestProbes : public QObject {
    Q_OBJECT
public:
    struct LatencyResult {
        QList<double> samples; // idle samples, in the order measured
        double lossPercent = 0.0;
    };
    struct LoadProbe {
        std::shared_ptr<WebSocketProbe> socket; // none when it could not be opened
        std::optional<double> baselineMs;
    };
    // A sample with its progress fraction (idle), or with none (under load: the test's current one).
    using SampleReport = std::function<void(ConnectionTestPhase phase, std::optional<double> fraction, double ms)>;

    // `baseUrl` is the measurement server's base address.
    ConnectionTestProbes(
        QString baseUrl, ConnectionTestTimings timings, SampleReport onSample, QObject *parent = nullptr);
    ~ConnectionTestProbes() override;

    // Two warm-up probes, then `idleProbeCount` counted ones on an echo socket of their own.
    QCoro::Task<LatencyResult> measureIdleLatency(ConnectionTestConfig config);
    // A fresh echo socket for a loaded phase, with the baseline of five pings on it: the median of the
    // answers below the probe limit, when at least three came.
    QCoro::Task<LoadProbe> openLoadProbe();
    // Probes on the load probe's socket every `probeInterval` until `done`, then closes it; the samples
    // in the order their answers came.
    QCoro::Task<QList<double>> probeUnderLoad(
        Completion<void> done, ConnectionTestConfig config, LoadProbe probe, ConnectionTestPhase phase);

private:
    struct UnderLoad;

    QUrl _probeSocketUri() const;
    QCoro::Task<std::shared_ptr<WebSocketProbe>> _openProbeSocket();
    QCoro::Task<std::optional<double>> _probeVia(
        std::shared_ptr<WebSocketProbe> socket, ConnectionTestConfig config, bool underLoad = false);
    QCoro::Task<std::optional<double>> _probeOverHttp(ConnectionTestConfig config);
    QCoro::Task<void> _probeOnceUnderLoad(std::shared_ptr<UnderLoad> state, std::shared_ptr<WebSocketProbe> socket,
        ConnectionTestConfig config, ConnectionTestPhase phase);

    QString _baseUrl;
    ConnectionTestTimings _timings;
    SampleReport _onSample;
    MeasurementHttpClient *_defaultProbeClient;
    // The probe sockets the measurements hold; closed when this goes away.
    std::vector<std::weak_ptr<WebSocketProbe>> _openProbes;
};

} // namespace lagwarden
