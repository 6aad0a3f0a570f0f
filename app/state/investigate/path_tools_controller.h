#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "l10n/app_strings.h"
#include "models/investigate/ecn_path_result.h"
#include "models/investigate/network_path_snapshot.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_target.h"
#include "services/investigate/ecn_path_check.h"
#include "services/investigate/ecn_server_check.h"
#include "services/investigate/gateway_stall_check.h"
#include "services/investigate/network_diagnostics_service.h"
#include "services/investigate/network_intelligence_facade.h"
#include "services/investigate/network_intelligence_service.h"
#include "services/investigate/network_path_service.h"
#include "services/investigate/network_quality_reader.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/queue_locator/queue_locator.h"
#include "services/investigate/router_probe.h"
#include "services/investigate/upload_lag_check.h"
#include "services/platform/platform_capabilities.h"
#include "state/measurement_coordinator.h"

namespace lagwarden {

class AppTelemetryService;
class ConnectionTestController;
class TosHopProbe;

// The path tools' and the network picture's slice of the composed services.
struct PathToolsServices {
    PathToolsServices(const Clock &clock, AppCatalog catalog);

    const Clock *clock;
    // The texts of the device inventory's timeline.
    AppCatalog catalog;
    // The system the screens name: the network-quality tool is a macOS one.
    HostPlatform host;
    // Set by the composer after the services; none: nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // The system's default handler, which opens the ECN check's guide; set by the composer; none: nothing
    // opens.
    std::function<bool(const QUrl &)> openUrl;
    // The native hop probe the tools below share (the ping monitor and gaming sessions too); none: the
    // queue locator is unsupported.
    std::shared_ptr<TosHopProbe> hopProbe;
    // The router check's UPnP, NAT-PMP, STUN and DNS findings, over that probe's first hops, and its stall
    // check.
    std::unique_ptr<RouterProbe> routerProbe;
    std::unique_ptr<GatewayStallCheck> routerStallCheck;
    // Watches the path to one target with the shared probe ("path-runs.json"; traceroute and the system
    // ping where the probe cannot be opened).
    std::unique_ptr<PathMonitorService> pathMonitor;
    // Over which stretch of a run its verdict is judged.
    PathFindingRules pathFinding;
    // The path tools on that probe (each shows itself unsupported without one), and the ECN reflection
    // server's check.
    std::unique_ptr<QueueLocator> queueLocator;
    std::unique_ptr<EcnPathCheck> ecnPathCheck;
    std::unique_ptr<EcnServerCheck> ecnServerCheck;
    // The system's network-quality tool, run on the user's request (unsupported where it does not exist).
    std::unique_ptr<NetworkQualityReader> networkQuality;
    // The four quick checks of the connection (DNS, route trace, path MTU, default route), run on request;
    // the check-up runs them too.
    std::shared_ptr<NetworkDiagnosticsService> networkDiagnostics;
    // The host's reports of the system's network path; none without a messenger.
    std::unique_ptr<NetworkPathService> networkPath;
    // The local network's devices, read without scanning, and the timeline of what changed there (in
    // memory only).
    std::shared_ptr<InMemoryNetworkIntelligenceService> networkTimeline;
    std::unique_ptr<NetworkIntelligenceFacade> networkIntelligence;
    // Makes the upload lag check: pings to the probes' resolver, an upload to the measurement server.
    std::function<std::unique_ptr<UploadLagCheck>()> makeUploadLagCheck;
};

// The path tools and the network picture: the path monitor's runs, the queue locator, the ECN check, the
// system's network-quality tool, the router check, the network diagnostics, the network path the host
// reports and the local network's devices. Made by the entry point beside the application controller, with
// the line the loaded measurements take turns on; connectAppControllers hands it the connection test whose
// newest gateway it offers as a target and hears its signals (the last error, the background monitor's
// pause). The investigate section, its tool panels, the check-up and the assistant read it. Runs on the event loop;
// busy flags, not locks, keep a tool from running twice.
class PathToolsController : public QObject {
    Q_OBJECT
public:
    PathToolsController(PathToolsServices services, MeasurementCoordinator &measurements, QObject *parent = nullptr);
    ~PathToolsController() override;

