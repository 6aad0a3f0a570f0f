#include "services/this_pc/storage_explanation_service.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "services/account/service_exchange.h"
#include "services/this_pc/storage_assessment_policy.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::HttpRequest;
using test::HttpResponse;

class StorageExplanation : public ::testing::Test {
protected:
    StorageExplanation()
    {
        // The base address with a trailing slash, as a setting may hold it.
        service
            = std::make_unique<StorageExplanationService>(network, stand.baseUrl() + QLatin1Char('/'), identity, clock);
    }

    static StorageDiagnostic docker()
    {
        StorageDiagnostic diagnostic;
        diagnostic.id = QStringLiteral("mac.docker");
        diagnostic.title = QStringLiteral("Docker");
        diagnostic.bytes = 64LL << 30;
        diagnostic.items = { { QStringLiteral("vms"),
            QStringLiteral("/Users/alex/Library/Containers/com.docker.docker/Data/vms"), 64LL << 30 } };
        return diagnostic;
    }
    StorageExplanationError refusal(StorageDiagnostic diagnostic)
    {
        try {
            test::waitFor(service->explain(std::move(diagnostic)));
        } catch (const StorageExplanationError &error) {
            return error;
        }
        ADD_FAILURE() << "the explanation was accepted";
        return StorageExplanationError("");
    }
    // The service answers with `body` whatever it was asked.
    void answer(int status, Json body)
    {
        stand.answer("POST", test::ServiceStandIn::storageExplanationPath,
            [status, body](const HttpRequest &) { return HttpResponse::json(status, body); });
    }
    Json answerFor(const QString &key, const QString &text, const char *expiresAt = "2099-01-01T00:00:00.000Z")
    {
        return { { "key", key.toStdString() }, { "risk", "reviewFirst" }, { "confidence", "high" },
            { "explanation", text.toStdString() }, { "expiresAt", expiresAt }, { "reviewed", false },
            { "fromCache", true } };
    }

    test::ServiceStandIn stand;
    test::FakeClock clock;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<test::FixedIdentityStore> identity = std::make_shared<test::FixedIdentityStore>();
    std::unique_ptr<StorageExplanationService> service;
};

TEST_F(StorageExplanation, SendsTheDescriptorWithTheIdentityAndAcceptsTheMatchingAnswer)
{
    const StorageAiExplanation explanation = test::waitFor(service->explain(docker()));
    EXPECT_EQ(explanation.key, QStringLiteral("v1:docker:false:unknown:unknown:unknown:en"));
    EXPECT_EQ(explanation.risk, StorageRisk::reviewFirst);
    EXPECT_EQ(explanation.confidence, StorageConfidence::medium);
    EXPECT_TRUE(explanation.reviewed);
    EXPECT_FALSE(explanation.fromCache);
    EXPECT_TRUE(explanation.expiresAt.utc);

    const std::vector<HttpRequest> requests = stand.requestsTo(test::ServiceStandIn::storageExplanationPath);
    ASSERT_EQ(requests.size(), 1u);
    const DesktopBillingIdentity expected = test::FixedIdentityStore::standardIdentity();
    EXPECT_EQ(requests[0].header("authorization"), ("Bearer " + expected.token).toUtf8());
    EXPECT_EQ(requests[0].header("x-lagwarden-installation-id"), expected.installationId.toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), QByteArray("application/json"));
    EXPECT_TRUE(requests[0].header("x-lagwarden-app-key").isNull());
    // Only the kind and coarse facts leave the machine: no path, name or size.
    EXPECT_EQ(json::parse(requests[0].body), Json::parse(R"({"finding": {"kind": "docker", "policyVersion": 1,
        "partial": false, "age": "unknown", "state": "unknown", "availability": "unknown"}, "allowGenerate": true})"));
    EXPECT_FALSE(requests[0].body.contains("Users"));

    // Attached and current: answered without a request.
    StorageDiagnostic explained = docker();
    explained.aiExplanation = explanation;
    EXPECT_EQ(test::waitFor(service->explain(explained)), explanation);
    EXPECT_EQ(stand.requestsTo(test::ServiceStandIn::storageExplanationPath).size(), 1u);

    // Expired: asked again.
    StorageAiExplanation stale = explanation;
    stale.expiresAt = StorageTimestamp::inUtc(clock.now().addSeconds(-1));
    explained.aiExplanation = stale;
    test::waitFor(service->explain(explained));
    EXPECT_EQ(stand.requestsTo(test::ServiceStandIn::storageExplanationPath).size(), 2u);
}

