#include "services/account/result_upload_service.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "services/account/desktop_billing_identity_store.h"
#include "support/fake_clock.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString appKey = test::ServiceStandIn::appKey();
const QString &submitPath = test::ServiceStandIn::submitResultPath;

Json fixture(const char *name)
{
    QFile file(QStringLiteral(LAGWARDEN_SERVICE_FIXTURES "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return json::parse(file.readAll()).value();
}

ConnectionTestResult resultAt(int second)
{
    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'714'579'449'000).addSeconds(second);
    result.platform = QStringLiteral("macos");
    result.idleLatencyMs = 10.0;
    result.loadedLatencyDownMs = 30.0;
    result.loadedLatencyUpMs = 50.0;
    return result;
}

QList<ResultSyncStatus> statuses(const QSignalSpy &spy)
{
    QList<ResultSyncStatus> seen;
    for (const QList<QVariant> &arguments : spy)
        seen.append(arguments.at(0).value<ResultSyncStatus>());
    return seen;
}

// The upload with a real file identity store in a temporary folder, against the service stand-in.
struct Harness {
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ServiceStandIn stand;
    std::shared_ptr<FileDesktopBillingIdentityStore> identities
        = std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock);
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    // The clients made for anonymous uploads, as the entry point makes them.
    std::shared_ptr<int> clientsMade = std::make_shared<int>(0);
    ResultUploadService::NetworkMaker anonymousNetwork = [made = clientsMade] {
        ++*made;
        return std::make_shared<QNetworkAccessManager>();
    };

    std::unique_ptr<ResultUploadService> service(
        std::chrono::milliseconds limit = ResultUploadService::defaultTimeLimit, QString url = {})
    {
        return std::make_unique<ResultUploadService>(
            network, anonymousNetwork, url.isNull() ? stand.baseUrl() : url, identities, appKey, limit);
    }
    std::vector<test::HttpRequest> requests() const { return stand.requestsTo(submitPath); }
    void answer(test::HttpResponse response)
    {
        stand.answer("POST", submitPath, [response](const test::HttpRequest &) { return response; });
    }
};

TEST(ResultUploadPayload, MatchesTheServiceFormatForAFullResult)
{
    const ConnectionTestResult result = ConnectionTestResult::fromJson(fixture("upload_result.json"));
    // The result's own time is local; the service gets UTC with its microseconds.
    EXPECT_EQ(json::dump(ResultUploadService::buildPayload(result)), json::dump(fixture("upload_payload.json")));
}

