#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json.h"
#include "services/gaming/game_detection_service.h"
#include "services/gaming/game_endpoint_consent_store.h"
#include "services/gaming/game_endpoint_discovery_service.h"
#include "services/gaming/game_server_probe_service.h"
#include "services/gaming/gaming_session_service.h"
#include "services/investigate/gateway_stall_check.h"
#include "services/probes/ping_monitor_service.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/crash_analysis_api_client.h"
#include "services/support/crash_log_service.h"

namespace lagwarden {

class AppStateFile;

class AppTelemetryService;
class TosHopProbe;

// The gaming sessions' slice of the composed services, which the entry point hands to the gaming controller.
struct GamingServices {
    // The clock the services were built on; the controller reads "now" from it.
    const Clock *clock = nullptr;
    std::unique_ptr<GameDetectionService> gameDetection;
    std::shared_ptr<GameEndpointConsentStore> gameEndpointConsentStore;
    // "game-port-sharing.json", on when the file is missing.
    std::unique_ptr<FileTelemetryPreferenceStore> gamePortSharingStore;
    // Made with the consent store it asks; it reads nothing until a session starts it.
    std::unique_ptr<GameEndpointDiscoveryService> endpointDiscovery;
    // The session's figures, the game-server probes on their own native probe, the crash collector and the
    // service's crash analysis.
    std::unique_ptr<GamingSessionService> gamingSession;
    std::unique_ptr<GameServerProbeService> gameServerProbes;
    std::unique_ptr<CrashLogService> crashLogs;
    std::unique_ptr<CrashAnalysisApiClient> crashAnalysis;
    // Each session makes a stall check of its own on the path tools' shared probe (none: the check is
    // unsupported), with these settings.
    std::shared_ptr<TosHopProbe> hopProbe;
    GatewayStallSettings sessionStallCheck = GatewayStallSettings::gamingSession();
    // Set by the composer after the services; none: the sessions are not reported.
    AppTelemetryService *telemetry = nullptr;
    // The one ping monitor a session holds (the application controller's, which may go first), and
    // "app-state.json", which keeps the profile a report names and the session reports.
    QPointer<PingMonitorService> pingMonitor;
    std::shared_ptr<AppStateFile> stateFile;
};

} // namespace lagwarden
