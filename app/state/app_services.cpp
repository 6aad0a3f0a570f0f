#include "state/app_services.h"

#include <QNetworkAccessManager>

#include "services/account/bounded_network_access_manager.h"
#include "services/fix/windows_helper_client.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/investigate/passive_network_provider.h"
#include "services/investigate/path_run_store.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/live_ping_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/shell/shell_state.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

AppServices::AppServices(AppDirectories directories, const Clock &clock, AppCatalog catalog)
    : app(std::move(directories), clock, catalog)
    , connectionTests(app.directories, clock, app.catalog)
    , pathTools(clock, app.catalog)
    , optimization(clock, catalog)
    , monitoring(app.directories, clock, app.catalog)
{
}

namespace {

// The one place each slice that reports is handed the process's telemetry.
void setTelemetry(AppServices &services, AppTelemetryService *telemetry)
{
    services.app.telemetry = telemetry;
    services.connectionTests.telemetry = telemetry;
    services.assistant.telemetry = telemetry;
    services.account.telemetry = telemetry;
    services.monitoring.telemetry = telemetry;
    services.updates.telemetry = telemetry;
    services.support.telemetry = telemetry;
    services.optimization.telemetry = telemetry;
    services.gaming.telemetry = telemetry;
    services.deviceCare.telemetry = telemetry;
    services.pathTools.telemetry = telemetry;
    services.preferences.telemetry = telemetry;
}

} // namespace

