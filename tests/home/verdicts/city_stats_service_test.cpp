#include "services/home/city_stats_service.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/async.h"
#include "models/app/json_read_error.h"
#include "services/account/service_exchange.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

struct Harness {
    test::ServiceStandIn service;
    CityStatsService client { std::make_shared<QNetworkAccessManager>(), service.baseUrl(), 300ms };

    void answer(test::HttpResponse response)
    {
        service.answer("GET", CityStatsService::path, [response](const test::HttpRequest &) { return response; });
    }
    std::vector<test::HttpRequest> requests() const { return service.requestsTo(CityStatsService::path); }
};

const char *fullAnswer = R"({
    "city": "Zürich", "hasData": true, "testCount": 412.9, "minimumSampleCount": 25,
    "download": {"avg": 231.5, "median": 198},
    "upload": {"avg": 48.25},
    "latency": {"avg": null, "median": 12.5},
    "ispRankings": [
        {"rank": 1, "name": "Alpenfaser", "testCount": 200, "download": {"avg": 402.0, "median": 388.5}},
        "not a row",
        {"rank": 2.7, "testCount": 90},
        null,
        {}
    ]
})";

TEST(CityStatsService, FetchesTheCityAndReadsTheAnswer)
{
    Harness h;
    h.answer(test::HttpResponse::text(200, fullAnswer, "application/json"));

    const CityStatsSnapshot snapshot = test::waitFor(h.client.fetch(QStringLiteral("Zürich"), QStringLiteral("CH")));
    CityStatsSnapshot expected;
    expected.city = QStringLiteral("Zürich");
    expected.hasData = true;
    expected.testCount = 412;
    expected.minimumSampleCount = 25;
    expected.download = { 231.5, 198.0 };
    expected.upload = { 48.25, std::nullopt };
    expected.latency = { std::nullopt, 12.5 };
    expected.ispRankings = { { 1, QStringLiteral("Alpenfaser"), 200, { 402.0, 388.5 } },
        { 2, QStringLiteral("Unknown ISP"), 90, {} }, { 0, QStringLiteral("Unknown ISP"), 0, {} } };
    EXPECT_EQ(snapshot, expected);

    ASSERT_EQ(h.requests().size(), 1u);
    const test::HttpRequest sent = h.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.query, (test::QueryItems { { "city", QStringLiteral("Zürich") }, { "country", "CH" } }));
    // Anonymous: nothing of ours among the headers the HTTP client sends on its own.
    for (const auto &[name, value] : sent.headers) {
        EXPECT_FALSE(name.toLower().startsWith("x-lagwarden")) << name.toStdString();
        EXPECT_NE(name.toLower(), "authorization");
        EXPECT_NE(name.toLower(), "content-type");
    }
}

