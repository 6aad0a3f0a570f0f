#include "services/this_pc/memory_monitor.h"

#include <utility>

#include <QPointer>
#include <QTimer>

#include "core/async.h"
#include "core/clock.h"

namespace lagwarden {

MemoryMonitor::MemoryMonitor(std::unique_ptr<MemoryReader> reader, SystemMonitorOpener openSystemMonitor,
    const Clock &clock, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , _reader(std::move(reader))
    , _openSystemMonitor(std::move(openSystemMonitor))
    , _clock(clock)
    , _interval(interval)
{
}

MemoryMonitor::~MemoryMonitor() = default;

void MemoryMonitor::acquire(Claim claim)
{
    if (!isSupported())
        return;
    ++_claims;
    const bool firstWithApps = claim == Claim::withApps && ++_claimsWithApps == 1;
    if (_timer) {
        // The readings so far left the applications out. One that runs now is followed by one with them.
        if (firstWithApps && _reading && !_readingApps)
            _appsOwed = true;
        else if (firstWithApps)
            detach(refresh(), QStringLiteral("memory reading"));
        return;
    }
    _timer = new QTimer(this);
    _timer->setInterval(_interval);
    connect(_timer, &QTimer::timeout, this, [this] { detach(_read(true), QStringLiteral("memory reading")); });
    _timer->start();
    detach(refresh(), QStringLiteral("memory reading"));
}

void MemoryMonitor::release(Claim claim)
{
    if (_claims == 0)
        return;
    if (claim == Claim::withApps && _claimsWithApps > 0)
        --_claimsWithApps;
    if (--_claims > 0)
        return;
    delete _timer;
    _timer = nullptr;
}

QCoro::Task<void> MemoryMonitor::refresh()
{
    return _read(false);
}

QCoro::Task<void> MemoryMonitor::_read(bool periodic)
{
    // A tick that finds a reading still running is dropped: readings never overlap.
    if (_reading || !isSupported())
        co_return;
    _reading = true;
    QPointer<MemoryMonitor> self(this);
    std::optional<MemorySample> sample;
    try {
        // A reading nobody claims (a direct refresh) is whole.
        _readingApps = _claims == 0 || _claimsWithApps > 0;
        QCoro::Task<MemorySample> reading = !_readingApps ? _reader->readWithoutApps()
            : periodic                                    ? _reader->readPeriodic()
                                                          : _reader->read();
        sample = co_await std::move(reading);
    } catch (...) {
        // A reading that fails is a sample without figures, never an error.
    }
    if (!self)
        co_return;
    _samples.append(sample ? *sample : MemorySample::unreadable(_clock.now()));
    while (_samples.size() > historyLimit)
        _samples.removeFirst();
    _reading = false;
    emit changed();
    if (self && std::exchange(_appsOwed, false) && _claimsWithApps > 0)
        detach(refresh(), QStringLiteral("memory reading"));
}

std::optional<MemorySample> MemoryMonitor::latest() const
{
    if (_samples.isEmpty())
        return std::nullopt;
    return _samples.last();
}

bool MemoryMonitor::sustainedPressure() const
{
    if (_samples.size() < 3)
        return false;
    const MemorySample &first = _samples[_samples.size() - 3];
    const MemorySample &last = _samples.last();
    // Whole seconds, truncated: readings 5 s apart that drift by a few milliseconds still count.
    const qint64 seconds = first.at.microsecondsTo(last.at) / 1'000'000;
    if (seconds < 8 || seconds > 20)
        return false;
    for (qsizetype index = _samples.size() - 3; index < _samples.size(); ++index) {
        const MemoryPressure pressure = _samples[index].pressure;
        if (pressure != MemoryPressure::elevated && pressure != MemoryPressure::critical)
            return false;
    }
    return true;
}

std::optional<double> MemoryMonitor::swapOutBytesPerSecond() const
{
    if (_samples.size() < 2)
        return std::nullopt;
    const MemorySample &older = _samples[_samples.size() - 2];
    const MemorySample &newer = _samples.last();
    const double seconds = double(older.at.microsecondsTo(newer.at) / 1000) / 1000.0;
    if (seconds <= 0.0 || seconds > 20.0 || !older.swapOutBytes || !newer.swapOutBytes
        || *newer.swapOutBytes < *older.swapOutBytes)
        return std::nullopt;
    return double(*newer.swapOutBytes - *older.swapOutBytes) / seconds;
}

void MemoryMonitor::markBaseline()
{
    _baseline = latest();
    emit changed();
}

QCoro::Task<bool> MemoryMonitor::openActivityMonitor()
{
    if (!isSupported() || !_openSystemMonitor)
        co_return false;
    try {
        co_return co_await _openSystemMonitor();
    } catch (...) {
        co_return false;
    }
}

} // namespace lagwarden
