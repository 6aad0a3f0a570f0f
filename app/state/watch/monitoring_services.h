#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "l10n/app_strings.h"
#include "models/home/connection_test_config.h"
#include "models/home/connection_test_result.h"
#include "models/investigate/network_path_snapshot.h"
#include "models/investigate/path_run.h"
#include "models/watch/incident.h"
#include "services/home/connection_test_service.h"
#include "services/support/telemetry_redactor.h"
#include "services/watch/connection_monitor_service.h"
#include "services/watch/live_activity_reader.h"
#include "services/watch/live_incident_monitor.h"

namespace lagwarden {

class AppStateFile;
class AppTelemetryService;
class Clock;
class LocalNotificationService;
class PingMonitorService;

// The monitoring slice of the composed services: the background monitor's light checks, the live
// incidents and what the incidents and the symptom marker are written with.
struct MonitoringServices {
    MonitoringServices(AppDirectories directories, const Clock &clock, AppCatalog catalog);

    AppDirectories directories;
    const Clock *clock;
    // The texts of the monitor's notifications.
    AppCatalog catalog;
    // Set by the composer after the services; none: nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // The light checks, on a test service of their own, so that a check falling due during a user's test
    // measures beside it without mixing into that test's live state and progress.
    std::unique_ptr<ConnectionTestService> backgroundTest;
    // Applied to every light check's configuration; tests shorten the phases with it. None in the program.
    std::function<ConnectionTestConfig(ConnectionTestConfig)> adjustTestConfig;
    // The monitor's intervals, which tests shorten; none: monitoring never starts (neither the monitor nor
    // the live incident capture that follows the same switch).
    std::optional<MonitorSchedule> monitorSchedule = MonitorSchedule {};
    // Whether the scheduled checks can run: each measures against the measurement server, so without one
    // every check would fail and announce the connection as unreachable. The live incidents need only
    // pings and follow the monitoring switch either way.
    bool backgroundChecks = true;
    // What the machine was doing, for the live incidents' activity captures; none: no captures.
    std::shared_ptr<LiveActivityReader> liveActivity;
    // The one live incident monitor, with the reader's capture and "live-incidents.json"; none: the
    // controller makes one over the same file, with captures when a reader was given.
    std::unique_ptr<LiveIncidentMonitor> liveIncidents;
    // The ping monitor of the live views, whose samples the live incidents read; owned by the services of
    // the application controller.
    PingMonitorService *pingMonitor = nullptr;
    // The site the symptom marker's re-test page lies on (the build's site address).
    QString siteUrl;
    // Opens the re-test page with the system's default handler; none: nothing opens.
    std::function<bool(const QUrl &)> openUrl;
    // This machine's names and secrets, taken out of the incidents' evidence.
    TelemetryRedactor evidenceRedactor;
    // The last heartbeat of the previous run when it ended without shutting down (its liveness marker);
    // none after an orderly end or on a first start. An incident that run left open ends no earlier.
    std::optional<Instant> previousRunLastSeen;
    // "app-state.json", which keeps the monitoring switch and the "connection degraded" alerts switch; none:
    // both are off.
    std::shared_ptr<AppStateFile> stateFile;
    // The desktop notifications of an alert; none where no host shows them.
    std::shared_ptr<LocalNotificationService> localNotifications;
};

} // namespace lagwarden