AppServices composeAppServices(AppSystem system, AppServiceSettings settings)
{
    const AppDirectories &directories = system.directories;
    const Clock &clock = system.clock;
    AppServices services(directories, clock, system.catalog);

    services.commandRunner = system.commandRunner;
    services.networkAdapter = &system.networkAdapter;
    services.app.host = system.host;
    services.optimization.host = system.host;
    services.processLister = system.processLister;
    ConnectionTestServices &tests = services.connectionTests;
    tests.speedTestHeroStore = std::make_unique<SpeedTestHeroStore>(directories, clock);
    tests.connectionTest = std::make_unique<ConnectionTestService>(settings.measurementServerUrl, system.catalog,
        system.readLinkDetail, system.readNetworkIdentity, clock, settings.connectionTestTimings);
    services.monitoring.backgroundTest = std::make_unique<ConnectionTestService>(settings.measurementServerUrl,
        system.catalog, system.readLinkDetail, system.readNetworkIdentity, clock, settings.connectionTestTimings);
    services.optimization.connectivityTest = std::make_unique<ConnectionTestService>(settings.measurementServerUrl,
        system.catalog, system.readLinkDetail, system.readNetworkIdentity, clock, settings.connectionTestTimings);
    tests.historyStore = std::make_unique<ConnectionHistoryStore>(directories, clock, 100);
    services.app.stateFile = std::make_shared<AppStateFile>(std::make_unique<AppStateService>(directories, clock));
    services.optimization.stateFile = services.app.stateFile;
    services.gaming.stateFile = services.app.stateFile;
    services.deviceCare.stateFile = services.app.stateFile;
    services.preferences.stateFile = services.app.stateFile;
    services.account.stateFile = services.app.stateFile;
    services.monitoring.stateFile = services.app.stateFile;
    tests.stateFile = services.app.stateFile;
    tests.latencyLocalization = std::make_unique<LatencyLocalizationService>(system.commandRunner,
        system.networkAdapter, settings.measurementServerUrl, clock, settings.latencyLocalization);
    services.pathTools.host = system.host;
    services.pathTools.networkDiagnostics = std::make_shared<NetworkDiagnosticsService>(
        system.commandRunner, system.networkAdapter, system.catalog, clock, settings.networkDiagnostics);
    // The user's test service is the connection-test controller's, which outlives the application
    // controller; the diagnostics are shared with the path tools. The entry point makes the device-care
    // controller, which holds the facade, beside them.
    services.deviceCare.clock = &clock;
    services.deviceCare.rarozUzad
        = std::make_unique<RarozUzadFacade>([test = tests.connectionTest.get()] { return test->run(); },
            [diagnostics = services.pathTools.networkDiagnostics] { return diagnostics->runAll(); },
            RarozUzadService(system.catalog, clock));
    services.gaming.gameDetection = std::make_unique<GameDetectionService>(
        services.processLister, gameProcessPlatformForThisSystem(), settings.gameDetectionInterval);
    services.gaming.gameEndpointConsentStore = std::make_shared<FileGameEndpointConsentStore>(directories, clock);
    services.gaming.gamePortSharingStore = std::make_unique<FileTelemetryPreferenceStore>(
        directories, QStringLiteral("game-port-sharing.json"), true, clock);
    services.gaming.endpointDiscovery = std::make_unique<GameEndpointDiscoveryService>(
        services.gaming.gameEndpointConsentStore, gameEndpointEnumeratorFor(system.commandRunner));
    services.preferences.clock = &clock;
    services.account.clock = &clock;
    services.preferences.systemEventLogConsentStore
        = std::make_unique<FileMachineConsentStore>(directories, MachineCapability::systemEventLog, clock);
    services.preferences.networkStackStatusConsentStore
        = std::make_unique<FileMachineConsentStore>(directories, MachineCapability::networkStackStatus, clock);
    services.pathTools.networkQuality = std::make_unique<NetworkQualityReader>(system.commandRunner, clock);
    if (system.makeHopProbe)
        services.gameServerHopProbe = system.makeHopProbe();
    services.preferences.adminLaunchStore = std::make_unique<FileAdminLaunchPreferenceStore>(directories, clock);
    tests.trendAnalysis
        = std::make_unique<TrendAnalysisApiClient>(system.network, settings.serviceBaseUrl, settings.appKey);
    tests.cityStats = std::make_unique<CityStatsService>(system.network, settings.serviceBaseUrl);
    services.optimization.osSettings = std::make_unique<OsSettingsApiClient>(system.network, settings.serviceBaseUrl);
    services.assistant.evidenceRedactor = system.machineRedactor;
    services.monitoring.evidenceRedactor = system.machineRedactor;
    services.preferences.launchAtLogin = std::make_unique<LaunchAtLoginService>(std::move(system.launchAtLogin));
    services.preferences.launchAtLoginStore = std::make_unique<FileLaunchAtLoginPreferenceStore>(directories, clock);
    if (system.makeHopProbe)
        services.hopProbe = system.makeHopProbe();
    // The live pings share the path tools' probe: each probe has its own socket and sequence number.
    services.app.pingMonitor = std::make_unique<PingMonitorService>(
        livePingProbeForPlatform(system.commandRunner, services.hopProbe, PingMonitorService::pingLimit), clock,
        settings.pingMonitorInterval);
    services.app.pingMonitor->setTarget(QStringLiteral("8.8.8.8"));
    services.app.pingMonitor->setAddressOverride(settings.pingAddressOverride);
    services.monitoring.pingMonitor = services.app.pingMonitor.get();
    services.gaming.pingMonitor = services.app.pingMonitor.get();
    services.pathTools.hopProbe = services.hopProbe;
    services.pathTools.routerProbe = std::make_unique<RouterProbe>(services.hopProbe, settings.routerProbe);
    PathMonitorSettings pathMonitor = settings.pathMonitor;
    pathMonitor.tcpPort = settings.probeEndpoints.tcpPort;
    services.pathTools.pathMonitor = std::make_unique<PathMonitorService>(clock, system.commandRunner,
        system.networkAdapter, std::make_unique<FilePathRunStore>(directories, clock), services.hopProbe,
        std::make_shared<SocketProtocolProbe>(settings.probeEndpoints.dnsPort), IcmpProbe::runningPlatform(),
        pathMonitor);
    services.pathTools.pathFinding = settings.pathFinding;
    services.pathTools.queueLocator
        = std::make_unique<QueueLocator>(services.hopProbe, settings.measurementServerUrl, clock);
    services.pathTools.ecnPathCheck = std::make_unique<EcnPathCheck>(services.hopProbe, clock, settings.ecnPath);
    services.pathTools.ecnServerCheck
        = std::make_unique<EcnServerCheck>(settings.ecnReflectionUrl, system.network, clock);
    services.pathTools.routerStallCheck
        = std::make_unique<GatewayStallCheck>(services.hopProbe, settings.routerStallCheck);
    services.gaming.gamingSession = std::make_unique<GamingSessionService>(clock);
    services.gaming.gameServerProbes = std::make_unique<GameServerProbeService>(
        std::make_shared<IcmpProbe>(IcmpProbe::runningPlatform(), system.commandRunner, PingMonitorService::pingLimit),
        services.gameServerHopProbe, std::make_shared<SocketTcpConnectProbe>(), clock, settings.gameServerProbes);
    services.gaming.crashLogs = std::make_unique<CrashLogService>();
    services.gaming.crashAnalysis
        = std::make_unique<CrashAnalysisApiClient>(system.network, settings.serviceBaseUrl, settings.appKey, clock);
    services.gaming.sessionStallCheck = settings.sessionStallCheck;
    services.gaming.hopProbe = services.hopProbe;
    services.gaming.clock = &clock;
    if (system.messenger)
        services.pathTools.networkPath = std::make_unique<NetworkPathService>(*system.messenger);
    const ReleaseOrigin releaseOrigin = ReleaseOrigin::fromInstallerUrl(settings.installerUrl);
    services.updates.updateService = std::make_unique<DesktopUpdateService>(system.network, settings.serviceBaseUrl,
        settings.updateManifestHosts, releaseOrigin, settings.updateTimings.manifestTimeLimit);
    services.updates.checkInterval = settings.updateTimings.checkInterval;
    services.updates.makeUpdateDownloader = [directories, releaseOrigin, limits = settings.updateTimings.download] {
        // A client of its own, which the downloader closes when the installation ends.
        return std::make_unique<DesktopUpdateDownloader>(
            std::make_shared<BoundedNetworkAccessManager>(), directories, releaseOrigin, limits);
    };
    if (system.messenger)
        services.localNotifications = std::make_shared<LocalNotificationService>(*system.messenger);
    services.account.localNotifications = services.localNotifications;
    services.monitoring.localNotifications = services.localNotifications;
    tests.localNotifications = services.localNotifications;
    tests.weeklyReport
        = std::make_unique<WeeklyReportService>(std::make_unique<FileWeeklyReportDeliveryStore>(directories, clock));
    services.pathTools.networkTimeline = std::make_shared<InMemoryNetworkIntelligenceService>();
    services.pathTools.networkIntelligence = std::make_unique<NetworkIntelligenceFacade>(
        std::make_shared<const PassiveNetworkProvider>(system.commandRunner, system.networkAdapter, clock),
        services.pathTools.networkTimeline, system.catalog);
    const std::shared_ptr<const DesktopCommandRunner> macosRunner
        = system.macosCommandRunner ? system.macosCommandRunner : system.commandRunner;
    services.optimization.macosCommands
        = std::make_unique<MacosCommandService>(macosRunner, settings.macosCommandLimits);
    services.optimization.macosFix = std::make_unique<MacosFixService>(*services.optimization.macosCommands,
        macosRunner, system.macosNetworkAdapter ? *system.macosNetworkAdapter : system.networkAdapter,
        system.timeDnsLookup ? system.timeDnsLookup : MacosDnsTimer(timeSystemDnsLookup),
        MacosFixSettings { .readLimit = settings.macosCommandLimits.read });
    services.app.helper = std::make_shared<const WindowsHelperClient>();
    services.optimization.helper = services.app.helper;
    services.app.changesStore
        = std::make_unique<FileJsonRecordStore>(directories, QStringLiteral("changes.json"), clock);
    services.deviceCare.storageInsight = std::make_unique<StorageInsightService>(
        system.commandRunner, system.storage, system.catalog, clock, settings.deepScanLimits);
    services.deviceCare.storageReclaim = std::make_unique<StorageReclaimService>(system.storage.home, clock);
    services.deviceCare.storageRelocation = std::make_unique<StorageRelocationService>(
        system.storage, directories.lagwardenFile(QStringLiteral("storage-move.json")), clock);
    services.deviceCare.fileRevealer = system.fileRevealer;
    services.deviceCare.processLister = system.processLister;
    services.probeEndpoints = settings.probeEndpoints;
    services.pathTools.makeUploadLagCheck
        = [baseUrl = settings.measurementServerUrl, endpoints = settings.probeEndpoints, &clock] {
              return std::make_unique<UploadLagCheck>(baseUrl, endpoints, clock);
          };
    services.support.supportBundles
        = std::make_unique<SupportBundleService>(directories, clock, std::move(system.machineRedactor));
    services.support.supportUploader
        = std::make_unique<SupportBundleUploader>(system.network, settings.supportIntakeUrl);
    // A check measures against the measurement server: without one the scheduled checks stay off, as every
    // feature without its address does; the live incidents still run on pings.
    services.monitoring.backgroundChecks = !settings.measurementServerUrl.trimmed().isEmpty();
    setTelemetry(services, system.telemetry);
    return services;
}

