#include "services/this_pc/performance_monitor.h"

#include <algorithm>
#include <cmath>

#include <QCborArray>
#include <QPointer>
#include <QTimer>

#include "core/app_directories.h"
#include "core/async.h"
#include "core/clock.h"
#include "services/platform/desktop_system_counters.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

QString performanceRecordingJson(const QList<PerformanceSample> &samples)
{
    Json list = Json::array();
    for (const PerformanceSample &sample : samples) {
        Json object = Json::object();
        object["time"] = formatIsoUtc(sample.time, IsoFraction::millisecondsOrMicroseconds).toStdString();
        if (sample.values.is_object())
            for (auto it = sample.values.begin(); it != sample.values.end(); ++it)
                object[it.key()] = it.value();
        list.push_back(std::move(object));
    }
    // The JSON writer keeps ".0" on whole reals and writes other reals in their shortest exact form.
    return QString::fromUtf8(json::dump(list, 2));
}

QCoro::Task<QCborMap> readPerformanceCounters(const DesktopSystemCounters &counters)
{
    QCborMap map = co_await counters.read();
    if (const std::optional<qint64> resident = selfResidentBytes())
        map.insert(QStringLiteral("selfRssBytes"), *resident);
    co_return map;
}

PerformanceMonitor::PerformanceMonitor(AppTelemetryService *telemetry,
    std::shared_ptr<TelemetryPreferenceStore> sharingStore, CountersReader readCounters, const Clock &clock,
    PerformanceTimings timings, QObject *parent)
    : QObject(parent)
    , _telemetry(telemetry)
    , _sharingStore(std::move(sharingStore))
    , _readCounters(std::move(readCounters))
    , _clock(clock)
    , _timings(timings)
{
}

std::shared_ptr<TelemetryPreferenceStore> PerformanceMonitor::defaultSharingStore(
    const AppDirectories &directories, const Clock &clock)
{
    return std::make_shared<FileTelemetryPreferenceStore>(
        directories, QStringLiteral("performance-sharing.json"), false, clock);
}

PerformanceMonitor::~PerformanceMonitor()
{
    if (_timer && _frames)
        _frames->stopFrameTimings();
}

void PerformanceMonitor::setFrameTimingSource(FrameTimingSource *source)
{
    if (_frames && _timer)
        _frames->stopFrameTimings();
    _frames = source;
    if (_frames && _timer)
        _frames->startFrameTimings([this](const QList<FrameTiming> &frames) { _onFrames(frames); });
}

QCoro::Task<void> PerformanceMonitor::initialize()
{
    QPointer<PerformanceMonitor> self(this);
    bool sharing = false;
    bool telemetry = false;
    if (_sharingStore)
        sharing = co_await _sharingStore->isEnabled();
    if (!self)
        co_return;
    if (_telemetry)
        telemetry = co_await _telemetry->isEnabled();
    if (!self)
        co_return;
    _isSharing = sharing;
    _isTelemetryEnabled = telemetry;
    _sync();
    emit changed();
}

void PerformanceMonitor::setDiagnostics(bool enabled)
{
    _isTelemetryEnabled = enabled;
    _sync();
}

QCoro::Task<void> PerformanceMonitor::setSharing(bool enabled)
{
    QPointer<PerformanceMonitor> self(this);
    _isSharing = enabled;
    if (_sharingStore)
        co_await _sharingStore->setEnabled(enabled);
    if (!self)
        co_return;
    _lastTelemetryAt = _clock.now();
    _sync();
    emit changed();
}

void PerformanceMonitor::acquire()
{
    ++_claims;
    _sync();
}

void PerformanceMonitor::release()
{
    if (_claims > 0)
        --_claims;
    _sync();
}