TEST(ResultUploadPayload, CountsProbesAndNamesTheWorstMethod)
{
    struct Case {
        const char *name;
        int latencySamples;
        double lossPercent;
        double down;
        double up;
        std::optional<double> combined;
        const char *packetLoss;
        const char *method;
    };
    const Case cases[] = {
        { "no loss", 20, 0, 30, 50, std::nullopt, R"({"percentage":0.0,"sent":20,"received":20,"lost":0})",
            "http-upload" },
        { "ten percent", 18, 10, 50, 50, std::nullopt, R"({"percentage":10.0,"sent":20,"received":18,"lost":2})",
            "http" },
        { "half lost", 10, 50, 50, 30, std::nullopt, R"({"percentage":50.0,"sent":20,"received":10,"lost":10})",
            "http" },
        { "half a probe rounds away from zero", 10, 20, 50, 30, std::nullopt,
            R"({"percentage":20.0,"sent":13,"received":10,"lost":3})", "http" },
        { "all lost", 4, 100, 30, 50, 50.0, R"({"percentage":100.0,"sent":4,"received":4,"lost":0})", "combined" },
        { "no samples", 0, 25, 30, 50, 40.0, R"({"percentage":25.0})", "http-upload" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTestResult result = resultAt(0);
        result.latencySamples = c.latencySamples;
        result.packetLossPercent = c.lossPercent;
        result.loadedLatencyDownMs = c.down;
        result.loadedLatencyUpMs = c.up;
        result.loadedLatencyCombinedMs = c.combined;
        const Json payload = ResultUploadService::buildPayload(result);
        EXPECT_EQ(json::dump(payload["packetLoss"]), QByteArray(c.packetLoss));
        EXPECT_EQ(payload["bufferbloat"]["overall"]["method"], c.method);
        EXPECT_EQ(payload["bufferbloat"].contains("combined"), c.combined.has_value());
    }
}

TEST(ResultUploadPayload, FallsBackOnIdleLatencyAndLeavesUnknownContextNull)
{
    ConnectionTestResult result = resultAt(0);
    result.idleLatencyMs = 0.0;
    result.idleBaselineMs = 0.0;
    const Json payload = ResultUploadService::buildPayload(result);
    EXPECT_EQ(json::dump(payload["latency"]), QByteArray(R"({"avg":0.0,"min":0.0,"max":0.0,"jitter":0.0})"));
    EXPECT_EQ(payload["bufferbloat"]["overall"]["increase"], 0.0);
    EXPECT_EQ(payload["bufferbloat"]["overall"]["grade"], "B"); // a rise of 50 ms over 0
    EXPECT_FALSE(payload.contains("connectionType"));
    Json tail;
    bool reached = false;
    for (const auto &[key, value] : payload.items()) {
        reached = reached || key == "os";
        if (reached)
            tail[key] = value;
    }
    EXPECT_EQ(json::dump(tail),
        QByteArray(R"({"os":"macos","deviceType":"desktop","isp":null,"clientCity":null,)"
                   R"("clientRegion":null,"clientCountry":null,"clientAsn":null})"));
}

TEST(ResultUpload, SendsTheResultWithTheIdentityAndAppKey)
{
    Harness h;
    auto service = h.service();
    QSignalSpy spy(service.get(), &ResultUploadService::statusChanged);
    const ConnectionTestResult result = resultAt(0);

    EXPECT_EQ(test::waitFor(service->upload(result)), QStringLiteral("result-1"));
    EXPECT_EQ(service->status(), ResultSyncStatus::saved);
    EXPECT_EQ(statuses(spy), (QList<ResultSyncStatus> { ResultSyncStatus::saving, ResultSyncStatus::saved }));
    EXPECT_EQ(service->activeTimestamp(), result.timestamp);

    ASSERT_EQ(h.requests().size(), 1u);
    const test::HttpRequest request = h.requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, submitPath);
    const DesktopBillingIdentity identity = *h.identities->readExisting();
    // The four headers of the service, in this order among whatever the HTTP client adds.
    QList<QByteArray> ours;
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower.startsWith("x-lagwarden-") || lower == "content-type")
            ours.append(lower + ": " + value);
    }
    EXPECT_EQ(ours,
        (QList<QByteArray> { "authorization: Bearer " + identity.token.toUtf8(),
            "x-lagwarden-installation-id: " + identity.installationId.toUtf8(),
            "x-lagwarden-app-key: " + appKey.toUtf8(), "content-type: application/json" }));
    const Json body = json::parse(request.body).value();
    EXPECT_EQ(json::dump(body),
        json::dump(Json { { "source", "desktop" }, { "result", ResultUploadService::buildPayload(result) } }));

    // Confirmed: nothing is left to retry.
    EXPECT_EQ(test::waitFor(service->retry()), std::nullopt);
    EXPECT_EQ(h.requests().size(), 1u);
}