AppControllers composeControllers(AppServices services, QObject *parent)
{
    AppControllers made;
    made.updates = new UpdatesController(std::move(services.updates), parent);
    SupportServices support = std::move(services.support);
    OptimizationServices optimization = std::move(services.optimization);
    GamingServices gaming = std::move(services.gaming);
    DeviceCareServices deviceCare = std::move(services.deviceCare);
    MonitoringServices monitoring = std::move(services.monitoring);
    PathToolsServices pathTools = std::move(services.pathTools);
    ConnectionTestServices connectionTests = std::move(services.connectionTests);
    PreferencesServices preferences = std::move(services.preferences);
    AssistantServices assistant = std::move(services.assistant);
    const std::function<bool()> isAccountLinked = services.account.linkedReader();
    preferences.isAccountLinked = isAccountLinked;
    connectionTests.isAccountLinked = isAccountLinked;
    made.account = new AccountController(std::move(services.account), parent);
    services.app.loadAccountState = made.account->accountLoader();
    const std::shared_ptr<AppStateFile> stateFile = services.app.stateFile;
    AppTelemetryService *telemetry = services.app.telemetry;
    AppController *app = new AppController(std::move(services.app), parent);
    made.app = app;
    made.connectionTest = new ConnectionTestController(std::move(connectionTests), app->measurements(), parent);
    app->useConnectionTest(*made.connectionTest);
    made.support = new SupportController(std::move(support), parent);
    made.optimization = new OptimizationController(std::move(optimization), &app->changes(), parent);
    made.shell = new ShellState(stateFile, telemetry, parent);
    made.gaming = new GamingController(std::move(gaming), parent);
    made.deviceCare = new DeviceCareController(std::move(deviceCare), app->measurements(), parent);
    made.monitoring = new MonitoringController(std::move(monitoring), app->measurements(), parent);
    app->setMonitoring(made.monitoring);
    made.pathTools = new PathToolsController(std::move(pathTools), app->measurements(), parent);
    made.preferences = new PreferencesController(std::move(preferences), parent);
    made.assistant = new AssistantController(std::move(assistant), parent);
    connectAppControllers(made);
    return made;
}

} // namespace lagwarden
