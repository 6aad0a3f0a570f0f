#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "models/home/connection_test_config.h"
#include "models/watch/monitor_state.h"
#include "services/app_data/file_json_record_store.h"
#include "services/fix/macos_command_service.h"
#include "services/fix/macos_fix_service.h"
#include "services/fix/os_settings_api_client.h"
#include "services/home/city_stats_service.h"
#include "services/home/connection_history_store.h"
#include "services/home/connection_test_service.h"
#include "services/home/speed_test_hero_store.h"
#include "services/investigate/ecn_path_check.h"
#include "services/investigate/ecn_server_check.h"
#include "services/investigate/gateway_stall_check.h"
#include "services/investigate/latency_localization_service.h"
#include "services/investigate/network_diagnostics_service.h"
#include "services/investigate/network_intelligence_facade.h"
#include "services/investigate/network_intelligence_service.h"
#include "services/investigate/network_path_service.h"
#include "services/investigate/network_quality_reader.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/queue_locator/queue_locator.h"
#include "services/investigate/router_probe.h"
#include "services/investigate/upload_lag_check.h"
#include "services/platform/local_notification_service.h"
#include "services/platform/platform_capabilities.h"
#include "services/probes/ping_monitor_service.h"
#include "services/probes/protocol_probe.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/feedback_service.h"
#include "services/support/support_bundle_service.h"
#include "services/support/support_bundle_uploader.h"
#include "services/support/telemetry_redactor.h"
#include "services/this_pc/performance_monitor.h"
#include "services/this_pc/storage_platform.h"
#include "services/watch/live_activity_reader.h"
#include "services/watch/live_incident_monitor.h"
#include "services/watch/trend_analysis_api_client.h"
#include "services/watch/weekly_report_service.h"
#include "state/account/account_controller.h"
#include "state/app_controller_services.h"
#include "state/app_controllers.h"
#include "state/app_state_file.h"
#include "state/assistant/assistant_services.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_services.h"
#include "state/home/connection_test_services.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_services.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/this_pc/device_care_services.h"
#include "state/watch/monitoring_services.h"

class QNetworkAccessManager;
class QObject;