    // The history whose newest result's gateway (when its localization found one) leads the monitor's
    // targets. Set once by connectAppControllers; the connection test may go first.
    void useConnectionTest(const ConnectionTestController &connectionTest);

    // Start-up, on every run of the application controller's: the host's reports of the network path are
    // heard from now on, and on the first run the stored path runs become the path monitor's history.
    void startNetworkPathWatch();
    void restorePathRuns();

    const Clock &clock() const { return *_services.clock; }
    const HostPlatform &hostPlatform() const { return _services.host; }
    // Opens a web address with the system's default handler; false when the system did not take it or
    // nothing can open here.
    bool openUrl(const QUrl &url) const { return _services.openUrl && _services.openUrl(url); }
    // What a measurement of `kind` the user started waits for before it can start; none when it runs or
    // was not asked for.
    std::optional<LoadedMeasurement> measurementWaitingFor(LoadedMeasurement kind) const;

    // The last report of the system's network path the host gave in this run; none before the first.
    std::optional<NetworkPathSnapshot> networkPath() const;
    // When the network path last changed in this run; the first report of a run is no change.
    const std::optional<Instant> &lastNetworkChangeAt() const { return _lastNetworkChangeAt; }
    // A network-path report has arrived in this run.
    bool networkPathSeen() const { return _networkPathSeen; }

    // The path monitor: its active run, whether its rounds run and whether it is tracing the route.
    PathMonitorService &pathMonitor() const { return *_services.pathMonitor; }
    // One run at a time to one target. Starting while a run is active ends that run. Nothing starts for
    // an empty target; a target that is no IPv4 address or host name is refused (refusedPathTarget).
    QCoro::Task<void> startPathMonitor(QString target);
    QCoro::Task<void> stopPathMonitor();
    // Null while no run is active.
    std::shared_ptr<const PathRun> activePathRun() const;
    // The run that ended last in this run of the program (stopped, or ended by the start of another);
    // null before.
    std::shared_ptr<const PathRun> lastEndedPathRun() const { return _lastEndedRun; }
    // The run monitoring was on for when the program last closed, until a run starts (PathMonitorService).
    std::shared_ptr<const PathRun> interruptedPathRun() const;
    // Starts a new run to the interrupted run's target.
    QCoro::Task<void> resumeInterruptedPathRun();
    // What the path views say about `run`, worked out once per change of it (the active run is judged at
    // the time of its latest change, a finished one as it ended).
    // Never null: a reading of nothing for no run.
    std::shared_ptr<const PathReading> pathReading(const std::shared_ptr<const PathRun> &run) const;
    // The last target the path monitor refused, and why; none once a start was accepted.
    struct RefusedTarget {
        QString target;
        PathTargetProblem problem;
    };
    const std::optional<RefusedTarget> &refusedPathTarget() const { return _refusedTarget; }
    // At the program's end (no event loop runs after it): saves the runs at once, the active one without an
    // end, so that the next start knows monitoring was on.
    bool savePathRunsBeforeExit();
    // The finished runs, oldest first.
    std::vector<std::shared_ptr<const PathRun>> pathRunHistory() const;
    // The newest result's gateway (when its localization found one), then "1.1.1.1" and "8.8.8.8".
    QStringList pathMonitorTargets() const;

    // The queue locator. It pauses the background monitor while it runs; a target that does not resolve
    // is kept as a result with its error.
    bool isLocatingQueue() const { return _isLocatingQueue; }
    const std::optional<QueueLocatorResult> &queueLocatorResult() const { return _queueLocatorResult; }
    // The last run placed no queue and this device has no IPv4 address.
    bool queueNeedsIpv4() const { return _queueNeedsIpv4; }
    bool queueLocatorSupported() const { return _services.hopProbe != nullptr; }
    // Supported, and no queue-locator run is going on (another loaded measurement is waited for).
    bool canLocateQueue() const;
    QCoro::Task<void> runQueueLocator(QString target);

