#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"
#include "core/app_directories.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/account/app_preferences.h"
#include "models/optimization/changes_chip_state.h"
#include "models/connection_test/connection_test_config.h"
#include "models/connection_test/connection_test_progress.h"
#include "models/connection_test/connection_test_result.h"
#include "models/connection_test/connection_verdict.h"
#include "models/assistant/copilot_analysis.h"
#include "models/support/crash_analysis.h"
#include "models/path/ecn_path_result.h"
#include "models/reports/evidence_report.h"
#include "models/gaming/gaming_session_report.h"
#include "models/monitoring/network_change_notice.h"
#include "models/network/network_health_score.h"
#include "models/path/network_path_snapshot.h"
#include "models/app/persisted_app_state.h"
#include "models/connection_test/quick_stats.h"
#include "models/reports/report_brand.h"
#include "models/connection_test/speed_test_hero_experiment.h"
#include "models/storage/storage_insight.h"
#include "models/device_care/suspendable_target.h"
#include "models/reports/weekly_report.h"
#include "services/preferences/admin_launch_preference_store.h"
#include "services/app_data/app_state_service.h"
#include "services/connection_test/city_stats_service.h"
#include "services/connection_test/connection_history_store.h"
#include "services/connection_test/connection_test_service.h"
#include "services/preferences/launch_at_login_preference_store.h"
#include "services/preferences/launch_at_login_service.h"
#include "services/app_data/local_data.h"
#include "services/platform/local_notification_service.h"
#include "services/preferences/machine_consent_store.h"
#include "services/support/native_crash_watchdog.h"
#include "services/monitoring/connection_monitor_service.h"
#include "services/monitoring/incident_recorder.h"
#include "services/connection_test/root_cause_analyzer.h"
#include "services/monitoring/symptom_marker_store.h"
#include "services/reports/report_export_service.h"
#include "services/connection_test/speed_test_hero_store.h"
#include "services/storage/storage_reclaim_service.h"
#include "services/storage/storage_relocation_service.h"
#include "services/support/telemetry_redactor.h"
#include "services/reports/trend_analysis_api_client.h"
#include "services/reports/weekly_report_service.h"
#include "services/optimization/power_plan_service.h"
#include "state/adaptive_traffic_controller.h"
#include "state/app_services.h"
#include "state/changes_controller.h"
#include "state/measurement_coordinator.h"

namespace lagwarden {

class RemoteWindowUploadService;
struct OptimizationHost;

// The hub of App: made once by the entry point, it owns every long-lived service (handed to it as one
// AppServices value), holds all the state the screens show and runs every user-facing operation. Screens read its
// fields and rebuild on changed(); services report into it. Operations never throw into the screens: a failure becomes
// lastError plus a telemetry error naming the operation. Everything runs on the one event loop; busy flags, not locks,
// keep operations from overlapping.
class AppController : public QObject {
    Q_OBJECT
public:
    // Takes over the services the entry point composed and starts initialize() without waiting for it.
    explicit AppController(AppServices services, QObject *parent = nullptr);
    ~AppController() override;

    // Loads what the screens need, then starts the background work. Never throws. Run by the
    // constructor and again by the shell's "Refresh app data" while isLoading is false.
    QCoro::Task<void> initialize();

    // Start-up flags.
    bool isLoading() const { return _isLoading; }
    bool stateLoaded() const { return _stateLoaded; }

    const std::optional<QString> &lastError() const { return _lastError; }
    const std::optional<UncleanShutdown> &previousCrash() const { return _previousCrash; }
    void setPreviousCrash(std::optional<UncleanShutdown> crash);

    // One-shot requests the shell consumes after the next frame.
    bool openHomeRequested() const { return _openHomeRequested; }
    bool openBoostRequested() const { return _openBoostRequested; }
    bool closeRequested() const { return _closeRequested; }
    bool overlayVisible() const { return _overlayVisible; }
    void requestOpenHome();
    void requestOpenBoost();
    void requestClose();
    // The shell clears a request once it has acted on it (no notification).
    void clearOpenHomeRequest() { _openHomeRequested = false; }
    void clearOpenBoostRequest() { _openBoostRequested = false; }
    void clearCloseRequest() { _closeRequested = false; }
    // The user's answer to the close question: keep running in the menu bar or quit, and whether to
    // remember it.
    QCoro::Task<void> resolveCloseRequest(bool keepRunning, bool remember);
    void toggleOverlay();
    void recordSectionVisit(const QString &section);
    bool isWindowsPlatform() const { return false; }
    bool isMacosPlatform() const { return true; }

    // Persisted preferences and records (the fields of "app-state.json").
    const PersistedAppState &persisted() const { return _persisted; }
    // Samples of the old quick-stats history, waiting to be migrated into the connection history.
    const std::vector<QuickStatsSample> &legacySpeedHistory() const { return _persisted.speedHistory; }
    bool telemetryEnabled() const { return _telemetryEnabled; }

    // How the controller ends the app when the user chooses to quit; set by the entry point.
    void setExitHandler(std::function<QCoro::Task<void>()> exitApp) { _exitApp = std::move(exitApp); }

    // Portable preferences, settings, start at login and machine consents
    // A new value from the controller's preference fields.
    AppPreferences portablePreferences() const;
    // An account is linked and the profile-settings service has an address.
    bool canSyncPreferences() const;
    bool isSyncingPreferences() const { return _isSyncingPreferences; }
    // The time of the account's copy after the last exchange that succeeded in this run.
    const std::optional<Instant> &preferencesSyncedAt() const { return _preferencesSyncedAt; }
    bool betaFeaturesEnabled() const { return _persisted.betaFeaturesEnabled; }
    // The exchange with the account: its stored preferences are taken over (but for the gaming
    // automation switches), or ours are sent when it has none or cannot be read. Returns at once while
    // one runs or when nothing can be exchanged.
    QCoro::Task<void> syncProfilePreferences();
    // Each sets its field, then saves and sends the preferences without waiting, and notifies.
    void setNotifyConnectionDegraded(bool value);
    void setConfirmBeforeOptimization(bool value);
    void setSpeedTestAdaptive(bool value);
    void setRunTestOnLaunch(bool value);
    void setCompactLayout(bool value);
    void setReduceMotion(bool value);
    void setContributeAnonymousResults(bool value);
    // Stays on while beta features are on.
    QCoro::Task<void> setTelemetryEnabled(bool value);
    // On forces telemetry on; off changes no other switch.
    QCoro::Task<void> setBetaFeaturesEnabled(bool value);

