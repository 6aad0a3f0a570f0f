#include "services/watch/live_latency.h"

#include "core/clock.h"

namespace lagwarden {

LiveLatency::LiveLatency(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock,
    std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _monitor(std::move(runner), clock, interval)
{
}

LiveLatency::LiveLatency(
    std::shared_ptr<const PingProbe> probe, const Clock &clock, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _monitor(std::move(probe), clock, interval)
{
}

void LiveLatency::start()
{
    if (_started)
        return;
    _started = true;
    connect(&_monitor, &PingMonitorService::sampled, this, &LiveLatency::_onSample);
    connect(&_monitor, &PingMonitorService::stoppedItself, this, &LiveLatency::_onStopped);
    _monitor.start(QStringLiteral("1.1.1.1"));
}

void LiveLatency::_onSample(const PingDataPoint &point)
{
    const Instant now = _clock.now();
    if (point.success && point.latencyMs > 0) {
        _lastSuccessAt = now;
        _set(point.latencyMs);
        return;
    }
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(holdAfterSuccess).count();
    if (_lastSuccessAt && _lastSuccessAt->microsecondsTo(now) < held)
        return;
    _set(std::nullopt);
}

void LiveLatency::_onStopped(PingMonitorStop reason)
{
    // No sample will come to expire it: a value kept now would be shown as live for ever.
    _lastSuccessAt.reset();
    _set(std::nullopt);
    emit stopped(reason);
}

void LiveLatency::_set(std::optional<double> value)
{
    if (value == _value)
        return;
    _value = value;
    emit changed();
}

} // namespace lagwarden
