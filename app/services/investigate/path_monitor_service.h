#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "models/investigate/path_run.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;
class IcmpProbe;
class NativeHopProbe;
class NetworkPlatformAdapter;
class PathRunStore;
class PathTrace;
class ProtocolProbe;
// Declared here without its values: moc reads the name of one of them as a predefined macro.
enum class PingPlatform;

// The path monitor's intervals and time limits. The program uses the defaults; tests shorten them.
struct PathMonitorSettings {
    std::chrono::milliseconds roundInterval { 1000 }; // a probe round of every hop and the target
    std::chrono::milliseconds rediscoveryInterval { 300'000 }; // the route is looked for again
    std::chrono::milliseconds persistenceInterval { 30'000 }; // the history and the active run are saved
    std::chrono::milliseconds hopProbeTimeout { 1500 }; // one native probe of one hop, in rounds and sweeps
    std::chrono::milliseconds endToEndLimit { 2500 }; // a system ping of a hop, and each end-to-end probe
    std::chrono::milliseconds pingLimit { 3000 }; // one run of the system ping
    std::chrono::milliseconds tracerouteLimit { 40'000 }; // one run of traceroute
    quint16 tcpPort = 443; // of the end-to-end TCP connections
    int sweepMaxTtl = 30;
    int historyLimit = 10; // finished runs kept, as many as the store keeps
};

// Watches the path to one target continuously: finds the hops of the route (a TTL sweep with the native
// probe, else traceroute), probes every hop and the target once per round, folds old samples into minute
// buckets, looks for the route again now and then (counting changes) and saves the runs regularly. The
// controller owns the one instance for the life of the program; it starts and stops runs, restores the
// history at start-up and marks runs with the spans of connection tests and the moments the user marks.
// The screens read the active run and the history; every change of the active run, and the run that has
// just ended, comes through `runs`, carrying the live run itself.
class PathMonitorService final : public QObject {
    Q_OBJECT
public:
    // The connection state a run records at its start, or nothing; `at` is set by the monitor.
    using ConnectionReader = std::function<std::optional<PathConnection>()>;

    static inline const QString unsupportedError = QStringLiteral("Path monitoring is not supported on this platform.");
    static inline const QString unsafeTargetError
        = QStringLiteral("Path monitoring needs an IPv4 address or a host name as its target.");

    // `nativeProbe`: the shared native hop probe, or none (the system ping and traceroute are used then).
    // `platform`: whose system ping runs (IcmpProbe::runningPlatform() in the program).
    PathMonitorService(const Clock &clock, std::shared_ptr<const DesktopCommandRunner> runner,
        const NetworkPlatformAdapter &adapter, std::unique_ptr<PathRunStore> store,
        std::shared_ptr<NativeHopProbe> nativeProbe, std::shared_ptr<const ProtocolProbe> protocolProbe,
        PingPlatform platform, PathMonitorSettings settings = {}, QObject *parent = nullptr);
    ~PathMonitorService() override;

    // Ends the active run, if any, then opens a run to `target` (trimmed), discovers its route and starts
    // the rounds. A target that is neither an IPv4 literal nor a host name starts nothing and leaves the
    // active run alone (lastError says why). Without support on this platform nothing starts either.
    QCoro::Task<void> start(
        QString target, ConnectionReader readConnection = {}, std::optional<QString> vantage = std::nullopt);
    // Ends the active run: it gets its end, joins the history, is saved and comes through `runs`.
    QCoro::Task<void> stop();
    // The stored runs become the history; a run the program left without an end gets one.
    QCoro::Task<void> restore();
    // Forgets the finished runs and drops the active run with what it recorded (its rounds stop), and
    // deletes the stored runs: true when none is left. The controller starts a new run to the same target.
    QCoro::Task<bool> clearRuns();
    // Adds a mark to the active run; dropped when none is active. A "load" mark with an end ends the
    // open one of the same start (a load test marks its start, then its end), or is added when there is none.
    void annotate(PathAnnotation annotation);
    // For the program's last moments (no event loop runs after it): the rounds stop and the history and the
    // active run are saved at once, the active run without an end, so that the next start restores it as a
    // run monitoring was on for when the program closed. False when the file could not be written.
    bool saveBeforeExit();

    std::shared_ptr<const PathRun> activeRun() const { return _active; }
    // Oldest first.
    std::vector<std::shared_ptr<const PathRun>> history() const { return { _history.begin(), _history.end() }; }
    const std::optional<QString> &lastError() const { return _lastError; }
    // The rounds are running.
    bool isMonitoring() const { return _roundTimer.isActive(); }
    // The active run's route is being looked for.
    bool isDiscovering() const { return _active && _discovering == _active; }
    // While the route of a run without hops is swept TTL by TTL: how many TTLs are done, of at most
    // sweepMaxTtl(); 0 otherwise.
    int sweptTtls() const { return isDiscovering() && _active->hops.empty() ? _sweptTtls : 0; }
    int sweepMaxTtl() const { return _settings.sweepMaxTtl; }
    // The stored run that was still active when the program last ended (it ended with its last samples,
    // in the history): monitoring of its target was on then. None once a run has started in this run of the
    // program, or when the newest stored run had ended.
    std::shared_ptr<const PathRun> interruptedRun() const { return _interrupted; }
    // The system ping has a command line here.
    bool isSupported() const;
    // How many rounds and route discoveries, in the whole process, have started and not yet ended; a test
    // that ends the monitor waits for none before it ends.
    static int workInFlight();

signals:
    void runs(std::shared_ptr<const PathRun> run);

private:
    QCoro::Task<void> _discover(bool initial);
    QCoro::Task<std::optional<std::vector<PathHop>>> _sweep(std::shared_ptr<PathRun> run);
    void _applyRoute(PathRun &run, const std::vector<PathHop> &route, bool initial);
    QCoro::Task<void> _round();
    QCoro::Task<void> _probeHop(std::shared_ptr<PathRun> run, PathHop hop, Instant at);
    QCoro::Task<void> _probeEndToEnd(std::shared_ptr<PathRun> run, ProbeTransport transport, Instant at);
    QCoro::Task<void> _persist();
    void _emit(const std::shared_ptr<PathRun> &run);
    void _stopTimers();

    const Clock &_clock;
    PathMonitorSettings _settings;
    PingPlatform _platform;
    // Shared with the probes in flight, which may outlive the monitor.
    std::shared_ptr<const IcmpProbe> _ping;
    std::shared_ptr<const PathTrace> _trace;
    std::shared_ptr<const ProtocolProbe> _protocolProbe;
    std::shared_ptr<PathRunStore> _store;
    std::shared_ptr<NativeHopProbe> _candidate;
    std::shared_ptr<NativeHopProbe> _native; // the candidate, when it was available at the last start

    std::shared_ptr<PathRun> _active;
    std::vector<std::shared_ptr<PathRun>> _history;
    std::shared_ptr<PathRun> _discovering;
    int _sweptTtls = 0;
    std::shared_ptr<const PathRun> _interrupted;
    // The addresses of the active run's route as its last discovery found it (silent hops left out).
    std::set<QString> _lastRoute;
    QTimer _roundTimer;
    QTimer _rediscoveryTimer;
    QTimer _persistenceTimer;
    qint64 _generation = 0;
    bool _roundBusy = false;
    std::optional<QString> _lastError;
};

} // namespace lagwarden
