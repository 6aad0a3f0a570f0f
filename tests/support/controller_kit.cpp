#include "support/controller_kit.h"

#include <QFile>
#include <QNetworkAccessManager>

#include "core/atomic_file.h"
#include "models/watch/monitor_state.h"
#include "services/account/bounded_network_access_manager.h"
#include "services/home/speed_test_hero_store.h"
#include "services/investigate/network_intelligence_facade.h"
#include "services/investigate/passive_network_provider.h"
#include "services/platform/network_platform_adapter.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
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
        .host = host,
        .telemetry = telemetry };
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
    services.connectionTests.resultSync = resultSync;
    services.connectionTests.adjustTestConfig = adjustTestConfig;
    services.connectionTests.weeklyReportCheckInterval = weeklyReportCheckInterval;
    services.assistant.diagnosticChat = diagnosticChat;
    services.preferences.profileSettings = profileSettings;
    services.account.account = account;
    services.account.accountDeletion = accountDeletion;
    services.account.remoteCommands = remoteCommands;
    services.account.remoteWindow = remoteWindow;
    services.account.isAccountLinked = isAccountLinked;

    services.app.openUrl = openUrl;
    services.monitoring.adjustTestConfig = adjustTestConfig;
    services.monitoring.openUrl = openUrl;
    services.monitoring.previousRunLastSeen = previousRunLastSeen;
    // The update check's slice gets what the entry point hands it.
    services.updates.openUrl = openUrl;
    services.support.makeFeedbackService = makeFeedbackService;
    services.support.openUrl = openUrl;
    services.optimization.adjustTestConfig = adjustTestConfig;
    services.deviceCare.storageExplanation = storageExplanation;
    services.pathTools.openUrl = openUrl;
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

std::unique_ptr<AppController> composeControllers(AppServices services, FeatureControllers &features)
{
    const AppControllers made = lagwarden::composeControllers(std::move(services));
    if (features.connectionTest)
        features.earlierConnectionTests.push_back(std::move(features.connectionTest));
    features.updates.reset(made.updates);
    features.account.reset(made.account);
    features.connectionTest.reset(made.connectionTest);
    features.support.reset(made.support);
    features.optimization.reset(made.optimization);
    features.shell.reset(made.shell);
    features.gaming.reset(made.gaming);
    features.deviceCare.reset(made.deviceCare);
    features.monitoring.reset(made.monitoring);
    features.pathTools.reset(made.pathTools);
    features.preferences.reset(made.preferences);
    features.assistant.reset(made.assistant);
    return std::unique_ptr<AppController>(made.app);
}

} // namespace lagwarden::test
