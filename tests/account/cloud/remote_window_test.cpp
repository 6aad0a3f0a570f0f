#include "services/account/remote_window_upload_service.h"
#include "services/platform/desktop_command_service.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// Readable failures of the report lists.
std::string text(const QStringList &list)
{
    return list.join(QStringLiteral(" | ")).toStdString();
}

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

const Instant start = Instant::fromMilliseconds(1'714'579'200'000); // 2024-05-01T16:00:00Z

ConnectionTestResult resultWith(double idleBaselineMs, double downloadMbps)
{
    ConnectionTestResult result;
    result.timestamp = start.addSeconds(60);
    result.idleBaselineMs = idleBaselineMs;
    result.downloadMbps = downloadMbps;
    return result;
}

TEST(RemoteWindowPayload, IncidentObjects)
{
    Incident open;
    open.id = QStringLiteral("incident-1");
    open.startedAt = start;
    open.kinds = { MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss };
    EXPECT_EQ(json::dump(RemoteWindowUploadService::incidentPayload(open, std::nullopt)),
        R"({"id":"incident-1","startedAt":"2024-05-01T16:00:00.000Z","endedAt":null,)"
        R"("kinds":["latencyDegraded","packetLoss"],"truncated":false,"sampleCount":0,"baseline":null,)"
        R"("worst":null,"primaryCause":null})");

    Incident closed = open;
    closed.endedAt = start.addSeconds(600);
    closed.truncated = true;
    closed.baseline = ConnectionBaseline { 12.0, 8.0, 240.0, 0.0 };
    // A negative or non-finite figure takes no part.
    closed.samplesDuring = { resultWith(30.0, 90.0), resultWith(55.5, 120.0), resultWith(-1.0, -5.0),
        resultWith(std::numeric_limits<double>::infinity(), 70.25) };
    EXPECT_EQ(json::dump(RemoteWindowUploadService::incidentPayload(closed, QStringLiteral("wifi"))),
        R"({"id":"incident-1","startedAt":"2024-05-01T16:00:00.000Z","endedAt":"2024-05-01T16:10:00.000Z",)"
        R"("kinds":["latencyDegraded","packetLoss"],"truncated":true,"sampleCount":4,)"
        R"("baseline":{"idleLatencyMs":12.0,"loadedIncreaseMs":8.0,"downloadMbps":240.0,"packetLossPercent":0.0},)"
        R"("worst":{"idleLatencyMs":55.5,"downloadMbps":70.25},"primaryCause":"wifi"})");

    Incident onlyDownload = open;
    onlyDownload.samplesDuring = { resultWith(-3.0, 50.0) };
    EXPECT_EQ(RemoteWindowUploadService::incidentPayload(onlyDownload, std::nullopt)["worst"],
        Json::parse(R"({"downloadMbps":50.0})"));
}

TEST(RemoteWindowPayload, RunObjects)
{
    PathRun run;
    run.id = QStringLiteral("path-1714579200000");
    run.target = QStringLiteral("1.1.1.1");
    run.startedAt = start;
    HopSeries gateway;
    gateway.hop = PathHop { 1, QStringLiteral("192.168.1.1") };
    gateway.samples = { { start, 2.0 }, { start.addSeconds(1), std::nullopt }, { start.addSeconds(2), 4.0 },
        { start.addSeconds(3), std::nullopt } };
    gateway.buckets = { HopBucket { start.addSeconds(-3600), HopStats::ofValues(60, { 3.0, 5.0 }) } };
    HopSeries silent;
    silent.hop = PathHop { 2, std::nullopt };
    silent.samples = { { start, std::nullopt } };
    run.hops = { gateway, silent };
    run.protocols = { ProtocolSeries { ProbeTransport::tcp, QStringLiteral("1.1.1.1:443"), { { start, 10.0 } } } };
    run.annotations = { PathAnnotation { start.addSeconds(30), QStringLiteral("load"), start.addSeconds(40) },
        PathAnnotation { start.addSeconds(50), QStringLiteral("symptom"), std::nullopt } };
    run.routeChanges = 2;
    const Json payload = RemoteWindowUploadService::pathRunPayload(run);
    EXPECT_EQ(json::dump(payload),
        R"({"id":"path-1714579200000","target":"1.1.1.1","startedAt":"2024-05-01T16:00:00.000Z","endedAt":null,)"
        R"("routeChanges":2,"firstRiseTtl":null,"worstLossPercent":50.0,"hops":[)"
        R"({"ttl":1,"address":"192.168.1.1","sent":4,"answered":2,"medianMs":3.0,"jitterMs":1.0,"maxMs":4.0,)"
        R"("buckets":[{"start":"2024-05-01T15:00:00.000Z","sent":60,"answered":2,"median":4.0,"max":5.0}]},)"
        R"({"ttl":2,"address":null,"sent":1,"answered":0,"medianMs":null,"jitterMs":null,"maxMs":null,"buckets":[]}],)"
        R"("protocols":[{"transport":"tcp","endpoint":"1.1.1.1:443","sent":1,"answered":1,"medianMs":10.0}],)"
        R"("annotations":[{"at":"2024-05-01T16:00:30.000Z","kind":"load","until":"2024-05-01T16:00:40.000Z"},)"
        R"({"at":"2024-05-01T16:00:50.000Z","kind":"symptom","until":null}]})");

    // Hops that sent nothing (and silent hops) give no loss.
    PathRun quiet = run;
    quiet.hops[0].samples.clear();
    EXPECT_TRUE(RemoteWindowUploadService::pathRunPayload(quiet)["worstLossPercent"].is_null());
}

