#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"

#include <QCborValue>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "investigate/path_tools/scripted_tos_probe.h"
#include "measurement_server.h"
#include "models/investigate/path_run.h"
#include "models/watch/monitor_alert.h"
#include "services/account/account_deletion_service.h"
#include "services/account/desktop_account_service.h"
#include "services/account/http_profile_settings_service.h"
#include "services/account/remote_window_upload_service.h"
#include "services/home/connection_history_store.h"
#include "services/platform/desktop_command_service.h"
#include "services/watch/connection_monitor_service.h"
#include "state/settings/preferences_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/path_run_fixtures.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::FakeCommandRunner;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

const QString notifications = QStringLiteral("lagwarden/local_notifications");

ConnectionTestResult resultAt(int second)
{
    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'767'000'000'000).addSeconds(second);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 100.0;
    result.idleLatencyMs = 10.0;
    result.loadedLatencyDownMs = 30.0;
    return result;
}

// The account controller beside the application controller, composed as the entry point composes them, with
// the real account clients against the service stand-in, the measurement server and a scripted hop probe
// on loopback, and a scripted host.
class AccountControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        host.answer(notifications, QStringLiteral("requestPermission"), QCborValue(true));
        host.answer(notifications, QStringLiteral("show"), QCborValue(true));
        probe->answer = [](const test::ScriptedTosProbe::Call &call) {
            return call.ttl == 1 ? test::exceeded(QStringLiteral("127.0.0.2")) : test::echoed(call.target);
        };
        commands->setUnscripted(FakeCommandResponse::unavailable());
    }
    void TearDown() override
    {
        test::drainBackgroundWork();
        const bool monitored = telemetry.eventCount(QLatin1String("path_monitor.started")) > 0;
        controller.reset();
        features = {};
        if (monitored) {
            EXPECT_TRUE(test::pathMonitorWorkEnded());
        }
        test::drainBackgroundWork();
    }

    AppController &start()
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.messenger = &host.appMessenger();
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        kit.commands = commands;
        kit.makeHopProbe = [this] { return probe; };
        kit.probeEndpoints.tcpPort = 9;
        kit.probeEndpoints.dnsPort = 9;
        kit.account = &accountService;
        kit.accountDeletion = &deletion;
        kit.remoteWindow = &remoteWindow;
        kit.remoteCommands = &remoteCommands;
        kit.profileSettings = &profileSettings;
        const int before = telemetry.eventCount(QLatin1String("app.initialized"));
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > before; }));
        EXPECT_TRUE(test::spinUntil([&] { return !features.preferences->isSyncingPreferences(); }));
        // The poller's first read, started by the account's first change, has ended: the tests' polls run.
        EXPECT_TRUE(test::spinUntil([&] { return requests(ServiceStandIn::commandsPath, "GET") == 1; }));
        test::spinFor(100ms);
        return *controller;
    }

    AccountController &account() const { return *features.account; }

    // Results in the history file, as an earlier run left them, before the controllers start.
    void seedHistory(QList<ConnectionTestResult> results)
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save(std::move(results)));
    }

    // A connection test of the user's, a minute after the last, against the measurement server.
    void measure()
    {
        clock.advanceSeconds(60);
        test::waitFor(controller->connectionTest().runConnectionTest(), 60s);
        ASSERT_EQ(controller->connectionTest().testError(), std::nullopt);
    }

    int hostCalls(const char *method) const
    {
        int count = 0;
        for (const MethodCall &call : host.calls(notifications))
            count += call.method == QLatin1String(method) ? 1 : 0;
        return count;
    }
    size_t requests(const QString &path, const QByteArray &method) const
    {
        size_t count = 0;
        for (const HttpRequest &request : stand.requestsTo(path))
            count += request.method == method ? 1 : 0;
        return count;
    }
    QStringList reports() const { return stand.commandReports(); }
    void runCommands(Json commands)
    {
        stand.setQueuedCommands(std::move(commands));
        test::waitFor(remoteCommands.poll(), 60s);
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ScriptedHost host;
    ServiceStandIn stand;
    MeasurementServer server;
    std::shared_ptr<FakeCommandRunner> commands = std::make_shared<FakeCommandRunner>();
    std::shared_ptr<test::ScriptedTosProbe> probe = std::make_shared<test::ScriptedTosProbe>();
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    QList<QUrl> opened;
    bool browserWorks = true;
    DesktopAccountService accountService { network, stand.baseUrl(), identities, ServiceStandIn::appKey(),
        [this](const QUrl &url) {
            opened.append(url);
            return browserWorks;
        },
        [] { return RequestHeaders {}; }, DesktopAccountTimings { .linkPollInterval = 30ms, .linkPollReads = 20 } };
    HttpProfileSettingsService profileSettings { network, stand.baseUrl(), identities, ServiceStandIn::appKey() };
    AccountDeletionService deletion { network, stand.baseUrl(), identities, ServiceStandIn::appKey() };
    RemoteWindowUploadService remoteWindow { network, stand.baseUrl(), identities, ServiceStandIn::appKey(), clock };
    // Polled by the tests: the poller's own ticks are an hour apart.
    DesktopCommandService remoteCommands { network, stand.baseUrl(), identities, ServiceStandIn::appKey(),
        QStringLiteral("1.1.1.1"), std::chrono::hours(1) };
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(AccountControllerTest, EveryAccountChangeTellsTheListenersButAsksAndExchangesOnce)
{
    stand.completeSignIn();
    start();
    ASSERT_TRUE(account().accountLinked());
    EXPECT_TRUE(account().accountLoadedOnce());
    test::waitFor(account().refreshAccountStatus());
    test::waitFor(account().refreshAccountStatus());
    ASSERT_TRUE(test::spinUntil([&] { return features.preferences->preferencesSyncedAt().has_value(); }));
    EXPECT_TRUE(test::spinUntil([&] { return account().notificationPermissionAsked(); }));
    // Nothing more follows.
    test::spinFor(100ms);

    EXPECT_EQ(hostCalls("requestPermission"), 1);
    // One exchange: the account had no preferences, so ours were read for and then sent, once.
    EXPECT_EQ(requests(HttpProfileSettingsService::settingsPath, "GET"), 1u);
    EXPECT_EQ(requests(HttpProfileSettingsService::settingsPath, "PUT"), 1u);
    EXPECT_EQ(stand.storedSettings(), features.preferences->portablePreferences().toJson());
    // One poller, started by the first change and polling once so far.
    EXPECT_TRUE(remoteCommands.isRunning());
    EXPECT_TRUE(remoteCommands.hasHandlers());
    EXPECT_EQ(requests(ServiceStandIn::commandsPath, "GET"), 1u);
}

TEST_F(AccountControllerTest, ASignInFromTheAccountSectionIsReportedWhenItCompletes)
{
    start();
    AccountController &app = account();
    ASSERT_FALSE(app.accountLinked());
    EXPECT_TRUE(test::waitFor(app.linkAccount()));
    EXPECT_EQ(opened, QList<QUrl> { QUrl(ServiceStandIn::signInPage) });
    EXPECT_EQ(app.linkSource(), QStringLiteral("account_section"));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.completed")), 0);

    stand.completeSignIn();
    ASSERT_TRUE(test::spinUntil([&] { return app.accountLinked(); }));
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("account_link.completed")) == 1; }));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("account_link.completed"))->properties,
        (Json { { "from", "account_section" } }));
    EXPECT_FALSE(app.linkSource());

    // Linked already: true at once, and the source stays for the next change to report.
    EXPECT_TRUE(test::waitFor(app.linkAccount()));
    EXPECT_EQ(app.linkSource(), QStringLiteral("account_section"));
    test::waitFor(app.refreshAccountStatus());
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("account_link.completed")) == 2; }));
    EXPECT_EQ(requests(ServiceStandIn::linkStartPath, "POST"), 1u);
}

