#include "services/probes/ping_monitor_service.h"

#include <cmath>

#include <QTimer>

#include "core/async.h"
#include "core/clock.h"
#include "services/probes/icmp_probe.h"

namespace lagwarden {

PingMonitorService::PingMonitorService(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock,
    std::chrono::milliseconds interval, QObject *parent)
    : PingMonitorService(std::move(runner), clock, interval, IcmpProbe::runningPlatform(), parent)
{
}

PingMonitorService::PingMonitorService(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock,
    std::chrono::milliseconds interval, PingPlatform platform, QObject *parent)
    : PingMonitorService(
        std::make_shared<const IcmpProbe>(platform, std::move(runner), pingLimit), clock, interval, parent)
{
}

PingMonitorService::PingMonitorService(
    std::shared_ptr<const PingProbe> probe, const Clock &clock, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , _probe(std::move(probe))
    , _clock(clock)
    , _interval(interval)
{
}

PingMonitorService::~PingMonitorService() = default;

void PingMonitorService::acquire(const QString &owner)
{
    const bool wasEmpty = _owners.isEmpty();
    _owners.insert(owner);
    // A monitor that stopped itself stays stopped while owners remain: the tool is still missing.
    if (wasEmpty && !_timer)
        start(_target);
}

void PingMonitorService::release(const QString &owner)
{
    if (!_owners.remove(owner))
        return;
    if (_owners.isEmpty())
        _stop();
}

void PingMonitorService::setTarget(const QString &target)
{
    if (target == _target)
        return;
    const bool wasSampling = isSampling();
    _stop();
    _window.clear();
    _lastSample.reset();
    _target = target;
    ++_generation;
    if (wasSampling)
        start(_target);
    emit targetChanged(_target);
}

void PingMonitorService::start(const QString &target)
{
    _stop();
    const bool retargeted = target != _target;
    if (retargeted) {
        _target = target;
        ++_generation;
    }
    _unreadableInARow = 0;
    _timer = new QTimer(this);
    _timer->setInterval(_interval);
    connect(_timer, &QTimer::timeout, this, &PingMonitorService::_tick);
    _timer->start();
    if (retargeted)
        emit targetChanged(_target);
}

void PingMonitorService::_stop()
{
    if (!_timer)
        return;
    _timer->stop();
    _timer->deleteLater();
    _timer = nullptr;
}

void PingMonitorService::_tick()
{
    // A ping still waiting for its reply: this tick passes without one.
    if (_busy)
        return;
    _busy = true;
    detach(_ping(QPointer<PingMonitorService>(this), _probe, _addressOverride.value_or(_target), _generation,
               _clock.now()),
        QStringLiteral("ping monitor"));
}

QCoro::Task<void> PingMonitorService::_ping(QPointer<PingMonitorService> self, std::shared_ptr<const PingProbe> probe,
    QString target, quint64 generation, Instant at)
{
    // The probe turns every run into an outcome.
    const IcmpResult result = co_await probe->probe(std::move(target));
    if (!self)
        co_return;
    self->_busy = false;
    if (generation != self->_generation)
        co_return; // the target changed while this ping ran
    self->_take(result, at);
}

void PingMonitorService::_take(const IcmpResult &result, Instant at)
{
    switch (result.outcome) {
    case IcmpOutcome::unavailable:
        _stopItself(PingMonitorStop::pingUnavailable);
        return;
    case IcmpOutcome::unparseable:
        if (++_unreadableInARow >= unreadableLimit)
            _stopItself(PingMonitorStop::unreadableOutput);
        return;
    case IcmpOutcome::success:
    case IcmpOutcome::failed:
        break;
    }
    _unreadableInARow = 0;
    const bool success = result.outcome == IcmpOutcome::success;
    const double rtt = success ? result.rttMs : 0.0;
    _window.emplace_back(success, rtt);
    while (_window.size() > std::size_t(windowSize))
        _window.pop_front();

    double sum = 0.0;
    int successes = 0;
    for (const auto &[ok, ms] : _window) {
        if (ok) {
            sum += ms;
            ++successes;
        }
    }
    double jitter = 0.0;
    if (successes >= 2) {
        const double mean = sum / successes;
        double squares = 0.0;
        for (const auto &[ok, ms] : _window) {
            if (ok)
                squares += (ms - mean) * (ms - mean);
        }
        jitter = std::sqrt(squares / successes);
    }
    const double lost = double(_window.size()) - successes;
    const double loss = lost / double(_window.size()) * 100.0;

    _lastSample = PingDataPoint { at, rtt, success, jitter, loss };
    const PingDataPoint published = *_lastSample;
    emit sampled(published);
}

void PingMonitorService::_stopItself(PingMonitorStop reason)
{
    _stop();
    // What the views would start from is no longer live.
    _lastSample.reset();
    emit stoppedItself(reason);
}

} // namespace lagwarden