    LaunchAtLoginSupport launchAtLoginSupport() const { return _services.launchAtLogin->support(); }
    const LaunchAtLoginPreference &launchAtLoginPreference() const { return _launchAtLoginPreference; }
    // Whether the login entry is in place, as last read or applied.
    bool launchAtLoginEnabled() const { return _launchAtLoginEnabled; }
    // Nothing when unsupported; otherwise writes or removes the entry, stores the choice and reports it.
    QCoro::Task<void> setLaunchAtLogin(bool enabled);
    QCoro::Task<void> setCloseToTray(bool value);
    MachineConsent systemEventLogConsent() const { return _systemEventLogConsent; }
    MachineConsent networkStackStatusConsent() const { return _networkStackStatusConsent; }
    // The user's answer to reading the system event log.
    QCoro::Task<void> setSystemLogConsent(bool allowed);
    // The event-log collector exists only on Windows.
    bool canCollectSystemEventEvidence() const { return false; }
    QCoro::Task<std::optional<QString>> collectSystemEventEvidence();
    // Machine evidence with this machine's names, addresses and secrets taken out.
    QString redactMachineEvidence(const QString &text) const { return _services.evidenceRedactor.redact(text); }
    // Never read on macOS, where nothing offers or uses the switch.
    bool alwaysRunAsAdmin() const { return _alwaysRunAsAdmin; }
    QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled);

    // Menu-bar tray
    // From now on the host's menu actions on "lagwarden/tray" reach the controller; `messenger` is App's
    // end of the channels.
    void registerTrayChannel(BinaryMessenger &messenger);
    // Connection test and results
    // A user's connection test runs (from the start of runConnectionTest to its end).
    bool isTesting() const { return _isTesting; }
    // The failure text of the last test; cleared when a test starts.
    const std::optional<QString> &testError() const { return _testError; }
    // The last test measured, but its result could not be written to the history (it is kept in memory).
    bool resultNotSaved() const { return _resultNotSaved; }
    // The history file of this start could not be read in full and was kept aside; true until the screens
    // have said so once (acknowledgeHistoryKeptAside).
    bool historyKeptAside() const { return _historyKeptAside; }
    void acknowledgeHistoryKeptAside() { _historyKeptAside = false; }
    // The idle event when a test starts, then every progress event of the user's test; the last one stays.
    const ConnectionTestProgress &testProgress() const { return _testProgress; }
    // Oldest first, as the history store last gave it back (the newest 100). Replaced, never changed.
    const QList<ConnectionTestResult> &history() const { return _history; }
    const std::optional<ConnectionTestResult> &lastResult() const { return _lastResult; }
    const std::optional<Instant> &lastTestAt() const { return _lastTestAt; }
    // Of the newest result; all zero before the first.
    const QuickStats &quickStats() const { return _quickStats; }
    // None while the quick figures hold neither a download rate nor a latency.
    const std::optional<NetworkHealthScore> &healthScore() const { return _healthScore; }
    const QList<NetworkChangeNotice> &networkChanges() const { return _networkChanges; }
    // The local averages of the newest result's city, once loadCityStats has fetched them.
    const std::optional<CityStatsSnapshot> &cityStats() const { return _cityStats; }
    bool isLoadingCityStats() const { return _isLoadingCityStats; }
    const SpeedTestHeroExperiment &speedTestHeroExperiment() const { return _speedTestHeroExperiment; }

