#include "services/fix/os_settings_api_client.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/async.h"
#include "services/account/service_exchange.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const Json validBody = Json::parse(R"({
    "profiles": [{"id": "gaming", "label": "Gaming", "description": "Low lag", "settingIds": ["nagle"]}],
    "recommendations": [{"id": "nagle", "setting": "Nagle's algorithm", "path": "HKLM", "recommendedState": "disable"}]})");

const OsSettingsResponse validResponse { { { ProfileType::gaming, { QStringLiteral("nagle") } } },
    { { QStringLiteral("nagle"), QStringLiteral("Nagle's algorithm"), SettingState::disable } } };

// The client against the service stand-in, whose "/api/os-settings" answers one scripted response after
// the other.
struct Harness {
    test::ServiceStandIn stand;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    std::deque<test::HttpResponse> answers;

    explicit Harness(std::vector<test::HttpResponse> scripted)
        : answers(scripted.begin(), scripted.end())
    {
        stand.answer("GET", OsSettingsApiClient::path, [this](const test::HttpRequest &) {
            test::HttpResponse next = answers.empty() ? test::HttpResponse::text(500, "no more") : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return next;
        });
    }
    std::unique_ptr<OsSettingsApiClient> client(std::chrono::milliseconds limit = 5s)
    {
        return std::make_unique<OsSettingsApiClient>(network, stand.baseUrl() + QLatin1Char('/'), limit);
    }
    size_t attempts() const { return stand.requestsTo(OsSettingsApiClient::path).size(); }
};

test::HttpResponse ok()
{
    return test::HttpResponse::json(200, validBody);
}

test::HttpResponse status(int code)
{
    return test::HttpResponse::json(code, Json { { "error", "nope" } });
}

TEST(OsSettingsApiClient, TriesOnceMoreAfterAServerFailureOnly)
{
    struct Case {
        const char *name;
        std::vector<test::HttpResponse> answers;
        size_t attempts;
        std::optional<int> failedStatus; // none: the valid body was used
    };
    const Case cases[] = {
        { "503 then 200", { status(503), ok() }, 2, std::nullopt },
        { "502 twice", { status(502), status(502) }, 2, 502 },
        { "404 once", { status(404), ok() }, 1, 404 },
        { "500 then 404", { status(500), status(404) }, 2, 404 },
        { "200 at once", { ok() }, 1, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.answers);
        auto client = h.client();
        if (c.failedStatus) {
            try {
                test::waitFor(client->fetchSettingsRecommendations());
                ADD_FAILURE() << "no failure";
            } catch (const OsSettingsFetchError &error) {
                EXPECT_EQ(error.status(), *c.failedStatus);
                EXPECT_EQ(
                    std::string(error.what()), "Failed to fetch /api/os-settings: " + std::to_string(*c.failedStatus));
            }
        } else {
            EXPECT_EQ(test::waitFor(client->fetchSettingsRecommendations()), validResponse);
        }
        EXPECT_EQ(h.attempts(), c.attempts);
    }
}

TEST(OsSettingsApiClient, SendsAPlainGetWithoutHeadersOfOurs)
{
    Harness h({ ok() });
    auto client = h.client();
    test::waitFor(client->fetchSettingsRecommendations());
    const std::vector<test::HttpRequest> requests = h.stand.requestsTo(OsSettingsApiClient::path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_TRUE(requests[0].body.isEmpty());
    for (const char *header : { "x-lagwarden-app-key", "authorization", "x-lagwarden-installation-id", "content-type" })
        EXPECT_TRUE(requests[0].header(header).isNull()) << header;
}

TEST(OsSettingsApiClient, ATimeOutIsTriedAgain)
{
    test::HttpResponse late = ok();
    late.delayBeforeHead = 2s;
    Harness h({ late, ok() });
    auto client = h.client(300ms);
    EXPECT_EQ(test::waitFor(client->fetchSettingsRecommendations()), validResponse);
    EXPECT_EQ(h.attempts(), 2u);

    // Twice too late: the second time-out reaches the caller.
    Harness twice({ late, late });
    auto slow = twice.client(300ms);
    EXPECT_THROW(test::waitFor(slow->fetchSettingsRecommendations()), TimeoutError);
    EXPECT_EQ(twice.attempts(), 2u);
}

TEST(OsSettingsApiClient, ALostConnectionIsTriedAgain)
{
    test::HttpResponse dropped;
    dropped.behaviour = test::HttpResponse::Behaviour::CloseWithoutAnswer;
    Harness h({ dropped, ok() });
    auto client = h.client();
    EXPECT_EQ(test::waitFor(client->fetchSettingsRecommendations()), validResponse);
    EXPECT_EQ(h.attempts(), 2u);
}

TEST(OsSettingsApiClient, ARedirectIsNotFollowed)
{
    test::HttpResponse moved = test::HttpResponse::text(302, "");
    moved.headers.append(std::pair<QByteArray, QByteArray>("Location", "/elsewhere"));
    Harness h({ moved });
    h.stand.answer("GET", QStringLiteral("/elsewhere"), [](const test::HttpRequest &) { return ok(); });
    auto client = h.client();
    EXPECT_THROW(test::waitFor(client->fetchSettingsRecommendations()), OsSettingsFormatError);
    EXPECT_EQ(h.attempts(), 1u);
    EXPECT_TRUE(h.stand.requestsTo(QStringLiteral("/elsewhere")).empty());
}

TEST(OsSettingsApiClient, AnAnswerOfAnotherShapeFailsTheFetch)
{
    const char *const bodies[] = { "not json", "[]", R"({"recommendations": [{"id": "a", "setting": "s"}]})",
        R"({"profiles": [{"settingIds": [1]}]})" };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        Harness h({ test::HttpResponse::text(200, body, "application/json") });
        auto client = h.client();
        EXPECT_THROW(test::waitFor(client->fetchSettingsRecommendations()), OsSettingsFormatError);
        EXPECT_EQ(h.attempts(), 1u);
    }
}

TEST(OsSettingsApiClient, WithoutAnAddressNothingIsSent)
{
    OsSettingsApiClient client(std::make_shared<QNetworkAccessManager>(), QString());
    try {
        test::waitFor(client.fetchSettingsRecommendations());
        ADD_FAILURE() << "no failure";
    } catch (const ServiceRequestError &error) {
        EXPECT_EQ(error.failure(), ServiceFailure::notConfigured);
    }
}

} // namespace
} // namespace lagwarden
