#include "state/gaming/gaming_controller.h"

#include <QPointer>

#include "services/support/app_telemetry_service.h"
#include "state/app_state_file.h"

namespace lagwarden {

namespace {

const QString sessionPingOwner = QStringLiteral("gaming-session");
constexpr std::size_t sessionHistoryLimit = 50;
// A stall summary needs about a minute of rounds to mean anything.
constexpr int minimumStallRounds = 30;
// How long the end of a session waits for the stall check's last round.
constexpr std::chrono::milliseconds stallResultWait { 4000 };

} // namespace

GamingController::GamingController(GamingServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
    // On the next turn of the event loop, beside the application controller's start-up, so that whoever
    // made the controller is listening when the switches arrive.
    QMetaObject::invokeMethod(
        this, [this] { detach(_loadSwitches(), QStringLiteral("gaming switches")); }, Qt::QueuedConnection);
}

GamingController::~GamingController()
{
    // A session's stall check is held by its own run, which would go on probing for all its rounds.
    if (_sessionStallCheck)
        _sessionStallCheck->cancel();
}

const std::vector<Json> &GamingController::_sessionRecords() const
{
    static const std::vector<Json> none;
    return _services.stateFile ? _services.stateFile->value().sessionHistory : none;
}

QCoro::Task<void> GamingController::_loadSwitches()
{
    QPointer<GamingController> self(this);
    // Neither store throws: whatever cannot be read is undecided, or off.
    const GameEndpointConsent consent = co_await _services.gameEndpointConsentStore->read();
    if (!self)
        co_return;
    const bool portSharing = co_await _services.gamePortSharingStore->isEnabled();
    if (!self)
        co_return;
    _gameEndpointConsent = consent;
    _gamePortSharingEnabled = portSharing;
    _switchesLoaded.set();
    Q_EMIT changed();
}

void GamingController::startGameDetection()
{
    detach(_startDetectionOnceLoaded(), QStringLiteral("game detection"));
}

QCoro::Task<void> GamingController::_startDetectionOnceLoaded()
{
    QPointer<GamingController> self(this);
    // A session's server discovery asks the consent: detection waits for it.
    co_await _switchesLoaded.wait();
    if (!self)
        co_return;
    // Its first poll runs now; a later start finds it started and changes nothing.
    if (!_gameDetectionWatched) {
        _gameDetectionWatched = true;
        connect(_services.gameDetection.get(), &GameDetectionService::detectedGame, this,
            [this](const std::optional<DetectedGame> &game) { _onGameDetectionEvent(game); });
    }
    _services.gameDetection->start();
}

void GamingController::_sendEvent(QString name, Json properties)
{
    if (AppTelemetryService *telemetry = _services.telemetry)
        detach(telemetry->event(std::move(name), std::move(properties)), QStringLiteral("telemetry"));
}

void GamingController::_onGameDetectionEvent(const std::optional<DetectedGame> &game)
{
    // A second game while a session runs changes nothing: the session follows the first game until no
    // known game runs.
    if (game && !_isSessionActive)
        _startGameSession(*game);
    else if (!game && _isSessionActive)
        detach(_endGameSession(), QStringLiteral("end gaming session"));
}

QList<GamingSessionReport> GamingController::sessionHistory() const
{
    QList<GamingSessionReport> reports;
    const Instant now = _services.clock->now();
    for (const Json &stored : _sessionRecords()) {
        if (auto report = GamingSessionReport::fromJson(stored, now))
            reports.append(std::move(*report));
    }
    return reports;
}

std::optional<Instant> GamingController::liveSessionStartedAt() const
{
    const GamingSessionService &session = *_services.gamingSession;
    return session.hasStarted() ? std::optional<Instant>(session.startedAt()) : std::nullopt;
}

QList<SessionServerSummary> GamingController::liveSessionServers() const
{
    QList<SessionServerSummary> servers;
    const Instant start = _services.gamingSession->startedAt();
    for (const GameServerProbeSummary &summary : _serverProbeSummaries)
        servers.append(SessionServerSummary::fromProbe(summary, 0, start));
    return servers;
}

void GamingController::_startGameSession(DetectedGame game)
{
    _detectedGame = game;
    _isSessionActive = true;
    Q_EMIT lastErrorSet(std::nullopt);
    Q_EMIT changed();
    _sendEvent(QStringLiteral("gaming_session.started"), Json { { "gameId", game.definition.gameId.toStdString() } });

    // The stall check of this session, on the shared probe; the previous session's ends first.
    if (_sessionStallCheck)
        _sessionStallCheck->cancel();
    _sessionStallCheck = std::make_shared<GatewayStallCheck>(_services.hopProbe, _services.sessionStallCheck);
    Completion<GatewayStallResult> stallResult;
    _sessionStallResult = stallResult;
    detach(_runSessionStallCheck(_sessionStallCheck, stallResult), QStringLiteral("session stall check"));

    Q_EMIT gameStarted();

    if (PingMonitorService *pings = _services.pingMonitor.data())
        pings->acquire(sessionPingOwner);
    _services.gamingSession->startSession(game.definition.gameId, game.definition.name, 0,
        _services.stateFile ? nameOf(_services.stateFile->value().selectedProfile) : QString());
    if (_sessionPingListener)
        disconnect(*_sessionPingListener);
    _sessionPingListener.reset();
    if (PingMonitorService *pings = _services.pingMonitor.data()) {
        _sessionPingListener = connect(pings, &PingMonitorService::sampled, this,
            [this](const PingDataPoint &sample) { _services.gamingSession->addDataPoint(sample); });
    }

    _startServerDiscovery(game);
    Q_EMIT overlayWanted(true);
    Q_EMIT changed();
}

QCoro::Task<void> GamingController::_runSessionStallCheck(
    std::shared_ptr<GatewayStallCheck> check, Completion<GatewayStallResult> result)
{
    // The check is held here until its run ends, also after the session has forgotten it.
    try {
        result.set(co_await check->run());
    } catch (...) {
        result.set(GatewayStallResult::unsupported());
    }
}

void GamingController::_startServerDiscovery(const DetectedGame &game)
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
              Q_EMIT changed();
          });
    _services.endpointDiscovery->start(game.pid);
}

