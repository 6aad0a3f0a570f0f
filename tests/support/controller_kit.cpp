#include "support/controller_kit.h"

#include <QNetworkAccessManager>

#include "services/platform/network_platform_adapter.h"
#include "services/network/network_intelligence_facade.h"
#include "services/network/passive_network_provider.h"
#include "state/account_controller.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/optimization_controller.h"
#include "state/support_controller.h"
#include "state/updates_controller.h"
#include "support/catalog_stand_in.h"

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
    AppSystem system { .directories = directories,
        .clock = *clock,
        .catalog = catalog,
        .network = std::make_shared<QNetworkAccessManager>(),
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
        .gameDetectionInterval = gameDetectionInterval };
    AppServices services = composeAppServices(std::move(system), std::move(settings));
    services.telemetry = telemetry;
    services.resultSync = resultSync;
    services.storageExplanation = storageExplanation;
    services.diagnosticChat = diagnosticChat;
    services.profileSettings = profileSettings;
    services.account.account = account;
    services.account.accountDeletion = accountDeletion;
    services.account.remoteCommands = remoteCommands;
    services.account.isAccountLinked = isAccountLinked;
    services.account.telemetry = telemetry;
    // An application controller made alone reads the account as composeControllers lends it.
    services.isAccountLinked = services.account.linkedReader();
    services.remoteWindow = remoteWindow;
    services.adjustTestConfig = adjustTestConfig;
    services.openUrl = openUrl;
    // The update check's slice gets what the entry point hands it.
    services.updates.telemetry = telemetry;
    services.updates.openUrl = openUrl;
    services.support.makeFeedbackService = makeFeedbackService;
    services.support.telemetry = telemetry;
    services.optimization.telemetry = telemetry;
    // The kit's schedule; the composition says whether its checks can run.
    services.monitorSchedule = monitorSchedule;
    if (!localizesLatency)
        services.latencyLocalization.reset();
    if (localNetwork || !readsLocalNetwork)
        services.networkIntelligence = std::make_unique<NetworkIntelligenceFacade>(
            localNetwork ? localNetwork : std::make_shared<const NothingOnTheLocalNetwork>(*clock),
            services.networkTimeline, catalog);
    return services;
}

FeatureControllers::FeatureControllers() = default;
FeatureControllers::FeatureControllers(FeatureControllers &&) noexcept = default;
FeatureControllers &FeatureControllers::operator=(FeatureControllers &&) noexcept = default;
FeatureControllers::~FeatureControllers() = default;

std::unique_ptr<AppController> composeControllers(AppServices services, FeatureControllers &features)
{
    features.updates = std::make_unique<UpdatesController>(std::move(services.updates));
    SupportServices support = std::move(services.support);
    OptimizationServices optimization = std::move(services.optimization);
    services.isAccountLinked = services.account.linkedReader();
    features.account = std::make_unique<AccountController>(std::move(services.account));
    services.loadAccountState = features.account->accountLoader();
    auto app = std::make_unique<AppController>(std::move(services));
    features.support = std::make_unique<SupportController>(std::move(support), app->supportHost());
    features.account->setHost(app->accountHost());
    features.optimization
        = std::make_unique<OptimizationController>(std::move(optimization), app->optimizationHost(), &app->changes());
    connectAppControllers(features.with(app.get()));
    return app;
}

} // namespace lagwarden::test