    // The ECN check: both path walks (when the probe reads marks) and the reflection server's check.
    // The last L4S and classic results are attached to every evidence report; none until a check has run.
    bool isCheckingEcn() const { return _isCheckingEcn; }
    const std::optional<EcnPathResult> &ecnL4sResult() const { return _ecnL4sResult; }
    const std::optional<EcnPathResult> &ecnClassicResult() const { return _ecnClassicResult; }
    const std::optional<EcnServerResult> &ecnServerResult() const { return _ecnServerResult; }
    // The last L4S walk was inconclusive and this device has no IPv4 address.
    bool ecnNeedsIpv4() const { return _ecnNeedsIpv4; }
    bool ecnPathSupported() const { return _services.ecnPathCheck->canReadMarks(); }
    bool ecnServerConfigured() const { return _services.ecnServerCheck->address().has_value(); }
    bool ecnCheckOffered() const { return ecnPathSupported() || ecnServerConfigured(); }
    // Returns at once while a check runs or when nothing is offered. A failure clears the flag, keeps the
    // previous results and passes on.
    QCoro::Task<void> runEcnPathCheck(QString target);

    // The system's network-quality tool. It pauses the background monitor while it runs; a failure is
    // kept as a result too.
    bool isMeasuringNetworkQuality() const { return _isMeasuringNetworkQuality; }
    const std::optional<NetworkQualityResult> &networkQualityResult() const { return _networkQualityResult; }
    // No network-quality run is going on (another loaded measurement is waited for).
    bool canRunNetworkQuality() const;
    QCoro::Task<void> runNetworkQuality();

    // The local network's devices, merged reading after reading. A burst of network-path changes is
    // followed by one refresh, 350 ms after the last change.
    const QList<InventoryRecord> &networkDevices() const { return _networkDevices; }
    // The last reading could read the network.
    bool deviceInventorySupported() const { return _deviceInventorySupported; }
    const std::optional<QString> &lastNetworkId() const { return _lastNetworkId; }
    bool isRefreshingDevices() const { return _isRefreshingDevices; }
    // Returns at once while a refresh runs. Never throws: a failed reading changes nothing.
    QCoro::Task<void> refreshNetworkDevices();

    // The network diagnostics: the last successful run, kept while a later run fails.
    bool isRunningDiagnostics() const { return _diagnosticsRuns > 0; }
    // The ids of the diagnostic checks ("dns", "traceroute", "mtu", "route") that have ended since the last
    // diagnostics run or check-up started, in the order they ended.
    const QStringList &diagnosticChecksDone() const { return _diagnosticChecksDone; }
    // A check-up has started: its checks count from none.
    void clearDiagnosticChecksDone();
    const std::optional<NetworkDiagnostics> &diagnostics() const { return _diagnostics; }
    // No refusal (the screens disable their action while it runs). Never throws: a failure becomes the
    // last error ("Diagnostics failed: ...") and telemetry.
    QCoro::Task<void> runDiagnostics();

    // The evidence lines of the path tools' results of the last 30 minutes, for the assistant.
    QStringList pathEvidenceForAi() const;

    // The router check: the router probe, with the gateway stall check run meanwhile. Its progress is the
    // share of stall rounds done; the two halves of the last check stay for the router-check panel.
    bool isCheckingRouter() const { return _isCheckingRouter; }
    double routerCheckProgress() const { return _routerCheckProgress; }
    const std::optional<RouterProbeResult> &routerProbeResult() const { return _routerProbeResult; }
    const std::optional<GatewayStallResult> &gatewayStallResult() const { return _gatewayStallResult; }
    // Returns at once while a router check runs (a connection test is waited for). A failure of a check
    // clears the flag, keeps the previous results and passes on.
    QCoro::Task<void> runRouterCheck();

