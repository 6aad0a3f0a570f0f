#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "core/async.h"
#endif

#include "core/instant.h"
#include "models/investigate/latency_localization_result.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;
class MeasurementHttpClient;
class NetworkPlatformAdapter;

// The fixed settings of a localization. The defaults are the program's; tests aim the anchor at a host
// of their own and may shorten the waits.
struct LatencyLocalizationSettings {
    QString internetAnchor = QStringLiteral("1.1.1.1");
    int pingsPerSample = 4;
    int loadStreams = 4;
    qint64 loadRequestBytes = 8'388'608;
    std::chrono::milliseconds loadDuration { 6'000 };
    // Between the start of the load and the loaded phase's pings: the queues fill first.
    std::chrono::milliseconds loadSettle { 500 };
    // Each route and ping command's limit.
    std::chrono::milliseconds commandLimit { 8'000 };
    // One load request: its answer's head, then its whole body.
    std::chrono::milliseconds loadHeadLimit { 10'000 };
    std::chrono::milliseconds loadBodyLimit { 10'000 };
};

// The decision on four medians (milliseconds, absent when the target did not answer enough pings): where
// the latency under load rose, with English evidence sentences. Pure; `anchor` is the internet target the
// sentences name.
LatencyLocalizationResult classifyLatencyLocalization(const std::optional<QString> &gatewayAddress,
    std::optional<double> gatewayIdleMs, std::optional<double> gatewayLoadedMs, std::optional<double> internetIdleMs,
    std::optional<double> internetLoadedMs, Instant timestamp, const QString &anchor = QStringLiteral("1.1.1.1"));

// Whether latency under load rises already at the home gateway or only beyond it: pings the default
// gateway and an internet anchor on the idle line, then again while four downloads from the measurement
// server load it, and compares the medians. Made once by the controller, which runs it after each
// connection test; one localization at a time. The load has an HTTP client of its own.
class LatencyLocalizationService : public QObject {
    Q_OBJECT
public:
    // `adapter` lives for the process (NetworkPlatformAdapters::forTarget); `measurementBaseUrl` is the
    // measurement server's base address.
    LatencyLocalizationService(std::shared_ptr<const DesktopCommandRunner> runner,
        const NetworkPlatformAdapter &adapter, QString measurementBaseUrl, const Clock &clock,
        LatencyLocalizationSettings settings = {}, QObject *parent = nullptr);
    ~LatencyLocalizationService() override;

    // Never fails for the network or the tools: what could not be measured is absent, and the evidence
    // says why. The load has ended when it yields.
    QCoro::Task<LatencyLocalizationResult> localize();

    // The default gateway as an IPv4 literal: anything else ("link#4", an interface route, an IPv6
    // address) is no gateway to ping.
    QCoro::Task<std::optional<QString>> discoverGateway() const;

private:
    struct PhaseSamples {
        std::optional<double> gateway;
        std::optional<double> internet;
    };

    QCoro::Task<std::optional<double>> _pingMedian(QString target) const;
    QCoro::Task<PhaseSamples> _samplePhase(std::optional<QString> gateway) const;
    QCoro::Task<void> _load(Completion<void> stop);
    QCoro::Task<void> _loadStream(Completion<void> stop, std::chrono::steady_clock::time_point deadline);
    QString _nextStamp();

    std::shared_ptr<const DesktopCommandRunner> _runner;
    const NetworkPlatformAdapter &_adapter;
    QString _measurementBaseUrl;
    const Clock &_clock;
    LatencyLocalizationSettings _settings;
    MeasurementHttpClient *_client; // a child
};

} // namespace lagwarden