TEST(ResultUpload, EveryKindOfAnswerEndsInItsStatus)
{
    struct Case {
        const char *name;
        test::HttpResponse response;
        ResultSyncStatus status;
        std::size_t requests = 1;
    };
    const Case cases[] = {
        { "created is not saved", test::HttpResponse::json(201, Json { { "id", "r-1" } }), ResultSyncStatus::rejected },
        { "server error", test::HttpResponse::json(500, Json { { "error", "down" } }), ResultSyncStatus::rejected },
        { "redirect", test::HttpResponse::text(302, "moved"), ResultSyncStatus::rejected },
        { "empty id", test::HttpResponse::json(200, Json { { "id", "" } }), ResultSyncStatus::invalidResponse },
        { "numeric id", test::HttpResponse::json(200, Json { { "id", 42 } }), ResultSyncStatus::invalidResponse },
        { "a list", test::HttpResponse::json(200, Json::array({ Json { { "id", "r-1" } } })),
            ResultSyncStatus::invalidResponse },
        { "not JSON", test::HttpResponse::text(200, "<html>ok</html>"), ResultSyncStatus::invalidResponse },
        // Qt's HTTP layer sends a request once more on a new connection when the first one closed before
        // any answer; the service itself never retries.
        { "closed without an answer", test::HttpResponse::closeWithoutAnswer(), ResultSyncStatus::offline, 2 },
        { "never answers", test::HttpResponse::neverAnswer(), ResultSyncStatus::timeout },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.answer(c.response);
        auto service = h.service(300ms);
        EXPECT_EQ(test::waitFor(service->upload(resultAt(0))), std::nullopt);
        EXPECT_EQ(service->status(), c.status);
        EXPECT_EQ(h.requests().size(), c.requests);
    }
}

// The network manager is shared with the other clients and follows redirects itself; the upload never
// does: the bearer token would go along.
TEST(ResultUpload, FollowsNoRedirectOnASharedManager)
{
    Harness h;
    test::HttpResponse moved = test::HttpResponse::text(307, {});
    moved.headers.append({ "Location", (h.stand.baseUrl() + QStringLiteral("/moved")).toUtf8() });
    h.answer(moved);
    h.stand.answer("POST", QStringLiteral("/moved"), [](const test::HttpRequest &) {
        return test::HttpResponse::json(200, Json { { "id", "r-1" } });
    });
    auto service = h.service(300ms);
    EXPECT_EQ(test::waitFor(service->upload(resultAt(0))), std::nullopt);
    EXPECT_EQ(service->status(), ResultSyncStatus::rejected);
    EXPECT_TRUE(h.stand.requestsTo(QStringLiteral("/moved")).empty());
}

TEST(ResultUpload, AClosedPortIsOffline)
{
    QString url;
    {
        test::HttpTestServer gone;
        url = gone.baseUrl();
    }
    Harness h;
    auto service = h.service(ResultUploadService::defaultTimeLimit, url);
    EXPECT_EQ(test::waitFor(service->upload(resultAt(0))), std::nullopt);
    EXPECT_EQ(service->status(), ResultSyncStatus::offline);
}

