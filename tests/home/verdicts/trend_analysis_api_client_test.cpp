#include "services/watch/trend_analysis_api_client.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/async.h"
#include "services/account/service_exchange.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const Instant now = *parseIsoInstant(QStringLiteral("2026-01-28T12:00:00Z"));

ConnectionTestResult resultAt(Instant at, double downloadMbps = 100.0)
{
    ConnectionTestResult result;
    result.timestamp = at;
    result.downloadMbps = downloadMbps;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 15.0;
    result.loadedLatencyDownMs = 40.0;
    result.loadedLatencyUpMs = 95.5;
    result.jitterMs = 1.5;
    result.packetLossPercent = 0.0;
    return result;
}

Instant hoursAgo(qint64 hours)
{
    return now.addSeconds(-hours * 3600);
}

QList<ConnectionTestResult> recentResults(int count)
{
    QList<ConnectionTestResult> results;
    for (int i = count; i > 0; --i)
        results.append(resultAt(hoursAgo(i), double(i)));
    return results;
}

QList<double> downloads(const TrendAnalysisRequest &request)
{
    QList<double> values;
    for (const TrendPoint &point : request.points)
        values.append(point.downloadMbps);
    return values;
}

TEST(TrendAnalysisRequest, KeepsTheWindowInTimeOrder)
{
    // Out of order, one exactly at the cut-off, one older, one a day ahead of the clock.
    const QList<ConnectionTestResult> history { resultAt(hoursAgo(2), 2.0), resultAt(hoursAgo(30 * 24), 30.0),
        resultAt(hoursAgo(40 * 24), 40.0), resultAt(hoursAgo(-24), -1.0), resultAt(hoursAgo(5), 5.0),
        resultAt(hoursAgo(29 * 24), 29.0) };
    const TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest(history, now);
    EXPECT_EQ(request.windowDays, 30);
    EXPECT_EQ(downloads(request), (QList<double> { 29.0, 5.0, 2.0, -1.0 }));

    const TrendAnalysisRequest week = TrendAnalysisApiClient::buildRequest(history, now, 7);
    EXPECT_EQ(week.windowDays, 7);
    EXPECT_EQ(downloads(week), (QList<double> { 5.0, 2.0, -1.0 }));
}

TEST(TrendAnalysisRequest, SendsTheNewestFourHundred)
{
    const TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest(recentResults(450), now);
    ASSERT_EQ(request.points.size(), 400);
    EXPECT_EQ(request.points.first().downloadMbps, 400.0);
    EXPECT_EQ(request.points.last().downloadMbps, 1.0);
}

TEST(TrendAnalysisRequest, WritesEachPointInUtcWithItsGrade)
{
    ConnectionTestResult result = resultAt(now.addMicroseconds(-1'500'250));
    result.loadedLatencyCombinedMs = 120.25;
    result.packetLossPercent = 0.5;
    const TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest({ result }, now, 7);
    EXPECT_EQ(json::dump(request.toJson()),
        R"({"points":[{"at":"2026-01-28T11:59:58.499750Z","downloadMbps":100.0,"uploadMbps":20.0,)"
        R"("idleLatencyMs":15.0,"loadedLatencyMs":120.25,"jitterMs":1.5,"packetLossPercent":0.5,"grade":"C"}],)"
        R"("windowDays":7})");
}

struct Harness {
    test::ServiceStandIn service;
    TrendAnalysisApiClient client { std::make_shared<QNetworkAccessManager>(), service.baseUrl(),
        test::ServiceStandIn::appKey(), 300ms };

    void answer(test::HttpResponse response)
    {
        service.answer(
            "POST", TrendAnalysisApiClient::path, [response](const test::HttpRequest &) { return response; });
    }
    std::vector<test::HttpRequest> requests() const { return service.requestsTo(TrendAnalysisApiClient::path); }
};

TEST(TrendAnalysisApiClient, FewerThanFivePointsSendNothing)
{
    Harness h;
    h.answer(test::HttpResponse::json(200, Json { { "direction", "stable" } }));
    try {
        test::waitFor(h.client.analyze(TrendAnalysisApiClient::buildRequest(recentResults(4), now, 7)));
        FAIL() << "four points were analysed";
    } catch (const TrendAnalysisException &error) {
        EXPECT_EQ(error.failure(), TrendAnalysisFailure::insufficientHistory);
        EXPECT_EQ(error.message(), QStringLiteral("At least 5 tests are needed before a trend means anything."));
    }
    EXPECT_TRUE(h.requests().empty());

    const TrendAnalysisResult result
        = test::waitFor(h.client.analyze(TrendAnalysisApiClient::buildRequest(recentResults(5), now, 7)));
    EXPECT_EQ(result.direction, TrendAnalysisResult::TrendDirection::stable);
    EXPECT_EQ(h.requests().size(), 1u);
}