    // The test the user asks for (speed-test screen, menu-bar quick test, start-up test), and everything
    // that follows its result. Returns at once while a test runs. Never throws: a failure becomes
    // testError and lastError.
    QCoro::Task<void> runConnectionTest();
    // The upload of results; null when the entry point gave none (no service address or app key).
    ResultUploadService *resultSync() const { return _services.resultSync; }
    // Sends the last failed upload to the account again; nothing while no account is linked.
    QCoro::Task<void> retryResultSync();
    ConnectionVerdict verdict() const;
    // No points and direction unknown for a metric without a trend.
    MetricTrend trendFor(TrendMetric metric) const;
    // Fetches the averages of the newest result's city unless they are held or being fetched.
    QCoro::Task<void> loadCityStats();
    // "Delete all app data": every record of measurements and of what was observed on this device, in
    // memory and on disk (the files are listed in localDataFiles), and what Home shows from them. The
    // change ledger, the preferences, the consents and the installation identity stay, and so does the
    // background monitor's schedule, so that no check starts at once. Gives the kinds of record that could
    // not be cleared (their failures are in lastError too); never throws.
    QCoro::Task<LocalDataClearing> clearLocalHistory();
    // The arm the user picked, else the assigned one.
    SpeedTestHeroArm speedTestHeroArm() const { return _speedTestHeroExperiment.armInEffect(); }
    QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm);

    // Evidence and weekly reports
    bool isExportingEvidenceReport() const { return _isExportingEvidenceReport; }
    bool isExportingWeeklyReport() const { return _isExportingWeeklyReport; }
    // The Markdown file of the last weekly export in this run.
    const std::optional<QString> &lastWeeklyReportPath() const { return _lastWeeklyReportPath; }
    // From the state file's reportBrandName and reportBrandLogoUrl; none when they do not make a brand.
    std::optional<ReportBrand> reportBrand() const;
    // The last ECN path checks, attached to every evidence report; none until a check has run.
    const std::optional<EcnPathResult> &ecnL4sResult() const { return _ecnL4sResult; }
    const std::optional<EcnPathResult> &ecnClassicResult() const { return _ecnClassicResult; }
    // The history holds at least one result.
    bool canExportEvidenceReport() const;
    // Writes the evidence report of the history (from `since` on) as Markdown, CSV and HTML into the
    // downloads folder, else documents, and gives that folder. Never throws: without a report or on a
    // failure it gives none and sets lastError.
    QCoro::Task<std::optional<QString>> exportEvidenceReport(std::optional<Instant> since = std::nullopt);
    // The files of the last evidence report exported in this run.
    const std::optional<ExportedReport> &lastEvidenceReport() const { return _lastEvidenceReport; }
    // Where the reports go: downloads, or documents where the platform has none.
    QString reportExportFolder() const;
    // The last seven days of the history; none without a result in them.
    std::optional<WeeklyReport> weeklyReport() const;
    // Writes the weekly report as Markdown and HTML and gives the Markdown file. Never throws.
    QCoro::Task<std::optional<QString>> exportWeeklyReport();

    // Home
    // The clock the controller reads "now" from; Home takes the time it was first opened from it too.
    const Clock &clock() const { return *_services.clock; }
    // The texts of code without a screen, in the user's language (notifications, the menu-bar status,
    // the platform's capability labels).
    const AppCatalog &catalog() const { return _services.catalog; }
    // The system the screens name; where it lacks the macOS tools, the features built on them are shown
    // as unavailable rather than offered.
    const HostPlatform &hostPlatform() const { return _services.host; }

    // Change ledger and undo
    // The one changes controller; its notifications reach the controller's listeners.
    ChangesController &changes() { return *_changes; }
    const ChangesController &changes() const { return *_changes; }
    // What the optimization controller lends the areas still here; set once by whoever composed the two
    // (connectAppControllers). Until then each does without: the start-up reads no setting, an entry of
    // the optimizer is not undone ("unknown_change"), the assistant sends no host settings and a gaming
    // session starts and ends no boost.
    struct OptimizationLink {
        // Awaited by each start-up after the account's state, before the ledger's reconcile with none.
        std::function<QCoro::Task<void>()> start;
        // The undo of one ledger entry: none when it was reverted, else the reason.
        std::function<QCoro::Task<std::optional<QString>>(ChangeEntry)> undoChange;
        // The current macOS settings by operation id, as last read.
        std::function<QHash<QString, QString>()> macosSettings;
        std::function<void()> gamingSessionStarted;
        std::function<void()> gamingSessionEnding;
    };
    void setOptimizationLink(OptimizationLink link) { _optimization = std::move(link); }
    // The state file, the last error, the monitor's pause point and the history, lent to the optimization
    // controller; each does nothing (or answers nothing) once this controller is gone.
    OptimizationHost optimizationHost();

    // Desktop shell
    // What the header's changes chip shows; hidden until the ledger has been reconciled once.
    ChangesChipState changesChipState() const;
    // The address the live ping samples ("8.8.8.8" or "1.1.1.1"), kept in the state file.
    const QString &livePingTarget() const { return _persisted.livePingTarget; }
    // Takes only the two public resolvers and ignores anything else; a new one retargets the ping
    // monitor, is announced and saved. Completes when saved; never throws.
    QCoro::Task<void> setLivePingTarget(QString address);
    // The one ping monitor of the live views; each view holds it by its owner tag while it is shown.
    PingMonitorService &pingMonitor() const { return *_services.pingMonitor; }
    // The live incidents found in the ping monitor's samples while monitoring is on.
    LiveIncidentMonitor &liveIncidents() const { return *_services.liveIncidents; }
    // The path monitor: its active run, whether its rounds run and whether it is tracing the route.
    PathMonitorService &pathMonitor() const { return *_services.pathMonitor; }
    // The live half of the monitoring switch: after the one restore, feeds the monitor the ping samples
    // (holding the monitor as "live-incidents") while monitoring is on, and ends the open incident with
    // "Monitoring stopped" when it went off. Then notifies; never throws. The monitoring switch's sync
    // awaits it first, at start-up and at every change of the switch.
    QCoro::Task<void> syncLiveIncidentCapture();
    // The samples go to the live incident monitor (monitoring is on and the capture was synced).
    bool liveIncidentCaptureRunning() const { return _liveIncidentListener.has_value(); }
    // Whether the background monitor's scheduled checks can run here (they need a measurement server);
    // the live incidents run without them.
    bool backgroundChecksAvailable() const { return _services.backgroundChecks; }

    // Path tools and the network picture
    // The last report of the system's network path the host gave in this run; none before the first.
    std::optional<NetworkPathSnapshot> networkPath() const;
    // When the network path last changed in this run; the first report of a run is no change.
    const std::optional<Instant> &lastNetworkChangeAt() const { return _lastNetworkChangeAt; }
    // The path monitor: one run at a time to one target. Starting while a run is active ends that run.
    // Nothing starts for an empty target.
    QCoro::Task<void> startPathMonitor(QString target);
    QCoro::Task<void> stopPathMonitor();
    // Null while no run is active.
    std::shared_ptr<const PathRun> activePathRun() const;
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
    // Supported, and no queue-locator run, connection test or network-quality run is going on.
    bool canLocateQueue() const;
    QCoro::Task<void> runQueueLocator(QString target);

    // The ECN check: both path walks (when the probe reads marks) and the reflection server's check.
    // The L4S and classic results are ecnL4sResult and ecnClassicResult, which the reports read.
    bool isCheckingEcn() const { return _isCheckingEcn; }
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
    // No network-quality run, connection test or queue-locator run, and no scheduled check running now.
    bool canRunNetworkQuality() const;
    QCoro::Task<void> runNetworkQuality();

    // The local network's devices, merged reading after reading. A burst of network-path changes is
    // followed by one refresh, 350 ms after the last change.
    const QList<InventoryRecord> &networkDevices() const { return _networkDevices; }
    // The last reading could read the network.
    bool deviceInventorySupported() const { return _deviceInventorySupported; }
    const std::optional<QString> &lastNetworkId() const { return _lastNetworkId; }
    bool isRefreshingDevices() const { return _isRefreshingDevices; }
    // A network-path report has arrived in this run.
    bool networkPathSeen() const { return _networkPathSeen; }
    // Returns at once while a refresh runs. Never throws: a failed reading changes nothing.
    QCoro::Task<void> refreshNetworkDevices();
    // After each connection test: the system's network-stack status, which cannot be read on macOS.
    void readNetworkStackStatus(Instant resultTime);

    // The network diagnostics: the last successful run, kept while a later run fails.
    bool isRunningDiagnostics() const { return _diagnosticsRuns > 0; }
    // The ids of the diagnostic checks ("dns", "traceroute", "mtu", "route") that have ended since the last
    // diagnostics run or check-up started, in the order they ended.
    const QStringList &diagnosticChecksDone() const { return _diagnosticChecksDone; }
    const std::optional<NetworkDiagnostics> &diagnostics() const { return _diagnostics; }
    // No refusal (the screens disable their action while it runs). Never throws: a failure becomes
    // lastError ("Diagnostics failed: ...") and telemetry.
    QCoro::Task<void> runDiagnostics();

    // The evidence lines of the path tools' results of the last 30 minutes, for the assistant.
    QStringList pathEvidenceForAi() const;

    // The router check: the router probe, with the gateway stall check run meanwhile. Its progress is the
    // share of stall rounds done; the two halves of the last check stay for the router-check panel.
    bool isCheckingRouter() const { return _isCheckingRouter; }
    double routerCheckProgress() const { return _routerCheckProgress; }
    const std::optional<RouterProbeResult> &routerProbeResult() const { return _routerProbeResult; }
    const std::optional<GatewayStallResult> &gatewayStallResult() const { return _gatewayStallResult; }
    // Returns at once while a router check or a connection test runs. A failure of a check clears the flag,
    // keeps the previous results and passes on.
    QCoro::Task<void> runRouterCheck();

    // Gaming
    // The user's consent to reading which servers a running game talks to; undecided until loaded.
    GameEndpointConsent gameEndpointConsent() const { return _gameEndpointConsent; }
    // Whether this platform can read another program's connections at all.
    bool canDiscoverGameServers() const { return _services.endpointDiscovery->hasEnumerator(); }
    // A gaming session runs: from a detected game's start until it is gone or the user ends the session.
    bool isSessionActive() const { return _isSessionActive; }
    // The game of the running session; none between sessions.
    const std::optional<DetectedGame> &detectedGame() const { return _detectedGame; }
    // The report of the last session that ended in this run.
    const std::optional<GamingSessionReport> &lastSessionReport() const { return _lastSessionReport; }
    // The stored reports, newest first (at most 50), read from the state file's records on each call; a
    // stored report that does not read is left out here and kept in the file.
    QList<GamingSessionReport> sessionHistory() const;
    // Per probed server of the running session, renewed after every probe.
    const QList<GameServerProbeSummary> &serverProbeSummaries() const { return _serverProbeSummaries; }
    // The game's local ports in the last discovery; this platform's reader reports none.
    const QList<ObservedLocalPort> &sessionLocalPorts() const { return _sessionLocalPorts; }
    bool isAnalyzingCrash() const { return _isAnalyzingCrash; }
    // The start of the current (or last) session; none before the first.
    std::optional<Instant> liveSessionStartedAt() const;
    // The session's ping points so far (every fifth sample).
    QList<SessionPingSnapshot> liveBaselineTimeline() const { return _services.gamingSession->liveTimeline(); }
    // The probed servers as a report would keep them.
    QList<SessionServerSummary> liveSessionServers() const;
    // The menu-bar item's "end session": the end steps, also when no session runs. Never throws.
    QCoro::Task<void> endManualSession();
    // Asks the service why the session went wrong; its failure becomes lastError (an earlier answer stays),
    // its answer becomes lastCrashAnalysis.
    QCoro::Task<void> analyzeCrash(GamingSessionReport report);
    // The last answer of the crash analysis in this run, with the session it answers; not kept across runs.
    const std::optional<SessionCrashAnalysis> &lastCrashAnalysis() const { return _lastCrashAnalysis; }
    // A withdrawal stops server discovery first, then stores the answer, and holds for the rest of the run
    // whether or not the file could be written. A grant is stored first and starts discovery (during a
    // session) only once it is kept. Answers whether the answer was stored.
    QCoro::Task<bool> setGameServerDiscoveryConsent(bool granted);
    // Whether the game's observed local ports may be shared ("game-port-sharing.json", on when missing).
    // No screen offers the switch on this platform, and nothing here observes ports to share.
    bool gamePortSharingEnabled() const { return _gamePortSharingEnabled; }
    // Takes the value at once (off forgets the observed ports), notifies, then stores it; a failed write
    // is ignored and the value holds for the run.
    QCoro::Task<void> setGamePortSharingEnabled(bool value);
    // Each stores its switch, saves, sends the preferences and notifies; on this platform neither acts.
    void setAutoPowerPlan(bool value);
    void setAutoSuspend(bool value);

    // Device care: storage
    // A storage scan, reclaim or relocation runs; each of the three refuses while it is set.
    bool isStorageBusy() const { return _isStorageBusy; }
    // The running scan has been asked to stop.
    bool storageScanCancelRequested() const { return _storageScanCancelRequested; }
    // The last scan with the explanations it carries, from the state file at start.
    const std::optional<StorageInsight> &lastStorageInsight() const { return _persisted.lastStorageInsight; }
    // Diagnostics whose explanation is being fetched, and the failure of the last attempt per diagnostic.
    const QSet<QString> &storageExplanationsInFlight() const { return _storageExplanationsInFlight; }
    const QMap<QString, QString> &storageExplanationErrors() const { return _storageExplanationErrors; }
    // The home folder is known.
    bool supportsStorageInsight() const;
    // Scans and keeps the insight, carrying current explanations over. Nothing while busy or unsupported.
    QCoro::Task<void> inspectStorage(bool deep = false);
    // Asks the running scan to stop; nothing while no storage operation runs.
    void cancelStorageScan();
    // Empties a finding of the current insight, then scans again. Refused (`unreadable`) while busy, and
    // refused (`notReclaimable`) for a finding the current insight does not hold. When only the scan or
    // its save fails afterwards, the answer is still what the deletion did.
    QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding);
    // Moves a finding of the current insight to one of externalVolumes(), then scans again. Refused
    // (`copyFailed`) while busy and (`notEligible`) for a finding the current insight does not hold. When
    // only the scan or its save fails afterwards, the answer is still what the move did.
    QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding finding, QString targetVolume);
    QCoro::Task<QList<ExternalVolume>> externalVolumes();
    // Shows an absolute path in the file manager; nothing for an empty or relative path.
    QCoro::Task<void> revealStoragePath(QString path);
    // Fetches the explanation of one diagnostic (one request per id at a time) and keeps it in the insight.
    QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic);
    // Why a finding may not be cleared, as the reclaim service judges it; none when it may.
    std::optional<ReclaimRefusal> storageRefusalFor(const StorageFinding &finding) const;
    // The This PC section shows the memory view: set by its segment control and Home's memory banner,
    // written directly without a notification, kept for the life of the process only.
    bool deviceCareMemorySelected = false;

    // Device care: memory and performance
    // The program's one memory monitor and performance monitor: the memory view and Home's banner claim
    // the first, the performance view the second.
    MemoryMonitor &memoryMonitor() const { return *_services.memoryMonitor; }
    PerformanceMonitor &performanceMonitor() const { return *_services.performanceMonitor; }
    // Stays on while beta features are on. The monitor stores the switch and tells its own listeners;
    // the controller neither saves, pushes nor notifies.
    QCoro::Task<void> setPerformanceSharingEnabled(bool value);

    // Device care: Raroz Uzad and running bandwidth-heavy apps
    bool isRunningRarozUzad() const { return _isRunningRarozUzad; }
    // The last check-up, from the state file at start; forgotten by clearLocalHistory.
    const std::optional<RarozUzadScanResult> &lastRarozUzadScan() const { return _persisted.lastRarozUzadScan; }
    // The known bandwidth-heavy apps found running when the list was made, in catalogue order.
    const QList<SuspendableTarget> &runningBandwidthApps() const { return _runningBandwidthApps; }
    // The check-up over the newest test result (never a new test) and a run of the network diagnostics;
    // kept and saved. Returns at once while a check-up or a connection test runs; never throws.
    QCoro::Task<void> runRarozUzad();
    // Lists the running processes once per run and keeps the catalogue's apps among them; a failed
    // listing leaves the list empty.
    QCoro::Task<void> loadRunningBandwidthApps();

    // The optimizer's record in the state file, which the optimization controller adds to
    // Newest first, at most 100.
    const std::vector<OperationEvent> &operationTimeline() const { return _persisted.operationTimeline; }
    // The background monitor's pause point: pauses nest, and the monitor runs no light check while any
    // is held. The monitor (issue 40) follows backgroundMonitorSuspended().
    void suspendBackgroundMonitor();
    void resumeBackgroundMonitor();
    // The loaded measurements take turns through it: which one holds the line, and which waits for what.
    const MeasurementCoordinator &measurements() const { return *_measurements; }
    // What a measurement of `kind` the user started waits for before it can start; none when it runs or
    // was not asked for. The screens say so while it waits.
    std::optional<LoadedMeasurement> measurementWaitingFor(LoadedMeasurement kind) const
    {
        return _measurements->waitingFor(kind);
    }
    bool backgroundMonitorSuspended() const { return _monitorPauses > 0; }

    // The adaptive-traffic record: every test and background check joins its baseline.
    AdaptiveTrafficController &adaptiveTraffic() { return *_adaptiveTraffic; }
    const AdaptiveTrafficController &adaptiveTraffic() const { return *_adaptiveTraffic; }
    // Keeps the stored processor power snapshot from load to save.
    const PowerPlanService &powerPlan() const { return _powerPlan; }

    // Monitoring, incidents and symptom markers
    bool monitoringEnabled() const { return _persisted.monitoringEnabled; }
    // Saves the switch and starts or stops the background monitor; the same value again does nothing.
    QCoro::Task<void> setMonitoringEnabled(bool enabled);
    // The program is quitting: the monitor stops for good and a light check in flight is cut short
    // (its test service closes), recorded as interrupted, raising nothing. Watch
    // ConnectionMonitorService::checksInFlight() for its end.
    void endBackgroundMonitor();
    MonitorUsage monitorUsageThisMonth() const { return _monitorService->usageThisMonth(); }
    bool monitorPausedForMeteredConnection() const { return _monitorService->pausedForMeteredConnection(); }
    bool canNotifyConnectionDegraded() const { return _persisted.notifyConnectionDegraded; }
    const ConnectionMonitorService &monitorService() const { return *_monitorService; }
    // Oldest first, at most 50.
    const QList<Incident> &incidents() const { return _incidentRecorder->incidents(); }
    std::optional<Incident> activeIncident() const { return _incidentRecorder->activeIncident(); }
    const std::optional<RootCauseAnalysis> &lastRootCause() const { return _lastRootCause; }
    // The redacted reports of the newest three incidents of the last 24 hours, for the assistant's
    // evidence; none without such an incident.
    std::optional<QString> recentIncidentEvidence() const;
    // The redacted report of one recorded incident with its analysis, for its explanation; none for an
    // unknown id.
    std::optional<QString> incidentDescription(const QString &incidentId) const;
    const std::optional<SymptomMarker> &symptomMarker() const { return _symptomMarker; }
    bool symptomMarkerSaved() const { return _symptomMarkerSaved; }
    bool symptomRetestOk() const { return _symptomRetestOk; }
    // Whether this build names the site the retest and the guides open; without it they are not set up.
    bool siteConfigured() const { return !_services.siteUrl.isEmpty(); }
    // Marks this moment as laggy with the measurements of the quarter hour before it, and keeps it.
    QCoro::Task<void> markSymptom();
    QCoro::Task<void> clearSymptomMarker();
    // Opens the marker's web re-test with the system's default handler.
    void openSymptomRetest();

    // Opens a web address, or a file given as a file address, with the system's default handler; false when
    // the system did not take it or nothing can open here.
    bool openUrl(const QUrl &url) const { return _services.openUrl && _services.openUrl(url); }

    // The last error, which the support controller reports and replaces, and the crash notice
    // The text the next bundle reports as its last error (the crash offer describes the unclean exit).
    void setLastError(QString text);
    // The crash notice was offered: it does not come back in this run.
    void acknowledgePreviousCrash();
    // The app at this moment as a support bundle reports it, with `lastError` as its error.
    SupportBundleInputs supportBundleInputs(QString lastError) const;
    // The last error and what a bundle says of the app, lent to the support controller; each does nothing
    // (or answers nothing) once this controller is gone.
    SupportHost supportHost();

    // The assistant: analysis of the measurements and incident explanations
    // The assistant's client, for the chat screen; null when the composition has none.
    DiagnosticChatService *diagnosticChat() const { return _services.diagnosticChat; }
    bool isAnalyzingWithAi() const { return _isAnalyzingWithAi; }
    // The last answer; forgotten by the first request made after a newer result exists.
    const std::optional<CopilotAnalysis> &copilotAnalysis() const { return _copilotAnalysis; }
    // The failure text of the last request (the service's own words: plain text), and its code.
    const std::optional<QString> &copilotError() const { return _copilotError; }
    const std::optional<QString> &copilotErrorCode() const { return _copilotErrorCode; }
    // The code of copilotErrorCode when nothing was sent because this build has no service address.
    static inline const QString copilotNotConfiguredCode = QStringLiteral("not_configured");
    bool copilotNotConfigured() const { return _copilotErrorCode == copilotNotConfiguredCode; }
    // The time of the newest result when the last request was made; none when there was none.
    const std::optional<Instant> &copilotResultAt() const { return _copilotResultAt; }
    // Asks the assistant about the history, the path evidence and the macOS host settings. Returns at once
    // while an analysis runs; never throws. `source` names the asking screen ("ai_doctor", "bad_grade").
    QCoro::Task<void> requestCopilotAnalysis(
        std::optional<QString> question = std::nullopt, QString source = QStringLiteral("ai_doctor"));
    // A telemetry event of the assistant's screens, with exactly these properties.
    void trackAiEvent(QString name, Json properties);
    // The assistant's last reply about an incident, with that incident's id.
    struct IncidentExplanation {
        QString incidentId;
        QString text; // the service's words: plain text only
        bool notConfigured = false; // nothing was asked: this build has no service address
        friend bool operator==(const IncidentExplanation &, const IncidentExplanation &) = default;
    };
    // The incident whose explanation is being asked for; none while no request runs.
    const std::optional<QString> &explainingIncidentId() const { return _explainingIncidentId; }
    bool isExplainingIncident() const { return _explainingIncidentId.has_value(); }
    const std::optional<IncidentExplanation> &lastIncidentExplanation() const { return _lastIncidentExplanation; }
    // Asks the assistant to explain one incident; its reply becomes lastIncidentExplanation, a failure
    // lastError. Returns at once while an explanation runs; never throws.
    QCoro::Task<void> explainIncident(Incident incident);
    // Account and the remote window
    // The incident and path-run uploads; null when the composition has none.
    RemoteWindowUploadService *remoteWindow() const { return _services.remoteWindow; }
    // As the account controller reads it (lent by the composition); false without one.
    bool accountLinked() const { return _services.isAccountLinked && _services.isAccountLinked(); }
    bool notificationPermissionAsked() const { return _notificationPermissionAsked; }
    // The link prompt's record, the history the account's deletion clears and the measurements a remote
    // command starts, lent to the account controller.
    AccountHost accountHost();
    // The account changed: asks once for the notification permission, follows the monitoring switch,
    // delivers the weekly report when it is due and exchanges the preferences once; then notifies.
    void followAccountChange();
    // When the last path-run upload was started in this run.
    const std::optional<Instant> &lastPathRunUploadAt() const { return _lastPathRunUploadAt; }

    // -- end of areas --

