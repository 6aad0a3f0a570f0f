#pragma once

#include <functional>
#include <memory>

#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "services/app_data/file_json_record_store.h"
#include "services/fix/windows_helper_client.h"
#include "services/platform/platform_capabilities.h"
#include "services/probes/ping_monitor_service.h"
#include "services/this_pc/performance_monitor.h"
#include "state/app_state_file.h"

namespace lagwarden {

class AppTelemetryService;

// The application controller's slice of the composed services: what it holds for no feature and what it
// reads. The composer hands it over with the controller's reads of the account.
struct AppControllerServices {
    AppControllerServices(AppDirectories directories, const Clock &clock, AppCatalog catalog)
        : directories(std::move(directories))
        , clock(&clock)
        , catalog(std::move(catalog))
    {
    }

    // The folders and the clock the services were built on; the controller reads "now" from the clock.
    AppDirectories directories;
    const Clock *clock;
    // The texts the controller makes without a screen (notifications).
    AppCatalog catalog;
    // Made by the entry point before the controller; none: nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // The system the screens name.
    HostPlatform host;
    // "app-state.json", shared by the controllers whose records it keeps.
    std::shared_ptr<AppStateFile> stateFile;
    // "changes.json", the change ledger's file; the controller hands it to the changes controller it makes
    // (none: one over the folders).
    std::unique_ptr<FileJsonRecordStore> changesStore;
    // The one client of the companion service, shared with the optimizer's upload limiter; the
    // adaptive-traffic record's policies go through it (none: a client of the controller's own).
    std::shared_ptr<const WindowsHelperClient> helper;
    // The one ping monitor of the live ping strip, the network overlay, live incidents and gaming sessions.
    std::unique_ptr<PingMonitorService> pingMonitor;
    // The app's own footprint and the machine's load, sampled while a screen claims them. None: the
    // controller makes a performance monitor without counters, telemetry or a stored sharing switch.
    std::unique_ptr<PerformanceMonitor> performanceMonitor;
    // Opens a web address, or a file given as a file address, with the system's default handler; true when
    // the system took it. The logic cannot reach the desktop, so the entry point gives it; none: nothing
    // opens.
    std::function<bool(const QUrl &)> openUrl;
    // Lent by whoever composes the controllers: the start-up's read of the account
    // (AccountController::accountLoader). None: none is read.
    std::function<QCoro::Task<void>()> loadAccountState;
};

} // namespace lagwarden
