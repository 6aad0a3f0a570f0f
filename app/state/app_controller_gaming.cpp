#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

namespace {

const QString sessionPingOwner = QStringLiteral("gaming-session");
constexpr std::size_t sessionHistoryLimit = 50;
// A stall summary needs about a minute of rounds to mean anything.
constexpr int minimumStallRounds = 30;
// How long the end of a session waits for the stall check's last round.
constexpr std::chrono::milliseconds stallResultWait { 4000 };

} // namespace

void AppController::_startGameDetection()
{
    // Its first poll runs now; a later run of initialize finds it started and changes nothing.
    if (!_gameDetectionWatched) {
        _gameDetectionWatched = true;
        connect(_services.gameDetection.get(), &GameDetectionService::detectedGame, this,
            [this](const std::optional<DetectedGame> &game) { _onGameDetectionEvent(game); });
    }
    _services.gameDetection->start();
}

void AppController::_onGameDetectionEvent(const std::optional<DetectedGame> &game)
{
    // A second game while a session runs changes nothing: the session follows the first game until no
    // known game runs.
    if (game && !_isSessionActive)
        _startGameSession(*game);
    else if (!game && _isSessionActive)
        detach(_endGameSession(), QStringLiteral("end gaming session"));
}

QList<GamingSessionReport> AppController::sessionHistory() const
{
    QList<GamingSessionReport> reports;
    const Instant now = _services.clock->now();
    for (const Json &stored : _persisted.sessionHistory) {
        if (auto report = GamingSessionReport::fromJson(stored, now))
            reports.append(std::move(*report));
    }
    return reports;
}

std::optional<Instant> AppController::liveSessionStartedAt() const
{
    const GamingSessionService &session = *_services.gamingSession;
    return session.hasStarted() ? std::optional<Instant>(session.startedAt()) : std::nullopt;
}

QList<SessionServerSummary> AppController::liveSessionServers() const
{
    QList<SessionServerSummary> servers;
    const Instant start = _services.gamingSession->startedAt();
    for (const GameServerProbeSummary &summary : _serverProbeSummaries)
        servers.append(SessionServerSummary::fromProbe(summary, 0, start));
    return servers;
}

void AppController::_startGameSession(DetectedGame game)
{
    _detectedGame = game;
    _isSessionActive = true;
    _lastError.reset();
    _safeNotify();
    detach(_sendEvent(_services.telemetry, QStringLiteral("gaming_session.started"),
               Json { { "gameId", game.definition.gameId.toStdString() } }),
        QStringLiteral("telemetry"));

    // The stall check of this session, on the shared probe; the previous session's ends first.
    if (_sessionStallCheck)
        _sessionStallCheck->cancel();
    _sessionStallCheck = std::make_shared<GatewayStallCheck>(_services.hopProbe, _services.sessionStallCheck);
    Completion<GatewayStallResult> stallResult;
    _sessionStallResult = stallResult;
    detach(_runSessionStallCheck(_sessionStallCheck, stallResult), QStringLiteral("session stall check"));

    // Automatic boost, unless an optimization review is pending.
    if (_optimization.gamingSessionStarted)
        _optimization.gamingSessionStarted();

    _services.pingMonitor->acquire(sessionPingOwner);
    _services.gamingSession->startSession(
        game.definition.gameId, game.definition.name, 0, nameOf(_persisted.selectedProfile));
    if (_sessionPingListener)
        disconnect(*_sessionPingListener);
    _sessionPingListener = connect(_services.pingMonitor.get(), &PingMonitorService::sampled, this,
        [this](const PingDataPoint &sample) { _services.gamingSession->addDataPoint(sample); });

    _startServerDiscovery(game);
    _overlayVisible = true;
    _safeNotify();
}

QCoro::Task<void> AppController::_runSessionStallCheck(
    std::shared_ptr<GatewayStallCheck> check, Completion<GatewayStallResult> result)
{
    // The check is held here until its run ends, also after the session has forgotten it.
    try {
        result.set(co_await check->run());
    } catch (...) {
        result.set(GatewayStallResult::unsupported());
    }
}

void AppController::_startServerDiscovery(const DetectedGame &game)
{
    if (!canDiscoverGameServers() || _gameEndpointConsent != GameEndpointConsent::granted)
        return;
    if (_endpointSnapshotListener)
        disconnect(*_endpointSnapshotListener);
    _endpointSnapshotListener = connect(_services.endpointDiscovery.get(), &GameEndpointDiscoveryService::snapshots,
        this, [this](const GameSocketSnapshot &snapshot) { _onEndpointSnapshot(snapshot); });
    if (_serverProbeListener)
        disconnect(*_serverProbeListener);
    _serverProbeListener
        = connect(_services.gameServerProbes.get(), &GameServerProbeService::probed, this, [this](const auto &) {
              _serverProbeSummaries = _services.gameServerProbes->summaries();
              _safeNotify();
          });
    _services.endpointDiscovery->start(game.pid);
}