Q_SIGNALS:
    // Every change of controller state; screens rebuild from the controller's fields.
    void changed();
    // A run of initialize has loaded what the screens need and sent "app.initialized", and its background
    // work starts: at start-up and again after each refresh. The update checks start on it.
    void initialized();
    // "Delete all app data" has swept the data folder's records, the support bundles among them.
    void localRecordsCleared();

protected:
    // The only way the controller tells its listeners.
    void _safeNotify();
    QCoro::Task<void> _loadState();
    // Writes the persisted values of this moment; throws StoreError.
    QCoro::Task<void> _saveStateOrThrow();
    // The same, with a failure reported to telemetry ("save_state"); never throws.
    QCoro::Task<void> _saveState();
    PersistedAppState _gatherPersistedState() const;

    // Connection test and results: the steps other areas call
    // Appends results to the history and saves it, then derives what follows from the history. Runs
    // behind every other change of the history file asked for before it. Neither notifies nor
    // recomputes the health score. Throws StoreError when the history cannot be saved.
    QCoro::Task<void> _appendConnectionResults(QList<ConnectionTestResult> results);
    void _recomputeHealthScore();
    // Start-up, after the state file: reads the history, migrating the legacy samples once.
    QCoro::Task<void> _loadConnectionHistory();
    QCoro::Task<void> _loadSpeedTestHeroExperiment();
    // The background monitor's light check. It runs on a test service of its own, so that a check
    // falling due during a user's test measures beside it without mixing into that test's live state
    // and progress.
    QCoro::Task<ConnectionTestResult> _runLightCheck();
    // The bytes the last light check moved.
    qint64 _lightCheckBytes() const { return _services.backgroundTest ? _services.backgroundTest->lastRunBytes() : 0; }
    // Monitoring, incidents and symptom markers: the steps other areas call
    // Builds the monitor and the incident recorder over the services and listens to them.
    void _constructMonitoring();
    // Start-up, after the state file: the stored incidents and the symptom marker.
    QCoro::Task<void> _loadIncidents();
    QCoro::Task<void> _loadSymptomMarker();
    // Starts or stops the background monitor with the monitoring switch.
    QCoro::Task<void> _syncMonitoring();
    // Evidence and weekly reports: the steps other areas call
    // Delivers the weekly report when it is due (at most once in seven days) and starts the week's AI
    // reading. Throws StoreError when the delivery cannot be recorded.
    QCoro::Task<void> _maybeDeliverWeeklyReport();
    // macOS fixes and AI host fixes: the steps other areas call
    // One default connection test on a service of its own, appended to the history: true when it completed.
    QCoro::Task<bool> _connectionSurvivedOptimization();

