#include "support/controller_kit.h"

#include <QNetworkAccessManager>

#include "services/desktop/network_platform_adapter.h"
#include "support/catalog_stand_in.h"

namespace lagwarden::test {

ControllerKit::ControllerKit(const AppDirectories &directories, const Clock &clock)
    : directories(directories)
    , clock(&clock)
    , catalog(catalogFollowingTheSystem())
{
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
        .commandRunner = commands,
        .networkAdapter = NetworkPlatformAdapters::forTarget(),
        .macosCommandRunner = macosTools,
        .timeDnsLookup = timeDnsLookup,
        .macosNetworkAdapter = macosNetworkAdapter,
        .processLister = processes,
        .readLinkDetail = readLinkDetail,
        .readNetworkIdentity = readNetworkIdentity,
        .makeHopProbe = makeHopProbe,
        .storage = storage,
        .fileRevealer = fileRevealer };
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
        .supportIntakeUrl = supportIntakeUrl,
        .ecnReflectionUrl = {},
        .latencyLocalization = latencyLocalization };
    AppServices services = composeAppServices(std::move(system), std::move(settings));
    services.telemetry = telemetry;
    services.resultSync = resultSync;
    services.storageExplanation = storageExplanation;
    services.profileSettings = profileSettings;
    services.isAccountLinked = isAccountLinked;
    services.adjustTestConfig = adjustTestConfig;
    services.openUrl = openUrl;
    services.makeFeedbackService = makeFeedbackService;
    services.monitorSchedule = monitorSchedule;
    if (!localizesLatency)
        services.latencyLocalization.reset();
    return services;
}

} // namespace lagwarden::test
