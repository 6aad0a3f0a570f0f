#include "state/gaming/gaming_controller.h"
#include "state/shell/shell_state.h"

#include <QDir>

#include <gtest/gtest.h>

#include "investigate/path_tools/scripted_tos_probe.h"
#include "services/app_data/local_data.h"
#include "services/platform/system_tool_path.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;

const QString consentGranted = QStringLiteral(R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})");
constexpr qint64 gamePid = 11290;

FakeCommandResponse pingReply(double ms)
{
    return FakeCommandResponse::exits(
        0, QStringLiteral("64 bytes from 8.8.8.8: icmp_seq=1 ttl=116 time=%1 ms\n").arg(ms));
}

const QString gameSockets = QStringLiteral(
    "COMMAND   PID USER   FD   TYPE  DEVICE SIZE/OFF NODE NAME\n"
    "dota2   11290 root    6u  IPv4 4229952      0t0  TCP 192.168.1.20:40408->203.0.113.9:3074 (ESTABLISHED)\n"
    "dota2   11290 root    8u  IPv4 4229954      0t0  UDP 192.168.1.20:58480->198.51.100.7:27015 \n"
    "dota2   11290 root    9u  IPv4 4229955      0t0  UDP 192.168.1.20:58481->198.51.100.20:3478 \n");

QStringList lsofArguments(qint64 pid)
{
    return { "-nP", "-a", "-p", QString::number(pid), "-i" };
}

class GamingControllerTest : public ::testing::Test {
protected:
    GamingControllerTest()
    {
        kit.pingMonitorInterval = 2ms;
        kit.commands->scriptAnyArguments(QStringLiteral("ping"), pingReply(18));
        // The game's sockets as lsof lists them: three public servers, each answering the scripted ping, so
        // that no probe falls back on a real handshake.
        kit.commands->script(
            systemToolPath(QStringLiteral("lsof")), lsofArguments(gamePid), FakeCommandResponse::exits(0, gameSockets));
        // A stall check of 40 quick rounds on a route whose routers and target answer at once.
        kit.sessionStallCheck = GatewayStallSettings { 40, 1ms, 200ms, 3, QStringLiteral("1.1.1.1") };
        kit.gameServerProbes.roundInterval = 5ms;
        kit.makeHopProbe = [this] {
            auto probe = std::make_shared<test::ScriptedTosProbe>();
            hopProbes.push_back(probe);
            probe->answer = [](const test::ScriptedTosProbe::Call &call) {
                if (call.ttl >= 1 && call.ttl <= 3 && call.target == QLatin1String("1.1.1.1"))
                    return test::exceeded(QStringLiteral("198.51.100.%1").arg(call.ttl), 2.0 * call.ttl);
                // The live pings of the session's latency go out on this probe too, at a normal time-to-live.
                if (call.ttl == 0 && call.target == QLatin1String("8.8.8.8"))
                    return test::echoed(call.target, 18.0);
                return test::echoed(call.target, 9.0);
            };
            return probe;
        };
    }

    // The stall check's rounds so far: its probes of the target with the normal time-to-live.
    int stallRounds() const
    {
        int rounds = 0;
        for (const auto &probe : hopProbes) {
            rounds += int(std::count_if(probe->calls.begin(), probe->calls.end(),
                [](const auto &call) { return call.target == QLatin1String("1.1.1.1") && call.ttl == 64; }));
        }
        return rounds;
    }

    void runGame() { kit.processes->answer(test::FakeListing::of({ { QStringLiteral("dota2"), gamePid } })); }
    void quitGame() { kit.processes->answer(test::FakeListing::of({})); }

    // Runs a session of `seconds` on the fake clock, from the game's start to its end.
    void playSession(GamingController &gaming, qint64 seconds)
    {
        runGame();
        ASSERT_TRUE(test::spinUntil([&] { return gaming.isSessionActive(); }));
        ASSERT_TRUE(test::spinUntil([&] { return gaming.liveBaselineTimeline().size() >= 2; }));
        clock.advanceSeconds(seconds);
        quitGame();
        ASSERT_TRUE(test::spinUntil([&] { return !gaming.isSessionActive(); }));
        test::drainBackgroundWork();
    }

