#include "main/main.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "channels/messenger.h"
#include "core/app_directories.h"
#include "core/async.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "main/root_view.h"
#include "models/app/build_info.h"
#include "models/app/desktop_status_snapshot.h"
#include "services/account/account_deletion_service.h"
#include "services/account/bounded_network_access_manager.h"
#include "services/account/desktop_account_service.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/http_profile_settings_service.h"
#include "services/account/machine_headers.h"
#include "services/account/remote_window_upload_service.h"
#include "services/account/result_upload_service.h"
#include "services/account/secure_storage.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/home/link_detail_reader.h"
#include "services/investigate/network_identity_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/desktop_command_service.h"
#include "services/platform/desktop_status_bridge.h"
#include "services/platform/desktop_system_counters.h"
#include "services/platform/file_revealer.h"
#include "services/platform/macos_wifi_link.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/live_ping_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/support/app_telemetry_service.h"
#include "services/support/feedback_service.h"
#include "services/support/native_crash_watchdog.h"
#include "services/support/telemetry_error_hooks.h"
#include "services/this_pc/memory_monitor.h"
#include "services/this_pc/performance_monitor.h"
#include "services/this_pc/process_lister.h"
#include "services/this_pc/process_table_sampler.h"
#include "services/this_pc/storage_explanation_service.h"
#include "services/this_pc/storage_platform.h"
#include "services/watch/live_activity_reader.h"
#include "services/watch/live_incident_store.h"
#include "services/watch/live_latency.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/app_services.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/language_preference.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/runtime/paint_timing_filter.h"

