#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/json.h"
#include "models/gaming/game_definition.h"
#include "models/gaming/game_endpoint.h"
#include "models/gaming/game_server_probe.h"
#include "models/gaming/gaming_session_report.h"
#include "models/investigate/router_probe_models.h"
#include "models/support/crash_analysis.h"
#include "services/gaming/game_endpoint_consent_store.h"
#include "state/gaming/gaming_services.h"

namespace lagwarden {

// Gaming sessions: follows the games detection finds, measures each session (the ping monitor's samples,
// the servers the game talks to while the user allows reading them, a stall check of the way out), keeps
// its report and asks the service why a session went wrong. Made by the entry point beside the
// application controller with its slice (the state file and the ping monitor among it); connectAppControllers
// hears its signals (the last error, the network overlay). The gaming section, the menu-bar status and the
// tray's "end session" use it. Runs on the event loop; no operation throws into its caller: a failure
// becomes the last error.
class GamingController : public QObject {
    Q_OBJECT
public:
    // Reads the two switches on the next turn of the event loop.
    explicit GamingController(GamingServices services, QObject *parent = nullptr);
    ~GamingController() override;

    // Start-up: known games are looked for from now on, every few seconds, once the switches are read. A
    // later call finds detection started and changes nothing.
    void startGameDetection();

    // The user's consent to reading which servers a running game talks to; undecided until loaded.
    GameEndpointConsent gameEndpointConsent() const { return _gameEndpointConsent; }
    // Whether this platform can read another program's connections at all.
    bool canDiscoverGameServers() const { return _services.endpointDiscovery->hasEnumerator(); }
    // A gaming session runs: from a detected game's start until it is gone or the user ends the session.
    bool isSessionActive() const { return _isSessionActive; }
    // The game of the running session; none between sessions.
    const std::optional<DetectedGame> &detectedGame() const { return _detectedGame; }
    // The report of the last session that ended in this run.
    const std::optional<GamingSessionReport> &lastSessionReport() const { return _lastSessionReport; }
    // The stored reports, newest first (at most 50), read from the state file's records on each call; a
    // stored report that does not read is left out here and kept in the file.
    QList<GamingSessionReport> sessionHistory() const;
    // Per probed server of the running session, renewed after every probe.
    const QList<GameServerProbeSummary> &serverProbeSummaries() const { return _serverProbeSummaries; }
    // The game's local ports in the last discovery; this platform's reader reports none.
    const QList<ObservedLocalPort> &sessionLocalPorts() const { return _sessionLocalPorts; }
    bool isAnalyzingCrash() const { return _isAnalyzingCrash; }
    // The start of the current (or last) session; none before the first.
    std::optional<Instant> liveSessionStartedAt() const;
    // The session's ping points so far (every fifth sample).
    QList<SessionPingSnapshot> liveBaselineTimeline() const { return _services.gamingSession->liveTimeline(); }
    // The probed servers as a report would keep them.
    QList<SessionServerSummary> liveSessionServers() const;
    // The menu-bar item's "end session": the end steps, also when no session runs. Never throws.
    QCoro::Task<void> endManualSession();
    // Asks the service why the session went wrong; its failure becomes the last error (an earlier answer
    // stays), its answer becomes lastCrashAnalysis.
    QCoro::Task<void> analyzeCrash(GamingSessionReport report);
    // The last answer of the crash analysis in this run, with the session it answers; not kept across runs.
    const std::optional<SessionCrashAnalysis> &lastCrashAnalysis() const { return _lastCrashAnalysis; }
    // A withdrawal stops server discovery first, then stores the answer, and holds for the rest of the run
    // whether or not the file could be written. A grant is stored first and starts discovery (during a
    // session) only once it is kept. Answers whether the answer was stored.
    QCoro::Task<bool> setGameServerDiscoveryConsent(bool granted);
    // Whether the game's observed local ports may be shared ("game-port-sharing.json", on when missing).
    // No screen offers the switch on this platform, and nothing here observes ports to share.
    bool gamePortSharingEnabled() const { return _gamePortSharingEnabled; }
    // Takes the value at once (off forgets the observed ports), notifies, then stores it; a failed write
    // is ignored and the value holds for the run.
    QCoro::Task<void> setGamePortSharingEnabled(bool value);
    // "Delete all app data" deleted the stored reports: the last report and its answer go too. Notifies.
    void forgetSessions();

Q_SIGNALS:
    void changed();
    // A detected game started a session; the automatic boost follows it.
    void gameStarted();
    // The session's end steps begin (also when no session ran); a shaper the automatic boost started
    // stops with the game.
    void gameEnded();
    // The screens' last error is set (none clears it).
    void lastErrorSet(std::optional<QString> text);
    // A session shows the network overlay while it runs, and hides it at its end.
    void overlayWanted(bool visible);

private:
    // The stored session reports as the state file holds them, newest first.
    const std::vector<Json> &_sessionRecords() const;
    // The consent and the port-sharing switch, read once per run: a withdrawal that could not be stored
    // holds until the app quits.
    QCoro::Task<void> _loadSwitches();
    QCoro::Task<void> _startDetectionOnceLoaded();
    void _onGameDetectionEvent(const std::optional<DetectedGame> &game);
    void _startGameSession(DetectedGame game);
    void _startServerDiscovery(const DetectedGame &game);
    void _onEndpointSnapshot(const GameSocketSnapshot &snapshot);
    void _stopServerDiscovery();
    QCoro::Task<void> _endGameSession();
    // Runs the session's stall check to its end; a failed run gives the unsupported result.
    static QCoro::Task<void> _runSessionStallCheck(
        std::shared_ptr<GatewayStallCheck> check, Completion<GatewayStallResult> result);
    void _sendEvent(QString name, Json properties);

    Completion<void> _switchesLoaded;
    GameEndpointConsent _gameEndpointConsent = GameEndpointConsent::undecided;
    bool _gamePortSharingEnabled = true;
    bool _gameDetectionWatched = false;
    bool _isSessionActive = false;
    std::optional<DetectedGame> _detectedGame;
    std::optional<GamingSessionReport> _lastSessionReport;
    QList<GameServerProbeSummary> _serverProbeSummaries;
    QList<ObservedLocalPort> _sessionLocalPorts;
    bool _isAnalyzingCrash = false;
    std::optional<SessionCrashAnalysis> _lastCrashAnalysis;
    std::shared_ptr<GatewayStallCheck> _sessionStallCheck;
    std::optional<Completion<GatewayStallResult>> _sessionStallResult;
    std::optional<QMetaObject::Connection> _sessionPingListener;
    std::optional<QMetaObject::Connection> _endpointSnapshotListener;
    std::optional<QMetaObject::Connection> _serverProbeListener;
    QList<GameEndpoint> _discoveredEndpoints;
    // Observed game ports; nothing fills them on this platform.
    QSet<int> _observedTcpPorts;
    QSet<int> _observedUdpPorts;
    // Last, so that it goes first: a service that ends its work as it goes finds the state it reports into
    // still whole.
    GamingServices _services;
};

} // namespace lagwarden