void PerformanceMonitor::_sync()
{
    const bool wanted = _claims > 0 || isRecording() || (_isSharing && _isTelemetryEnabled);
    if (wanted && !_timer) {
        _previousCounters.reset();
        _lastTelemetryAt = _clock.now();
        _timer = new QTimer(this);
        _timer->setInterval(_timings.sampleInterval);
        connect(_timer, &QTimer::timeout, this, [this] { detach(refresh(), QStringLiteral("performance sample")); });
        _timer->start();
        if (_frames)
            _frames->startFrameTimings([this](const QList<FrameTiming> &frames) { _onFrames(frames); });
        detach(refresh(), QStringLiteral("performance sample"));
    } else if (!wanted && _timer) {
        delete _timer;
        _timer = nullptr;
        if (_frames)
            _frames->stopFrameTimings();
        _frameWorkMs.clear();
        _previousCounters.reset();
    }
}

void PerformanceMonitor::_onFrames(const QList<FrameTiming> &frames)
{
    for (const FrameTiming &frame : frames)
        _frameWorkMs.append(std::max(frame.buildMs, frame.rasterMs));
    if (_frameWorkMs.size() > frameLimit)
        _frameWorkMs.remove(0, _frameWorkMs.size() - frameLimit);
}

void PerformanceMonitor::startRecording()
{
    if (!isRecording())
        _startRecording(false);
}

bool PerformanceMonitor::startExtendedRecording()
{
    if (isRecording())
        return false;
    _startRecording(true);
    return true;
}

void PerformanceMonitor::_startRecording(bool extended)
{
    _recording.clear();
    _extended = extended;
    _recordingTarget = extended ? extendedRecordingLimit : recordingLimit;
    _recordingTimer = new QTimer(this);
    _recordingTimer->setSingleShot(true);
    _recordingTimer->setInterval(extended ? _timings.extendedRecording : _timings.recording);
    connect(_recordingTimer, &QTimer::timeout, this, &PerformanceMonitor::stopRecording);
    _recordingTimer->start();
    _sync();
    emit changed();
}

void PerformanceMonitor::stopRecording()
{
    if (!_recordingTimer)
        return;
    _recordingTimer->deleteLater();
    _recordingTimer = nullptr;
    // Sampling stops too unless a screen or sharing still wants it.
    _sync();
    emit changed();
}

std::optional<PerformanceSample> PerformanceMonitor::latest() const
{
    if (_history.isEmpty())
        return std::nullopt;
    return _history.last();
}

std::optional<double> PerformanceMonitor::frameWorkP95(QList<double> workMs)
{
    if (workMs.isEmpty())
        return std::nullopt;
    std::sort(workMs.begin(), workMs.end());
    const auto rank = qsizetype(std::ceil(0.95 * double(workMs.size())));
    return workMs[std::clamp<qsizetype>(rank, 1, workMs.size()) - 1];
}

namespace {

std::optional<qint64> wholeNumber(const QCborMap &map, const char *key)
{
    const QCborValue value = map.value(QLatin1String(key));
    return value.isInteger() ? std::optional<qint64>(value.toInteger()) : std::nullopt;
}

std::optional<double> number(const QCborMap &map, const char *key)
{
    const QCborValue value = map.value(QLatin1String(key));
    if (value.isInteger())
        return double(value.toInteger());
    if (value.isDouble())
        return value.toDouble();
    return std::nullopt;
}

std::optional<std::array<double, 4>> ticksOf(const QCborMap &map)
{
    const QCborValue value = map.value(QLatin1String("cpuTicks"));
    if (!value.isArray() || value.toArray().size() != 4)
        return std::nullopt;
    std::array<double, 4> ticks {};
    const QCborArray array = value.toArray();
    for (qsizetype index = 0; index < 4; ++index) {
        const QCborValue tick = array.at(index);
        if (tick.isInteger())
            ticks[size_t(index)] = double(tick.toInteger());
        else if (tick.isDouble())
            ticks[size_t(index)] = tick.toDouble();
        else
            return std::nullopt;
    }
    return ticks;
}

} // namespace