    std::unique_ptr<AppController> startController()
    {
        kit.telemetry = &telemetry;
        auto controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] {
            return std::any_of(telemetry.events.begin(), telemetry.events.end(),
                [](const auto &event) { return event.name == QLatin1String("app.initialized"); });
        }));
        return controller;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit { dirs.directories(), clock };
    std::vector<std::shared_ptr<test::ScriptedTosProbe>> hopProbes;
    // The gaming controller of the last startController(), beside its application controller.
    test::FeatureControllers features;
    GamingController &gaming() const { return *features.gaming; }
    // The feature controllers of the last composition; the tests' application controllers go before them.
};

// The sessions: detection polls often enough for a test to follow a game's start and end.
class GamingControllerSession : public GamingControllerTest {
protected:
    GamingControllerSession() { kit.gameDetectionInterval = 20ms; }
};

TEST_F(GamingControllerTest, LoadsTheEndpointConsentAtStartUp)
{
    dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"),
        R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})");
    auto controller = startController();
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::granted);
    EXPECT_TRUE(gaming().canDiscoverGameServers());
}

TEST_F(GamingControllerTest, IsUndecidedWithoutAConsentFile)
{
    auto controller = startController();
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::undecided);
}

TEST_F(GamingControllerTest, StartsGameDetectionOnceAtStartUp)
{
    auto controller = startController();
    ASSERT_TRUE(test::spinUntil([&] { return kit.processes->listings() == 1; }));
    // A refresh of the app data runs the start-up again, and detection goes on as it was.
    test::waitFor(controller->initialize());
    test::drainBackgroundWork();
    EXPECT_EQ(kit.processes->listings(), 1);
}

TEST_F(GamingControllerSession, FollowsADetectedGameFromItsStartToAStoredGradedReport)
{
    dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"), consentGranted.toUtf8());
    auto controller = startController();
    const Instant start = clock.now();
    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return gaming().isSessionActive(); }));
    EXPECT_EQ(gaming().detectedGame()->definition.gameId, QStringLiteral("dota2"));
    EXPECT_TRUE(features.shell->overlayVisible());
    EXPECT_TRUE(controller->pingMonitor().owners().contains(QStringLiteral("gaming-session")));
    ASSERT_NE(telemetry.lastEvent(QLatin1String("gaming_session.started")), nullptr);
    EXPECT_EQ(
        telemetry.lastEvent(QLatin1String("gaming_session.started"))->properties, Json({ { "gameId", "dota2" } }));

    // The discovered servers are probed, and the live view follows them.
    ASSERT_TRUE(test::spinUntil([&] {
        const auto &summaries = gaming().serverProbeSummaries();
        return summaries.size() == 3 && summaries[0].replies > 0;
    }));
    EXPECT_EQ(gaming().liveSessionServers().size(), 3);
    EXPECT_EQ(gaming().liveSessionStartedAt(), start);
    ASSERT_TRUE(test::spinUntil([&] { return gaming().liveBaselineTimeline().size() >= 2; }));
    ASSERT_TRUE(test::spinUntil([&] { return stallRounds() >= 40; }));

    clock.advanceSeconds(3600);
    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !gaming().isSessionActive(); }));
    test::drainBackgroundWork();
    EXPECT_FALSE(features.shell->overlayVisible());
    EXPECT_FALSE(gaming().detectedGame());
    EXPECT_FALSE(controller->pingMonitor().owners().contains(QStringLiteral("gaming-session")));
    EXPECT_TRUE(gaming().serverProbeSummaries().isEmpty());

    ASSERT_TRUE(gaming().lastSessionReport());
    const GamingSessionReport report = *gaming().lastSessionReport();
    EXPECT_EQ(report.gameId, QStringLiteral("dota2"));
    EXPECT_EQ(report.gameName, QStringLiteral("Dota 2"));
    EXPECT_EQ(report.profileUsed, QStringLiteral("gaming"));
    EXPECT_EQ(report.durationSeconds(), 3600);
    EXPECT_EQ(report.avgLatencyMs, 18.0);
    EXPECT_EQ(report.connectionGrade, QStringLiteral("A"));
    // The servers in the order they were found, each by the method in use at the end.
    ASSERT_EQ(report.servers.size(), 3);
    EXPECT_EQ(report.servers[0].method, QStringLiteral("icmp"));
    EXPECT_GT(report.servers[0].replies, 0);
    // The 40 rounds of the stall check made a summary.
    ASSERT_TRUE(report.stall);
    EXPECT_EQ(report.stall->rounds, 40);

    // Kept first in the state file.
    const std::optional<Json> state = json::parse(dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json")));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->at("sessionHistory").size(), 1u);
    EXPECT_EQ(GamingSessionReport::fromJson(state->at("sessionHistory").at(0), clock.now()), report);
    EXPECT_EQ(gaming().sessionHistory(), QList<GamingSessionReport> { report });

    const auto *completed = telemetry.lastEvent(QLatin1String("gaming_session.completed"));
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->properties,
        Json({ { "gameId", "dota2" }, { "durationSeconds", 3600 }, { "connectionGrade", "A" },
            { "stallLocus", nameOf(report.stall->locus).toStdString() }, { "stallRounds", 40 },
            { "stalledRounds", report.stall->stalledRounds } }));
    const auto *servers = telemetry.lastEvent(QLatin1String("game_server.session"));
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(servers->properties.at("servers"), 3);
    EXPECT_EQ(servers->properties.at("tcp"), 1);
    EXPECT_EQ(servers->properties.at("udp"), 2);
    EXPECT_EQ(servers->properties.at("replied"), 3);
}

