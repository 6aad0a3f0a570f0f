#include "services/watch/connection_monitor_service.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include "core/clock.h"
#include "core/in_flight.h"
#include "core/number_format.h"

namespace lagwarden {

namespace {

constexpr qsizetype kMaxErrorLength = 300;

QString wholeText(double value)
{
    return QString::number(roundHalfAwayFromZero(value));
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

InFlightCount checksNotEnded;

} // namespace

int ConnectionMonitorService::checksInFlight()
{
    return checksNotEnded.value();
}

FileMonitorStateStore::FileMonitorStateStore(AppDirectories directories, const Clock &clock)
    : _file(directories.supportFile(QStringLiteral("monitor_state.json")), clock)
{
}

QCoro::Task<MonitorState> FileMonitorStateStore::load()
{
    // Missing, or unusable and so kept aside before the next save.
    co_return _file.load().value.value_or(MonitorState {});
}

QCoro::Task<bool> FileMonitorStateStore::save(MonitorState state)
{
    co_return co_await _file.save(state);
}

ConnectionMonitorService::ConnectionMonitorService(RunTest runTest, IsMetered isMetered, LastRunBytes lastRunBytes,
    MonitorStateStore &store, const Clock &clock, MonitorSchedule schedule, QObject *parent)
    : QObject(parent)
    , _runTest(std::move(runTest))
    , _isMetered(std::move(isMetered))
    , _lastRunBytes(std::move(lastRunBytes))
    , _store(store)
    , _clock(clock)
    , _schedule(schedule)
{
}

ConnectionMonitorService::~ConnectionMonitorService() = default;

void ConnectionMonitorService::start()
{
    if (_timer || _ended)
        return;
    _timer = std::make_unique<QTimer>();
    _timer->setInterval(_schedule.tickInterval);
    connect(_timer.get(), &QTimer::timeout, this, &ConnectionMonitorService::_onTimer);
    _timer->start();
    _onTimer();
}

void ConnectionMonitorService::stop()
{
    _timer.reset();
}

void ConnectionMonitorService::end()
{
    _ended = true;
    stop();
}

void ConnectionMonitorService::_onTimer()
{
    detach(tick(), QStringLiteral("monitor tick"));
}

bool ConnectionMonitorService::isDue() const
{
    // Before the first check the schedule's start counts as its last run.
    return _schedule.isDue(_clock.now(), _lastRunAt ? _lastRunAt : _scheduledFrom);
}

std::optional<ConnectionBaseline> ConnectionMonitorService::baseline() const
{
    return ConnectionBaseline::from(_results, currentNetwork());
}

std::optional<QString> ConnectionMonitorService::currentNetwork() const
{
    if (_results.isEmpty())
        return std::nullopt;
    return _results.last().context.networkFingerprint;
}

bool ConnectionMonitorService::pausedForMeteredConnection() const
{
    return !_records.isEmpty() && _records.last().outcome == MonitorCheckOutcome::skippedMetered;
}

MonitorUsage ConnectionMonitorService::usageThisMonth() const
{
    return MonitorUsage::forMonth(_records, _clock.now());
}

QCoro::Task<std::optional<ConnectionTestResult>> ConnectionMonitorService::tick()
{
    if (_ended || !isDue())
        co_return std::nullopt;
    QPointer<ConnectionMonitorService> self(this);
    const bool heldBack = co_await _heldBackForMeteredConnection();
    if (!self || heldBack)
        co_return std::nullopt;
    co_return co_await runCheck();
}

QCoro::Task<bool> ConnectionMonitorService::_heldBackForMeteredConnection()
{
    if (_isChecking || _suspendCount > 0)
        co_return false;
    const Instant now = _clock.now();
    if (_meteredRecheckAt && now < *_meteredRecheckAt)
        co_return true;
    QPointer<ConnectionMonitorService> self(this);
    bool metered = false;
    try {
        metered = co_await _isMetered();
    } catch (...) {
        metered = false;
    }
    if (!self)
        co_return true;
    if (!metered) {
        _meteredRecheckAt.reset();
        co_return false;
    }
    const Instant asked = _clock.now();
    _meteredRecheckAt = asked.addMilliseconds(_schedule.meteredRecheck.count());
    if (!pausedForMeteredConnection()) {
        _append(MonitorCheckRecord {
            asked, asked, MonitorCheckOutcome::skippedMetered, std::nullopt, false, std::nullopt });
        co_await _save();
    }
    co_return true;
}

QCoro::Task<std::optional<ConnectionTestResult>> ConnectionMonitorService::runCheck()
{
    if (_isChecking || _suspendCount > 0 || _ended)
        co_return std::nullopt;
    const InFlightCount::Scope inFlight(checksNotEnded);
    QPointer<ConnectionMonitorService> self(this);
    _isChecking = true;
    const Instant startedAt = _clock.now();
    _lastRunAt = startedAt;
    _append(MonitorCheckRecord {
        startedAt, std::nullopt, MonitorCheckOutcome::running, std::nullopt, false, std::nullopt });
    detach(_save(), QStringLiteral("monitor state save"));

    std::optional<ConnectionTestResult> result;
    std::exception_ptr failure;
    try {
        result = co_await _runTest();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (_ended) {
        // The program is ending and nobody is left to act on the check: it announces nothing. A check the
        // end cut short tells nothing of the connection and is recorded as interrupted, as the next start
        // would record it. The record is saved before the check counts as ended.
        if (!_records.isEmpty() && _records.last().outcome == MonitorCheckOutcome::running)
            _replaceLast(result ? _records.last().finish(MonitorCheckOutcome::succeeded, _clock.now(),
                             result->bytesTransferred, result->byteLimited)
                                : MonitorCheckRecord { startedAt, std::nullopt, MonitorCheckOutcome::interrupted,
                                    std::nullopt, false, std::nullopt });
        _isChecking = false;
        co_await _save();
        co_return result;
    }

    try {
        if (result) {
            _replaceLast(_records.last().finish(
                MonitorCheckOutcome::succeeded, _clock.now(), result->bytesTransferred, result->byteLimited));
            detach(_save(), QStringLiteral("monitor state save"));
            const std::optional<ConnectionBaseline> usual
                = ConnectionBaseline::from(_results, result->context.networkFingerprint);
            _results.append(*result);
            // Listeners see the check before the alerts it causes, and after the caller's own step.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self)
                co_return result;
            if (_ended) { // the program is ending: nobody is left to act on it
                _isChecking = false;
                co_return result;
            }
            emit checkResults(*result);
            if (!self)
                co_return result;
            if (usual)
                _evaluate(*result, *usual);
            _clear(MonitorAlertKind::connectionUnreachable, result->timestamp, 0.0, 0.0);
            _isChecking = false;
            co_return result;
        }
        const Instant now = _clock.now();
        if (!_records.isEmpty() && _records.last().outcome == MonitorCheckOutcome::running) {
            std::optional<qint64> bytes;
            try {
                bytes = _lastRunBytes();
            } catch (...) {
                bytes.reset();
            }
            _replaceLast(_records.last().finish(
                MonitorCheckOutcome::failed, now, bytes, false, errorText(failure).left(kMaxErrorLength)));
            detach(_save(), QStringLiteral("monitor state save"));
        }
        _raise(MonitorAlertKind::connectionUnreachable, now,
            QStringLiteral("Could not reach the test server. The connection may be down."), 0.0, 0.0);
    } catch (...) {
        if (self)
            _isChecking = false;
        throw;
    }
    if (self)
        _isChecking = false;
    co_return std::nullopt;
}

void ConnectionMonitorService::noteServerReached(Instant at)
{
    if (!_ended)
        _clear(MonitorAlertKind::connectionUnreachable, at, 0.0, 0.0);
}

void ConnectionMonitorService::_evaluate(const ConnectionTestResult &result, const ConnectionBaseline &usual)
{
    const Instant at = result.timestamp;

    const double idle = result.idleLatencyMs;
    if (idle > 2.0 * usual.medianIdleLatencyMs && idle - usual.medianIdleLatencyMs >= 20.0)
        _raise(MonitorAlertKind::latencyDegraded, at,
            QStringLiteral("Ping is %1ms, up from a usual %2ms.")
                .arg(wholeText(idle), wholeText(usual.medianIdleLatencyMs)),
            idle, usual.medianIdleLatencyMs);
    else
        _clear(MonitorAlertKind::latencyDegraded, at, idle, usual.medianIdleLatencyMs);

    const double increase = result.latencyIncreaseMs();
    const BufferbloatGrade grade = gradeBufferbloat(increase);
    if (grade > usual.bufferbloatGrade() && increase - usual.medianLatencyIncreaseMs >= 30.0)
        _raise(MonitorAlertKind::bufferbloatRegressed, at,
            QStringLiteral("Lag under load worsened to grade %1 from %2.")
                .arg(label(grade), label(usual.bufferbloatGrade())),
            increase, usual.medianLatencyIncreaseMs);
    else
        _clear(MonitorAlertKind::bufferbloatRegressed, at, increase, usual.medianLatencyIncreaseMs);

    const double download = result.downloadMbps;
    const bool dropped = usual.medianDownloadMbps >= 5.0 && download < 0.5 * usual.medianDownloadMbps;
    if (dropped && !result.byteLimited)
        _raise(MonitorAlertKind::throughputDropped, at,
            QStringLiteral("Download is %1 Mbps, down from a usual %2 Mbps.")
                .arg(formatFixed(download, 1), formatFixed(usual.medianDownloadMbps, 1)),
            download, usual.medianDownloadMbps);
    else if (!dropped)
        _clear(MonitorAlertKind::throughputDropped, at, download, usual.medianDownloadMbps);

    const double loss = result.packetLossPercent;
    if (loss >= 2.0)
        _raise(MonitorAlertKind::packetLoss, at,
            QStringLiteral("%1% of packets are being lost. Calls and games will stutter.").arg(formatFixed(loss, 1)),
            loss, usual.medianPacketLossPercent);
    else
        _clear(MonitorAlertKind::packetLoss, at, loss, usual.medianPacketLossPercent);
}

void ConnectionMonitorService::_raise(
    MonitorAlertKind kind, Instant at, QString message, double current, double baseline)
{
    if (_activeKinds.contains(kind))
        return;
    _activeKinds.append(kind);
    emit alerts(MonitorAlert { kind, MonitorAlertState::degraded, at, std::move(message), current, baseline });
}

void ConnectionMonitorService::_clear(MonitorAlertKind kind, Instant at, double current, double baseline)
{
    if (!_activeKinds.removeOne(kind))
        return;
    emit alerts(MonitorAlert { kind, MonitorAlertState::recovered, at,
        label(kind) + QStringLiteral(" is back to normal."), current, baseline });
}

QCoro::Task<void> ConnectionMonitorService::loadHistory()
{
    QPointer<ConnectionMonitorService> self(this);
    MonitorState state = co_await _store.load();
    if (!self)
        co_return;
    _historyLoaded = true;
    _lastRunAt = state.lastRunAt;
    _scheduledFrom = state.scheduledFrom;
    bool rewrite = false;
    // The first start of all: nothing runs by itself now; the first check waits one interval, as the
    // next one after a check would. Saved at once, so a restart does not start the wait again.
    if (!_lastRunAt && !_scheduledFrom) {
        _scheduledFrom = _clock.now();
        rewrite = true;
    }
    for (MonitorCheckRecord &record : state.attempts) {
        if (record.outcome == MonitorCheckOutcome::running) {
            record = MonitorCheckRecord { record.startedAt, std::nullopt, MonitorCheckOutcome::interrupted,
                std::nullopt, false, std::nullopt };
            rewrite = true;
        }
    }
    if (state.attempts.size() > kMaxRecords)
        state.attempts = state.attempts.mid(state.attempts.size() - kMaxRecords);
    _records = std::move(state.attempts);
    if (rewrite)
        co_await _save();
}

QCoro::Task<bool> ConnectionMonitorService::clearRecords()
{
    QPointer<ConnectionMonitorService> self(this);
    // The stored schedule is what keeps a check from falling due at once.
    if (!_historyLoaded) {
        co_await loadHistory();
        if (!self)
            co_return false;
    }
    QList<MonitorCheckRecord> running;
    if (_isChecking && !_records.isEmpty() && _records.last().outcome == MonitorCheckOutcome::running)
        running.append(_records.last());
    _records = std::move(running);
    _results.clear();
    _activeKinds.clear();
    co_return co_await _save();
}

QCoro::Task<bool> ConnectionMonitorService::_save()
{
    // The state as it is now; the store queues the write behind the ones before it.
    MonitorState state { _lastRunAt, _records, _scheduledFrom };
    co_return co_await _store.save(std::move(state));
}

void ConnectionMonitorService::_append(MonitorCheckRecord record)
{
    QList<MonitorCheckRecord> records = _records;
    records.append(std::move(record));
    if (records.size() > kMaxRecords)
        records = records.mid(records.size() - kMaxRecords);
    _records = std::move(records);
}

void ConnectionMonitorService::_replaceLast(MonitorCheckRecord record)
{
    QList<MonitorCheckRecord> records = _records;
    records.last() = std::move(record);
    _records = std::move(records);
}

} // namespace lagwarden