TEST_F(AccountControllerTest, APromptLinkThatFailsSaysWhy)
{
    browserWorks = false;
    start();
    AccountController &app = account();
    EXPECT_FALSE(test::waitFor(app.startAccountLinkFromPrompt()));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_accepted")), 1);
    const auto *failed = telemetry.lastEvent(QLatin1String("account_link.prompt_failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->properties, (Json { { "reason", "browser_launch" } }));
    EXPECT_EQ(failed->severity, TelemetrySeverity::warning);
    EXPECT_FALSE(app.linkSource());

    stand.answer("POST", ServiceStandIn::linkStartPath, [](const HttpRequest &) {
        return HttpResponse::json(200, Json { { "url", "http://x.test/" } });
    });
    EXPECT_FALSE(test::waitFor(app.startAccountLinkFromPrompt()));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("account_link.prompt_failed"))->properties,
        (Json { { "reason", "invalid_url" } }));
    stand.answer("POST", ServiceStandIn::linkStartPath,
        [](const HttpRequest &) { return HttpResponse::json(500, Json::object()); });
    EXPECT_FALSE(test::waitFor(app.startAccountLinkFromPrompt()));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("account_link.prompt_failed"))->properties,
        (Json { { "reason", "start_request" } }));
    // A failure from the account section reports nothing.
    EXPECT_FALSE(test::waitFor(app.linkAccount()));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_failed")), 3);
}