TEST(TrendAnalysisApiClient, PostsThePointsWithTheAppKeyAndNoIdentity)
{
    Harness h;
    h.answer(test::HttpResponse::json(200,
        Json { { "direction", "degrading" }, { "summary", "Evenings got worse." },
            { "findings", Json::array({ "Lag under load rose", 3, "Download held", nullptr }) },
            { "recommendations", Json::array({ "Turn on smart queueing" }) } }));
    const TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest(recentResults(6), now, 7);

    const TrendAnalysisResult result = test::waitFor(h.client.analyze(request));
    EXPECT_EQ(result,
        (TrendAnalysisResult { TrendAnalysisResult::TrendDirection::degrading, QStringLiteral("Evenings got worse."),
            { QStringLiteral("Lag under load rose"), QStringLiteral("Download held") },
            { QStringLiteral("Turn on smart queueing") } }));

    ASSERT_EQ(h.requests().size(), 1u);
    const test::HttpRequest sent = h.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(json::parse(sent.body), request.toJson());
    QList<QByteArray> names;
    for (const auto &[headerName, value] : sent.headers) {
        names.append(headerName);
        if (headerName == "Content-Type") {
            EXPECT_EQ(value, "application/json; charset=utf-8");
        } else if (headerName == "X-Lagwarden-App-Key") {
            EXPECT_EQ(value, test::ServiceStandIn::appKey().toUtf8());
        }
    }
    // Spelled with capitals as the service expects them; nothing that names the installation or the user.
    EXPECT_TRUE(names.contains("Content-Type"));
    EXPECT_TRUE(names.contains("X-Lagwarden-App-Key"));
    for (const QByteArray &headerName : names) {
        if (headerName.toLower().startsWith("x-lagwarden-")) {
            EXPECT_EQ(headerName, "X-Lagwarden-App-Key");
        }
        EXPECT_NE(headerName.toLower(), "authorization");
    }
}