struct RemoteHarness {
    ServiceStandIn stand;
    test::FakeClock clock;
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

TEST(RemoteWindowUploadService, UploadsWithTheIdentityAndRemembersAcceptedOnes)
{
    RemoteHarness h;
    RemoteWindowUploadService uploads(h.network, h.stand.baseUrl(), h.identities, ServiceStandIn::appKey(), h.clock);
    Incident incident;
    incident.id = QStringLiteral("incident-7");
    incident.startedAt = start;
    EXPECT_TRUE(test::waitFor(uploads.uploadIncident(incident, QStringLiteral("router"))));
    EXPECT_EQ(uploads.lastUploadAt(), h.clock.now());
    const auto requests = h.stand.requestsTo(ServiceStandIn::incidentPath);
    ASSERT_EQ(requests.size(), 1u);
    const DesktopBillingIdentity identity = test::FixedIdentityStore::standardIdentity();
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + identity.token.toUtf8());
    EXPECT_EQ(requests[0].header("x-lagwarden-installation-id"), identity.installationId.toUtf8());
    EXPECT_EQ(requests[0].header("x-lagwarden-app-key"), ServiceStandIn::appKey().toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(h.stand.bodiesTo(ServiceStandIn::incidentPath)[0],
        (Json { { "incident", RemoteWindowUploadService::incidentPayload(incident, QStringLiteral("router")) } }));

    h.clock.advanceSeconds(60);
    h.stand.answer("POST", ServiceStandIn::pathRunPath,
        [](const HttpRequest &) { return HttpResponse::json(500, Json::object()); });
    PathRun run;
    run.id = QStringLiteral("path-1");
    EXPECT_FALSE(test::waitFor(uploads.uploadPathRun(run)));
    EXPECT_EQ(uploads.lastUploadAt(), h.clock.now().addSeconds(-60)); // the refused upload moved nothing
    EXPECT_EQ(h.stand.bodiesTo(ServiceStandIn::pathRunPath)[0],
        (Json { { "run", RemoteWindowUploadService::pathRunPayload(run) } }));

    RemoteWindowUploadService unconfigured(h.network, QString(), h.identities, ServiceStandIn::appKey(), h.clock);
    EXPECT_FALSE(unconfigured.isConfigured());
    EXPECT_FALSE(test::waitFor(unconfigured.uploadIncident(incident)));
    EXPECT_FALSE(test::waitFor(unconfigured.uploadPathRun(run)));
    EXPECT_EQ(h.stand.server().requests().size(), 2u);
}

// Handlers that record what they were asked and answer as told.
struct RecordingHandlers {
    QStringList calls;
    std::optional<QString> answer = QStringLiteral("ref-1");
    std::optional<std::string> failure;

    DesktopCommandHandlers handlers()
    {
        return { [this] { return _answer(QStringLiteral("checkNow")); },
            [this](QString target) { return _answer(QStringLiteral("startPathRun ") + target); },
            [this] { return _answer(QStringLiteral("stopPathRun")); } };
    }

private:
    QCoro::Task<std::optional<QString>> _answer(QString call)
    {
        calls.append(call);
        if (failure)
            throw std::runtime_error(*failure);
        // A copy: QCoro 0.8 moves from a member named in co_return.
        std::optional<QString> reference = answer;
        co_return reference;
    }
};

Json command(const char *id, const char *kind, Json target = Json())
{
    Json object { { "id", id }, { "kind", kind }, { "createdAt", "2026-05-01T12:00:00Z" } };
    if (!target.is_discarded())
        object["target"] = std::move(target);
    return object;
}

struct CommandHarness : RemoteHarness {
    RecordingHandlers recording;
    DesktopCommandService service { network, stand.baseUrl(), identities, ServiceStandIn::appKey(),
        QStringLiteral("1.1.1.1"), 50ms };

