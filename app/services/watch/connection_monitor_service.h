#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QList>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/async.h"
#include "models/home/connection_baseline.h"
#include "models/home/connection_test_result.h"
#include "models/watch/monitor_alert.h"
#include "models/watch/monitor_state.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

class MonitorStateStore {
public:
    virtual ~MonitorStateStore() = default;
    // Never fails: anything unreadable gives an empty state.
    virtual QCoro::Task<MonitorState> load() = 0;
    // Never fails; saves reach the file one at a time, in the order asked for. Whether this one did.
    virtual QCoro::Task<bool> save(MonitorState state) = 0;
};

// "monitor_state.json" in application support.
class FileMonitorStateStore final : public MonitorStateStore {
public:
    FileMonitorStateStore(AppDirectories directories, const Clock &clock);

    QString path() const { return _file.path(); }
    QCoro::Task<MonitorState> load() override;
    QCoro::Task<bool> save(MonitorState state) override;

    struct Codec {
        using Value = MonitorState;
        static Json encode(const MonitorState &state) { return state.toJson(); }
        static std::optional<MonitorState> decode(const Json &content, bool &)
        {
            return MonitorState::fromJson(content);
        }
    };

private:
    JsonFileStore<Codec> _file;
};

// Watches the connection while the program runs: every tick it asks whether a light connection test is
// due (six hours after the last one, or after the monitor's very first start: nothing runs by itself at
// the first launch), runs it unless the user is measuring or the connection is metered,
// compares the result with the usual figures of the same network and raises or clears alerts.
class ConnectionMonitorService : public QObject {
    Q_OBJECT

public:
    using RunTest = std::function<QCoro::Task<ConnectionTestResult>()>;
    using IsMetered = std::function<QCoro::Task<bool>()>;
    // Bytes moved so far by the last test run; may throw.
    using LastRunBytes = std::function<qint64()>;

    static constexpr qsizetype kMaxRecords = 500;

    ConnectionMonitorService(RunTest runTest, IsMetered isMetered, LastRunBytes lastRunBytes, MonitorStateStore &store,
        const Clock &clock, MonitorSchedule schedule = {}, QObject *parent = nullptr);
    ~ConnectionMonitorService() override;

    void start();
    void stop();
    bool isStarted() const { return _timer != nullptr; }
    // The program is ending: the monitor stops for good, and a check still running when it ends is
    // recorded as interrupted (as the next start would record it) and announces nothing, so the end of
    // the program never reads as a connection gone down.
    void end();
    bool hasEnded() const { return _ended; }
    // How many checks, in the whole process, have started and not yet ended with their record saved; a
    // test that starts the whole program waits for none before it ends.
    static int checksInFlight();
    QCoro::Task<std::optional<ConnectionTestResult>> tick();
    QCoro::Task<std::optional<ConnectionTestResult>> runCheck();

    // Nest: no check starts until every suspension has been resumed.
    void suspendForMeasurement() { ++_suspendCount; }
    void resumeAfterMeasurement()
    {
        if (_suspendCount > 0)
            --_suspendCount;
    }
    int suspendCount() const { return _suspendCount; }

    // A connection test of the user's reached the test server at `at`: the server is reachable, so a
    // raised connectionUnreachable recovers as a successful check would clear it. The other kinds are the
    // checks' to judge: only they are compared with the usual figures.
    void noteServerReached(Instant at);

    QCoro::Task<void> loadHistory();
    // Forgets the attempt log (and with it the month's data use), the results the baseline is made of and
    // the alerts raised, and saves that; the time of the last check stays, so that no check falls due by
    // it. The attempt of a check running now stays too: it ends as it would have. Reads the stored state
    // first when this run has not. Whether the save reached the disk; never fails.
    QCoro::Task<bool> clearRecords();

    bool isDue() const;
    bool isChecking() const { return _isChecking; }
    std::optional<ConnectionBaseline> baseline() const;
    std::optional<QString> currentNetwork() const;
    bool pausedForMeteredConnection() const;
    MonitorUsage usageThisMonth() const;
    const QList<MonitorCheckRecord> &records() const { return _records; }
    const QList<ConnectionTestResult> &results() const { return _results; }
    std::optional<Instant> lastRunAt() const { return _lastRunAt; }
    // When the schedule began (the monitor's first start), which the first check counts its interval from.
    std::optional<Instant> scheduledFrom() const { return _scheduledFrom; }

signals:
    void alerts(const lagwarden::MonitorAlert &alert);
    // Every successful check's result, before the alerts it causes.
    void checkResults(const lagwarden::ConnectionTestResult &result);

private:
    QCoro::Task<bool> _heldBackForMeteredConnection();
    QCoro::Task<bool> _save();
    void _append(MonitorCheckRecord record);
    void _replaceLast(MonitorCheckRecord record);
    void _evaluate(const ConnectionTestResult &result, const ConnectionBaseline &baseline);
    void _raise(MonitorAlertKind kind, Instant at, QString message, double current, double baseline);
    void _clear(MonitorAlertKind kind, Instant at, double current, double baseline);
    void _onTimer();

    RunTest _runTest;
    IsMetered _isMetered;
    LastRunBytes _lastRunBytes;
    MonitorStateStore &_store;
    const Clock &_clock;
    MonitorSchedule _schedule;
    QList<MonitorCheckRecord> _records;
    QList<ConnectionTestResult> _results;
    std::optional<Instant> _lastRunAt;
    std::optional<Instant> _scheduledFrom;
    QList<MonitorAlertKind> _activeKinds;
    bool _isChecking = false;
    bool _historyLoaded = false;
    bool _ended = false;
    int _suspendCount = 0;
    std::optional<Instant> _meteredRecheckAt;
    std::unique_ptr<QTimer> _timer;
};

} // namespace lagwarden
