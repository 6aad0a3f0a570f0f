#include "support/controller_kit.h"

#include <QFile>
#include <QNetworkAccessManager>

#include "core/atomic_file.h"
#include "services/connection_test/speed_test_hero_store.h"
#include "models/monitoring/monitor_state.h"
#include "services/platform/network_platform_adapter.h"
#include "services/network/network_intelligence_facade.h"
#include "services/network/passive_network_provider.h"
#include "state/account_controller.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/assistant_controller.h"
#include "state/gaming_controller.h"
#include "state/optimization_controller.h"
#include "state/device_care_controller.h"
#include "state/monitoring_controller.h"
#include "state/path_tools_controller.h"
#include "state/connection_test_controller.h"
#include "state/preferences_controller.h"
#include "state/shell_state.h"
#include "state/support_controller.h"
#include "state/updates_controller.h"
#include "support/catalog_stand_in.h"
#include "services/account/bounded_network_access_manager.h"

namespace lagwarden::test {

namespace {

// A local network where nothing can be read: no program runs for it.
class NothingOnTheLocalNetwork final : public NetworkIntelligenceProvider {
public:
    explicit NothingOnTheLocalNetwork(const Clock &clock)
        : _clock(clock)
    {
    }
    QCoro::Task<NetworkIntelligenceSnapshot> snapshot() const override
    {
        co_return NetworkIntelligenceSnapshot { { QStringLiteral("unknown"), std::nullopt }, {}, _clock.now() };
    }

private:
    const Clock &_clock;
};

} // namespace

ControllerKit::ControllerKit(const AppDirectories &directories, const Clock &clock)
    : directories(directories)
    , clock(&clock)
    , catalog(catalogFollowingTheSystem())
{
}

RouterProbeSettings ControllerKit::loopbackRouterProbe()
{
    RouterProbeSettings settings;
    settings.stunServers.clear();
    settings.hopTarget = QStringLiteral("127.0.0.1");
    // Port 9 (discard): nothing answers there.
    settings.ssdpAddress = QHostAddress::LocalHost;
    settings.ssdpPort = 9;
    settings.dnsProbeAddress = QHostAddress::LocalHost;
    settings.dnsProbePort = 9;
    return settings;
}

AppServices ControllerKit::services() const
{
    const QString heroFile = directories.supportFile(SpeedTestHeroStore::fileName);
    if (speedTestHeroAssignment && !QFile::exists(heroFile)) {
        try {
            writeFileAtomically(heroFile,
                QByteArray("{\"assignment\":\"") + nameOf(*speedTestHeroAssignment).toUtf8() + "\",\"chosen\":null}");
        } catch (const StoreError &) {
            // A test whose data folder cannot be written: the store cannot keep a draw either.
        }
    }
    AppSystem system { .directories = directories,
        .clock = *clock,
        .catalog = catalog,
        .network = std::make_shared<BoundedNetworkAccessManager>(),
        .messenger = messenger,
        .machineRedactor = machineRedactor,
        .launchAtLogin
        = launchAtLogin.value_or(LaunchAtLoginService(LaunchAtLoginPlatform::freedesktop, QString(), QString())),
        .commandRunner = systemCommands ? systemCommands : commands,
        .networkAdapter = NetworkPlatformAdapters::forTarget(),
        .macosCommandRunner = macosTools,
        .timeDnsLookup = timeDnsLookup,
        .macosNetworkAdapter = macosNetworkAdapter,
        .processLister = systemProcesses ? systemProcesses : processes,
        .readLinkDetail = readLinkDetail,
        .readNetworkIdentity = readNetworkIdentity,
        .makeHopProbe = makeHopProbe,
        .storage = storage,
        .fileRevealer = fileRevealer,
        .host = host };
    AppServiceSettings settings { .serviceBaseUrl = serviceBaseUrl,
        .measurementServerUrl = measurementServerUrl,
        .appKey = appKey,
        .connectionTestTimings = connectionTestTimings,
        .deepScanLimits = deepScanLimits,
        .probeEndpoints = probeEndpoints,
        .macosCommandLimits = macosCommandLimits,
        .updateManifestHosts = updateManifestHosts,
        .installerUrl = installerUrl,
        .updateTimings = updateTimings,
        .pingMonitorInterval = pingMonitorInterval,
        .pingAddressOverride = pingAddressOverride,
        .supportIntakeUrl = supportIntakeUrl,
        .ecnReflectionUrl = ecnReflectionUrl,
        .ecnPath = ecnPath,
        .latencyLocalization = latencyLocalization,
        .routerProbe = routerProbe,
        .routerStallCheck = routerStallCheck,
        .networkDiagnostics = networkDiagnostics,
        .sessionStallCheck = sessionStallCheck,
        .gameServerProbes = gameServerProbes,
        .gameDetectionInterval = gameDetectionInterval,
        .pathMonitor = pathMonitor,
        .pathFinding = pathFinding };
    AppServices services = composeAppServices(std::move(system), std::move(settings));
    services.telemetry = telemetry;
    services.connectionTests.telemetry = telemetry;
    services.connectionTests.resultSync = resultSync;
    services.connectionTests.adjustTestConfig = adjustTestConfig;
    services.connectionTests.weeklyReportCheckInterval = weeklyReportCheckInterval;
    services.assistant.diagnosticChat = diagnosticChat;
    services.assistant.telemetry = telemetry;
    services.preferences.profileSettings = profileSettings;
    services.account.account = account;
    services.account.accountDeletion = accountDeletion;
    services.account.remoteCommands = remoteCommands;
    services.account.remoteWindow = remoteWindow;
    services.account.isAccountLinked = isAccountLinked;
    services.account.telemetry = telemetry;
    // An application controller made alone reads the account as composeControllers lends it.
    services.isAccountLinked = services.account.linkedReader();

    services.adjustTestConfig = adjustTestConfig;
    services.openUrl = openUrl;
    services.monitoring.adjustTestConfig = adjustTestConfig;
    services.monitoring.openUrl = openUrl;
    services.monitoring.telemetry = telemetry;
    services.monitoring.previousRunLastSeen = previousRunLastSeen;
    // The update check's slice gets what the entry point hands it.
    services.updates.telemetry = telemetry;
    services.updates.openUrl = openUrl;
    services.support.makeFeedbackService = makeFeedbackService;
    services.support.telemetry = telemetry;
    services.support.openUrl = openUrl;
    services.optimization.telemetry = telemetry;
    services.optimization.adjustTestConfig = adjustTestConfig;
    services.gaming.telemetry = telemetry;
    services.deviceCare.storageExplanation = storageExplanation;
    services.deviceCare.telemetry = telemetry;
    services.pathTools.telemetry = telemetry;
    services.pathTools.openUrl = openUrl;
    services.preferences.telemetry = telemetry;
    // The kit's schedule; the composition says whether its checks can run.
    services.monitoring.monitorSchedule = monitorSchedule;
    if (!localizesLatency)
        services.connectionTests.latencyLocalization.reset();
    if (localNetwork || !readsLocalNetwork)
        services.pathTools.networkIntelligence = std::make_unique<NetworkIntelligenceFacade>(
            localNetwork ? localNetwork : std::make_shared<const NothingOnTheLocalNetwork>(*clock),
            services.pathTools.networkTimeline, catalog);
    return services;
}

void ControllerKit::makeTheFirstCheckDue(const MonitorSchedule &schedule) const
{
    MonitorState state;
    state.scheduledFrom = clock->now().addMilliseconds(-schedule.interval.count());
    ensureFolder(directories.applicationSupport());
    writeFileAtomically(directories.supportFile(QStringLiteral("monitor_state.json")), json::dump(state.toJson()));
}

FeatureControllers::FeatureControllers() = default;
FeatureControllers::FeatureControllers(FeatureControllers &&) noexcept = default;
FeatureControllers &FeatureControllers::operator=(FeatureControllers &&) noexcept = default;
FeatureControllers::~FeatureControllers() = default;

FeatureSlices::FeatureSlices(AppServices &services, FeatureControllers &features)
    : updates(std::move(services.updates))
    , support(std::move(services.support))
    , connectionTests(std::move(services.connectionTests))
    , optimization(std::move(services.optimization))
    , gaming(std::move(services.gaming))
    , deviceCare(std::move(services.deviceCare))
    , monitoring(std::move(services.monitoring))
    , pathTools(std::move(services.pathTools))
    , preferences(std::move(services.preferences))
    , assistant(std::move(services.assistant))
    , stateFile(services.stateFile)
    , telemetry(services.telemetry)
{
    services.isAccountLinked = services.account.linkedReader();
    preferences.isAccountLinked = services.isAccountLinked;
    connectionTests.isAccountLinked = services.isAccountLinked;
    features.account = std::make_unique<AccountController>(std::move(services.account));
    services.loadAccountState = features.account->accountLoader();
}

void composeAround(AppController &app, FeatureSlices slices, FeatureControllers &features)
{
    features.updates = std::make_unique<UpdatesController>(std::move(slices.updates));
    if (features.connectionTest)
        features.earlierConnectionTests.push_back(std::move(features.connectionTest));
    features.connectionTest
        = std::make_unique<ConnectionTestController>(std::move(slices.connectionTests), app.measurements());
    app.useConnectionTest(*features.connectionTest);
    features.support = std::make_unique<SupportController>(std::move(slices.support));
    features.optimization = std::make_unique<OptimizationController>(std::move(slices.optimization), &app.changes());
    features.shell = std::make_unique<ShellState>(slices.stateFile, slices.telemetry);
    features.gaming = std::make_unique<GamingController>(std::move(slices.gaming));
    features.deviceCare = std::make_unique<DeviceCareController>(std::move(slices.deviceCare), app.measurements());
    features.monitoring = std::make_unique<MonitoringController>(
        std::move(slices.monitoring), app.measurements());
    app.setMonitoring(features.monitoring.get());
    features.pathTools = std::make_unique<PathToolsController>(std::move(slices.pathTools), app.measurements());
    features.preferences = std::make_unique<PreferencesController>(std::move(slices.preferences));
    features.assistant = std::make_unique<AssistantController>(std::move(slices.assistant));
    connectAppControllers(features.with(&app));
}

std::unique_ptr<AppController> composeControllers(AppServices services, FeatureControllers &features)
{
    FeatureSlices slices(services, features);
    auto app = std::make_unique<AppController>(std::move(services));
    composeAround(*app, std::move(slices), features);
    return app;
}

} // namespace lagwarden::test