TEST(CityStatsService, EncodesTheQueryAndLeavesOutAnEmptyCountry)
{
    struct Case {
        QString city;
        std::optional<QString> country;
        test::QueryItems query;
    };
    const QString awkward = QStringLiteral("São Paulo + Co & 100% #1=a");
    const Case cases[] = {
        { QStringLiteral("Berlin"), QString(), { { "city", "Berlin" } } },
        { QStringLiteral("Berlin"), std::nullopt, { { "city", "Berlin" } } },
        { awkward, QStringLiteral("Brasil?"), { { "city", awkward }, { "country", "Brasil?" } } },
        { QString(), QStringLiteral("DE"), { { "city", "" }, { "country", "DE" } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.city.toStdString());
        Harness h;
        h.answer(test::HttpResponse::json(200, Json::object()));
        test::waitFor(h.client.fetch(c.city, c.country));
        ASSERT_EQ(h.requests().size(), 1u);
        EXPECT_EQ(h.requests().front().query, c.query);
        // Neither a space nor a plus sign goes out as itself, so no reader can take one for the other.
        EXPECT_FALSE(h.requests().front().target.contains(' '));
        EXPECT_EQ(h.requests().front().target.count('+'), 0);
    }
}

TEST(CityStatsSnapshot, AnEmptyAnswerTakesEveryDefault)
{
    const CityStatsSnapshot empty = CityStatsSnapshot::fromJson(Json::object());
    EXPECT_EQ(empty.city, QString());
    EXPECT_FALSE(empty.hasData);
    EXPECT_EQ(empty.testCount, 0);
    EXPECT_EQ(empty.minimumSampleCount, 30);
    EXPECT_EQ(empty.download, CityMetricSummary {});
    EXPECT_EQ(empty.upload, CityMetricSummary {});
    EXPECT_EQ(empty.latency, CityMetricSummary {});
    EXPECT_TRUE(empty.ispRankings.isEmpty());

    const auto nulls = json::parse(QByteArray(R"({"city":null,"hasData":null,"testCount":null,
        "minimumSampleCount":null,"download":null,"ispRankings":null})"));
    EXPECT_EQ(CityStatsSnapshot::fromJson(*nulls), empty);
}

TEST(CityStatsService, FailsOnEveryAnswerItCannotUse)
{
    struct Case {
        const char *name;
        test::HttpResponse response;
        CityStatsFailure failure;
        const char *message;
    };
    const auto json200 = [](const char *body) { return test::HttpResponse::text(200, body, "application/json"); };
    const char *unavailable = "Local averages are temporarily unavailable.";
    const char *invalid = "Invalid city statistics response.";
    const Case cases[] = {
        { "not found", test::HttpResponse::json(404, Json { { "error", "no such city" } }),
            CityStatsFailure::unavailable, unavailable },
        { "server error", test::HttpResponse::text(500, "oops"), CityStatsFailure::unavailable, unavailable },
        { "a redirect", test::HttpResponse::text(301, ""), CityStatsFailure::unavailable, unavailable },
        { "a list", json200(R"([{"city":"Berlin"}])"), CityStatsFailure::invalidResponse, invalid },
        { "not JSON", json200("<html>Berlin</html>"), CityStatsFailure::invalidResponse, invalid },
        { "a text for a number", json200(R"({"testCount":"many"})"), CityStatsFailure::invalidResponse, invalid },
        { "a number for the city", json200(R"({"city":7})"), CityStatsFailure::invalidResponse, invalid },
        { "a text for the flag", json200(R"({"hasData":"yes"})"), CityStatsFailure::invalidResponse, invalid },
        { "rankings that are no list", json200(R"({"ispRankings":{"rank":1}})"), CityStatsFailure::invalidResponse,
            invalid },
        { "a summary that is no object", json200(R"({"download":250})"), CityStatsFailure::invalidResponse, invalid },
        { "a text average", json200(R"({"latency":{"avg":"12"}})"), CityStatsFailure::invalidResponse, invalid },
        { "a ranking with a numeric name", json200(R"({"ispRankings":[{"name":5}]})"),
            CityStatsFailure::invalidResponse, invalid },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.answer(c.response);
        try {
            test::waitFor(h.client.fetch(QStringLiteral("Berlin")));
            ADD_FAILURE() << "no failure";
        } catch (const CityStatsError &error) {
            EXPECT_EQ(error.failure(), c.failure);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        EXPECT_EQ(h.requests().size(), 1u); // no retry
    }
}

// The network manager is shared with the other clients and follows redirects itself; this client never
// does, even to an address of the same service that would answer.
TEST(CityStatsService, FollowsNoRedirectOnASharedManager)
{
    Harness h;
    test::HttpResponse moved = test::HttpResponse::text(302, {});
    moved.headers.append({ "Location", (h.service.baseUrl() + QStringLiteral("/moved")).toUtf8() });
    h.answer(moved);
    h.service.answer("GET", QStringLiteral("/moved"), [](const test::HttpRequest &) {
        return test::HttpResponse::json(200, Json { { "city", "Berlin" } });
    });
    try {
        test::waitFor(h.client.fetch(QStringLiteral("Berlin")));
        ADD_FAILURE() << "the redirect was followed";
    } catch (const CityStatsError &error) {
        EXPECT_EQ(error.failure(), CityStatsFailure::unavailable);
    }
    EXPECT_TRUE(h.service.requestsTo(QStringLiteral("/moved")).empty());
}

TEST(CityStatsService, TransportFailuresAndTheTimeLimitPassThrough)
{
    {
        Harness h;
        h.answer(test::HttpResponse::neverAnswer());
        EXPECT_THROW(test::waitFor(h.client.fetch(QStringLiteral("Berlin"))), TimeoutError);
    }
    QString closed;
    {
        test::HttpTestServer gone;
        closed = gone.baseUrl();
    }
    CityStatsService offline(std::make_shared<QNetworkAccessManager>(), closed);
    try {
        test::waitFor(offline.fetch(QStringLiteral("Berlin")));
        ADD_FAILURE() << "no failure";
    } catch (const ServiceRequestError &error) {
        EXPECT_EQ(error.failure(), ServiceFailure::connection);
    }
    CityStatsService unconfigured { std::make_shared<QNetworkAccessManager>(), QString() };
    try {
        test::waitFor(unconfigured.fetch(QStringLiteral("Berlin")));
        ADD_FAILURE() << "no failure";
    } catch (const ServiceRequestError &error) {
        EXPECT_EQ(error.failure(), ServiceFailure::notConfigured);
    }
}

} // namespace
} // namespace lagwarden