    // "Delete all app data": the stored path runs (a run under way goes with what it recorded, and a new
    // one to the same target takes its place) and what the tools found, in memory. False when the runs'
    // file could not be cleared.
    QCoro::Task<bool> clearLocalRecords();

Q_SIGNALS:
    void changed();
    // A diagnostic check has ended (diagnosticChecksDone grew); the check-up's progress follows it.
    void diagnosticCheckEnded();
    // The screens' last error is set (none clears it).
    void lastErrorSet(std::optional<QString> text);
    // A tool that loads the line starts and ends: the background monitor waits meanwhile.
    void backgroundMonitorPauseWanted();
    void backgroundMonitorResumeWanted();

private:
    void _onNetworkPathChanged();
    // One refresh of the devices 350 ms from now, in place of a pending one.
    void _scheduleNetworkPathRefresh();
    QCoro::Task<void> _restorePathRuns();
    // The tools' convention: `busy` set and the screens told, the background monitor paused when asked,
    // `work` (which the caller keeps until this ends); then, whatever it threw, the monitor resumed, `busy`
    // cleared and the screens told, and the failure passed on.
    // `kind` takes its turn on the line (the coordinator) before `work` starts and holds it until it ends.
    QCoro::Task<void> _runTool(bool PathToolsController::*busy, LoadedMeasurement kind, bool pausesMonitor,
        const std::function<QCoro::Task<void>()> &work);
    QCoro::Task<void> _locateQueue(QString target);
    QCoro::Task<void> _checkEcn(QString target);
    QCoro::Task<void> _measureNetworkQuality();
    QCoro::Task<void> _checkRouter();
    void _setLastError(std::optional<QString> text);

    // Owned by the application controller, which may go first.
    QPointer<MeasurementCoordinator> _measurements;
    QPointer<const ConnectionTestController> _connectionTest;
    bool _networkPathWatched = false;
    bool _networkPathSeen = false;
    std::optional<Instant> _lastNetworkChangeAt;
    bool _pathRunsRestored = false;
    std::shared_ptr<const PathRun> _lastEndedRun;
    std::optional<RefusedTarget> _refusedTarget;
    // The readings worked out last, by run and its revision: a few runs are on screen at a time.
    struct CachedReading {
        std::weak_ptr<const PathRun> run;
        quint64 revision = 0;
        bool tracing = false;
        std::shared_ptr<const PathReading> reading;
    };
    mutable std::vector<CachedReading> _readings;
    // What the active run's reading kept for its next round, and the run it is of.
    mutable PathReadingMemory _activeReadingMemory;
    mutable std::weak_ptr<const PathRun> _activeReadingRun;
    bool _isLocatingQueue = false;
    std::optional<QueueLocatorResult> _queueLocatorResult;
    bool _queueNeedsIpv4 = false;
    bool _isCheckingEcn = false;
    std::optional<EcnPathResult> _ecnL4sResult;
    std::optional<EcnPathResult> _ecnClassicResult;
    std::optional<EcnServerResult> _ecnServerResult;
    bool _ecnNeedsIpv4 = false;
    bool _isMeasuringNetworkQuality = false;
    std::optional<NetworkQualityResult> _networkQualityResult;
    QList<InventoryRecord> _networkDevices;
    bool _deviceInventorySupported = false;
    std::optional<QString> _lastNetworkId;
    bool _isRefreshingDevices = false;
    std::unique_ptr<QTimer> _networkRefreshTimer;
    // Diagnostics runs under way: the flag is up until the last of them has ended.
    int _diagnosticsRuns = 0;
    QStringList _diagnosticChecksDone;
    std::optional<NetworkDiagnostics> _diagnostics;
    bool _isCheckingRouter = false;
    double _routerCheckProgress = 0.0;
    std::optional<RouterProbeResult> _routerProbeResult;
    std::optional<GatewayStallResult> _gatewayStallResult;

    // Last, so that it goes first: a service that ends its work as it goes finds the state it reports into
    // still whole.
    PathToolsServices _services;
};

} // namespace lagwarden
