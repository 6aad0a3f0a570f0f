#include "services/support/feedback_service.h"

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/identity_fakes.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::HttpResponse;

// The feedback client against a stand-in of the web site's endpoint.
struct FeedbackHarness {
    test::HttpTestServer site;
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    HttpResponse answer = HttpResponse::json(200, Json { { "ok", true }, { "screenshot", true } });
    FeedbackService service { identities, site.baseUrl() + QStringLiteral("/") };

    FeedbackHarness()
    {
        site.route("POST", QStringLiteral("/api/feedback"), [this](const test::HttpRequest &) { return answer; });
    }
    const test::HttpRequest &request() const { return site.requests().back(); }
    // The report field's JSON, cut out of the form body.
    Json report() const
    {
        const QByteArray body = request().body;
        const qsizetype start = body.indexOf("{\"area\"");
        const qsizetype end = body.indexOf("\r\n--", start);
        return json::parse(body.mid(start, end - start)).value_or(Json());
    }
};

TEST(FeedbackService, SendsTheReportWithTheIdentityPairOnly)
{
    FeedbackHarness h;
    EXPECT_TRUE(
        test::waitFor(h.service.send(QStringLiteral("home"), std::nullopt, QStringLiteral("  Chart flickers  "))));
    ASSERT_EQ(h.site.requests().size(), 1u);
    const test::HttpRequest &request = h.request();
    const DesktopBillingIdentity identity = test::FixedIdentityStore::standardIdentity();
    EXPECT_EQ(request.header("authorization"), "Bearer " + identity.token.toUtf8());
    EXPECT_EQ(request.header("x-lagwarden-installation-id"), identity.installationId.toUtf8());
    EXPECT_TRUE(request.header("x-lagwarden-app-key").isNull());
    EXPECT_TRUE(request.header("content-type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(request.body.contains("Content-Disposition: form-data; name=\"report\""));
    EXPECT_FALSE(request.body.contains("name=\"screenshot\""));
    EXPECT_EQ(json::dump(h.report()),
        R"({"area":"desktop_app","description":"Chart flickers","context":{"appVersion":"0.2.15","platform":"macos","pageUrl":"/app/home"}})");
}

TEST(FeedbackService, AScreenshotAloneDescribesItsScreen)
{
    FeedbackHarness h;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'p');
    EXPECT_TRUE(test::waitFor(h.service.send(QStringLiteral("watch"), png, QStringLiteral(" \n "))));
    EXPECT_EQ(h.report()["description"], "Screenshot feedback from watch");
    EXPECT_EQ(h.report()["context"]["pageUrl"], "/app/watch");
    EXPECT_TRUE(
        h.request().body.contains("Content-Disposition: form-data; name=\"screenshot\"; filename=\"screenshot.png\""));
    EXPECT_TRUE(h.request().body.contains("Content-Type: application/octet-stream\r\n\r\n" + png + "\r\n"));

    // An answer that does not confirm the screenshot.
    h.answer = HttpResponse::json(201, Json { { "ok", true } });
    EXPECT_FALSE(test::waitFor(h.service.send(QStringLiteral("watch"), png, QString())));
    h.answer = HttpResponse::json(200, Json { { "screenshot", "yes" } });
    EXPECT_FALSE(test::waitFor(h.service.send(QStringLiteral("watch"), png, QString())));
}

TEST(FeedbackService, FailsOnEveryAnswerItCannotTrust)
{
    const HttpResponse answers[] = { HttpResponse::json(500, Json::object()), HttpResponse::json(302, Json::object()),
        HttpResponse::text(200, "thanks"), HttpResponse::json(200, Json::array()), HttpResponse::closeWithoutAnswer() };
    FeedbackHarness h;
    for (const HttpResponse &answer : answers) {
        h.answer = answer;
        EXPECT_THROW(test::waitFor(h.service.send(QStringLiteral("home"), std::nullopt, QStringLiteral("x"))),
            FeedbackException);
    }
    h.identities->fail = true;
    EXPECT_ANY_THROW(test::waitFor(h.service.send(QStringLiteral("home"), std::nullopt, QStringLiteral("x"))));
    h.identities->fail = false;
    h.service.dispose();
    EXPECT_THROW(
        test::waitFor(h.service.send(QStringLiteral("home"), std::nullopt, QStringLiteral("x"))), FeedbackException);
}

} // namespace
} // namespace lagwarden
