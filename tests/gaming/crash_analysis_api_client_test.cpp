#include "services/support/crash_analysis_api_client.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/async.h"
#include "services/account/service_exchange.h"
#include "services/support/crash_log_service.h"
#include "support/fake_clock.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

CrashAnalysisRequest sessionRequest()
{
    GamingSessionReport report;
    report.gameId = QStringLiteral("dota2");
    report.gameName = QStringLiteral("Dota 2");
    report.endedAt = report.startedAt.addSeconds(600);
    report.pingTimeline = { { 5, 21.0, 1.0, 0.0 } };
    return CrashAnalysisRequest::fromReport(report, GameExitType::clean, {}, std::nullopt, {});
}

struct Harness {
    test::FakeClock clock;
    test::ServiceStandIn service;
    CrashAnalysisApiClient client { std::make_shared<QNetworkAccessManager>(), service.baseUrl(),
        test::ServiceStandIn::appKey(), clock, 300ms };

    void answer(test::HttpResponse response)
    {
        service.answer(
            "POST", CrashAnalysisApiClient::path, [response](const test::HttpRequest &) { return response; });
    }
    std::vector<test::HttpRequest> requests() const { return service.requestsTo(CrashAnalysisApiClient::path); }
};

TEST(CrashAnalysisApiClient, PostsTheSessionWithTheAppKeyAndReadsTheAnswer)
{
    Harness h;
    h.answer(test::HttpResponse::json(200,
        Json { { "rootCause", "Packet loss on the Wi-Fi link" }, { "category", "networkWifi" },
            { "confidence", "medium" }, { "evidence", Json::array({ "Loss in bursts" }) } }));
    const CrashAnalysisResult result = test::waitFor(h.client.analyze(sessionRequest()));
    EXPECT_EQ(result,
        (CrashAnalysisResult { IsoTime { h.clock.now(), IsoZone::local() },
            QStringLiteral("Packet loss on the Wi-Fi link"), CrashCategory::networkWifi, QStringLiteral("medium"),
            { QStringLiteral("Loss in bursts") }, {}, std::nullopt }));

    ASSERT_EQ(h.requests().size(), 1u);
    const test::HttpRequest sent = h.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent.header("X-Lagwarden-App-Key"), test::ServiceStandIn::appKey().toUtf8());
    const std::optional<Json> body = json::parse(sent.body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, sessionRequest().toJson());
    // What this platform knows of a game's end: nothing but a clean exit.
    EXPECT_EQ(body->at("exitType"), "clean");
    EXPECT_EQ(body->at("eventLogs"), Json::array());
    EXPECT_EQ(body->at("gameCrashLogs"), Json::array());
    EXPECT_EQ(body->at("systemContext"), Json::object());
    EXPECT_EQ(body->at("sessionDurationSeconds"), 600);
}

TEST(CrashAnalysisApiClient, TurnsEachErrorStatusIntoItsFailure)
{
    struct Case {
        const char *name;
        test::HttpResponse response;
        CrashAnalysisFailure failure;
        const char *error;
    };
    using enum CrashAnalysisFailure;
    const auto answer
        = [](int status, const char *body) { return test::HttpResponse::text(status, body, "application/json"); };
    const Case cases[] = {
        { "rate limited, said by the service", answer(429, R"({"error":"Slow down"})"), rateLimited, "Slow down" },
        { "rate limited", answer(429, ""), rateLimited, "Crash analysis limit reached. Try again later." },
        { "unavailable", test::HttpResponse::text(503, "<html>down</html>", "text/html"), temporarilyUnavailable,
            "Crash analysis is temporarily unavailable." },
        { "server error whose error is a number", answer(500, R"({"error":5})"), unknown,
            "Crash analysis failed: 500 Internal Server Error" },
        { "server error, said by the service", answer(500, R"({"error":"Model overloaded"})"), unknown,
            "Model overloaded" },
        { "a redirect is not followed", answer(302, ""), unknown, "Crash analysis failed: 302 Found" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.answer(c.response);
        try {
            test::waitFor(h.client.analyze(sessionRequest()));
            ADD_FAILURE() << "the call succeeded";
        } catch (const CrashAnalysisException &error) {
            EXPECT_EQ(error.failure(), c.failure);
            EXPECT_EQ(error.error(), QString::fromUtf8(c.error));
        }
        EXPECT_EQ(h.requests().size(), 1u); // no retry
    }
}

TEST(CrashAnalysisApiClient, FailsOnAnAnswerThatDoesNotReadOrComesTooLate)
{
    for (const char *body : { "not json", R"(["a"])", R"({"evidence":[3]})" }) {
        SCOPED_TRACE(body);
        Harness h;
        h.answer(test::HttpResponse::text(200, body, "application/json"));
        EXPECT_THROW(test::waitFor(h.client.analyze(sessionRequest())), ServiceRequestError);
    }
    Harness slow;
    test::HttpResponse late = test::HttpResponse::json(200, Json::object());
    late.behaviour = test::HttpResponse::Behaviour::NeverAnswer;
    slow.answer(late);
    EXPECT_THROW(test::waitFor(slow.client.analyze(sessionRequest())), TimeoutError);
}

TEST(CrashAnalysisApiClient, SendsNothingWithoutAServiceAddressOrKey)
{
    test::FakeClock clock;
    const auto network = std::make_shared<QNetworkAccessManager>();
    for (const auto &[url, key] : { std::pair { QString(), test::ServiceStandIn::appKey() },
             std::pair { QStringLiteral("http://127.0.0.1:9"), QStringLiteral("short") } }) {
        CrashAnalysisApiClient client(network, url, key, clock);
        try {
            test::waitFor(client.analyze(sessionRequest()));
            ADD_FAILURE() << "the call succeeded";
        } catch (const ServiceRequestError &error) {
            EXPECT_EQ(error.failure(), ServiceFailure::notConfigured);
        }
    }
}

TEST(CrashLogService, CollectsNothingAndCallsEveryExitClean)
{
    const CrashLogService logs;
    EXPECT_EQ(test::waitFor(logs.detectExitType(QStringLiteral("dota2"))), GameExitType::clean);
    EXPECT_EQ(test::waitFor(logs.collectSystemContext()).fields, Json::object());
    EXPECT_EQ(test::waitFor(logs.collectGameCrashLog(QStringLiteral("dota2"))), std::nullopt);
    EXPECT_TRUE(test::waitFor(logs.collectEventLogs()).isEmpty());
}

} // namespace
} // namespace lagwarden
