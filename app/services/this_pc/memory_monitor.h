#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include "models/this_pc/memory_sample.h"
#include "services/this_pc/memory_reader.h"

class QTimer;

namespace lagwarden {

class Clock;

// Samples the machine's memory every few seconds while at least one screen holds a claim on it (the
// memory view, Home's memory banner) and keeps the last 60 samples. Made once by the entry point and
// handed to the controller; lives for the process. Every new sample and every baseline mark emits
// changed().
class MemoryMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds defaultInterval { 5 };
    static constexpr int historyLimit = 60;

    // `reader` none: memory cannot be read here, and the monitor never samples (isSupported false).
    // `openSystemMonitor` none: no system monitor can be opened.
    MemoryMonitor(std::unique_ptr<MemoryReader> reader, SystemMonitorOpener openSystemMonitor, const Clock &clock,
        std::chrono::milliseconds interval = defaultInterval, QObject *parent = nullptr);
    ~MemoryMonitor() override;

    bool isSupported() const { return bool(_reader); }
    // The first claim reads a sample at once and starts sampling; the last release stops it. The samples
    // and the baseline stay. A claim without the applications (Home's banner, which shows the pressure
    // alone) lets the readings leave the applications out while no claim with them is held: then no walk
    // of the process table runs for memory. The first claim with them while sampling reads at once (after
    // the reading that runs, if that one leaves them out).
    enum class Claim { withApps, withoutApps };
    void acquire(Claim claim = Claim::withApps);
    void release(Claim claim = Claim::withApps);
    int claimCount() const { return _claims; }
    bool isSampling() const { return _timer != nullptr; }

    // Reads one sample of the machine as it is now and notifies; nothing while a reading runs or when
    // unsupported.
    QCoro::Task<void> refresh();

    QList<MemorySample> history() const { return _samples; }
    std::optional<MemorySample> latest() const;
    // The last three samples span 8 to 20 whole seconds and all show elevated or critical pressure.
    bool sustainedPressure() const;
    // Swap written per second between the last two samples, at most 20 s apart; none when a counter is
    // missing or went down (the system restarted).
    std::optional<double> swapOutBytesPerSecond() const;

    const std::optional<MemorySample> &baseline() const { return _baseline; }
    // The newest sample becomes the baseline (none when there is none yet).
    void markBaseline();

    // Starts the platform's system monitor; false when it could not start or memory is unsupported here.
    QCoro::Task<bool> openActivityMonitor();

signals:
    void changed();

private:
    // The same; the sampling timer's reading may take a recent walk of the process table (see
    // MemoryReader::readPeriodic).
    QCoro::Task<void> _read(bool periodic);

    std::unique_ptr<MemoryReader> _reader;
    SystemMonitorOpener _openSystemMonitor;
    const Clock &_clock;
    std::chrono::milliseconds _interval;
    QList<MemorySample> _samples;
    std::optional<MemorySample> _baseline;
    int _claims = 0;
    int _claimsWithApps = 0;
    QTimer *_timer = nullptr;
    bool _reading = false;
    // Whether the reading that runs reads the applications.
    bool _readingApps = false;
    // A claim with the applications came while a reading without them ran: one with them follows it.
    bool _appsOwed = false;
};

} // namespace lagwarden
