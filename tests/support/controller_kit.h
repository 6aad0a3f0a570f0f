#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "core/app_directories.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "models/home/speed_test_hero_experiment.h"
#include "services/home/connection_test_service.h"
#include "services/settings/launch_at_login_service.h"
#include "state/app_controllers.h"
#include "state/app_services.h"
#include "support/fake_command_runner.h"
#include "support/fake_process_lister.h"

namespace lagwarden {
class AccountController;
class AppController;
class AssistantController;
class AppTelemetryService;
class BinaryMessenger;
class ProfileSettingsService;
class ResultUploadService;
class TosHopProbe;
class StorageExplanationService;
class DiagnosticChatService;
class FileRevealer;
class GamingController;
class NetworkIntelligenceProvider;
class OptimizationController;
class MonitoringController;
class PathToolsController;
class ConnectionTestController;
class PreferencesController;
class ShellState;
class SupportController;
class UpdatesController;
class DeviceCareController;
} // namespace lagwarden

namespace lagwarden::test {

// The controller's services for a test: built by composeAppServices, as the entry point builds the
// program's, over the test's folders and clock, with stand-ins for the rest of the system. A test sets what
// it needs, then makes its controller from services(), which hold nothing of the kit: each set has a
// network manager of its own. Unless a test says otherwise there is no host, no service address, no
// telemetry and no account; the user chose no language; start at login names no executable (so it is
// unsupported, as for a test program); no program may run and no process is listed; the connection test
// reads neither the Wi-Fi link nor the network; there is no native hop probe; and nothing of this machine
// is taken out of evidence.
class ControllerKit {
public:
    ControllerKit(const AppDirectories &directories, const Clock &clock);

    // A new set of services, each call its own.
    AppServices services() const;
    // Stores the background monitor's schedule as a program that first started an interval ago left it,
    // so that its first check falls due as soon as the monitor starts (a first start waits an interval).
    void makeTheFirstCheckDue(const MonitorSchedule &schedule = {}) const;

