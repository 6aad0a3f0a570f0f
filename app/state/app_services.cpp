#include "state/app_services.h"

#include <QNetworkAccessManager>

#include "services/probes/icmp_probe.h"
#include "services/probes/live_ping_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/network/passive_network_provider.h"
#include "services/path/path_run_store.h"
#include "services/optimization/windows_helper_client.h"

namespace lagwarden {

AppServices::AppServices(AppDirectories directories, const Clock &clock, AppCatalog catalog)
    : directories(std::move(directories))
    , clock(&clock)
    , catalog(catalog)
    , optimization(clock, std::move(catalog))
{
}

AppServices composeAppServices(AppSystem system, AppServiceSettings settings)
{
    const AppDirectories &directories = system.directories;
    const Clock &clock = system.clock;
    AppServices services(directories, clock, system.catalog);

    services.commandRunner = system.commandRunner;
    services.networkAdapter = &system.networkAdapter;
    services.host = system.host;
    services.optimization.host = system.host;
    services.speedTestHeroStore = std::make_unique<SpeedTestHeroStore>(directories, clock);
    services.processLister = system.processLister;
    services.connectionTest = std::make_unique<ConnectionTestService>(settings.measurementServerUrl, system.catalog,
        system.readLinkDetail, system.readNetworkIdentity, clock, settings.connectionTestTimings);
    services.backgroundTest = std::make_unique<ConnectionTestService>(settings.measurementServerUrl, system.catalog,
        system.readLinkDetail, system.readNetworkIdentity, clock, settings.connectionTestTimings);
    services.optimizationTest = std::make_unique<ConnectionTestService>(settings.measurementServerUrl, system.catalog,
        system.readLinkDetail, system.readNetworkIdentity, clock, settings.connectionTestTimings);
    services.historyStore = std::make_unique<ConnectionHistoryStore>(directories, clock, 100);
    services.appState = std::make_unique<AppStateService>(directories, clock);
    services.latencyLocalization = std::make_unique<LatencyLocalizationService>(system.commandRunner,
        system.networkAdapter, settings.measurementServerUrl, clock, settings.latencyLocalization);
    services.networkDiagnostics = std::make_unique<NetworkDiagnosticsService>(
        system.commandRunner, system.networkAdapter, system.catalog, clock, settings.networkDiagnostics);
    // Both services live as long as the facade: all three are the controller's until it goes.
    services.rarozUzad
        = std::make_unique<RarozUzadFacade>([test = services.connectionTest.get()] { return test->run(); },
            [diagnostics = services.networkDiagnostics.get()] { return diagnostics->runAll(); },
            RarozUzadService(system.catalog, clock));
    services.gameDetection = std::make_unique<GameDetectionService>(
        services.processLister, gameProcessPlatformForThisSystem(), settings.gameDetectionInterval);
    services.gameEndpointConsentStore = std::make_shared<FileGameEndpointConsentStore>(directories, clock);
    services.gamePortSharingStore = std::make_unique<FileTelemetryPreferenceStore>(
        directories, QStringLiteral("game-port-sharing.json"), true, clock);
    services.endpointDiscovery = std::make_unique<GameEndpointDiscoveryService>(
        services.gameEndpointConsentStore, gameEndpointEnumeratorFor(system.commandRunner));
    services.systemEventLogConsentStore
        = std::make_unique<FileMachineConsentStore>(directories, MachineCapability::systemEventLog, clock);
    services.networkStackStatusConsentStore
        = std::make_unique<FileMachineConsentStore>(directories, MachineCapability::networkStackStatus, clock);
    services.networkQuality = std::make_unique<NetworkQualityReader>(system.commandRunner, clock);
    if (system.makeHopProbe)
        services.gameServerHopProbe = system.makeHopProbe();
    services.adminLaunchStore = std::make_unique<FileAdminLaunchPreferenceStore>(directories, clock);
    services.trendAnalysis
        = std::make_unique<TrendAnalysisApiClient>(system.network, settings.serviceBaseUrl, settings.appKey);
    services.cityStats = std::make_unique<CityStatsService>(system.network, settings.serviceBaseUrl);
    services.optimization.osSettings = std::make_unique<OsSettingsApiClient>(system.network, settings.serviceBaseUrl);
    services.evidenceRedactor = system.machineRedactor;
    services.launchAtLogin = std::make_unique<LaunchAtLoginService>(std::move(system.launchAtLogin));
    services.launchAtLoginStore = std::make_unique<FileLaunchAtLoginPreferenceStore>(directories, clock);
    if (system.makeHopProbe)
        services.hopProbe = system.makeHopProbe();
    // The live pings share the path tools' probe: each probe has its own socket and sequence number.
    services.pingMonitor = std::make_unique<PingMonitorService>(
        livePingProbeForPlatform(system.commandRunner, services.hopProbe, PingMonitorService::pingLimit), clock,
        settings.pingMonitorInterval);
    services.pingMonitor->setTarget(QStringLiteral("8.8.8.8"));
    services.pingMonitor->setAddressOverride(settings.pingAddressOverride);
    services.routerProbe = std::make_unique<RouterProbe>(services.hopProbe, settings.routerProbe);
    services.pathMonitor = std::make_unique<PathMonitorService>(clock, system.commandRunner, system.networkAdapter,
        std::make_unique<FilePathRunStore>(directories, clock), services.hopProbe,
        std::make_shared<SocketProtocolProbe>(settings.probeEndpoints.dnsPort), IcmpProbe::runningPlatform(),
        PathMonitorSettings { .tcpPort = settings.probeEndpoints.tcpPort });
    services.queueLocator = std::make_unique<QueueLocator>(services.hopProbe, settings.measurementServerUrl, clock);
    services.ecnPathCheck = std::make_unique<EcnPathCheck>(services.hopProbe, clock, settings.ecnPath);
    services.ecnServerCheck = std::make_unique<EcnServerCheck>(settings.ecnReflectionUrl, system.network, clock);
    services.routerStallCheck = std::make_unique<GatewayStallCheck>(services.hopProbe, settings.routerStallCheck);
    services.gamingSession = std::make_unique<GamingSessionService>(clock);
    services.gameServerProbes = std::make_unique<GameServerProbeService>(
        std::make_shared<IcmpProbe>(IcmpProbe::runningPlatform(), system.commandRunner, PingMonitorService::pingLimit),
        services.gameServerHopProbe, std::make_shared<SocketTcpConnectProbe>(), clock, settings.gameServerProbes);
    services.crashLogs = std::make_unique<CrashLogService>();
    services.crashAnalysis
        = std::make_unique<CrashAnalysisApiClient>(system.network, settings.serviceBaseUrl, settings.appKey, clock);
    services.sessionStallCheck = settings.sessionStallCheck;
    if (system.messenger)
        services.networkPath = std::make_unique<NetworkPathService>(*system.messenger);
    const ReleaseOrigin releaseOrigin = ReleaseOrigin::fromInstallerUrl(settings.installerUrl);
    services.updates.updateService = std::make_unique<DesktopUpdateService>(system.network, settings.serviceBaseUrl,
        settings.updateManifestHosts, releaseOrigin, settings.updateTimings.manifestTimeLimit);
    services.updates.checkInterval = settings.updateTimings.checkInterval;
    services.updates.makeUpdateDownloader = [directories, releaseOrigin, limits = settings.updateTimings.download] {
        // A client of its own, which the downloader closes when the installation ends.
        return std::make_unique<DesktopUpdateDownloader>(
            std::make_shared<QNetworkAccessManager>(), directories, releaseOrigin, limits);
    };
    if (system.messenger)
        services.localNotifications = std::make_unique<LocalNotificationService>(*system.messenger);
    services.weeklyReport
        = std::make_unique<WeeklyReportService>(std::make_unique<FileWeeklyReportDeliveryStore>(directories, clock));
    services.networkTimeline = std::make_shared<InMemoryNetworkIntelligenceService>();
    services.networkIntelligence = std::make_unique<NetworkIntelligenceFacade>(
        std::make_shared<const PassiveNetworkProvider>(system.commandRunner, system.networkAdapter, clock),
        services.networkTimeline, system.catalog);
    const std::shared_ptr<const DesktopCommandRunner> macosRunner
        = system.macosCommandRunner ? system.macosCommandRunner : system.commandRunner;
    services.optimization.macosCommands
        = std::make_unique<MacosCommandService>(macosRunner, settings.macosCommandLimits);
    services.optimization.macosFix = std::make_unique<MacosFixService>(*services.optimization.macosCommands,
        macosRunner, system.macosNetworkAdapter ? *system.macosNetworkAdapter : system.networkAdapter,
        system.timeDnsLookup ? system.timeDnsLookup : MacosDnsTimer(timeSystemDnsLookup),
        MacosFixSettings { .readLimit = settings.macosCommandLimits.read });
    services.helper = std::make_shared<const WindowsHelperClient>();
    services.optimization.helper = services.helper;
    services.changesStore = std::make_unique<FileJsonRecordStore>(directories, QStringLiteral("changes.json"), clock);
    services.storageInsight = std::make_unique<StorageInsightService>(
        system.commandRunner, system.storage, system.catalog, clock, settings.deepScanLimits);
    services.storageReclaim = std::make_unique<StorageReclaimService>(system.storage.home, clock);
    services.storageRelocation = std::make_unique<StorageRelocationService>(
        system.storage, directories.lagwardenFile(QStringLiteral("storage-move.json")), clock);
    services.fileRevealer = system.fileRevealer;
    services.probeEndpoints = settings.probeEndpoints;
    services.makeUploadLagCheck = [baseUrl = settings.measurementServerUrl, endpoints = settings.probeEndpoints,
                                      &clock] { return std::make_unique<UploadLagCheck>(baseUrl, endpoints, clock); };
    services.support.supportBundles
        = std::make_unique<SupportBundleService>(directories, clock, std::move(system.machineRedactor));
    services.support.supportUploader
        = std::make_unique<SupportBundleUploader>(system.network, settings.supportIntakeUrl);
    // A check measures against the measurement server: without one the scheduled checks stay off, as every
    // feature without its address does; the live incidents still run on pings.
    services.backgroundChecks = !settings.measurementServerUrl.trimmed().isEmpty();
    return services;
}

} // namespace lagwarden