    QStringList reports() const { return stand.commandReports(); }
};

TEST(DesktopCommandService, RunsOnlyTheValidCommandsAndReportsEach)
{
    CommandHarness h;
    h.service.attachHandlers(h.recording.handlers());
    Json list = Json::array();
    list.push_back(command("c1", "check_now"));
    Json noCreated = command("c2", "check_now");
    noCreated.erase("createdAt");
    list.push_back(noCreated);
    Json badCreated = command("c3", "check_now");
    badCreated["createdAt"] = "soon";
    list.push_back(badCreated);
    list.push_back(command("c4", "reboot"));
    list.push_back(command("c5", "start_path_run", 8));
    list.push_back(command("c6", "start_path_run", Json(nullptr)));
    list.push_back(command("c7", "start_path_run", "192.0.2.9"));
    list.push_back(command("c8", "stop_path_run"));
    list.push_back("c9");
    Json numericId = command("c10", "check_now");
    numericId["id"] = 10;
    list.push_back(numericId);
    h.stand.setQueuedCommands(list);
    test::waitFor(h.service.poll());
    EXPECT_EQ(
        text(h.recording.calls), text({ "checkNow", "startPathRun 1.1.1.1", "startPathRun 192.0.2.9", "stopPathRun" }));
    EXPECT_EQ(text(h.reports()),
        text({ "c1 started - -", "c1 completed ref-1 -", "c6 started - -", "c6 completed ref-1 -", "c7 started - -",
            "c7 completed ref-1 -", "c8 started - -", "c8 completed ref-1 -" }));
    const auto polls = h.stand.requestsTo(ServiceStandIn::commandsPath);
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].method, "GET");
    EXPECT_EQ(polls[0].header("x-lagwarden-app-key"), ServiceStandIn::appKey().toUtf8());
    EXPECT_TRUE(polls[0].header("content-type").isNull());
    EXPECT_EQ(polls[1].header("content-type"), "application/json");
    EXPECT_EQ(h.service.recentOutcomes().size(), 4u);
}

TEST(DesktopCommandService, AnIdRunsOnceEvenWhenEveryReportIsLost)
{
    CommandHarness h;
    h.service.attachHandlers(h.recording.handlers());
    h.stand.answer("POST", ServiceStandIn::commandsPath,
        [](const HttpRequest &) { return HttpResponse::json(500, Json::object()); });
    h.stand.setQueuedCommands(Json::array({ command("c1", "check_now"), command("c1", "check_now") }));
    test::waitFor(h.service.poll());
    test::waitFor(h.service.poll());
    test::waitFor(h.service.poll());
    EXPECT_EQ(h.recording.calls, QStringList { "checkNow" });
    EXPECT_EQ(h.stand.requestsTo(ServiceStandIn::commandsPath).size(), 3u + 2u);
}

TEST(DesktopCommandService, AFailureIsReportedWithItsFirst300Characters)
{
    CommandHarness h;
    h.recording.failure = std::string(200, 'a') + std::string(300, 'b');
    h.service.attachHandlers(h.recording.handlers());
    h.stand.setQueuedCommands(Json::array({ command("c1", "check_now"), command("c2", "stop_path_run") }));
    test::waitFor(h.service.poll());
    const QString cut = QString(200, 'a') + QString(100, 'b');
    EXPECT_EQ(
        text(h.reports()), text({ "c1 started - -", "c1 failed - " + cut, "c2 started - -", "c2 failed - " + cut }));

    CommandHarness bare; // no handlers attached
    bare.stand.setQueuedCommands(Json::array({ command("c1", "check_now") }));
    test::waitFor(bare.service.poll());
    EXPECT_EQ(text(bare.reports()), text({ "c1 started - -", "c1 failed - no handler attached" }));
}

TEST(DesktopCommandService, AnAnswerWithoutCommandsRunsNothing)
{
    for (const HttpResponse &answer :
        { HttpResponse::text(204, {}), HttpResponse::json(500, Json::object()), HttpResponse::json(200, Json::object()),
            HttpResponse::json(200, Json { { "commands", "c1" } }), HttpResponse::text(200, "{\"commands\": [") }) {
        CommandHarness h;
        h.service.attachHandlers(h.recording.handlers());
        h.stand.answer("GET", ServiceStandIn::commandsPath, [answer](const HttpRequest &) { return answer; });
        test::waitFor(h.service.poll());
        EXPECT_TRUE(h.recording.calls.isEmpty());
        EXPECT_TRUE(h.reports().isEmpty());
    }
}

TEST(DesktopCommandService, PollsOnItsIntervalWhileStarted)
{
    CommandHarness h;
    h.service.attachHandlers(h.recording.handlers());
    h.service.start();
    h.service.start(); // running already: no second timer
    ASSERT_TRUE(h.service.isRunning());
    ASSERT_TRUE(test::spinUntil([&] { return h.stand.requestsTo(ServiceStandIn::commandsPath).size() >= 3; }));
    h.stand.setQueuedCommands(Json::array({ command("late", "check_now") }));
    ASSERT_TRUE(test::spinUntil([&] { return h.recording.calls.size() == 1; }));
    h.service.stop();
    EXPECT_FALSE(h.service.isRunning());
    const size_t polls = h.stand.requestsTo(ServiceStandIn::commandsPath).size();
    test::spinUntil([] { return false; }, 200ms);
    EXPECT_LE(h.stand.requestsTo(ServiceStandIn::commandsPath).size(), polls + 2); // only the late reports

    RemoteHarness empty;
    DesktopCommandService unconfigured(
        empty.network, QString(), empty.identities, ServiceStandIn::appKey(), QStringLiteral("1.1.1.1"), 10ms);
    unconfigured.start();
    EXPECT_FALSE(unconfigured.isRunning());
    test::waitFor(unconfigured.poll());
    EXPECT_EQ(empty.identities->loads, 0);
    EXPECT_TRUE(empty.stand.server().requests().empty());
}

} // namespace
} // namespace lagwarden