    AppDirectories directories;
    const Clock *clock;
    // The user who chose no language, unless a test gives another.
    AppCatalog catalog;
    AppTelemetryService *telemetry = nullptr;
    QString serviceBaseUrl;
    QString measurementServerUrl;
    QString appKey;
    ResultUploadService *resultSync = nullptr;
    ProfileSettingsService *profileSettings = nullptr;
    std::function<bool()> isAccountLinked;
    DesktopAccountService *account = nullptr;
    AccountDeletionService *accountDeletion = nullptr;
    RemoteWindowUploadService *remoteWindow = nullptr;
    DesktopCommandService *remoteCommands = nullptr;
    // App's end of the test's scripted host.
    BinaryMessenger *messenger = nullptr;
    std::optional<LaunchAtLoginService> launchAtLogin;
    // Runs no program unless the test scripts it (an unscripted command line fails the test).
    std::shared_ptr<FakeCommandRunner> commands = std::make_shared<FakeCommandRunner>();
    // The macOS tools: none of them is on this machine, unless a test gives a simulated macOS. DNS
    // lookups of the macOS DNS fix answer nothing unless a test says otherwise.
    std::shared_ptr<const DesktopCommandRunner> macosTools = FakeCommandRunner::withoutAnyTool();
    MacosDnsTimer timeDnsLookup = [](QString) -> QCoro::Task<std::optional<double>> { co_return std::nullopt; };
    MacosCommandLimits macosCommandLimits;
    // The ping line of those tools; none: the running platform's (a simulated macOS wants the macOS one).
    const NetworkPlatformAdapter *macosNetworkAdapter = nullptr;
    // The system the screens name: this one (Linux here, without the macOS tools), unless a test that
    // simulates macOS says so (HostPlatform::macos()).
    HostPlatform host = HostPlatform::running();
    // Game detection's listings: nothing runs unless the test says so.
    std::shared_ptr<FakeProcessLister> processes = std::make_shared<FakeProcessLister>();
    // In place of the scripted runner and lister, for tests on the network test bed that run the
    // system's own tools inside a namespace; none: the fakes above.
    std::shared_ptr<const DesktopCommandRunner> systemCommands;
    std::shared_ptr<const ProcessLister> systemProcesses;
    // Where the controller's ping monitor pings in place of the chosen resolver; none: the resolver.
    std::optional<QString> pingAddressOverride;
    ConnectionTestService::LinkDetailReader readLinkDetail;
    ConnectionTestService::NetworkIdentityReader readNetworkIdentity;
    // No native hop probe unless a test gives one.
    std::function<std::shared_ptr<TosHopProbe>()> makeHopProbe;
    ConnectionTestTimings connectionTestTimings;
    // No home folder, so no storage scan, unless a test points one into its tree.
    StoragePlatform storage;
    DeepScanLimits deepScanLimits;
    std::shared_ptr<const FileRevealer> fileRevealer;
    StorageExplanationService *storageExplanation = nullptr;
    // No assistant unless a test gives one (every request then fails as an unreachable service does).
    DiagnosticChatService *diagnosticChat = nullptr;
    // The controller's ping monitor pings this seldom, so that the live views of a screen test run no
    // program; a test that wants samples shortens it and scripts "ping".
    std::chrono::milliseconds pingMonitorInterval = std::chrono::hours(1);
    std::function<ConnectionTestConfig(ConnectionTestConfig)> adjustTestConfig;
    // A test is followed by no latency localization (it would run route and ping) unless a test asks for
    // one; then with these settings, against the measurement server.
    bool localizesLatency = false;
    LatencyLocalizationSettings latencyLocalization;
    // The router check asks no STUN server and sends its discovery and DNS datagrams to a loopback port
    // where nothing listens, unless a test aims it at its own peers; its stall check runs 60 rounds.
    RouterProbeSettings routerProbe = loopbackRouterProbe();
    GatewayStallSettings routerStallCheck = GatewayStallSettings::routerCheck();
    // A gaming session's stall check and the game-server probes' rounds, as in the program unless a test
    // shortens them.
    GatewayStallSettings sessionStallCheck = GatewayStallSettings::gamingSession();
    GameServerProbeSettings gameServerProbes;
    std::chrono::milliseconds gameDetectionInterval = GameDetectionService::defaultPollInterval;
    static RouterProbeSettings loopbackRouterProbe();
    // The network diagnostics run only when a test asks for them; their targets and limits.
    NetworkDiagnosticsSettings networkDiagnostics;
    // The ECN reflection server's address; none: the server check sends nothing.
    QString ecnReflectionUrl;
    // The ECN walk, and the address probed in place of a home one: never the program's 1.1.1.1, but one
    // no test host has (the test bed's last router answers it as unreachable), unless a test aims it.
    EcnPathSettings ecnPath = [] {
        EcnPathSettings settings;
        settings.publicTarget = QStringLiteral("198.18.0.1");
        return settings;
    }();
    // What a reading of the local network finds; none: nothing (network "unknown", no device), and no
    // program runs for it, unless readsLocalNetwork keeps the composition's reading over the commands.
    std::shared_ptr<const NetworkIntelligenceProvider> localNetwork;
    bool readsLocalNetwork = false;
    // The public resolver and ports unless a test aims the probes at its own servers.
    ProbeEndpoints probeEndpoints;
    // The update check trusts no manifest host and no release host unless a test names them.
    QStringList updateManifestHosts;
    QString installerUrl;
    UpdateTimings updateTimings;
    // Takes nothing of this machine out of evidence and support bundles unless a test names what.
    TelemetryRedactor machineRedactor;
    // Feedback cannot be sent unless a test gives a client maker.
    std::function<std::unique_ptr<FeedbackService>()> makeFeedbackService;
    // No support intake unless a test gives one: every upload is refused as not valid.
    QString supportIntakeUrl;
    // Monitoring never starts unless a test gives the background monitor a schedule: neither the monitor
    // nor the live incident capture (which would ping through the scripted runner). A test may still
    // start the capture alone with the monitoring controller's syncLiveIncidentCapture().
    std::optional<MonitorSchedule> monitorSchedule;
    // Opens nothing unless a test gives an opener (which then answers for the system's default handler).
    std::function<bool(const QUrl &)> openUrl;
    // The path monitor's rounds and saves, and the stretch its runs are judged over, as in the program
    // unless a test shortens them.
    PathMonitorSettings pathMonitor;
    PathFindingRules pathFinding;
    // The presentation of a running test: a first start draws one at random, so unless a test says
    // otherwise the folders hold the phase list's assignment before the controller starts (a file already
    // there is left as it is); none: the first start draws.
    std::optional<SpeedTestHeroArm> speedTestHeroAssignment = SpeedTestHeroArm::phaseList;
    // How often a running program looks whether the weekly report is due.
    std::chrono::milliseconds weeklyReportCheckInterval = std::chrono::hours(1);
    // The previous run's last heartbeat, as the entry point reads it from a liveness marker that run left
    // behind; none: that run ended in order (or there was none).
    std::optional<Instant> previousRunLastSeen;
};

// The feature controllers beside a test's application controller, made by composeControllers. A test keeps
// them beside that controller and hands the section hosts `with(controller)`.
struct FeatureControllers {
    FeatureControllers();
    FeatureControllers(FeatureControllers &&) noexcept;
    FeatureControllers &operator=(FeatureControllers &&) noexcept;
    ~FeatureControllers();

    AppControllers with(AppController *app) const
    {
        return { .app = app,
            .connectionTest = connectionTest.get(),
            .updates = updates.get(),
            .support = support.get(),
            .account = account.get(),
            .optimization = optimization.get(),
            .gaming = gaming.get(),
            .deviceCare = deviceCare.get(),
            .monitoring = monitoring.get(),
            .pathTools = pathTools.get(),
            .preferences = preferences.get(),
            .assistant = assistant.get(),
            .shell = shell.get() };
    }

    // Made after the application controller, as the entry point makes it, which it outlives when the test
    // keeps `features` before that controller.
    std::unique_ptr<ConnectionTestController> connectionTest;
    std::unique_ptr<UpdatesController> updates;
    std::unique_ptr<SupportController> support;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<OptimizationController> optimization;
    std::unique_ptr<GamingController> gaming;
    std::unique_ptr<DeviceCareController> deviceCare;
    std::unique_ptr<MonitoringController> monitoring;
    std::unique_ptr<PathToolsController> pathTools;
    // The connection-test controllers of earlier compositions, kept while the features are, so that an
    // earlier application controller the test still holds keeps its own.
    std::vector<std::unique_ptr<ConnectionTestController>> earlierConnectionTests;
    std::unique_ptr<PreferencesController> preferences;
    std::unique_ptr<AssistantController> assistant;
    std::unique_ptr<ShellState> shell;
};

// The controllers over one set of services, made and connected by the program's own composeControllers:
// the feature controllers go into `features` (replacing what it held), the application controller is
// given back; it starts on the next turn of the event loop.
std::unique_ptr<AppController> composeControllers(AppServices services, FeatureControllers &features);

} // namespace lagwarden::test
