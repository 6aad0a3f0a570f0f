#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCborMap>
#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "core/json.h"

class QTimer;

namespace lagwarden {

class AppDirectories;
class AppTelemetryService;
class Clock;
class DesktopSystemCounters;
class TelemetryPreferenceStore;

// One sample of the application's footprint and the machine's load. `values` is a JSON object whose keys
// come in this order, each left out when it could not be had: "schemaVersion" (1), "buildMode"
// ("release"), "frameCount", "frameWorkP95Ms", "selfRssBytes", "physicalBytes", "cores",
// "memoryPressure", "systemCpuPercent", "selfCpuPercent".
struct PerformanceSample {
    Instant time;
    Json values;

    friend bool operator==(const PerformanceSample &, const PerformanceSample &) = default;
};

// The recording as the performance view copies it: a JSON list of objects, each "time" first (UTC, with
// microseconds when they are not zero) and then the values; two-space indentation, no final line break.
QString performanceRecordingJson(const QList<PerformanceSample> &samples);

// The work of one frame of the window, in milliseconds. Qt Widgets paints a frame in one pass, with no
// separate build and raster steps: a source that cannot tell them apart reports the whole pass as the
// raster time and no build time.
struct FrameTiming {
    double buildMs = 0.0;
    double rasterMs = 0.0;
};

// Where the frame timings come from: the window's paint passes. The performance monitor starts it while
// it samples and stops it when it stops.
class FrameTimingSource {
public:
    virtual ~FrameTimingSource() = default;
    // `onFrames` is called on the event loop with the frames painted since its last call.
    virtual void startFrameTimings(std::function<void(const QList<FrameTiming> &)> onFrames) = 0;
    virtual void stopFrameTimings() = 0;
};

// The channel's counters ("sample" on "lagwarden/performance", empty on any failure) with "selfRssBytes",
// this process's resident set size, added when it can be read.
QCoro::Task<QCborMap> readPerformanceCounters(const DesktopSystemCounters &counters);
// This process's resident set size in bytes; none when it cannot be read.
std::optional<qint64> selfResidentBytes();

struct PerformanceTimings {
    std::chrono::milliseconds sampleInterval = std::chrono::seconds(5);
    std::chrono::milliseconds recording = std::chrono::seconds(120);
    std::chrono::milliseconds extendedRecording = std::chrono::seconds(600);
};

// Measures the application's own footprint and the machine's load every few seconds while a screen
// observes it (the performance view), while a recording runs, or while the user shares performance data
// with telemetry on; keeps the last 60 samples, records 25- or 121-sample series on request and sends
// "performance.sample" at most once a minute while sharing. Made once by the entry point (which awaits
// initialize) and handed to the controller, which forwards the telemetry switch (setDiagnostics) and the
// sharing switch (setSharing). Emits changed() after each sample and when a recording starts or stops.
class PerformanceMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int historyLimit = 60;
    static constexpr int frameLimit = 1200;
    static constexpr int recordingLimit = 25;
    static constexpr int extendedRecordingLimit = 121;
    static constexpr std::chrono::seconds telemetryPeriod { 60 };

    using CountersReader = std::function<QCoro::Task<QCborMap>()>;

    // `telemetry` none: nothing is ever sent. `sharingStore` keeps "performance-sharing.json" (default
    // off); none: sharing starts off and is not kept.
    PerformanceMonitor(AppTelemetryService *telemetry, std::shared_ptr<TelemetryPreferenceStore> sharingStore,
        CountersReader readCounters, const Clock &clock, PerformanceTimings timings = {}, QObject *parent = nullptr);
    ~PerformanceMonitor() override;

    // The sharing switch of the application-support folder: "performance-sharing.json", off by default.
    static std::shared_ptr<TelemetryPreferenceStore> defaultSharingStore(
        const AppDirectories &directories, const Clock &clock);

    // The source of frame timings, once the window exists; none: no frame is reported. Not owned.
    void setFrameTimingSource(FrameTimingSource *source);

    // Reads the sharing switch and the telemetry switch, then starts or stops sampling.
    QCoro::Task<void> initialize();
    void setDiagnostics(bool enabled);
    QCoro::Task<void> setSharing(bool enabled);
    bool isSharing() const { return _isSharing; }
    bool isTelemetryEnabled() const { return _isTelemetryEnabled; }

    void acquire();
    void release();
    int claimCount() const { return _claims; }
    bool isSampling() const { return _timer != nullptr; }

    // A 2-minute recording of at most 25 samples, unless one runs.
    void startRecording();
    // A 10-minute recording of at most 121 samples; false, and nothing changes, while one runs.
    bool startExtendedRecording();
    void stopRecording();
    bool isRecording() const { return _recordingTimer != nullptr; }
    bool isExtendedRecording() const { return _extended; }
    // The current or last recording's samples.
    QList<PerformanceSample> recording() const { return _recording; }

    QList<PerformanceSample> history() const { return _history; }
    std::optional<PerformanceSample> latest() const;

    // Reads the counters and takes one sample; skipped while another refresh runs.
    QCoro::Task<void> refresh();
    // A refresh or its telemetry send is under way.
    bool isRefreshing() const { return _refreshing || _sending; }

    // "systemCpuPercent" and "selfCpuPercent" between two readings of the counters, each when computable.
    static Json cpuDelta(const std::optional<QCborMap> &previous, const QCborMap &current);
    // The 95th percentile of frame work times (the value at rank ceil(0.95 n) of the sorted times).
    static std::optional<double> frameWorkP95(QList<double> workMs);

signals:
    void changed();

private:
    void _sync();
    void _onFrames(const QList<FrameTiming> &frames);
    void _startRecording(bool extended);
    QCoro::Task<void> _sendTelemetry(PerformanceSample sample);

    AppTelemetryService *_telemetry;
    std::shared_ptr<TelemetryPreferenceStore> _sharingStore;
    CountersReader _readCounters;
    const Clock &_clock;
    PerformanceTimings _timings;
    FrameTimingSource *_frames = nullptr;
    bool _isSharing = false;
    bool _isTelemetryEnabled = false;
    int _claims = 0;
    QTimer *_timer = nullptr;
    QTimer *_recordingTimer = nullptr;
    bool _extended = false;
    int _recordingTarget = recordingLimit;
    std::optional<QCborMap> _previousCounters;
    std::optional<Instant> _lastTelemetryAt;
    QList<PerformanceSample> _history;
    QList<PerformanceSample> _recording;
    QList<double> _frameWorkMs;
    bool _refreshing = false;
    bool _sending = false;
};

} // namespace lagwarden