namespace lagwarden {

class AccountDeletionService;
class AppTelemetryService;
class BinaryMessenger;
class TosHopProbe;
class DesktopAccountService;
class DesktopCommandRunner;
class DesktopCommandService;
class NetworkPlatformAdapter;
class ProcessLister;
class ProfileSettingsService;
class ResultUploadService;

// The parts of the system the controller's services are built on. The entry point gives the real ones; a
// test gives its folders, its clock and stand-ins (through the test kit). None has a default: whoever
// composes names each one.
struct AppSystem {
    AppDirectories directories;
    const Clock &clock;
    // The texts of code without a screen, in the user's language.
    AppCatalog catalog;
    // The HTTP client of every request to the maker's service, shared by its clients.
    std::shared_ptr<QNetworkAccessManager> network;
    // App's end of the host channels; null where no host answers (tests), and then nothing is shown or
    // heard through it.
    BinaryMessenger *messenger;
    // This machine's names and folders, taken out of evidence.
    TelemetryRedactor machineRedactor;
    // Start at login for this process's executable and the user's home.
    LaunchAtLoginService launchAtLogin;
    // Runs every system program; the services that run programs hold it by reference.
    std::shared_ptr<const DesktopCommandRunner> commandRunner;
    // The running platform's network commands and how to read their output.
    const NetworkPlatformAdapter &networkAdapter;
    // Runs the macOS optimizer's tools (empty: the command runner; tests give a simulated macOS), and
    // times its DNS lookups (empty: timeSystemDnsLookup).
    std::shared_ptr<const DesktopCommandRunner> macosCommandRunner;
    MacosDnsTimer timeDnsLookup;
    // The ping line those tools are read with (empty: networkAdapter).
    const NetworkPlatformAdapter *macosNetworkAdapter = nullptr;
    // Which programs run: game detection asks it every few seconds.
    std::shared_ptr<const ProcessLister> processLister;
    // What ties each result of the connection test to the Wi-Fi link and to the network it ran on; empty:
    // the results carry neither, and no network change can be told from them.
    ConnectionTestService::LinkDetailReader readLinkDetail;
    ConnectionTestService::NetworkIdentityReader readNetworkIdentity;
    // Makes a native hop probe of the platform (nativeHopProbeForPlatform); empty: there is none, and the
    // tools built on it show themselves unsupported.
    std::function<std::shared_ptr<TosHopProbe>()> makeHopProbe;
    // The home folder, the data volume and the volume folders the storage features look at.
    StoragePlatform storage;
    // Shows a file in the desktop's file manager; none: nothing can be revealed.
    std::shared_ptr<const FileRevealer> fileRevealer;
    // The system the screens name, and whether the macOS tools are on it.
    HostPlatform host;
    // Made before the services, for the process; every slice that reports gets it. None: nothing is sent.
    AppTelemetryService *telemetry = nullptr;
};

// The update check's interval and limits, which tests shorten.
struct UpdateTimings {
    std::chrono::milliseconds checkInterval = std::chrono::hours(12);
    std::chrono::milliseconds manifestTimeLimit = DesktopUpdateService::defaultTimeLimit;
    DesktopUpdateDownloadLimits download;
};

// The settings of the build the services take, and the connection test's intervals, which tests shorten.
struct AppServiceSettings {
    QString serviceBaseUrl; // "" = not configured
    QString measurementServerUrl;
    QString appKey; // 64 hex digits; anything else = not configured
    ConnectionTestTimings connectionTestTimings;
    // The bounds of the storage scan's deep walk; tests make them small.
    DeepScanLimits deepScanLimits;
    // Where the socket probes send (the public resolver, ports 53 and 443); tests aim them elsewhere.
    ProbeEndpoints probeEndpoints;
    // The macOS optimizer's read and elevated-call limits; tests shorten them.
    MacosCommandLimits macosCommandLimits;
    // The hosts the update manifest may come from, and the installer address whose https host the builds
    // must lie on; empty unless the build sets them, and then no update is ever offered.
    QStringList updateManifestHosts;
    QString installerUrl;
    UpdateTimings updateTimings;
    // The controller's ping monitor; tests lengthen it so that no ping runs unless they script one.
    std::chrono::milliseconds pingMonitorInterval = PingMonitorService::defaultInterval;
    // The address the ping monitor pings in place of the chosen resolver; none: the resolver.
    std::optional<QString> pingAddressOverride;
    // The https address support bundles are sent to; empty: every upload is refused as not valid.
    QString supportIntakeUrl;
    // The ECN server check's reflection address; "" = the check sends nothing.
    QString ecnReflectionUrl;
    // The ECN path check's walk, and the public address it and the queue locator probe in place of a home
    // one; tests aim that at a host of the test bed.
    EcnPathSettings ecnPath {};
    // The localization after each test: its internet anchor and waits, which tests aim and shorten.
    LatencyLocalizationSettings latencyLocalization;
    // The router check's peers and waits (the real ones by default), and its stall check's run; tests aim
    // them at hosts of the network test bed and shorten them.
    RouterProbeSettings routerProbe;
    GatewayStallSettings routerStallCheck = GatewayStallSettings::routerCheck();
    // The network diagnostics' targets and limits, which tests aim and shorten.
    NetworkDiagnosticsSettings networkDiagnostics;
    // A gaming session's stall check (about four hours of rounds 2 s apart) and the game-server probes'
    // rounds; tests aim the stall check at the test bed and shorten both.
    GatewayStallSettings sessionStallCheck = GatewayStallSettings::gamingSession();
    GameServerProbeSettings gameServerProbes {};
    // How often game detection lists the running processes; tests shorten it.
    std::chrono::milliseconds gameDetectionInterval = GameDetectionService::defaultPollInterval;
    // The path monitor's rounds and saves (its TCP port is the probe endpoints') and the stretch its runs
    // are judged over; tests shorten them.
    PathMonitorSettings pathMonitor;
    PathFindingRules pathFinding;
};

// Every long-lived service of the controllers, a slice per controller, which composeControllers hands
// out: each controller owns its slice from then on. The entry point makes the process's with
// composeAppServices over the real system, and sets the services it made itself before the controllers;
// tests make theirs through the test kit.
struct AppServices {
    AppServices(AppDirectories directories, const Clock &clock, AppCatalog catalog);

