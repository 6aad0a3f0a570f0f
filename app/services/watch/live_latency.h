#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>

#include "core/instant.h"
#include "services/probes/ping_monitor_service.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;

// The last good round trip to "1.1.1.1", for the menu-bar status. Made and started by the entry point,
// it samples on a ping monitor of its own for the life of the process.
class LiveLatency : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultInterval { 5000 };
    // How long failed samples are ridden out after the last good one before the value goes.
    static constexpr std::chrono::seconds holdAfterSuccess { 20 };

    LiveLatency(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock,
        std::chrono::milliseconds interval = defaultInterval, QObject *parent = nullptr);
    // Sampling with `probe` (livePingProbeForPlatform).
    LiveLatency(std::shared_ptr<const PingProbe> probe, const Clock &clock,
        std::chrono::milliseconds interval = defaultInterval, QObject *parent = nullptr);

    // The first call subscribes to the monitor and starts it on "1.1.1.1"; later calls do nothing.
    void start();
    // Milliseconds; none before the first good sample, 20 s after the last one, and once the monitor
    // stopped on its own.
    const std::optional<double> &value() const { return _value; }
    PingMonitorService &monitor() { return _monitor; }

Q_SIGNALS:
    // The value changed.
    void changed();
    // The monitor stopped on its own: no value will come any more.
    void stopped(PingMonitorStop reason);

private:
    void _onSample(const PingDataPoint &point);
    void _onStopped(PingMonitorStop reason);
    void _set(std::optional<double> value);

    const Clock &_clock;
    PingMonitorService _monitor;
    std::optional<double> _value;
    std::optional<Instant> _lastSuccessAt;
    bool _started = false;
};

} // namespace lagwarden