TEST_F(StorageExplanation, RefusesAnAnswerThatDoesNotAnswerThisFinding)
{
    const QString key = QStringLiteral("v1:docker:false:unknown:unknown:unknown:en");
    struct Case {
        const char *name;
        Json body;
    };
    const Case cases[] = {
        { "1601 characters", answerFor(key, QString(1601, QLatin1Char('a'))) },
        { "only white space", answerFor(key, QStringLiteral(" \n\t ")) },
        { "expired", answerFor(key, QStringLiteral("Fine."), "2020-01-01T00:00:00.000Z") },
        { "no expiry",
            [&] {
                Json body = answerFor(key, QStringLiteral("Fine."));
                body.erase("expiresAt");
                return body;
            }() },
        { "another kind's key",
            answerFor(QStringLiteral("v1:mail:false:unknown:unknown:unknown:en"), QStringLiteral("Fine.")) },
        { "a key of the wrong type",
            Json::parse(R"({"key": 5, "explanation": "Fine.", "expiresAt": "2099-01-01T00:00:00Z"})") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(200, c.body);
        EXPECT_EQ(refusal(docker()).message(), QStringLiteral("The explanation does not match this finding."));
    }
    // 1600 characters are accepted.
    answer(200, answerFor(key, QString(1600, QLatin1Char('a'))));
    EXPECT_EQ(test::waitFor(service->explain(docker())).explanation.size(), 1600);
}

TEST_F(StorageExplanation, ShowsTheServicesErrorOrAFixedSentence)
{
    answer(429, { { "error", "Too many explanations today." } });
    EXPECT_EQ(refusal(docker()).message(), QStringLiteral("Too many explanations today."));
    answer(500, Json::array());
    EXPECT_EQ(refusal(docker()).message(), QStringLiteral("The explanation could not be loaded."));
    stand.answer("POST", test::ServiceStandIn::storageExplanationPath,
        [](const HttpRequest &) { return HttpResponse::text(200, "not json"); });
    EXPECT_EQ(refusal(docker()).message(), QStringLiteral("The explanation could not be loaded."));

    // A redirect is not followed: the bearer token goes nowhere else.
    stand.answer("POST", test::ServiceStandIn::storageExplanationPath, [](const HttpRequest &) {
        HttpResponse moved = HttpResponse::text(307, {});
        moved.headers.append(std::pair<QByteArray, QByteArray>("Location", "/elsewhere"));
        return moved;
    });
    stand.answer(
        "POST", QStringLiteral("/elsewhere"), [](const HttpRequest &) { return HttpResponse::text(200, "{}"); });
    EXPECT_EQ(refusal(docker()).message(), QStringLiteral("The explanation could not be loaded."));
    EXPECT_TRUE(stand.requestsTo(QStringLiteral("/elsewhere")).empty());

    // A diagnostic without a kind is never sent.
    StorageDiagnostic apfs;
    apfs.id = QStringLiteral("mac.apfs");
    const auto sent = stand.requestsTo(test::ServiceStandIn::storageExplanationPath).size();
    EXPECT_EQ(refusal(apfs).message(), QStringLiteral("This finding has no reusable knowledge rule yet."));
    EXPECT_EQ(stand.requestsTo(test::ServiceStandIn::storageExplanationPath).size(), sent);
}

TEST_F(StorageExplanation, GivesUpAfterItsTimeLimit)
{
    StorageExplanationService quick(network, stand.baseUrl(), identity, clock, std::chrono::milliseconds(200));
    stand.answer("POST", test::ServiceStandIn::storageExplanationPath,
        [](const HttpRequest &) { return HttpResponse::neverAnswer(); });
    EXPECT_THROW(test::waitFor(quick.explain(docker())), TimeoutError);
    StorageExplanationService unconfigured(network, QString(), identity, clock);
    EXPECT_THROW(test::waitFor(unconfigured.explain(docker())), ServiceRequestError);
}

} // namespace
} // namespace lagwarden