    // The application controller's: the folders, the clock and the texts the services were built on, the
    // telemetry made before it, and what it holds for no feature (the state file, the change ledger's file,
    // the ping monitor, the performance monitor, the companion-service client, the opener).
    AppControllerServices app;
    // The assistant's, which the entry point hands to the assistant controller; the composer sets its
    // client and telemetry.
    AssistantServices assistant;
    // The account (sign-in, workspaces), its deletion, the remote-command poller and the remote window's
    // uploads, which the entry point hands to the account controller; the composer sets its telemetry.
    AccountServices account;
    // The crash watchdog's end (deletes the liveness marker) and begin, around the elevated relaunch.
    std::function<QCoro::Task<void>()> endWatchdog;
    std::function<QCoro::Task<void>()> beginWatchdog;

    // Made by composeAppServices, in this order. The runner and the adapter first: the services built on
    // them hold them by reference.
    std::shared_ptr<const DesktopCommandRunner> commandRunner;
    const NetworkPlatformAdapter *networkAdapter = nullptr;
    std::shared_ptr<const ProcessLister> processLister;
    // The user's tests, their history and what follows them, which the entry point hands to the
    // connection-test controller; the composer sets its telemetry, result upload and adjustment (the
    // background monitor's light checks run on a service of their own, in its slice).
    ConnectionTestServices connectionTests;
    // Gaming sessions, which the entry point hands to the gaming controller; the composer sets its telemetry.
    GamingServices gaming;
    // The two native hop probes: the game-server probes' own (made before the ping monitor), and the one
    // the path tools and both gateway stall checks share. None without a probe factory.
    std::shared_ptr<TosHopProbe> gameServerHopProbe;
    std::shared_ptr<TosHopProbe> hopProbe;
    // The path tools and the network picture, which the entry point hands to the path tools controller;
    // the composer sets its telemetry.
    PathToolsServices pathTools;
    // The preferences' and consents', which the entry point hands to the preferences controller; the
    // composer sets its telemetry and profile-settings service.
    PreferencesServices preferences;
    // The update check's, which the entry point hands to the updates controller; the composer sets its
    // telemetry, opener and watchdog.
    UpdateServices updates;
    // Shown through the host; none without a messenger.
    std::shared_ptr<LocalNotificationService> localNotifications;
    // The optimizer's, which the entry point hands to the optimization controller: the OS-settings
    // recommendations, the macOS tools, the state file and the host fixes' re-test. The composer sets its
    // telemetry and watchdog (and a test its test adjustment).
    OptimizationServices optimization;
    // Where the socket probes send, as the settings aimed them.
    ProbeEndpoints probeEndpoints;
    // Support bundles and feedback, which the entry point hands to the support controller; the composer
    // sets its feedback client maker and telemetry.
    SupportServices support;
    // Device care's, which the entry point hands to the device-care controller; the composer sets its
    // memory monitor, explanation client and telemetry. Its check-up runs on the user's test service and
    // the network diagnostics, which the connection-test and path tools slices hold.
    DeviceCareServices deviceCare;
    // The background monitor, the incidents and the live incidents, which the entry point hands to the
    // monitoring controller; the composer sets its telemetry, opener, site and live incidents.
    MonitoringServices monitoring;
};

// Builds the controller's services over `system`, in the controller's construction order: each one exists
// before the next one needs it. The services made before the controller are left unset for the caller.
AppServices composeAppServices(AppSystem system, AppServiceSettings settings);

// The program's controllers over one set of services, made as the program needs them: the feature
// controllers take their slices first (the state file among them), the account controller before the
// application controller, whose slice takes its reads of the account; the application controller takes
// its own slice; the connection test, the device care, the monitor and the path tools take its measurements'
// line, the optimizer its changes controller. The connection-test controller is made after the
// application controller, so that it outlives it, and is handed to it before its start-up. Then
// connectAppControllers. Each is a child of `parent`, in the order made (so deleted in that order); without
// one the caller owns each. The application controller starts on the next turn of the event loop.
AppControllers composeControllers(AppServices services, QObject *parent = nullptr);

} // namespace lagwarden