TEST(TrendAnalysisApiClient, ReadsAnyAnswerOfSuccessTolerantly)
{
    struct Case {
        const char *body;
        TrendAnalysisResult expected;
    };
    using enum TrendAnalysisResult::TrendDirection;
    const Case cases[] = {
        { R"({"direction":"improving","summary":"Better.","findings":[],"recommendations":[]})",
            { improving, QStringLiteral("Better."), {}, {} } },
        { R"({"direction":"sideways","summary":"Hm."})", { unclear, QStringLiteral("Hm."), {}, {} } },
        { R"({"direction":"Stable","summary":7,"findings":"one","recommendations":{"a":"b"}})",
            { unclear, {}, {}, {} } },
        { R"({})", { unclear, {}, {}, {} } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Harness h;
        h.answer(test::HttpResponse::text(200, c.body, "application/json"));
        EXPECT_EQ(
            test::waitFor(h.client.analyze(TrendAnalysisApiClient::buildRequest(recentResults(5), now))), c.expected);
    }
}

TEST(TrendAnalysisApiClient, TurnsEachRefusalIntoItsFailure)
{
    struct Case {
        const char *name;
        test::HttpResponse response;
        TrendAnalysisFailure failure;
        const char *message;
    };
    using enum TrendAnalysisFailure;
    const auto answer
        = [](int status, const char *body) { return test::HttpResponse::text(status, body, "application/json"); };
    const Case cases[] = {
        { "too little history", answer(400, R"({"code":"insufficient_history"})"), insufficientHistory,
            "Not enough history yet to read a trend." },
        { "too little history, said by the service",
            answer(400, R"({"code":"insufficient_history","error":"Run a few more tests first."})"),
            insufficientHistory, "Run a few more tests first." },
        { "another bad request", answer(400, R"({"code":"bad_points","error":"Points are malformed."})"), unknown,
            "Points are malformed." },
        { "a bad request without code", answer(400, R"({"error":5})"), unknown,
            "Trend analysis failed. Please try again." },
        { "rate limited", answer(429, R"({"code":"rate_limited"})"), rateLimited,
            "Daily trend analysis limit reached." },
        { "rate limited, said by the service", answer(429, R"({"error":"Come back tomorrow."})"), rateLimited,
            "Come back tomorrow." },
        { "unavailable with a page", test::HttpResponse::text(503, "<html><h1>Down</h1></html>", "text/html"),
            temporarilyUnavailable, "Trend analysis is temporarily unavailable." },
        { "server error with a list", answer(500, R"(["error","code"])"), unknown,
            "Trend analysis failed. Please try again." },
        { "a redirect is not followed", answer(302, ""), unknown, "Trend analysis failed. Please try again." },
        { "created is not success", answer(201, R"({"direction":"stable"})"), unknown,
            "Trend analysis failed. Please try again." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.answer(c.response);
        try {
            test::waitFor(h.client.analyze(TrendAnalysisApiClient::buildRequest(recentResults(5), now)));
            ADD_FAILURE() << "no failure";
        } catch (const TrendAnalysisException &error) {
            EXPECT_EQ(error.failure(), c.failure);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        EXPECT_EQ(h.requests().size(), 1u);
    }
}

// The network manager is shared with the other clients and follows redirects itself; this client never
// does: the app key would go along.
TEST(TrendAnalysisApiClient, FollowsNoRedirectOnASharedManager)
{
    Harness h;
    test::HttpResponse moved = test::HttpResponse::text(307, {});
    moved.headers.append({ "Location", (h.service.baseUrl() + QStringLiteral("/moved")).toUtf8() });
    h.answer(moved);
    h.service.answer("POST", QStringLiteral("/moved"), [](const test::HttpRequest &) {
        return test::HttpResponse::json(200, Json { { "direction", "stable" } });
    });
    try {
        test::waitFor(h.client.analyze(TrendAnalysisApiClient::buildRequest(recentResults(5), now)));
        ADD_FAILURE() << "the redirect was followed";
    } catch (const TrendAnalysisException &error) {
        EXPECT_EQ(error.failure(), TrendAnalysisFailure::unknown);
    }
    EXPECT_TRUE(h.service.requestsTo(QStringLiteral("/moved")).empty());
}

TEST(TrendAnalysisApiClient, TransportAndDecoderFailuresAreNotWrapped)
{
    const TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest(recentResults(5), now);
    const auto failureOf = [&request](TrendAnalysisApiClient &client) {
        try {
            test::waitFor(client.analyze(request));
        } catch (const ServiceRequestError &error) {
            return error.failure();
        }
        throw std::logic_error("no ServiceRequestError");
    };
    {
        Harness h;
        h.answer(test::HttpResponse::json(200, Json::array({ Json { { "direction", "stable" } } })));
        EXPECT_EQ(failureOf(h.client), ServiceFailure::malformedAnswer);
        h.answer(test::HttpResponse::text(200, "stable"));
        EXPECT_EQ(failureOf(h.client), ServiceFailure::malformedAnswer);
    }
    {
        Harness h;
        h.answer(test::HttpResponse::closeWithoutAnswer());
        EXPECT_EQ(failureOf(h.client), ServiceFailure::connection);
    }
    {
        Harness h;
        h.answer(test::HttpResponse::neverAnswer());
        EXPECT_THROW(test::waitFor(h.client.analyze(request)), TimeoutError);
    }
    {
        test::ServiceStandIn service;
        const auto network = std::make_shared<QNetworkAccessManager>();
        TrendAnalysisApiClient unconfigured(network, QString(), test::ServiceStandIn::appKey());
        EXPECT_EQ(failureOf(unconfigured), ServiceFailure::notConfigured);
        TrendAnalysisApiClient noKey(network, service.baseUrl(), QStringLiteral("not-a-key"));
        EXPECT_EQ(failureOf(noKey), ServiceFailure::notConfigured);
        EXPECT_TRUE(service.requestsTo(TrendAnalysisApiClient::path).empty());
    }
}

TEST(TrendAnalysisApiClient, AClientClosedWhileWaitingEndsTheCall)
{
    test::ServiceStandIn service;
    service.answer("POST", TrendAnalysisApiClient::path,
        [](const test::HttpRequest &) { return test::HttpResponse::neverAnswer(); });
    // The manager outlives the client, as the one the program's clients share does.
    const auto network = std::make_shared<QNetworkAccessManager>();
    auto client = std::make_unique<TrendAnalysisApiClient>(network, service.baseUrl(), test::ServiceStandIn::appKey());
    QCoro::Task<TrendAnalysisResult> call
        = client->analyze(TrendAnalysisApiClient::buildRequest(recentResults(5), now));
    ASSERT_TRUE(test::spinUntil([&service] { return !service.requestsTo(TrendAnalysisApiClient::path).empty(); }));
    client.reset();
    try {
        test::waitFor(std::move(call), 5s);
        FAIL() << "the call outlived its client";
    } catch (const ServiceRequestError &error) {
        EXPECT_EQ(error.failure(), ServiceFailure::connection);
    }
}

} // namespace
} // namespace lagwarden