TEST(ResultUpload, WithoutAnAddressOrAnIdentityNothingIsSent)
{
    Harness h;
    auto unconfigured = h.service(ResultUploadService::defaultTimeLimit, QStringLiteral(""));
    QSignalSpy spy(unconfigured.get(), &ResultUploadService::statusChanged);
    EXPECT_EQ(test::waitFor(unconfigured->upload(resultAt(0))), std::nullopt);
    EXPECT_EQ(statuses(spy), (QList<ResultSyncStatus> { ResultSyncStatus::saving, ResultSyncStatus::unavailable }));

    ResultUploadService noKey(h.network, h.anonymousNetwork, h.stand.baseUrl(), h.identities, QString());
    EXPECT_EQ(test::waitFor(noKey.upload(resultAt(0))), std::nullopt);
    EXPECT_EQ(noKey.status(), ResultSyncStatus::unavailable);

    // An identity store that cannot write its file: the identity fails to load.
    test::TempAppDirectories blocked;
    QFile blocker(blocked.directories().lagwardenFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ResultUploadService noIdentity(h.network, h.anonymousNetwork, h.stand.baseUrl(),
        std::make_shared<FileDesktopBillingIdentityStore>(blocked.directories(), h.clock), appKey);
    EXPECT_EQ(test::waitFor(noIdentity.upload(resultAt(0))), std::nullopt);
    EXPECT_EQ(noIdentity.status(), ResultSyncStatus::unavailable);
    EXPECT_TRUE(h.requests().empty());
}

TEST(ResultUpload, KeepsTheIdentityItLoadedFirst)
{
    Harness h;
    auto service = h.service();
    test::waitFor(service->upload(resultAt(0)));
    h.identities->deleteStoredIdentity(); // the store would make a new one if it were asked again
    test::waitFor(service->upload(resultAt(1)));
    ASSERT_EQ(h.requests().size(), 2u);
    EXPECT_EQ(h.requests()[0].header("authorization"), h.requests()[1].header("authorization"));
}

TEST(ResultUpload, TheSameResultTwiceAtOnceIsSentOnce)
{
    Harness h;
    auto service = h.service();
    auto first = service->upload(resultAt(0));
    auto second = service->upload(resultAt(0));
    EXPECT_EQ(test::waitFor(std::move(first)), QStringLiteral("result-1"));
    EXPECT_EQ(test::waitFor(std::move(second)), QStringLiteral("result-1"));
    EXPECT_EQ(h.requests().size(), 1u);
}

TEST(ResultUpload, IdentifiedUploadsRunOneAtATimeInOrder)
{
    Harness h;
    auto service = h.service();
    QSignalSpy spy(service.get(), &ResultUploadService::statusChanged);
    auto first = service->upload(resultAt(0));
    auto second = service->upload(resultAt(1));
    auto third = service->upload(resultAt(2));
    EXPECT_EQ(test::waitFor(std::move(third)), QStringLiteral("result-3"));
    EXPECT_EQ(test::waitFor(std::move(first)), QStringLiteral("result-1"));
    EXPECT_EQ(test::waitFor(std::move(second)), QStringLiteral("result-2"));

    ASSERT_EQ(h.requests().size(), 3u);
    QList<QString> sent;
    for (const test::HttpRequest &request : h.requests())
        sent.append(json::toQString(json::parse(request.body).value()["result"]["timestamp"].get<std::string>()));
    EXPECT_EQ(sent,
        (QList<QString> { formatIsoUtc(resultAt(0).timestamp), formatIsoUtc(resultAt(1).timestamp),
            formatIsoUtc(resultAt(2).timestamp) }));
    // Had they overlapped, the status would have gone through saving and saved only once.
    EXPECT_EQ(statuses(spy),
        (QList<ResultSyncStatus> { ResultSyncStatus::saving, ResultSyncStatus::saved, ResultSyncStatus::saving,
            ResultSyncStatus::saved, ResultSyncStatus::saving, ResultSyncStatus::saved }));
    EXPECT_EQ(service->activeTimestamp(), resultAt(2).timestamp);
}

TEST(ResultUpload, RetrySendsTheUnconfirmedResultAgain)
{
    Harness h;
    h.answer(test::HttpResponse::json(503, Json { { "error", "busy" } }));
    auto service = h.service();
    EXPECT_EQ(test::waitFor(service->retry()), std::nullopt); // nothing uploaded yet
    EXPECT_TRUE(h.requests().empty());

    test::waitFor(service->upload(resultAt(7)));
    EXPECT_EQ(service->status(), ResultSyncStatus::rejected);

    h.answer(test::HttpResponse::json(200, Json { { "id", "r-7" } }));
    QSignalSpy spy(service.get(), &ResultUploadService::statusChanged);
    EXPECT_EQ(test::waitFor(service->retry()), QStringLiteral("r-7"));
    EXPECT_EQ(statuses(spy), (QList<ResultSyncStatus> { ResultSyncStatus::saving, ResultSyncStatus::saved }));
    ASSERT_EQ(h.requests().size(), 2u);
    EXPECT_EQ(h.requests()[0].body, h.requests()[1].body);
}

TEST(ResultUpload, AnAnonymousUploadLeavesTheStatusAlone)
{
    Harness h;
    auto service = h.service();
    QSignalSpy spy(service.get(), &ResultUploadService::statusChanged);
    DevicePlace place { QStringLiteral("Bern"), std::nullopt, QStringLiteral("CH"), QStringLiteral("BE") };
    EXPECT_EQ(test::waitFor(service->upload(resultAt(0), true, place)), QStringLiteral("result-1"));
    EXPECT_EQ(service->status(), ResultSyncStatus::idle);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(service->activeTimestamp().has_value());

    ASSERT_EQ(h.requests().size(), 1u);
    const Json body = json::parse(h.requests().front().body).value();
    EXPECT_EQ(json::dump(body["anonymous"]), QByteArray("true"));
    EXPECT_EQ(json::dump(body["deviceLocation"]),
        QByteArray(R"({"city":"Bern","region":null,"country":"CH","regionCode":"BE"})"));
    std::vector<std::string> keys;
    for (const auto &[key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "source", "anonymous", "result", "deviceLocation" }));
}