// A consent file that cannot be written: withdrawing stops the reading at once and holds for the run, also
// through a refresh of the app data; a grant that cannot be kept is not taken. The answer says the choice
// was not stored.
TEST_F(GamingControllerSession, AChoiceThatCannotBeStoredNeverKeepsTheReadingOn)
{
    kit.makeHopProbe = {};
    dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"),
        R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})");
    auto controller = startController();
    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return !gaming().serverProbeSummaries().isEmpty(); }));
    // A file nothing may replace: no write of it can succeed.
    const test::ImmutableFile locked(dirs.directories().supportFile(QStringLiteral("game-endpoint-consent.json")));
    ASSERT_TRUE(locked.immutable());

    EXPECT_FALSE(test::waitFor(gaming().setGameServerDiscoveryConsent(false)));
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::denied);
    EXPECT_TRUE(gaming().serverProbeSummaries().isEmpty());
    EXPECT_TRUE(gaming().liveSessionServers().isEmpty());
    const qsizetype readings = kit.commands->callsOf(QStringLiteral("lsof")).size();

    EXPECT_FALSE(test::waitFor(gaming().setGameServerDiscoveryConsent(true)));
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::denied);
    test::drainBackgroundWork();
    EXPECT_TRUE(gaming().serverProbeSummaries().isEmpty());
    EXPECT_EQ(kit.commands->callsOf(QStringLiteral("lsof")).size(), readings);
    // The shell's "Refresh app data" runs the start-up again and reads nothing back over the withdrawal.
    test::waitFor(controller->initialize());
    test::drainBackgroundWork();
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::denied);
    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !gaming().isSessionActive(); }));
    test::drainBackgroundWork();
}

TEST_F(GamingControllerSession, DiscoversNoServersWithoutConsentAndFollowsTheSwitch)
{
    kit.makeHopProbe = {};
    auto controller = startController();
    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return gaming().isSessionActive(); }));
    test::spinFor(50ms);
    EXPECT_TRUE(kit.commands->callsOf(QStringLiteral("lsof")).isEmpty());
    EXPECT_TRUE(gaming().serverProbeSummaries().isEmpty());

    // Granting it during the session starts discovery at once; denying it stops the probes.
    test::waitFor(gaming().setGameServerDiscoveryConsent(true));
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::granted);
    ASSERT_TRUE(test::spinUntil([&] { return !gaming().serverProbeSummaries().isEmpty(); }));
    test::waitFor(gaming().setGameServerDiscoveryConsent(false));
    EXPECT_EQ(gaming().gameEndpointConsent(), GameEndpointConsent::denied);
    EXPECT_TRUE(gaming().serverProbeSummaries().isEmpty());
    EXPECT_TRUE(gaming().liveSessionServers().isEmpty());

    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !gaming().isSessionActive(); }));
    test::drainBackgroundWork();
    ASSERT_TRUE(gaming().lastSessionReport());
    EXPECT_TRUE(gaming().lastSessionReport()->servers.isEmpty());
    // Without a probe the stall check is unsupported: no summary, no stall in the telemetry.
    EXPECT_FALSE(gaming().lastSessionReport()->stall);
    EXPECT_FALSE(telemetry.lastEvent(QLatin1String("gaming_session.completed"))->properties.contains("stallLocus"));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("game_server.session")), 0);
}

