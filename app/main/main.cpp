#include "main/main.h"

#include <QVBoxLayout>
#include <QWidget>

#include "channels/messenger.h"
#include "core/app_directories.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "main/root_view.h"
#include "models/build_info.h"
#include "services/app_telemetry_service.h"
#include "services/desktop_billing_identity_store.h"
#include "services/native_crash_watchdog.h"
#include "services/secure_storage.h"
#include "services/telemetry_error_hooks.h"
#include "state/app_controller.h"
#include "state/language_preference.h"

namespace lagwarden {

namespace {

// An elevated relaunch of the app; this platform never relaunches itself.
QCoro::Task<bool> _relaunchedAsAdmin()
{
    co_return false;
}

} // namespace

QCoro::Task<void> main([[maybe_unused]] BinaryMessenger *messenger, QWidget *view)
{
    // Everything made here lives until the process ends; Qt parents on the host's view keep it.
    const AppDirectories directories = AppDirectories::system();
    const BuildSettings settings = BuildSettings::fromEnvironment();
    const Clock &clock = SystemClock::shared();

    co_await languagePreference().load();
    co_await BuildInfo::hydrate();

    auto identityStore = std::make_shared<SecureDesktopBillingIdentityStore>(
        KeychainSecureStorage::shared(),
        FileDesktopBillingIdentityStore(directories));
    auto *telemetry = new HttpAppTelemetryService(settings.serviceUrl, settings.appKey, identityStore,
                                                  HttpAppTelemetryService::defaultPreferenceStore(directories, clock),
                                                  clock, TelemetryRedactor::forThisMachine(), std::chrono::seconds(8),
                                                  view);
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

    AppControllerInputs inputs;
    inputs.telemetry = telemetry;
    inputs.serviceBaseUrl = settings.serviceUrl;
    inputs.directories = directories;
    inputs.clock = &clock;
    inputs.endWatchdog = [watchdog] { return watchdog->end(); };
    inputs.beginWatchdog = [watchdog] { return watchdog->begin(); };
    auto *controller = new AppController(std::move(inputs), view);
    controller->setExitHandler(exitDesktopApp);
    if (previousCrash && previousCrash->worthReporting())
        controller->setPreviousCrash(previousCrash);

    QLayout *layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RootView(controller, watchdog, view));
}

} // namespace lagwarden
