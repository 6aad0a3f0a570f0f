#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>
#include <QUrl>

#include "core/app_directories.h"
#include "l10n/app_strings.h"
#include "models/connection_test/connection_test_config.h"
#include "models/connection_test/connection_test_result.h"
#include "models/monitoring/incident.h"
#include "models/path/network_path_snapshot.h"
#include "models/path/path_run.h"
#include "services/monitoring/connection_monitor_service.h"
#include "services/connection_test/connection_test_service.h"
#include "services/monitoring/live_activity_reader.h"
#include "services/monitoring/live_incident_monitor.h"
#include "services/support/telemetry_redactor.h"

namespace lagwarden {

class AppTelemetryService;
class Clock;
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
};

// What the rest of the app lends the monitoring controller. Each does nothing (or answers nothing) once the
// lender is gone.
struct MonitoringHost {
    // The last report of the system's network path in this run; none before the first.
    std::function<std::optional<NetworkPathSnapshot>()> networkPath;
    // The monitoring switch, kept in the state file: its value, and a new value set at once and saved.
    std::function<bool()> monitoringEnabled;
    std::function<QCoro::Task<void>(bool enabled)> saveMonitoringEnabled;
    // The user's "connection degraded" alerts switch.
    std::function<bool()> notifyConnectionDegraded;
    // A light check's result joins the adaptive-traffic record and the connection history.
    std::function<void(const ConnectionTestResult &result)> recordCheck;
    // Shows a desktop notification through the host without waiting for it.
    std::function<void(QString title, QString body)> showNotification;
    // The monitor started: the start-at-login entry is read again.
    std::function<void()> monitoringStarted;
    // The newest result of the connection history; none before the first.
    std::function<std::optional<ConnectionTestResult>()> lastResult;
    // Marks the running path monitor's run, if any.
    std::function<void(PathAnnotation annotation)> annotatePath;
    // A measurement of the app's own other than the monitor's loads the line now (a connection test of the
    // user's, a check-up): what the ping sees then is no evidence of trouble.
    std::function<bool()> measuring;
};

} // namespace lagwarden