TEST_F(GamingControllerSession, KeepsTheNewestFiftyReports)
{
    kit.makeHopProbe = {};
    Json stored = Json::array();
    for (int i = 0; i < 50; ++i) {
        GamingSessionReport old;
        old.gameId = QStringLiteral("old-%1").arg(i);
        stored.push_back(old.toJson());
    }
    dirs.writeSupportFile(
        QStringLiteral("lagwarden/app-state.json"), json::dump(Json { { "sessionHistory", stored } }));
    auto controller = startController();
    playSession(gaming(), 60);
    const QList<GamingSessionReport> history = gaming().sessionHistory();
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history.first().gameId, QStringLiteral("dota2"));
    EXPECT_EQ(history[1].gameId, QStringLiteral("old-0"));
    EXPECT_EQ(history.last().gameId, QStringLiteral("old-48"));
}

TEST_F(GamingControllerSession, TheTrayEndsTheSessionAndRunsTheEndStepsWhileIdle)
{
    kit.makeHopProbe = {};
    test::ScriptedHost host;
    auto controller = startController();
    features.shell->registerTrayChannel(host.appMessenger());
    const QString tray = QStringLiteral("lagwarden/tray");

    // While idle: no report, the flags stay cleared, the state is saved.
    EXPECT_EQ(test::waitFor(host.invoke(tray, QStringLiteral("tray.endSession"))), QCborValue(nullptr));
    EXPECT_FALSE(gaming().lastSessionReport());
    EXPECT_FALSE(dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json")).isEmpty());

    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return gaming().liveBaselineTimeline().size() >= 1; }));
    EXPECT_EQ(test::waitFor(host.invoke(tray, QStringLiteral("tray.endSession"))), QCborValue(nullptr));
    EXPECT_FALSE(gaming().isSessionActive());
    EXPECT_FALSE(features.shell->overlayVisible());
    ASSERT_TRUE(gaming().lastSessionReport());
    EXPECT_EQ(gaming().sessionHistory().size(), 1);
    // The game still runs: detection saw no change, and no new session starts by itself.
    test::spinFor(100ms);
    EXPECT_FALSE(gaming().isSessionActive());
}

TEST_F(GamingControllerSession, AnalyzesASessionAndShowsTheServicesRefusal)
{
    test::ServiceStandIn service;
    kit.serviceBaseUrl = service.baseUrl();
    kit.appKey = test::ServiceStandIn::appKey();
    kit.makeHopProbe = {};
    auto controller = startController();
    playSession(gaming(), 60);
    ASSERT_TRUE(gaming().lastSessionReport());
    // A clean exit starts no analysis by itself.
    EXPECT_TRUE(service.requestsTo(CrashAnalysisApiClient::path).empty());

    service.answer("POST", CrashAnalysisApiClient::path, [](const test::HttpRequest &) {
        return test::HttpResponse::text(429, R"({"error":"Slow down"})", "application/json");
    });
    QCoro::Task<void> analysis = gaming().analyzeCrash(*gaming().lastSessionReport());
    EXPECT_TRUE(gaming().isAnalyzingCrash());
    test::waitFor(std::move(analysis));
    EXPECT_FALSE(gaming().isAnalyzingCrash());
    EXPECT_EQ(controller->lastError(), QStringLiteral("Slow down"));

    service.answer("POST", CrashAnalysisApiClient::path,
        [](const test::HttpRequest &) { return test::HttpResponse::text(200, "not json", "application/json"); });
    test::waitFor(gaming().analyzeCrash(*gaming().lastSessionReport()));
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("Crash analysis failed: ")));

    EXPECT_FALSE(gaming().lastCrashAnalysis()) << "no answer came yet";

    service.answer("POST", CrashAnalysisApiClient::path, [](const test::HttpRequest &) {
        return test::HttpResponse::json(200, Json { { "rootCause", "Wi-Fi" } });
    });
    test::waitFor(gaming().analyzeCrash(*gaming().lastSessionReport()));
    EXPECT_FALSE(controller->lastError());
    const std::vector<Json> bodies = service.bodiesTo(CrashAnalysisApiClient::path);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies.back().at("gameId"), "dota2");
    EXPECT_EQ(bodies.back().at("sessionDurationSeconds"), 60);
    // The answer is kept with the session it answers.
    ASSERT_TRUE(gaming().lastCrashAnalysis());
    EXPECT_EQ(gaming().lastCrashAnalysis()->result.rootCause, QStringLiteral("Wi-Fi"));
    EXPECT_TRUE(gaming().lastCrashAnalysis()->answers(*gaming().lastSessionReport()));
    GamingSessionReport other = *gaming().lastSessionReport();
    other.startedAt = other.startedAt.addSeconds(-3600);
    EXPECT_FALSE(gaming().lastCrashAnalysis()->answers(other));

    // A refusal later leaves the answer in place beside its error.
    service.answer("POST", CrashAnalysisApiClient::path, [](const test::HttpRequest &) {
        return test::HttpResponse::text(503, R"({"error":"Down for a moment"})", "application/json");
    });
    test::waitFor(gaming().analyzeCrash(*gaming().lastSessionReport()));
    EXPECT_TRUE(controller->lastError());
    ASSERT_TRUE(gaming().lastCrashAnalysis());
    EXPECT_EQ(gaming().lastCrashAnalysis()->result.rootCause, QStringLiteral("Wi-Fi"));
}