namespace lagwarden {

// The parts of the real system that only the entry point reads and hands on, declared with their types
// (core/app_directories.h, core/clock.h) and defined here, so that the logic library cannot reach them on
// its own.

AppDirectories AppDirectories::system()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return AppDirectories(dataHome + QStringLiteral("/com.lagwarden.app"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

StoragePlatform StoragePlatform::forThisMachine()
{
    StoragePlatform platform;
    platform.home = qEnvironmentVariable("HOME");
    if (platform.home.isEmpty())
        platform.home = qEnvironmentVariable("USERPROFILE");
    platform.deviceOf = StoragePlatform::nativeDeviceOf;
#if defined(Q_OS_MACOS)
    platform.dataVolume = QStringLiteral("/System/Volumes/Data");
    platform.volumeRoots = { QStringLiteral("/Volumes") };
    platform.macosHomeLayout = true;
#else
    // The home folder's file system stands for the Data volume, and the desktop's mount folders for
    // "/Volumes".
    platform.dataVolume = platform.home;
    platform.readsMacosEvidence = false;
    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty() && !user.contains(QLatin1Char('/')))
        platform.volumeRoots = { QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user };
    // The convention ignores a relative XDG_CACHE_HOME or XDG_DATA_HOME.
    if (!platform.home.isEmpty()) {
        const auto folder = [&](const char *variable, const QString &fallback) {
            const QString value = qEnvironmentVariable(variable);
            return !value.isEmpty() && QDir::isAbsolutePath(value) ? value : platform.home + fallback;
        };
        platform.cacheFolder = folder("XDG_CACHE_HOME", QStringLiteral("/.cache"));
        platform.trashFolder
            = folder("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/Trash/files");
    }
#endif
    return platform;
}

const SystemClock &SystemClock::shared()
{
    static const SystemClock clock;
    return clock;
}

namespace {

// An elevated relaunch of the app; this platform never relaunches itself.
QCoro::Task<bool> _relaunchedAsAdmin()
{
    co_return false;
}

// The menu-bar status of this moment.
DesktopStatusSnapshot currentDesktopStatus(const AppController &controller, const OptimizationController &optimization,
    const GamingController &gaming, const LiveLatency &liveLatency)
{
    DesktopStatusInputs inputs;
    if (gaming.detectedGame())
        inputs.gameName = gaming.detectedGame()->definition.name;
    inputs.isSessionActive = gaming.isSessionActive();
    inputs.canApplySystemChanges = optimization.canApplySystemChanges();
    inputs.optimizationStatus = optimization.optimizationStatus();
    inputs.hasTestResult = controller.connectionTest().lastTestAt().has_value();
    inputs.isTesting = controller.connectionTest().isTesting();
    inputs.liveLatencyMs = liveLatency.value();
    inputs.quickStats = controller.connectionTest().quickStats();
    return DesktopStatusSnapshot::fromAppState(inputs, controller.catalog().appStringsForSystemLocale());
}

// The system this process runs on, and whether its desktop shows the status area the host's tray item
// needs: without one there is no menu-bar item, and Settings says so.
HostPlatform runningHost()
{
    HostPlatform host = HostPlatform::running();
    host.hasStatusArea = QSystemTrayIcon::isSystemTrayAvailable();
    return host;
}

// The host's counters with this process's resident size, over a reader the monitor keeps.
QCoro::Task<QCborMap> readHostCounters(std::shared_ptr<const DesktopSystemCounters> counters)
{
    co_return co_await readPerformanceCounters(*counters);
}

// LAGWARDEN_LIVE_PING_ADDRESS, when set: the address the live pings go to in place of the public
// resolvers (tests and the start-up check give the loopback, so that they send nothing off the machine).
std::optional<QString> livePingAddressOverride()
{
    const QString address = qEnvironmentVariable("LAGWARDEN_LIVE_PING_ADDRESS").trimmed();
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

// The phases of a start on the monotonic clock, for bench/start_up: kept only when LAGWARDEN_START_UP_MARKS
// names a file, and written there once the window's first frame is painted, as "entry <the entry's
// nanoseconds on the monotonic clock>" and then "<phase> <milliseconds since the entry>" a line each.
class StartUpMarks final : public QObject {
public:
    StartUpMarks(std::chrono::steady_clock::time_point entry, QWidget *view)
        : QObject(view)
        , _entry(entry)
        , _file(qEnvironmentVariable("LAGWARDEN_START_UP_MARKS"))
        , _window(view)
    {
        if (!_file.isEmpty())
            QCoreApplication::instance()->installEventFilter(this);
    }

    void mark(const char *phase)
    {
        if (!_file.isEmpty())
            _marks.append({ QString::fromLatin1(phase), std::chrono::steady_clock::now() });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (_painted || event->type() != QEvent::Paint || !watched->isWidgetType()
            || static_cast<QWidget *>(watched)->window() != _window->window())
            return false;
        _painted = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The whole frame is painted and flushed before the loop runs this.
        QTimer::singleShot(0, this, [this] {
            mark("first-frame");
            _write();
        });
        return false;
    }

private:
    void _write() const
    {
        QFile file(_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        using std::chrono::nanoseconds;
        const auto since = [this](std::chrono::steady_clock::time_point at) {
            return double(std::chrono::duration_cast<nanoseconds>(at - _entry).count()) / 1e6;
        };
        QByteArray text = "entry " + QByteArray::number(qint64(_entry.time_since_epoch().count())) + '\n';
        for (const auto &[phase, at] : _marks)
            text += phase.toLatin1() + ' ' + QByteArray::number(since(at), 'f', 3) + '\n';
        file.write(text);
    }

    std::chrono::steady_clock::time_point _entry;
    QString _file;
    QWidget *_window;
    QList<QPair<QString, std::chrono::steady_clock::time_point>> _marks;
    bool _painted = false;
};

QCoro::Task<void> startApp(BinaryMessenger *messenger, QWidget *view, std::chrono::steady_clock::time_point entry)
{
    // Only a start that bench/start_up measures keeps its phases: nothing is hung on the view otherwise.
    StartUpMarks *marks
        = qEnvironmentVariableIsEmpty("LAGWARDEN_START_UP_MARKS") ? nullptr : new StartUpMarks(entry, view);
    const auto mark = [marks](const char *phase) {
        if (marks)
            marks->mark(phase);
    };
    mark("app-entry");
    // Everything made here lives until the process ends; Qt parents on the host's view keep it.
    const AppDirectories directories = AppDirectories::system();
    const BuildSettings settings = BuildSettings::fromEnvironment();
    const Clock &clock = SystemClock::shared();
    // One HTTP client for every request to the service; each client keeps it as long as it needs it.
    const auto network = std::make_shared<BoundedNetworkAccessManager>();
    // The one runner of system programs, and the running platform's network commands.
    const auto commandRunner = std::make_shared<const ProcessDesktopCommandRunner>();
    const NetworkPlatformAdapter &networkAdapter = NetworkPlatformAdapters::forTarget();
    // The Wi-Fi link of each connection test's context: the host's reading, else the system profiler's.
    const auto linkDetailReader = std::make_shared<const LinkDetailReader>(
        commandRunner, std::make_shared<const MacosWifiLinkChannel>(*messenger));

    // The user's language, known before the first text is made. Hung on the view once loaded, so nothing
    // made after it finds it unloaded; the catalog handle of every text made without a screen reads it.
    auto loading = std::make_unique<LanguagePreference>(directories, clock);
    co_await loading->load();
    LanguagePreference *language = loading.release();
    language->setParent(view);
    const AppCatalog catalog = language->catalog(platformPreferredLocales);
    co_await BuildInfo::hydrate();

    // The process's one secure-store handle: the host's plugin keeps the items.
    auto identityStore = std::make_shared<SecureDesktopBillingIdentityStore>(
        std::make_shared<MethodChannelSecureStorage>(*messenger), FileDesktopBillingIdentityStore(directories, clock));
    auto *telemetry = new HttpAppTelemetryService(network, settings.serviceUrl, settings.appKey, identityStore,
        HttpAppTelemetryService::defaultPreferenceStore(directories, clock), clock, TelemetryRedactor::forThisMachine(),
        std::chrono::seconds(8), view);
    installErrorHandlers(telemetry);

    auto *watchdog = new NativeCrashWatchdog(directories, clock, {}, view);
    const std::optional<UncleanShutdown> previousCrash = co_await watchdog->takePreviousCrash();
    if (previousCrash) {
        const ReportedError abnormal = ReportedError::from(AbnormalExit());
        co_await telemetry->error(abnormal, std::nullopt, false, previousCrash->toContext());
    }
    if (co_await _relaunchedAsAdmin())
        std::exit(0);
    // Watch the signals before the marker exists, so that no signal can find a marker and no handler.
    watchdog->watchForTermination();
    co_await watchdog->begin();

    // The app's footprint and the machine's load, from the host's counters; it reads its sharing switch
    // and the telemetry switch before anything can claim it. The window's paint passes are its frames.
    auto performanceMonitor = std::make_unique<PerformanceMonitor>(
        telemetry, PerformanceMonitor::defaultSharingStore(directories, clock),
        [counters = std::make_shared<const DesktopSystemCounters>(*messenger)] { return readHostCounters(counters); },
        clock);
    performanceMonitor->setFrameTimingSource(new PaintTimingFilter(view, performanceMonitor.get()));
    co_await performanceMonitor->initialize();

    // Game detection and the memory sampling each read the whole process table every 5 s: on Linux they
    // share one walk of it.
    auto processTable = std::make_shared<ProcessTableSampler>(QStringLiteral("/proc"), clock);
    const std::shared_ptr<const ProcessLister> processLister = processListerForPlatform(commandRunner, processTable);

    // What the machine is doing when latency goes bad: the running programs and their public sockets.
    auto liveActivity
        = std::make_shared<LiveActivityReader>(processLister, gameEndpointEnumeratorFor(commandRunner), clock);

    // The machine's memory: the kernel's figures here, the system's tools on macOS.
    auto memoryMonitor = std::make_unique<MemoryMonitor>(
        memoryReaderForPlatform(commandRunner, clock, processTable), systemMonitorOpenerForPlatform(), clock);

    // The clients of the service, each with its address and the installation's identity. Without a service
    // address and app key no result leaves the machine: there is no upload, and so no cloud-save line
    // with a retry that could never succeed.
    // The sign-in page opens in the user's browser, and only over https.
    const DesktopAccountService::BrowserOpener openBrowser
        = [](const QUrl &url) { return url.scheme() == QStringLiteral("https") && QDesktopServices::openUrl(url); };
    auto *account = new DesktopAccountService(
        network, settings.serviceUrl, identityStore, settings.appKey, openBrowser, [] { return machineHeaders(); }, {},
        view);
    ResultUploadService *resultSync = nullptr;
    if (ResultUploadService::isConfigured(settings.serviceUrl, settings.appKey))
        resultSync = new ResultUploadService(
            network, [] { return std::make_shared<BoundedNetworkAccessManager>(); }, settings.serviceUrl, identityStore,
            settings.appKey, ResultUploadService::defaultTimeLimit, view);
    auto *remoteWindow = new RemoteWindowUploadService(network, settings.serviceUrl, identityStore, settings.appKey,
        clock, RemoteWindowUploadService::defaultTimeLimit, view);
    // A command to watch the path without a target watches the public resolver.
    auto *remoteCommands = new DesktopCommandService(network, settings.serviceUrl, identityStore, settings.appKey,
        QStringLiteral("1.1.1.1"), DesktopCommandService::defaultPollInterval, DesktopCommandService::defaultTimeLimit,
        view);
    auto *accountDeletion = new AccountDeletionService(
        network, settings.serviceUrl, identityStore, settings.appKey, AccountDeletionService::defaultTimeLimit, view);
    auto *profileSettings = new HttpProfileSettingsService(network, settings.serviceUrl, identityStore, settings.appKey,
        HttpProfileSettingsService::defaultTimeLimit, view);
    auto *storageExplanation = new StorageExplanationService(
        network, settings.serviceUrl, identityStore, clock, StorageExplanationService::defaultTimeLimit, view);
    // Without the service address and app key the assistant sends nothing: it fails as an unreachable
    // service does.
    auto *diagnosticChat
        = new DiagnosticChatService(network, settings.serviceUrl, settings.appKey, identityStore, view);

    // The controller's services, in its construction order, and the ones made above, handed to it as one
    // value.
    AppSystem system { .directories = directories,
        .clock = clock,
        .catalog = catalog,
        .network = network,
        .messenger = messenger,
        .machineRedactor = TelemetryRedactor::forThisMachine(),
        .launchAtLogin = LaunchAtLoginService::forThisProcess(),
        .commandRunner = commandRunner,
        .networkAdapter = networkAdapter,
        .macosCommandRunner = commandRunner,
        .timeDnsLookup = timeSystemDnsLookup,
        .processLister = processLister,
        .readLinkDetail = [linkDetailReader] { return linkDetailReader->read(); },
        .readNetworkIdentity = [identity = std::make_shared<const NetworkIdentityService>(
                                    commandRunner, networkAdapter)] { return identity->identify(); },
        .makeHopProbe = nativeHopProbeForPlatform,
        .storage = StoragePlatform::forThisMachine(),
        .fileRevealer = FileRevealer::forTarget(commandRunner),
        .host = runningHost(),
        .telemetry = telemetry };
    AppServiceSettings serviceSettings { .serviceBaseUrl = settings.serviceUrl,
        .measurementServerUrl = settings.measurementServerUrl,
        .appKey = settings.appKey,
        .connectionTestTimings = {},
        .deepScanLimits = {},
        .probeEndpoints = {},
        .macosCommandLimits = {},
        .updateManifestHosts = settings.updateManifestHosts,
        .installerUrl = settings.installerUrl,
        .updateTimings = {},
        .pingAddressOverride = livePingAddressOverride(),
        .supportIntakeUrl = settings.supportIntakeUrl,
        .ecnReflectionUrl = settings.ecnReflectionUrl,
        .latencyLocalization = {},
        // The public STUN servers, the router's discovery group and the documentation-range DNS address.
        .routerProbe = {},
        .networkDiagnostics = {},
        .pathMonitor = {},
        .pathFinding = {} };
    AppServices services = composeAppServices(std::move(system), std::move(serviceSettings));
    mark("services-composed");
    services.connectionTests.resultSync = resultSync;
    // The live incidents, with the reader's capture as their activity snapshot.
    services.monitoring.liveIncidents
        = std::make_unique<LiveIncidentMonitor>([liveActivity] { return liveActivity->capture(); },
            std::make_shared<FileLiveIncidentStore>(directories, clock), clock);
    services.monitoring.liveActivity = std::move(liveActivity);
    services.app.performanceMonitor = std::move(performanceMonitor);
    services.assistant.diagnosticChat = diagnosticChat;
    services.account.account = account;
    services.account.accountDeletion = accountDeletion;
    services.account.remoteCommands = remoteCommands;
    services.account.remoteWindow = remoteWindow;
    services.preferences.profileSettings = profileSettings;
    // The feedback client's own identity store over the same secure item and file, and the web site.
    services.support.makeFeedbackService = [messenger, directories, &clock, siteUrl = settings.siteUrl] {
        auto identities = std::make_shared<SecureDesktopBillingIdentityStore>(
            std::make_shared<MethodChannelSecureStorage>(*messenger),
            FileDesktopBillingIdentityStore(directories, clock));
        return std::make_unique<FeedbackService>(std::move(identities), siteUrl);
    };
    services.endWatchdog = [watchdog] { return watchdog->end(); };
    services.beginWatchdog = [watchdog] { return watchdog->begin(); };
    // The desktop's default handler, for web addresses and the verified installer alike.
    services.app.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    services.updates.openUrl = services.app.openUrl;
    services.updates.endWatchdog = services.endWatchdog;
    services.updates.beginWatchdog = services.beginWatchdog;
    services.support.openUrl = services.app.openUrl;
    services.optimization.endWatchdog = services.endWatchdog;
    services.optimization.beginWatchdog = services.beginWatchdog;
    services.deviceCare.memoryMonitor = std::move(memoryMonitor);
    services.deviceCare.storageExplanation = storageExplanation;
    services.monitoring.openUrl = services.app.openUrl;
    services.monitoring.siteUrl = settings.siteUrl;
    // A killed run's incidents end at its last heartbeat, not at this start.
    if (previousCrash)
        services.monitoring.previousRunLastSeen = previousCrash->heartbeatAt;
    services.pathTools.openUrl = services.app.openUrl;
    // Made in the order the program needs them and connected (see composeControllers); each a child of the
    // view, deleted in the order made.
    AppControllers controllers = composeControllers(std::move(services), view);
    controllers.siteUrl = settings.siteUrl;
    AppController *controller = controllers.app;
    OptimizationController *optimizationController = controllers.optimization;
    GamingController *gamingController = controllers.gaming;
    MonitoringController *monitoring = controllers.monitoring;
    PathToolsController *pathTools = controllers.pathTools;
    ShellState *shell = controllers.shell;
    mark("controllers-built");
    shell->setExitHandler(exitDesktopApp);
    // Every orderly end of the event loop ends the background monitor's check in flight, so that no
    // half-run check outlives the loop that would finish it.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, monitoring,
        [monitoring] { monitoring->endBackgroundMonitor(); });
    // ... and saves the path monitor's runs at once, its active one as it stands: the next start knows that
    // monitoring was on, and until when.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, pathTools,
        [pathTools] { pathTools->savePathRunsBeforeExit(); });
    if (previousCrash && previousCrash->worthReporting())
        controller->setPreviousCrash(previousCrash);

    // The round trip beside the menu-bar icon, sampled on a monitor of its own for the life of the process.
    auto *liveLatency = new LiveLatency(
        livePingProbeForPlatform(commandRunner, nativeHopProbeForPlatform(), PingMonitorService::pingLimit), clock,
        LiveLatency::defaultInterval, view);
    QObject::connect(liveLatency, &LiveLatency::stopped, liveLatency, [telemetry](PingMonitorStop reason) {
        // It stops at most once: it is never started again.
        detach(telemetry->event(QStringLiteral("ping_monitor.stopped"),
                   Json { { "monitor", "live_latency" }, { "reason", std::string(asciiNameOf(reason)) } }),
            QStringLiteral("telemetry"));
    });
    liveLatency->monitor().setAddressOverride(livePingAddressOverride());
    liveLatency->start();

    // The menu-bar status follows the controllers and the live latency; the bridge sends nothing before it
    // starts.
    auto *statusBridge = new DesktopStatusBridge(
        [controller, optimizationController, gamingController, liveLatency] {
            return currentDesktopStatus(*controller, *optimizationController, *gamingController, *liveLatency);
        },
        std::make_shared<MethodChannelDesktopStatusSink>(*messenger), view);
    statusBridge->listenTo(controller, &AppController::changed);
    statusBridge->listenTo(controllers.connectionTest, &ConnectionTestController::changed);
    statusBridge->listenTo(optimizationController, &OptimizationController::changed);
    statusBridge->listenTo(gamingController, &GamingController::changed);
    statusBridge->listenTo(liveLatency, &LiveLatency::changed);
    // The host's menu actions, before the user can see the window.
    shell->registerTrayChannel(*messenger);

    QLayout *layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RootView(controllers, watchdog, *language, view));
    mark("home-built");

    // The first snapshot goes out now, while the controller is still loading.
    statusBridge->start();
}

} // namespace

QCoro::Task<void> main(BinaryMessenger *messenger, QWidget *view, std::chrono::steady_clock::time_point entry)
{
    // The host starts App and awaits nothing of it: an error that escapes the start-up goes to App's
    // uncaught-error hook (telemetry, once it is installed) before it reaches the caller.
    try {
        QCoro::Task<void> start = startApp(messenger, view, entry);
        co_await std::move(start);
    } catch (...) {
        reportDetachedError(std::current_exception(), QStringLiteral("App start-up"));
        throw;
    }
}

} // namespace lagwarden
