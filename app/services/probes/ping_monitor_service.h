#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/enum_names.h"
#include "core/instant.h"

class QTimer;

namespace lagwarden {

class Clock;
class DesktopCommandRunner;
class PingProbe;
// services/probes/icmp_probe.h; declared here only, as moc reads this header and the names of the
// platforms are macros to it.
enum class PingPlatform;
struct IcmpResult;

// One published ping sample, with the jitter and loss of the window it closes.
struct PingDataPoint {
    Instant at; // when this ping started
    double latencyMs = 0.0; // 0 when the ping did not succeed
    bool success = false;
    // Population standard deviation of the successful round trips in the window, this one included; 0
    // with fewer than two.
    double jitterMs = 0.0;
    // Share of unsuccessful results in the window, this one included, × 100.
    double packetLossPercent = 0.0;

    friend bool operator==(const PingDataPoint &, const PingDataPoint &) = default;
};

// Why a monitor stopped sampling on its own, with owners still holding it.
enum class PingMonitorStop {
    pingUnavailable, // the system ping could not be started
    unreadableOutput, // three outputs in a row held no round trip
};

// "ping_unavailable", "unreadable_output" (telemetry).
constexpr auto enumNames(PingMonitorStop)
{
    return std::to_array<EnumName<PingMonitorStop>>({
        { PingMonitorStop::pingUnavailable, "ping_unavailable" },
        { PingMonitorStop::unreadableOutput, "unreadable_output" },
    });
}

// Samples the round trip to one target with the system ping while someone needs it, and publishes every
// sample on sampled(). Owners hold it by tag (acquire/release); the last one to leave stops the sampling.
// The controller owns one with a 1 s interval for the live views, live incidents and gaming sessions;
// LiveLatency owns another. Everything runs on the event loop; at most one ping is in flight.
class PingMonitorService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultInterval { 1000 };
    // Each ping run's limit; the ping itself waits at most 2 s for its reply.
    static constexpr std::chrono::milliseconds pingLimit { 5000 };
    static constexpr int windowSize = 20;
    static constexpr int unreadableLimit = 3;

    // The system ping of the running platform.
    PingMonitorService(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock,
        std::chrono::milliseconds interval = defaultInterval, QObject *parent = nullptr);
    PingMonitorService(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock,
        std::chrono::milliseconds interval, PingPlatform platform, QObject *parent = nullptr);
    // Samples with `probe` (livePingProbeForPlatform: the program's own ICMP socket where it has one).
    PingMonitorService(std::shared_ptr<const PingProbe> probe, const Clock &clock, std::chrono::milliseconds interval,
        QObject *parent = nullptr);
    ~PingMonitorService() override;

    // Adds the owner; the first owner into an empty set starts sampling the current target, unless a
    // timer already runs.
    void acquire(const QString &owner);
    // Removes the owner; when it was held and no owner is left, sampling stops (the window and the last
    // sample stay). A tag never acquired changes nothing.
    void release(const QString &owner);
    // A new target stops sampling, empties the window, forgets the last sample and restarts only when
    // sampling ran; the current target changes nothing.
    void setTarget(const QString &target);
    // (Re)starts periodic sampling of `target`; the first ping comes one interval later.
    void start(const QString &target);

    // Every ping goes to `address` in place of the target, which stays what the views show and the user
    // chose; none: the target itself. Set by the entry point from LAGWARDEN_LIVE_PING_ADDRESS, so that
    // tests and the start-up check of the program ping the loopback instead of public resolvers.
    void setAddressOverride(std::optional<QString> address) { _addressOverride = std::move(address); }

    const QString &target() const { return _target; }
    // The last published sample; none before the first, after a change of target, and once sampling
    // stopped on its own (the value would no longer be live).
    const std::optional<PingDataPoint> &lastSample() const { return _lastSample; }
    bool isSampling() const { return _timer != nullptr; }
    // A ping is in flight (it may still end after sampling stopped).
    bool isPinging() const { return _busy; }
    const QSet<QString> &owners() const { return _owners; }
    std::chrono::milliseconds interval() const { return _interval; }

Q_SIGNALS:
    // The broadcast stream: listeners that connect later see only later samples.
    void sampled(const PingDataPoint &point);
    // Sampling stopped without its owners leaving; no sample comes until it is started again.
    void stoppedItself(PingMonitorStop reason);
    // A new target: the window and the last sample were emptied.
    void targetChanged(const QString &target);

private:
    void _stop();
    void _tick();
    static QCoro::Task<void> _ping(QPointer<PingMonitorService> self, std::shared_ptr<const PingProbe> probe,
        QString target, quint64 generation, Instant at);
    void _take(const IcmpResult &result, Instant at);
    void _stopItself(PingMonitorStop reason);

    // Shared with the ping in flight, which may outlive this service.
    std::shared_ptr<const PingProbe> _probe;
    const Clock &_clock;
    std::chrono::milliseconds _interval;
    QSet<QString> _owners;
    QString _target = QStringLiteral("1.1.1.1");
    std::optional<QString> _addressOverride;
    // Moves on with every change of target, so a ping of the old target publishes nothing.
    quint64 _generation = 0;
    std::deque<std::pair<bool, double>> _window; // oldest first: (success, round trip or 0)
    QTimer *_timer = nullptr;
    std::optional<PingDataPoint> _lastSample;
    int _unreadableInARow = 0;
    bool _busy = false;
};

} // namespace lagwarden