// "Delete all app data" forgets the stored reports, the last one of this run and the answer about it.
TEST_F(GamingControllerSession, DeletingAllAppDataForgetsTheSessions)
{
    test::ServiceStandIn service;
    kit.serviceBaseUrl = service.baseUrl();
    kit.appKey = test::ServiceStandIn::appKey();
    kit.makeHopProbe = {};
    service.answer("POST", CrashAnalysisApiClient::path, [](const test::HttpRequest &) {
        return test::HttpResponse::json(200, Json { { "rootCause", "Wi-Fi" } });
    });
    auto controller = startController();
    playSession(gaming(), 60);
    test::waitFor(gaming().analyzeCrash(*gaming().lastSessionReport()));
    ASSERT_TRUE(gaming().lastCrashAnalysis());
    ASSERT_EQ(gaming().sessionHistory().size(), 1);

    int notifications = 0;
    QObject::connect(&gaming(), &GamingController::changed, [&] { ++notifications; });
    test::waitFor(controller->clearLocalHistory());
    EXPECT_FALSE(gaming().lastSessionReport());
    EXPECT_FALSE(gaming().lastCrashAnalysis());
    EXPECT_TRUE(gaming().sessionHistory().isEmpty());
    EXPECT_GE(notifications, 1) << "the gaming section hears of it";
    const std::optional<Json> state = json::parse(dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json")));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at("sessionHistory"), Json::array());
}

TEST_F(GamingControllerTest, KeepsThePortSharingSwitchInItsFile)
{
    const QString file = QStringLiteral("game-port-sharing.json");
    struct Case {
        const char *name;
        std::optional<QByteArray> stored;
        bool enabled;
    };
    const Case cases[] = {
        { "on without a file", std::nullopt, true },
        { "off as stored", R"({"enabled":false,"updatedAt":"2026-01-01T00:00:00.000Z"})", false },
        { "on as stored", R"({"enabled":true,"updatedAt":"2026-01-01T00:00:00.000Z"})", true },
        { "a broken file switches nothing on", "{not json", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories folder;
        if (c.stored)
            folder.writeSupportFile(file, *c.stored);
        test::ControllerKit own { folder.directories(), clock };
        own.telemetry = &telemetry;
        telemetry.events.clear();
        test::FeatureControllers ownFeatures;
        auto controller = test::composeControllers(own.services(), ownFeatures);
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        EXPECT_EQ(ownFeatures.gaming->gamePortSharingEnabled(), c.enabled);
    }

    auto controller = startController();
    int notifications = 0;
    QObject::connect(&gaming(), &GamingController::changed, [&] { ++notifications; });
    test::waitFor(gaming().setGamePortSharingEnabled(false));
    EXPECT_FALSE(gaming().gamePortSharingEnabled());
    EXPECT_GE(notifications, 1);
    const std::optional<Json> stored = json::parse(dirs.readSupportFile(file));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("enabled"), false);
    EXPECT_EQ(stored->at("updatedAt"), formatIsoUtc(clock.now()).toStdString());
    controller.reset();
    test::drainBackgroundWork();
    telemetry.events.clear();
    controller = startController();
    EXPECT_FALSE(gaming().gamePortSharingEnabled()) << "read back in the next run";
}

} // namespace
} // namespace lagwarden