// The header names of a request that could tell the service which installation sent it.
QList<QByteArray> identifyingHeaders(const test::HttpRequest &request)
{
    QList<QByteArray> found;
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower == "cookie" || lower == "x-lagwarden-installation-id"
            || lower == "x-lagwarden-machine")
            found.append(lower);
    }
    return found;
}

// An anonymous result carries the app key and its figures, and nothing that ties it to this installation:
// no identity (none is even made for it), no cookie that an identified answer left in the shared client,
// and a connection of its own, neither one an identified request used nor one another anonymous upload did.
TEST(ResultUpload, AnAnonymousUploadCarriesNothingThatNamesTheInstallation)
{
    Harness h;
    auto service = h.service();
    h.answer([] {
        test::HttpResponse saved = test::HttpResponse::json(200, Json { { "id", "result-1" } });
        saved.headers.append({ QByteArray("Set-Cookie"), QByteArray("session=installation-7; Path=/") });
        return saved;
    }());

    EXPECT_EQ(test::waitFor(service->upload(resultAt(0), true)), QStringLiteral("result-1"));
    EXPECT_FALSE(h.identities->readExisting().has_value()); // no identity was made for it
    // Identified: the first answer leaves the cookie in the shared client, the second upload carries it.
    test::waitFor(service->upload(resultAt(1)));
    test::waitFor(service->upload(resultAt(2)));
    test::waitFor(service->upload(resultAt(3), true));
    test::waitFor(service->upload(resultAt(4), true));

    const std::vector<test::HttpRequest> requests = h.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(identifyingHeaders(requests[1]), (QList<QByteArray> { "authorization", "x-lagwarden-installation-id" }));
    EXPECT_EQ(identifyingHeaders(requests[2]),
        (QList<QByteArray> { "authorization", "x-lagwarden-installation-id", "cookie" }));
    for (const std::size_t i : { 0u, 3u, 4u }) {
        SCOPED_TRACE(i);
        const test::HttpRequest &anonymous = requests[i];
        EXPECT_EQ(identifyingHeaders(anonymous), QList<QByteArray>());
        EXPECT_EQ(anonymous.header("x-lagwarden-app-key"), appKey.toUtf8());
        EXPECT_EQ(anonymous.header("content-type"), QByteArray("application/json"));
        EXPECT_EQ(json::dump(json::parse(anonymous.body).value()),
            json::dump(Json { { "source", "desktop" }, { "anonymous", true },
                { "result", ResultUploadService::buildPayload(resultAt(int(i))) } }));
        EXPECT_NE(anonymous.connection, requests[1].connection);
        EXPECT_NE(anonymous.connection, requests[2].connection);
    }
    EXPECT_NE(requests[3].connection, requests[4].connection);
    EXPECT_EQ(*h.clientsMade, 3);
}

} // namespace
} // namespace lagwarden