Json PerformanceMonitor::cpuDelta(const std::optional<QCborMap> &previous, const QCborMap &current)
{
    Json result = Json::object();
    if (!previous)
        return result;
    const double elapsed
        = number(current, "uptimeMicros").value_or(0.0) - number(*previous, "uptimeMicros").value_or(0.0);
    if (elapsed <= 0.0 || elapsed > 20'000'000.0)
        return result;

    const auto before = ticksOf(*previous);
    const auto now = ticksOf(current);
    if (before && now) {
        std::array<double, 4> delta {};
        double total = 0.0;
        bool backwards = false;
        for (size_t index = 0; index < 4; ++index) {
            delta[index] = (*now)[index] - (*before)[index];
            backwards = backwards || delta[index] < 0.0;
            total += delta[index];
        }
        // A counter that went backwards (a restart, a wrapped counter) says nothing about the interval.
        if (total > 0.0 && !backwards)
            result["systemCpuPercent"] = 100.0 * (total - delta[2]) / total;
    }

    const std::optional<double> selfBefore = number(*previous, "selfCpuMicros");
    const std::optional<double> selfNow = number(current, "selfCpuMicros");
    const std::optional<double> cores = number(current, "cores");
    if (selfBefore && selfNow && *selfNow >= *selfBefore && cores && *cores > 0.0)
        result["selfCpuPercent"] = std::clamp(100.0 * ((*selfNow - *selfBefore) / elapsed) / *cores, 0.0, 100.0);
    return result;
}

QCoro::Task<void> PerformanceMonitor::refresh()
{
    if (_refreshing)
        co_return;
    _refreshing = true;
    QPointer<PerformanceMonitor> self(this);
    QCborMap counters;
    try {
        if (_readCounters)
            counters = co_await _readCounters();
    } catch (...) {
        // Counters that cannot be read leave the sample with what the frames give.
    }
    if (!self)
        co_return;
    const Instant now = _clock.now();

    Json values = Json::object();
    values["schemaVersion"] = 1;
    values["buildMode"] = "release";
    values["frameCount"] = qint64(_frameWorkMs.size());
    if (const std::optional<double> p95 = frameWorkP95(std::exchange(_frameWorkMs, {})))
        values["frameWorkP95Ms"] = *p95;
    for (const char *key : { "selfRssBytes", "physicalBytes", "cores" })
        if (const std::optional<qint64> value = wholeNumber(counters, key))
            values[key] = *value;
    switch (wholeNumber(counters, "pressure").value_or(0)) {
    case 1:
        values["memoryPressure"] = "normal";
        break;
    case 2:
        values["memoryPressure"] = "elevated";
        break;
    case 4:
        values["memoryPressure"] = "critical";
        break;
    default:
        break;
    }
    const Json share = cpuDelta(_previousCounters, counters);
    for (auto it = share.begin(); it != share.end(); ++it)
        values[it.key()] = it.value();
    _previousCounters = counters;

    const PerformanceSample sample { now, std::move(values) };
    _history.append(sample);
    while (_history.size() > historyLimit)
        _history.removeFirst();
    if (isRecording() && _recording.size() < _recordingTarget)
        _recording.append(sample);
    _refreshing = false;
    emit changed();

    const Instant lastSend = _lastTelemetryAt.value_or(now);
    if (!_sending && _isSharing && _isTelemetryEnabled
        && lastSend.microsecondsTo(now) / 1'000'000 >= telemetryPeriod.count())
        co_await _sendTelemetry(sample);
}

QCoro::Task<void> PerformanceMonitor::_sendTelemetry(PerformanceSample sample)
{
    if (!_telemetry)
        co_return;
    QPointer<PerformanceMonitor> self(this);
    AppTelemetryService *telemetry = _telemetry;
    _sending = true;
    _lastTelemetryAt = sample.time;
    try {
        const bool enabled = co_await telemetry->isEnabled();
        if (self && enabled && _isSharing && _isTelemetryEnabled) {
            Json properties = sample.values;
            co_await telemetry->event(QStringLiteral("performance.sample"), std::move(properties));
        }
    } catch (...) {
        // A send that fails is dropped.
    }
    if (self)
        _sending = false;
}

} // namespace lagwarden