private:
    static QCoro::Task<void> _sendEvent(AppTelemetryService *telemetry, QString name, Json properties);
    static QCoro::Task<void> _sendError(AppTelemetryService *telemetry, std::exception_ptr error, QString operation);
    QCoro::Task<void> _runInitialize();
    // The state file, until it has loaded once, and the connection history, whatever became of the state
    // file. Reports each failure ("load_state").
    QCoro::Task<void> _loadStateAndHistory();

    bool _isLoading = true;
    bool _stateLoaded = false;
    std::optional<QString> _lastError;
    std::optional<UncleanShutdown> _previousCrash;
    bool _openHomeRequested = false;
    bool _openBoostRequested = false;
    bool _closeRequested = false;
    bool _overlayVisible = false;

    PersistedAppState _persisted;
    bool _telemetryEnabled = true;
    std::function<QCoro::Task<void>()> _exitApp;

    // Portable preferences, settings, start at login and machine consents
    // The start-up reads that run beside the state file, stored once it is loaded.
    struct SettingsLoads {
        QCoro::Task<bool> telemetryEnabled;
        QCoro::Task<GameEndpointConsent> gameEndpointConsent;
        QCoro::Task<bool> gamePortSharingEnabled;
        QCoro::Task<MachineConsent> systemEventLogConsent;
        QCoro::Task<MachineConsent> networkStackStatusConsent;
    };
    // What they read.
    struct LoadedSettings {
        bool telemetryEnabled = true;
        GameEndpointConsent gameEndpointConsent = GameEndpointConsent::undecided;
        bool gamePortSharingEnabled = true;
        MachineConsent systemEventLogConsent = MachineConsent::undecided;
        MachineConsent networkStackStatusConsent = MachineConsent::undecided;
    };
    // Also starts the start-at-login read, which applies itself when it completes.
    SettingsLoads _startSettingsLoads();
    // Awaits every load to its end, also when the controller has gone meanwhile (it touches no member),
    // and then throws the first failure.
    static QCoro::Task<LoadedSettings> _finishSettingsLoads(SettingsLoads loads);
    QCoro::Task<void> _storeSettingsLoads(LoadedSettings loaded);
    // The telemetry service's switch; the current value when there is no service or it fails.
    QCoro::Task<bool> _loadTelemetrySwitch();
    QCoro::Task<void> _loadLaunchAtLogin();
    // Reads the login entry into launchAtLoginEnabled (when supported) and notifies.
    QCoro::Task<void> _syncLaunchAtLogin();
    QCoro::Task<void> _applyCloseToTray();
    // Sends the preferences of this moment behind every push asked for before; nothing when nothing can
    // be exchanged.
    QCoro::Task<void> _pushProfilePreferences();
    // Takes the account's preferences over and saves them; does not notify.
    QCoro::Task<void> _applyPortablePreferences(AppPreferences preferences);
    static ProfileType _parseProfileString(const QString &text);
    // While beta features are on, telemetry is forced on; a failure clears beta features and is rethrown.
    QCoro::Task<void> _enforceBetaTelemetry();
    // The tail of the simple setters: `change` sets one field, then save, push and notify.
    void _updatePortablePreference(const std::function<void()> &change);

    bool _isSyncingPreferences = false;
    std::optional<Instant> _preferencesSyncedAt;
    // Completed by the last push asked for (none before the first); each push waits for the one before.
    std::optional<Completion<void>> _pushChain;
    LaunchAtLoginPreference _launchAtLoginPreference;
    bool _launchAtLoginEnabled = false;
    MachineConsent _systemEventLogConsent = MachineConsent::undecided;
    MachineConsent _networkStackStatusConsent = MachineConsent::undecided;
    bool _alwaysRunAsAdmin = false;

    // Menu-bar tray
    static QCoro::Task<MethodReply> _handleTrayCall(QPointer<AppController> self, MethodCall call);
    std::unique_ptr<MethodChannel> _trayChannel;
    // Connection test and results
    // The user's test configuration from the preferences.
    ConnectionTestConfig _connectionTestConfig() const;
    ConnectionTestConfig _adjusted(ConnectionTestConfig config) const;
    // The result's own method, else "load:<seconds>:<connections>:<adaptive>" of the preferences.
    QString _measurementMethodOf(const ConnectionTestResult &result) const;
    // A linked account gets every result with the installation's identity; without one a result goes
    // anonymously to the public averages while the user shares them, and otherwise not at all.
    QCoro::Task<void> _syncResult(ConnectionTestResult result);
    // After each test: where latency under load rises, or none when the localization failed.
    QCoro::Task<std::optional<LatencyLocalizationResult>> _runLatencyLocalization();
    static ConnectionTestResult _resultFromLegacySample(const QuickStatsSample &sample);
    // Replaces the history and moves on its revision, which the derived verdict and trends follow.
    void _setHistory(QList<ConnectionTestResult> history);
    // The newest result and its figures, from the history.
    void _takeNewestResult();
    void _refreshDerived() const;
    // Runs `work` once every change of the history file asked for before has ended.
    QCoro::Task<void> _inHistoryTurn(std::function<QCoro::Task<void>()> work);
    QCoro::Task<void> _appendInTurn(QList<ConnectionTestResult> results);
    QCoro::Task<void> _loadHistoryInTurn();
    // Reads the stored history into memory unless it was read in this run: a change of the history
    // builds on what the file holds, never on an empty list in its place.
    QCoro::Task<void> _ensureHistoryLoaded();
    QCoro::Task<void> _clearHistoryInTurn(std::shared_ptr<LocalDataClearing> clearing);
    // Shows a desktop notification through the host without waiting for it.
    void _showNotification(QString title, QString body);

    bool _isTesting = false;
    std::optional<QString> _testError;
    bool _resultNotSaved = false;
    bool _historyKeptAside = false;
    ConnectionTestProgress _testProgress;
    QList<ConnectionTestResult> _history;
    quint64 _historyRevision = 0;
    bool _historyLoaded = false;
    // The end of the last work queued on the history file; none before the first.
    std::optional<Completion<void>> _historyWork;
    std::optional<ConnectionTestResult> _lastResult;
    std::optional<Instant> _lastTestAt;
    QuickStats _quickStats;
    std::optional<NetworkHealthScore> _healthScore;
    QList<NetworkChangeNotice> _networkChanges;
    // The verdict and trends, and the history revision they were derived from.
    mutable std::optional<quint64> _derivedFrom;
    mutable std::optional<ConnectionVerdict> _verdict;
    mutable std::map<TrendMetric, MetricTrend> _trends;
    std::optional<CityStatsSnapshot> _cityStats;
    bool _isLoadingCityStats = false;
    std::optional<QString> _cityStatsCity;
    SpeedTestHeroExperiment _speedTestHeroExperiment;

    // Evidence and weekly reports
    // Asks the trend-analysis service about the last seven days; needs at least 5 results, ignores failures.
    QCoro::Task<void> _fetchWeeklyReportAiReading();
    const ReportExportService _reportExportService {};
    bool _isExportingEvidenceReport = false;
    bool _isExportingWeeklyReport = false;
    std::optional<QString> _lastWeeklyReportPath;
    std::optional<ExportedReport> _lastEvidenceReport;
    std::optional<EcnPathResult> _ecnL4sResult;
    std::optional<EcnPathResult> _ecnClassicResult;

    // Change ledger and undo
    ChangesHost _changesHost();
    static QCoro::Task<std::optional<QString>> _undoChangeOf(QPointer<AppController> self, ChangeEntry entry);
    std::unique_ptr<ChangesController> _changes;
    OptimizationLink _optimization;

    // The background monitor's pause point, and the optimizer's records in the state file
    int _monitorPauses = 0;
    PowerPlanService _powerPlan;
    std::unique_ptr<AdaptiveTrafficController> _adaptiveTraffic;

    // Desktop shell
    // Reports each way the ping monitor stopped by itself once per run.
    void _watchPingMonitor();
    QSet<QString> _reportedPingStops;

    // Device care: memory and performance
    // Makes the stand-in monitors when none were given.
    void _ensureDeviceCareMonitors();

    // Live incidents
    // Makes the monitor when none was given, and hears its changes and alert requests.
    void _watchLiveIncidents();
    void _onLiveIncidentSample(const PingDataPoint &sample);
    std::optional<QMetaObject::Connection> _liveIncidentListener;

    // Monitoring, incidents and symptom markers
    QCoro::Task<bool> _isConnectionMetered();
    void _onMonitorCheck(const ConnectionTestResult &result);
    void _onMonitorAlert(const MonitorAlert &alert);
    void _notifyMonitorAlert(const MonitorAlert &alert);
    QCoro::Task<void> _persistIncidents();
    QCoro::Task<void> _onIncidentOpened(Incident incident);
    QCoro::Task<void> _onIncidentClosed(Incident incident);
    QCoro::Task<void> _recordMonitorCheck(ConnectionTestResult result);
    std::unique_ptr<MonitorStateStore> _monitorStateStore;
    std::unique_ptr<ConnectionMonitorService> _monitorService;
    std::unique_ptr<MeasurementCoordinator> _measurements = std::make_unique<MeasurementCoordinator>();
    bool _monitorHeldForMeasurement = false;
    std::unique_ptr<IncidentRecorder> _incidentRecorder;
    std::unique_ptr<FileIncidentStore> _incidentStore;
    std::unique_ptr<SymptomMarkerStore> _symptomMarkerStore;
    std::optional<RootCauseAnalysis> _lastRootCause;
    std::optional<SymptomMarker> _symptomMarker;
    bool _symptomMarkerSaved = true;
    bool _symptomMarkerTouched = false;
    bool _symptomRetestOk = true;

    // Path tools and the network picture
    // Starts hearing the host's path reports; the first run of initialize subscribes, later runs do not.
    void _startNetworkPathWatch();
    void _onNetworkPathChanged();
    bool _networkPathWatched = false;
    bool _networkPathSeen = false;
    std::optional<Instant> _lastNetworkChangeAt;
    // The tools' convention: `busy` set and the screens told, the background monitor paused when asked,
    // `work` (which the caller keeps until this ends); then, whatever it threw, the monitor resumed, `busy`
    // cleared and the screens told, and the failure passed on.
    // `kind` takes its turn on the line (the coordinator) before `work` starts and holds it until it ends.
    QCoro::Task<void> _runTool(bool AppController::*busy, LoadedMeasurement kind, bool pausesMonitor,
        const std::function<QCoro::Task<void>()> &work);
    // Keeps the background monitor suspended while a measurement of the user's holds or waits for the line.
    void _onMeasurementsChanged();
    QCoro::Task<void> _checkRouter();
    // Hears the path monitor's runs; made once by the constructor.
    void _watchPathRuns();
    // Start-up: the stored runs become the path monitor's history, on the first run of initialize only
    // (later the active run, saved without its end, would join the history a second time). A failure is
    // ignored.
    QCoro::Task<void> _restorePathRuns();
    bool _pathRunsRestored = false;
    QCoro::Task<void> _locateQueue(QString target);
    QCoro::Task<void> _checkEcn(QString target);
    QCoro::Task<void> _measureNetworkQuality();
    // One refresh of the devices 350 ms from now, in place of a pending one.
    void _scheduleNetworkPathRefresh();
    bool _isLocatingQueue = false;
    std::optional<QueueLocatorResult> _queueLocatorResult;
    bool _queueNeedsIpv4 = false;
    bool _isCheckingEcn = false;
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

    // Gaming
    // Start-up: known games are looked for from now on.
    void _startGameDetection();
    void _onGameDetectionEvent(const std::optional<DetectedGame> &game);
    void _startGameSession(DetectedGame game);
    void _startServerDiscovery(const DetectedGame &game);
    void _onEndpointSnapshot(const GameSocketSnapshot &snapshot);
    void _stopServerDiscovery();
    QCoro::Task<void> _endGameSession();
    // Runs the session's stall check to its end; a failed run gives the unsupported result.
    static QCoro::Task<void> _runSessionStallCheck(
        std::shared_ptr<GatewayStallCheck> check, Completion<GatewayStallResult> result);
    // Puts the report first in the stored history, keeping the newest 50.
    void _trimSessionHistory(const GamingSessionReport &report);
    GameEndpointConsent _gameEndpointConsent = GameEndpointConsent::undecided;
    bool _gameDetectionWatched = false;
    bool _isSessionActive = false;
    std::optional<DetectedGame> _detectedGame;
    std::optional<GamingSessionReport> _lastSessionReport;
    QList<GameServerProbeSummary> _serverProbeSummaries;
    QList<ObservedLocalPort> _sessionLocalPorts;
    bool _isAnalyzingCrash = false;
    std::optional<SessionCrashAnalysis> _lastCrashAnalysis;
    bool _gamePortSharingEnabled = true;
    std::shared_ptr<GatewayStallCheck> _sessionStallCheck;
    std::optional<Completion<GatewayStallResult>> _sessionStallResult;
    std::optional<QMetaObject::Connection> _sessionPingListener;
    std::optional<QMetaObject::Connection> _endpointSnapshotListener;
    std::optional<QMetaObject::Connection> _serverProbeListener;
    QList<GameEndpoint> _discoveredEndpoints;
    // Observed game ports; nothing fills them on this platform.
    QSet<int> _observedTcpPorts;
    QSet<int> _observedUdpPorts;

    // Device care: storage
    // The finding of the current insight with the same folder, kind and safety; none when it has none.
    std::optional<StorageFinding> _currentFinding(const StorageFinding &finding) const;
    // The scan after a reclaim or a relocation: quick, stopped by cancelStorageScan, current explanations
    // carried over. Throws when the scan or the save fails.
    QCoro::Task<void> _rescanStorage();
    // The same, answering the text of its failure instead of throwing it (none when it succeeded).
    QCoro::Task<std::optional<QString>> _rescanStorageCatching();
    // Finishes or rolls back a storage move that an earlier run left under way (the relocation service's
    // record says which).
    QCoro::Task<void> _settleInterruptedStorageMove();
    // `insight` with the explanations of `previous` that are still current on the diagnostics with their key.
    StorageInsight _withCarriedExplanations(
        StorageInsight insight, const std::optional<StorageInsight> &previous) const;
    bool _isStorageBusy = false;
    bool _storageScanCancelRequested = false;
    QSet<QString> _storageExplanationsInFlight;
    QMap<QString, QString> _storageExplanationErrors;

    // Device care: Raroz Uzad and running bandwidth-heavy apps
    // Of the newest result and the last check-up's, the newer; none when it predates the last network change.
    std::optional<ConnectionTestResult> _rarozUzadRecentResult() const;
    bool _isRunningRarozUzad = false;
    QList<SuspendableTarget> _runningBandwidthApps;
    bool _runningBandwidthAppsLoaded = false;

    // The assistant
    bool _isAnalyzingWithAi = false;
    std::optional<CopilotAnalysis> _copilotAnalysis;
    std::optional<QString> _copilotError;
    std::optional<QString> _copilotErrorCode;
    std::optional<Instant> _copilotResultAt;
    std::optional<QString> _explainingIncidentId;
    std::optional<IncidentExplanation> _lastIncidentExplanation;
    // Account and the remote window
    // Start-up: the account controller's read of the account, when the composition lent one.
    QCoro::Task<void> _loadAccountState();
    // The weekly delivery of an account change, one at a time.
    static QCoro::Task<void> _deliverWeeklyReportOnce(QPointer<AppController> self);
    static QCoro::Task<void> _clearLocalHistoryOf(QPointer<AppController> self);
    // Starts the upload without waiting for it.
    void _uploadIncident(const Incident &incident, std::optional<QString> primaryCause);
    // At most once a minute while the run is active; always when `force` (the run ended).
    void _reportPathRun(const PathRun &run, bool force);
    static QCoro::Task<void> _uploadPathRun(QPointer<AppController> self, PathRun run);
    bool _notificationPermissionAsked = false;
    bool _accountWeeklyDeliveryRunning = false;
    std::optional<Instant> _lastPathRunUploadAt;

    // -- end of areas --

    // Every service the controller uses, as the entry point composed them. Last, so that it goes first: a
    // service that ends its work as it goes finds the state it reports into still whole.
    AppServices _services;
};

} // namespace lagwarden