void GamingController::_onEndpointSnapshot(const GameSocketSnapshot &snapshot)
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
            Q_EMIT changed();
        }
    }
    Q_EMIT changed();
}

void GamingController::_stopServerDiscovery()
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

QCoro::Task<void> GamingController::endManualSession()
{
    co_await _endGameSession();
}

QCoro::Task<void> GamingController::_endGameSession()
{
    QPointer<GamingController> self(this);
    // First: a shaper an automatic boost started stops with the game.
    Q_EMIT gameEnded();
    const QString processName = _detectedGame ? _detectedGame->processName : QString();
    const QList<GameServerProbeSummary> probeSummaries = _services.gameServerProbes->summaries();
    _stopServerDiscovery();

    if (_sessionPingListener)
        disconnect(*_sessionPingListener);
    _sessionPingListener.reset();
    if (PingMonitorService *pings = _services.pingMonitor.data())
        pings->release(sessionPingOwner);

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

    // The report goes first in the stored history, which keeps the newest 50.
    std::vector<Json> records = _sessionRecords();
    if (report) {
        QList<SessionServerSummary> servers;
        for (const GameServerProbeSummary &summary : probeSummaries)
            servers.append(SessionServerSummary::fromProbe(summary, 0, report->startedAt));
        report = report->withStall(stallSummary).withServers(std::move(servers));
        _lastSessionReport = report;
        records.insert(records.begin(), report->toJson());
        if (records.size() > sessionHistoryLimit)
            records.resize(sessionHistoryLimit);
        Json completed { { "gameId", report->gameId.toStdString() }, { "durationSeconds", report->durationSeconds() },
            { "connectionGrade", report->connectionGrade.toStdString() } };
        if (stallSummary) {
            completed["stallLocus"] = nameOf(stallSummary->locus).toStdString();
            completed["stallRounds"] = stallSummary->rounds;
            completed["stalledRounds"] = stallSummary->stalledRounds;
        }
        _sendEvent(QStringLiteral("gaming_session.completed"), std::move(completed));
    }
    if (_gameEndpointConsent == GameEndpointConsent::granted) {
        int tcp = 0;
        int replied = 0;
        for (const GameServerProbeSummary &summary : probeSummaries) {
            tcp += summary.endpoint.protocol() == EndpointProtocol::tcp ? 1 : 0;
            replied += summary.replies > 0 ? 1 : 0;
        }
        const int servers = int(probeSummaries.size());
        _sendEvent(QStringLiteral("game_server.session"),
            Json { { "servers", servers }, { "tcp", tcp }, { "udp", servers - tcp }, { "replied", replied } });
    }

    _detectedGame.reset();
    _isSessionActive = false;
    // The state file is saved also when no session ran, as every end of a session saves it.
    if (std::shared_ptr<AppStateFile> file = _services.stateFile) {
        file->update([&records](PersistedAppState &state) { state.sessionHistory = std::move(records); });
        co_await file->save();
    }
    if (!self)
        co_return;
    Q_EMIT overlayWanted(false);
    Q_EMIT changed();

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

QCoro::Task<void> GamingController::analyzeCrash(GamingSessionReport report)
{
    QPointer<GamingController> self(this);
    _isAnalyzingCrash = true;
    Q_EMIT lastErrorSet(std::nullopt);
    Q_EMIT changed();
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
    _isAnalyzingCrash = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CrashAnalysisException &error) {
            Q_EMIT lastErrorSet(error.error());
        } catch (const std::exception &error) {
            Q_EMIT lastErrorSet(QStringLiteral("Crash analysis failed: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            Q_EMIT lastErrorSet(QStringLiteral("Crash analysis failed: unknown error"));
        }
    }
    Q_EMIT changed();
}

QCoro::Task<bool> GamingController::setGameServerDiscoveryConsent(bool granted)
{
    QPointer<GamingController> self(this);
    const GameEndpointConsent consent = granted ? GameEndpointConsent::granted : GameEndpointConsent::denied;
    // Withdrawn at once: no reading of another program's connections waits for the file, or outlives a
    // file that cannot be written.
    if (!granted) {
        _gameEndpointConsent = consent;
        _stopServerDiscovery();
        Q_EMIT changed();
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
        Q_EMIT changed();
    }
    co_return stored;
}

QCoro::Task<void> GamingController::setGamePortSharingEnabled(bool value)
{
    _gamePortSharingEnabled = value;
    if (!value) {
        _observedTcpPorts.clear();
        _observedUdpPorts.clear();
    }
    Q_EMIT changed();
    // The store holds on to the value for the run, also when its file cannot be written.
    co_await _services.gamePortSharingStore->setEnabled(value);
}

void GamingController::forgetSessions()
{
    _lastSessionReport.reset();
    _lastCrashAnalysis.reset();
    Q_EMIT changed();
}

} // namespace lagwarden