void AppController::_onEndpointSnapshot(const GameSocketSnapshot &snapshot)
{
    _sessionLocalPorts = snapshot.localPorts;
    if (snapshot.endpoints != _discoveredEndpoints) {
        _discoveredEndpoints = snapshot.endpoints;
        QList<GameEndpoint> targets;
        for (const GameEndpoint &endpoint : _discoveredEndpoints) {
            if (!targets.contains(endpoint))
                targets.append(endpoint);
        }
        // Only endpoints discovery read from the game's own sockets, checked as addresses, are probed.
        _services.gameServerProbes->setTargets(targets);
        if (!targets.isEmpty()) {
            _services.gameServerProbes->start();
        } else {
            _services.gameServerProbes->stop();
            _serverProbeSummaries.clear();
            _safeNotify();
        }
    }
    _safeNotify();
}

void AppController::_stopServerDiscovery()
{
    for (auto *listener : { &_endpointSnapshotListener, &_serverProbeListener }) {
        if (*listener)
            disconnect(**listener);
        listener->reset();
    }
    _services.endpointDiscovery->stop();
    _discoveredEndpoints.clear();
    _services.gameServerProbes->reset();
    _serverProbeSummaries.clear();
    _sessionLocalPorts.clear();
    _observedTcpPorts.clear();
    _observedUdpPorts.clear();
}

QCoro::Task<void> AppController::endManualSession()
{
    co_await _endGameSession();
}

QCoro::Task<void> AppController::_endGameSession()
{
    QPointer<AppController> self(this);
    // First, not awaited: a shaper an automatic boost started stops with the game.
    if (_optimization.gamingSessionEnding)
        _optimization.gamingSessionEnding();
    const QString processName = _detectedGame ? _detectedGame->processName : QString();
    const QList<GameServerProbeSummary> probeSummaries = _services.gameServerProbes->summaries();
    _stopServerDiscovery();

    if (_sessionPingListener)
        disconnect(*_sessionPingListener);
    _sessionPingListener.reset();
    _services.pingMonitor->release(sessionPingOwner);

    std::optional<GamingSessionReport> report = _services.gamingSession->endSession();

    std::optional<GatewayStallResult> stall;
    if (_sessionStallCheck)
        _sessionStallCheck->cancel();
    _sessionStallCheck.reset();
    if (std::optional<Completion<GatewayStallResult>> pending = std::exchange(_sessionStallResult, std::nullopt)) {
        try {
            stall = co_await withTimeout(pending->wait(), stallResultWait);
        } catch (const TimeoutError &) {
            stall.reset();
        }
        if (!self)
            co_return;
    }
    std::optional<SessionStallSummary> stallSummary;
    if (stall && stall->supported && stall->rounds >= minimumStallRounds)
        stallSummary = stall->summary();

    if (report) {
        QList<SessionServerSummary> servers;
        for (const GameServerProbeSummary &summary : probeSummaries)
            servers.append(SessionServerSummary::fromProbe(summary, 0, report->startedAt));
        report = report->withStall(stallSummary).withServers(std::move(servers));
        _lastSessionReport = report;
        _trimSessionHistory(*report);
        Json completed { { "gameId", report->gameId.toStdString() }, { "durationSeconds", report->durationSeconds() },
            { "connectionGrade", report->connectionGrade.toStdString() } };
        if (stallSummary) {
            completed["stallLocus"] = nameOf(stallSummary->locus).toStdString();
            completed["stallRounds"] = stallSummary->rounds;
            completed["stalledRounds"] = stallSummary->stalledRounds;
        }
        detach(_sendEvent(_services.telemetry, QStringLiteral("gaming_session.completed"), std::move(completed)),
            QStringLiteral("telemetry"));
    }
    if (_gameEndpointConsent == GameEndpointConsent::granted) {
        int tcp = 0;
        int replied = 0;
        for (const GameServerProbeSummary &summary : probeSummaries) {
            tcp += summary.endpoint.protocol() == EndpointProtocol::tcp ? 1 : 0;
            replied += summary.replies > 0 ? 1 : 0;
        }
        const int servers = int(probeSummaries.size());
        detach(_sendEvent(_services.telemetry, QStringLiteral("game_server.session"),
                   Json { { "servers", servers }, { "tcp", tcp }, { "udp", servers - tcp }, { "replied", replied } }),
            QStringLiteral("telemetry"));
    }

    _detectedGame.reset();
    _isSessionActive = false;
    _overlayVisible = false;
    co_await _saveState();
    if (!self)
        co_return;
    _safeNotify();

    if (report && !processName.isEmpty()) {
        try {
            const GameExitType exit = co_await _services.crashLogs->detectExitType(processName);
            if (self && exit != GameExitType::clean)
                detach(analyzeCrash(*report), QStringLiteral("crash analysis"));
        } catch (...) {
            // How the game ended is a guess at best; the session's end does not hang on it.
        }
    }
}