TEST_F(AccountControllerTest, ThePromptAsksOnlyWithAResultAndUntilDismissed)
{
    start();
    AccountController &app = account();
    EXPECT_FALSE(app.shouldAskToLinkAccount()); // nothing measured yet
    measure();
    EXPECT_TRUE(app.shouldAskToLinkAccount());
    for (int rebuild = 0; rebuild < 3; ++rebuild)
        app.noteAccountLinkPromptShown();
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_shown")), 1);

    app.dismissAccountLinkPrompt();
    EXPECT_FALSE(app.shouldAskToLinkAccount());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_dismissed")), 1);
    ASSERT_TRUE(test::spinUntil([&] {
        const JsonFileRead file = readJsonFile(dirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
        return file.status == FileReadStatus::ok && file.value.value("accountLinkPromptDismissed", false);
    }));
}

TEST_F(AccountControllerTest, TheHistoryGoesOnlyOnceTheAccountIsDeleted)
{
    stand.completeSignIn();
    seedHistory({ resultAt(0), resultAt(60) });
    AppController &app = start();
    ASSERT_EQ(app.connectionTest().history().size(), 2);
    stand.answer("POST", AccountDeletionService::deletePath, [](const HttpRequest &) {
        return HttpResponse::json(503, Json { { "error", "Try again later." } });
    });
    EXPECT_EQ(
        test::waitFor(account().deleteAccount()), AccountDeletionResult(AccountDeletionFailed { "Try again later." }));
    EXPECT_EQ(app.connectionTest().history().size(), 2);

    stand.answer("POST", AccountDeletionService::deletePath, [](const HttpRequest &) {
        return HttpResponse::json(200, Json::parse(R"({"receipt": {"rows": {"results": 2}}})"));
    });
    const AccountDeletionResult deleted = test::waitFor(account().deleteAccount());
    ASSERT_TRUE(std::holds_alternative<AccountDeleted>(deleted));
    EXPECT_TRUE(app.connectionTest().history().isEmpty());
    EXPECT_FALSE(app.connectionTest().lastResult()); // the same deletion as the data screens'
}

TEST_F(AccountControllerTest, RemoteCommandsStartOnlyAValidTarget)
{
    start();
    ASSERT_TRUE(remoteCommands.hasHandlers());
    const qsizetype before = reports().size();
    const auto pathRun = [](const std::string &id, const std::string &target) {
        return Json { { "id", id }, { "kind", "start_path_run" }, { "createdAt", "2026-05-01T12:00:00Z" },
            { "target", target } };
    };
    runCommands(Json::array({ pathRun("p1", "-oProxyCommand=x"), pathRun("p2", "1.1.1.1;id"), pathRun("p3", "$(id)"),
        pathRun("p4", "a b"), pathRun("p5", std::string(300, 'a')), pathRun("p6", std::string(64, 'a') + ".test") }));
    EXPECT_EQ(features.pathTools->activePathRun(), nullptr);
    EXPECT_TRUE(probe->calls.empty());
    const QString refused = QStringLiteral("the target is not an IPv4 address or a host name");
    QStringList expected;
    for (const char *id : { "p1", "p2", "p3", "p4", "p5", "p6" })
        expected << QString::fromLatin1(id) + " started - -" << QString::fromLatin1(id) + " failed - " + refused;
    EXPECT_EQ(reports().mid(before).join(" | ").toStdString(), expected.join(" | ").toStdString());

    const qsizetype valid = reports().size();
    runCommands(Json::array({ pathRun("p7", "127.0.0.1"),
        Json { { "id", "s1" }, { "kind", "stop_path_run" }, { "createdAt", "2026-05-01T12:00:00Z" } },
        Json { { "id", "s2" }, { "kind", "stop_path_run" }, { "createdAt", "2026-05-01T12:00:00Z" } } }));
    ASSERT_EQ(features.pathTools->pathRunHistory().size(), 1u);
    const QString runId = features.pathTools->pathRunHistory().back()->id;
    EXPECT_EQ(reports().mid(valid).join(" | ").toStdString(),
        (QStringList { "p7 started - -", "p7 completed " + runId + " -", "s1 started - -",
             "s1 completed " + runId + " -", "s2 started - -", "s2 completed - -" })
            .join(" | ")
            .toStdString());
    // The run went to the remote window when it started (and again, forced, when it ended).
    EXPECT_GE(stand.requestsTo(ServiceStandIn::pathRunPath).size(), 2u);
    EXPECT_TRUE(account().lastPathRunUploadAt().has_value());
}

TEST_F(AccountControllerTest, CheckNowDuringATestAnswersTheNewestResult)
{
    seedHistory({ resultAt(0) });
    AppController &app = start();
    const Json checkNow
        = Json::array({ Json { { "id", "c1" }, { "kind", "check_now" }, { "createdAt", "2026-05-01T12:00:00Z" } } });
    ASSERT_EQ(app.connectionTest().history().size(), 1);
    const QString newest = formatIsoUtc(resultAt(0).timestamp);
    QCoro::Task<void> running = app.connectionTest().runConnectionTest();
    ASSERT_TRUE(app.connectionTest().isTesting());
    const qsizetype before = reports().size();
    runCommands(checkNow);
    EXPECT_TRUE(app.connectionTest().isTesting()); // no second test: the command answered at once
    EXPECT_EQ(reports().mid(before).join(" | ").toStdString(),
        ("c1 started - - | c1 completed " + newest + " -").toStdString());
    test::waitFor(std::move(running), 60s);
    EXPECT_EQ(app.connectionTest().history().size(), 2);
}

TEST_F(AccountControllerTest, AnIncidentGoesToTheRemoteWindowWhenItOpensAndWhenItCloses)
{
    start();
    const auto incidentBodies = [&] {
        std::vector<Json> bodies;
        for (const HttpRequest &request : stand.requestsTo(ServiceStandIn::incidentPath))
            bodies.push_back(Json::parse(request.body.cbegin(), request.body.cend(), nullptr, false));
        return bodies;
    };
    // The monitor's own stream delivers the alerts, as its checks would.
    auto &monitor = const_cast<ConnectionMonitorService &>(features.monitoring->monitorService());
    emit monitor.alerts(MonitorAlert { MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, clock.now(),
        QStringLiteral("Ping is 90ms, up from a usual 20ms."), 90.0, 20.0 });
    ASSERT_TRUE(features.monitoring->activeIncident());
    const QString id = features.monitoring->activeIncident()->id;
    ASSERT_TRUE(test::spinUntil([&] { return incidentBodies().size() == 1; }));
    const Json opened = incidentBodies().at(0).at("incident");
    EXPECT_EQ(opened.at("id"), id.toStdString());
    EXPECT_TRUE(opened.at("endedAt").is_null());
    EXPECT_EQ(opened.at("kinds"), Json::array({ "latencyDegraded" }));
    EXPECT_TRUE(opened.at("primaryCause").is_null());
    const HttpRequest first = stand.requestsTo(ServiceStandIn::incidentPath).at(0);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.header("x-lagwarden-app-key"), ServiceStandIn::appKey().toUtf8());

    clock.advanceSeconds(120);
    emit monitor.alerts(MonitorAlert { MonitorAlertKind::latencyDegraded, MonitorAlertState::recovered, clock.now(),
        QStringLiteral("Ping is back to 21ms."), 21.0, 20.0 });
    ASSERT_TRUE(test::spinUntil([&] { return incidentBodies().size() == 2; }));
    EXPECT_FALSE(features.monitoring->activeIncident());
    const Json closed = incidentBodies().at(1).at("incident");
    EXPECT_EQ(closed.at("id"), id.toStdString());
    EXPECT_EQ(closed.at("endedAt"), formatPathRunTime(clock.now()).toStdString());
    // The cause the controller's analysis found, as the incident's telemetry names it.
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("incident.recorded")) == 1; }));
    EXPECT_EQ(closed.at("primaryCause"),
        telemetry.lastEvent(QLatin1String("incident.recorded"))->properties.at("primaryCause"));
    test::spinFor(100ms);
    EXPECT_EQ(incidentBodies().size(), 2u);
}