void AppController::_trimSessionHistory(const GamingSessionReport &report)
{
    std::vector<Json> &history = _persisted.sessionHistory;
    history.insert(history.begin(), report.toJson());
    if (history.size() > sessionHistoryLimit)
        history.resize(sessionHistoryLimit);
}

QCoro::Task<void> AppController::analyzeCrash(GamingSessionReport report)
{
    QPointer<AppController> self(this);
    _isAnalyzingCrash = true;
    _lastError.reset();
    _safeNotify();
    const CrashLogService &logs = *_services.crashLogs;
    std::exception_ptr failure;
    try {
        // Side by side: each task runs from its making on.
        QCoro::Task<QList<EventLogEntry>> eventLogs = logs.collectEventLogs();
        QCoro::Task<std::optional<GameCrashLog>> crashLog = logs.collectGameCrashLog(report.gameId);
        QCoro::Task<SystemContext> context = logs.collectSystemContext();
        QCoro::Task<GameExitType> exitType = logs.detectExitType(report.gameId);
        QList<EventLogEntry> events = co_await std::move(eventLogs);
        std::optional<GameCrashLog> log = co_await std::move(crashLog);
        SystemContext system = co_await std::move(context);
        const GameExitType exit = co_await std::move(exitType);
        if (!self)
            co_return;
        CrashAnalysisRequest request
            = CrashAnalysisRequest::fromReport(report, exit, std::move(events), std::move(log), std::move(system));
        CrashAnalysisResult result = co_await _services.crashAnalysis->analyze(std::move(request));
        if (!self)
            co_return;
        _lastCrashAnalysis = SessionCrashAnalysis { report.gameId, report.startedAt, std::move(result) };
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CrashAnalysisException &error) {
            _lastError = error.error();
        } catch (const std::exception &error) {
            _lastError = QStringLiteral("Crash analysis failed: ") + QString::fromUtf8(error.what());
        } catch (...) {
            _lastError = QStringLiteral("Crash analysis failed: unknown error");
        }
    }
    _isAnalyzingCrash = false;
    _safeNotify();
}

QCoro::Task<bool> AppController::setGameServerDiscoveryConsent(bool granted)
{
    QPointer<AppController> self(this);
    const GameEndpointConsent consent = granted ? GameEndpointConsent::granted : GameEndpointConsent::denied;
    // Withdrawn at once: no reading of another program's connections waits for the file, or outlives a
    // file that cannot be written.
    if (!granted) {
        _gameEndpointConsent = consent;
        _stopServerDiscovery();
        _safeNotify();
    }
    bool stored = true;
    try {
        co_await _services.gameEndpointConsentStore->write(consent);
    } catch (const std::exception &) {
        stored = false;
    }
    if (!self)
        co_return stored;
    // A grant that is not kept is not taken: nothing is read on the strength of it.
    if (granted && stored) {
        _gameEndpointConsent = consent;
        if (_isSessionActive && _detectedGame)
            _startServerDiscovery(*_detectedGame);
        _safeNotify();
    }
    co_return stored;
}

QCoro::Task<void> AppController::setGamePortSharingEnabled(bool value)
{
    _gamePortSharingEnabled = value;
    if (!value) {
        _observedTcpPorts.clear();
        _observedUdpPorts.clear();
    }
    _safeNotify();
    // The store holds on to the value for the run, also when its file cannot be written.
    co_await _services.gamePortSharingStore->setEnabled(value);
}

void AppController::setAutoPowerPlan(bool value)
{
    _updatePortablePreference([&] { _persisted.autoPowerPlan = value; });
}

void AppController::setAutoSuspend(bool value)
{
    _updatePortablePreference([&] { _persisted.autoSuspendProcesses = value; });
}

} // namespace lagwarden