TEST_F(AccountControllerTest, AnAccountChangeDeliversTheWeeklyReportOncePerWeek)
{
    // The first run: the start and the account's first change deliver nothing, and the week counts from it.
    AppController &app = start();
    EXPECT_EQ(telemetry.eventCount(QLatin1String("weekly_report.delivered")), 0);
    const int shownBefore = hostCalls("show");
    clock.advanceSeconds(86'400);
    for (int run = 0; run < 3; ++run)
        measure();
    ASSERT_TRUE(app.connectionTest().weeklyReport().has_value());
    test::drainBackgroundWork();
    EXPECT_EQ(telemetry.eventCount(QLatin1String("weekly_report.delivered")), 0) << "not a week since the first run";

    // A week after the first run, the next change of the account (a status read) delivers the week's report.
    clock.advanceSeconds(6 * 86'400);
    test::waitFor(account().refreshAccountStatus());
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("weekly_report.delivered")) == 1; }));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("weekly_report.delivered"))->properties, (Json { { "tests", 3 } }));
    EXPECT_EQ(hostCalls("show"), shownBefore + 1);

    // Delivered this week: further changes (a sign-in among them) deliver nothing more.
    stand.completeSignIn();
    test::waitFor(account().refreshAccountStatus());
    ASSERT_TRUE(test::spinUntil([&] { return account().accountLinked(); }));
    test::waitFor(account().refreshAccountStatus());
    test::spinFor(200ms);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("weekly_report.delivered")), 1);
    EXPECT_EQ(hostCalls("show"), shownBefore + 1);
}

} // namespace
} // namespace lagwarden
