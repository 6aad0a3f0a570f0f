#include "services/assistant/diagnostic_chat_service.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/async.h"
#include "services/account/service_exchange.h"
#include "services/fix/macos_operations.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

Instant at(const char *text)
{
    return *parseIsoInstant(QString::fromLatin1(text));
}

// A Wi-Fi test with halves everywhere the document rounds.
ConnectionTestResult wifiResult()
{
    ConnectionTestResult result;
    result.timestamp = at("2026-03-07T09:05:00.000");
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 94.25;
    result.uploadMbps = 20.25;
    result.downloadPeakMbps = 120.25;
    result.idleLatencyMs = 12.5;
    result.loadedLatencyDownMs = 80.5;
    result.loadedLatencyUpMs = 60.0;
    result.loadedLatencyCombinedMs = 95.0;
    result.jitterMs = 3.0;
    result.context.isp = QStringLiteral("  Acme Net ");
    result.context.asn = 3320;
    result.context.colo = QStringLiteral("FRA");
    result.context.networkFingerprint = QStringLiteral("net-a");
    result.context.interfaceType = QStringLiteral("wifi");
    result.context.wifiSignalDbm = -61;
    result.context.wifiBand = QStringLiteral("5 GHz");
    result.context.wifiTxRateMbps = 866;
    result.context.wifiNoiseDbm = -92;
    result.context.wifiPhyMode = QStringLiteral("802.11ac");
    result.context.wifiChannelWidthMhz = 80;
    return result;
}

ConnectionTestResult plainResult(const char *time, std::optional<QString> fingerprint)
{
    ConnectionTestResult result;
    result.timestamp = at(time);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 50.0;
    result.uploadMbps = 10.0;
    result.idleLatencyMs = 20.0;
    result.idleBaselineMs = 18.0;
    result.loadedLatencyDownMs = 40.0;
    result.loadedLatencyUpMs = 30.0;
    result.loadedDownSamplesMs = { 100.0, 100.0, 100.0 };
    result.context.networkFingerprint = std::move(fingerprint);
    return result;
}

LatencyLocalizationResult localization(LocalizationVerdict verdict)
{
    LatencyLocalizationResult found;
    found.timestamp = at("2026-03-07T09:06:00.000");
    found.verdict = verdict;
    found.confidence = LocalizationConfidence::low;
    found.gatewayAddress = QStringLiteral("192.168.1.1");
    found.gatewayIdleMs = 2.5;
    found.gatewayLoadedMs = 40.0;
    return found;
}

Json parsed(const char *text)
{
    return json::parse(QByteArray(text)).value();
}

TEST(DiagnosticChatReport, OneTestIsDescribedByItsPhases)
{
    const Json expected = parsed(R"({
        "title": "Lagwarden app network audit",
        "assessment": "1 on-device test on this network. Latest: 94.3/20.3 Mbps, idle 13ms, bufferbloat grade C (+83ms under load).",
        "confidence": "medium",
        "evidenceFor": [],
        "evidenceAgainst": [],
        "limitations": ["The app cannot see router queue configuration or ISP-side telemetry.",
            "No home-versus-ISP (gateway) check ran with the latest test; where the queue sits is unmeasured."],
        "nextAction": "Use the measurements to identify the safest next diagnostic.",
        "samples": [
            {"at": "idle baseline", "idleLatencyMs": 12.5, "loadedLatencyMs": null, "downloadMbps": 94.25,
                "uploadMbps": 20.25, "jitterMs": 3.0, "packetLossPercent": 0.0, "interfaceType": "wifi"},
            {"at": "under download load", "idleLatencyMs": 12.5, "loadedLatencyMs": 80.5, "downloadMbps": 94.25,
                "uploadMbps": 20.25, "jitterMs": 3.0, "packetLossPercent": 0.0, "interfaceType": "wifi"},
            {"at": "under upload load", "idleLatencyMs": 12.5, "loadedLatencyMs": 60.0, "downloadMbps": 94.25,
                "uploadMbps": 20.25, "jitterMs": 3.0, "packetLossPercent": 0.0, "interfaceType": "wifi"},
            {"at": "both directions loaded together", "idleLatencyMs": 12.5, "loadedLatencyMs": 95.0,
                "downloadMbps": 94.25, "uploadMbps": 20.25, "jitterMs": 3.0, "packetLossPercent": 0.0,
                "interfaceType": "wifi"}],
        "diagnostics": ["Latest test loaded latency by direction: download 81ms, upload 60ms, both directions 95ms.",
            "Latest test peak throughput: download 120.3, upload unmeasured Mbps.",
            "Wi-Fi link at test time (OS-reported snapshot): signal -61 dBm, 5 GHz, negotiated rate 866 Mbps, noise floor -92 dBm (signal-to-noise 31 dB), 802.11ac, 80 MHz channel.",
            "Test server location code: FRA."],
        "network": {"asn": 3320, "isp": "Acme Net"}
    })");
    EXPECT_EQ(DiagnosticChatService::report({ wifiResult() }, {}).dump(2), expected.dump(2));
}

TEST(DiagnosticChatReport, TwoNetworksAreBothUsedAndNamedAsAMix)
{
    ConnectionTestResult newest = plainResult("2026-03-07T10:00:00.000", QStringLiteral("net-b"));
    newest.localization = localization(LocalizationVerdict::indeterminate);
    const QStringList path { QStringLiteral("Queue locator: the queue sits at hop 2.") };
    const Json expected = parsed(R"({
        "title": "Lagwarden app network audit",
        "assessment": "2 on-device tests on this network. Latest: 50.0/10.0 Mbps, idle 20ms, bufferbloat grade A (+22ms under load).",
        "confidence": "medium",
        "evidenceFor": [],
        "evidenceAgainst": [],
        "limitations": ["The app cannot see router queue configuration or ISP-side telemetry.",
            "These tests span more than one network; differences between runs may be the networks, not a change over time."],
        "nextAction": "Use the measurements to identify the safest next diagnostic.",
        "samples": [
            {"at": "2026-03-07T09:00:00.000", "idleLatencyMs": 20.0, "loadedLatencyMs": 40.0, "downloadMbps": 50.0,
                "uploadMbps": 10.0, "jitterMs": 0.0, "packetLossPercent": 0.0, "interfaceType": "macos"},
            {"at": "2026-03-07T10:00:00.000", "idleLatencyMs": 20.0, "loadedLatencyMs": 40.0, "downloadMbps": 50.0,
                "uploadMbps": 10.0, "jitterMs": 0.0, "packetLossPercent": 0.0, "interfaceType": "macos"}],
        "diagnostics": ["Latest test loaded latency by direction: download 40ms, upload 30ms; 95th percentile under load 100ms.",
            "Home-versus-ISP dual-ping check with the latest test (low confidence): location undetermined; gateway 3ms idle to 40ms loaded, internet anchor unmeasured."],
        "pathEvidence": ["Queue locator: the queue sits at hop 2."]
    })");
    const Json document = DiagnosticChatService::report(
        { plainResult("2026-03-07T09:00:00.000", QStringLiteral("net-a")), newest }, path);
    EXPECT_EQ(document.dump(2), expected.dump(2));
}

TEST(DiagnosticChatReport, CountsAndLimitsFollowTheHistory)
{
    // 121 tests on one network: the newest 120, the oldest dropped.
    QList<ConnectionTestResult> many;
    for (int i = 0; i < 121; ++i) {
        ConnectionTestResult result = plainResult("2026-03-01T00:00:00.000", QStringLiteral("net-a"));
        result.timestamp = result.timestamp.addSeconds(60 * i);
        many.append(result);
    }
    const Json document = DiagnosticChatService::report(many, {});
    ASSERT_EQ(document["samples"].size(), 120u);
    EXPECT_EQ(document["samples"][0]["at"], "2026-03-01T00:01:00.000");
    EXPECT_EQ(document["confidence"], "high");
    EXPECT_TRUE(document["assessment"].get<std::string>().starts_with("121 on-device tests"));

    // Five same-network tests are five samples: high. Tests on other networks than the newest's are left out.
    QList<ConnectionTestResult> five = many.mid(0, 5);
    five.prepend(plainResult("2026-02-01T00:00:00.000", QStringLiteral("net-z")));
    EXPECT_EQ(DiagnosticChatService::report(five, {})["samples"].size(), 5u);
    EXPECT_EQ(DiagnosticChatService::report(five, {})["confidence"], "high");

    // A localization that places the queue is evidence for; without one, a queue-locator line alone
    // suppresses the unmeasured-gateway limitation.
    ConnectionTestResult located = plainResult("2026-03-07T10:00:00.000", std::nullopt);
    located.localization = localization(LocalizationVerdict::upstream);
    EXPECT_EQ(DiagnosticChatService::report({ located }, {})["evidenceFor"],
        Json::array({ "Home-versus-ISP dual-ping check with the latest test (low confidence): the queue is beyond "
                      "the router, on the ISP path; gateway 3ms idle to 40ms loaded, internet anchor unmeasured." }));
    const Json withLocator = DiagnosticChatService::report(
        { plainResult("2026-03-07T10:00:00.000", std::nullopt) }, { QStringLiteral("Queue locator ran.") });
    EXPECT_EQ(withLocator["limitations"].size(), 1u);
    EXPECT_EQ(DiagnosticChatService::report({ plainResult("2026-03-07T10:00:00.000", std::nullopt) },
                  { QStringLiteral("Router check: UPnP on.") })["limitations"]
                  .size(),
        2u);

    // Nothing measured: the bare document.
    const Json empty = DiagnosticChatService::report({}, {});
    EXPECT_EQ(empty["assessment"], "Compare repeated on-device connection measurements.");
    EXPECT_EQ(empty["samples"], Json::array());
    EXPECT_FALSE(empty.contains("diagnostics"));
    EXPECT_FALSE(empty.contains("network"));
}

TEST(DiagnosticChatModels, HostFixesKeepOnlyAllowedKnownFirstFixes)
{
    struct Case {
        const char *json;
        QList<AiHostFix> expected;
    };
    const Case cases[] = {
        { R"([{"operationId":"macos-flush-dns","rationale":"  "},
              {"operationId":"macos-flush-dns","rationale":" Stale answers. "},
              {"operationId":"macos-flush-dns","rationale":"Second."}])",
            { { "macos-flush-dns", "Stale answers." } } },
        { R"([{"operationId":"macos-delayed-ack","rationale":"Not offered."},
              {"operationId":"rm -rf /","rationale":"No."},
              {"operationId":"win-rss","rationale":"Windows only."},
              {"operationId":"macos-dns-servers","rationale":"Faster resolvers."}])",
            { { "win-rss", "Windows only." }, { "macos-dns-servers", "Faster resolvers." } } },
        { R"([7, "macos-renew-dhcp", {"operationId":"macos-renew-dhcp"}, {"operationId":"macos-renew-dhcp","rationale":3},
              {"operationId":"macos-renew-dhcp","rationale":"New lease."}])",
            { { "macos-renew-dhcp", "New lease." } } },
        { R"({"operationId":"macos-renew-dhcp","rationale":"Not a list."})", {} },
        { R"(null)", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(parseHostFixes(parsed(c.json)), c.expected);
    }
}

// The allowed list names only what an optimizer of the app can run: every macOS id of it is in the
// optimizer's catalog, and every other one is a Windows optimizer's ("win-").
TEST(DiagnosticChatModels, EveryAllowedHostFixIsAnOperationAnOptimizerKnows)
{
    for (const QString &id : aiHostFixOperationIds()) {
        SCOPED_TRACE(id.toStdString());
        if (id.startsWith(QLatin1String("macos-")))
            EXPECT_NE(MacosOptimizerCatalog::operation(id), nullptr);
        else
            EXPECT_TRUE(id.startsWith(QLatin1String("win-")));
    }
}

TEST(DiagnosticChatModels, AnalysisReadsEachKeyOnItsOwn)
{
    const CopilotAnalysis analysis = CopilotAnalysis::fromJson(parsed(R"({"summary":"  Upload queue. ",
        "confidence":"HIGH", "likelyCauses":[" Router ", "", 4, "   "], "nextActions":"not a list", "extra":1})"));
    EXPECT_EQ(analysis.summary, QStringLiteral("Upload queue."));
    EXPECT_EQ(analysis.confidence, QStringLiteral("low"));
    EXPECT_EQ(analysis.likelyCauses, QStringList { QStringLiteral("Router") });
    EXPECT_TRUE(analysis.nextActions.isEmpty());
    EXPECT_TRUE(analysis.hostFixes.isEmpty());
    EXPECT_EQ(CopilotAnalysis::fromJson(parsed(R"({"summary":3,"confidence":"medium"})")).confidence,
        QStringLiteral("medium"));
    EXPECT_EQ(CopilotAnalysis::fromJson(parsed(R"({"summary":3})")).summary, QString());
}

TEST(DiagnosticChatModels, HostSettingsAndScreenshots)
{
    struct Case {
        std::optional<QString> dnsValue;
        const char *dnsState;
    };
    const Case cases[] = { { std::nullopt, "unknown" }, { QStringLiteral("MISSING"), "missing" },
        { QStringLiteral("1.1.1.1 8.8.8.8"), "optimal" }, { QStringLiteral(""), "optimal" } };
    for (const Case &c : cases) {
        QHash<QString, QString> current;
        if (c.dnsValue)
            current.insert(QStringLiteral("macos-dns-servers"), *c.dnsValue);
        const Json expected = Json::array({ Json { { "id", "macos-flush-dns" }, { "state", "available" } },
            Json { { "id", "macos-renew-dhcp" }, { "state", "available" } },
            Json { { "id", "macos-dns-servers" }, { "state", c.dnsState } } });
        EXPECT_EQ(buildMacosHostSettingsPayload(current), expected) << c.dnsState;
    }
    EXPECT_EQ(diagnosticScreenshotDataUrl(QByteArray("\x89PNG", 4)), QStringLiteral("data:image/png;base64,iVBORw=="));
}

class DiagnosticChat : public ::testing::Test {
protected:
    DiagnosticChat() { service = make(stand.baseUrl() + QLatin1Char('/')); }

    std::unique_ptr<DiagnosticChatService> make(
        const QString &url, DiagnosticChatService::TimeLimits limits = {}, QString appKey = ServiceStandIn::appKey())
    {
        return std::make_unique<DiagnosticChatService>(network, url, std::move(appKey), identity, limits);
    }
    // The failure of `task`, as the screens would read it.
    template <typename T> DiagnosticChatException refusal(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const DiagnosticChatException &error) {
            return error;
        }
        ADD_FAILURE() << "the request was not refused";
        return DiagnosticChatException(QString());
    }
    // The headers the service reads, in the order they came, among whatever the HTTP client adds.
    static QList<QByteArray> serviceHeaders(const HttpRequest &request)
    {
        QList<QByteArray> ours;
        for (const auto &[name, value] : request.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "authorization" || lower.startsWith("x-lagwarden-") || lower == "content-type")
                ours.append(lower + ": " + value);
        }
        return ours;
    }
    QList<ConnectionTestResult> history() const { return { wifiResult() }; }
    QList<AiChatMessage> question() const { return { { QStringLiteral("user"), QStringLiteral("Why is it slow?") } }; }

    ServiceStandIn stand;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<test::FixedIdentityStore> identity = std::make_shared<test::FixedIdentityStore>();
    std::unique_ptr<DiagnosticChatService> service;
};

TEST_F(DiagnosticChat, EveryRequestCarriesTheIdentityKeyAndJsonToTheOneAddress)
{
    const CopilotAnalysis analysis = test::waitFor(service->analyze(history(), { QStringLiteral("Path: 3 hops.") },
        QStringLiteral("  Why now?  "), buildMacosHostSettingsPayload({})));
    EXPECT_EQ(analysis.summary, QStringLiteral("Latency rises under upload load."));
    EXPECT_EQ(analysis.hostFixes,
        (QList<AiHostFix> { { "macos-flush-dns", "Stale resolver answers slow the first lookups." } }));
    EXPECT_EQ(test::waitFor(service->send(history(), question(), std::nullopt)),
        QStringLiteral("Your upload fills the router's queue."));
    test::waitFor(service->reportOutcome(QStringLiteral("Limit the upload."), QStringLiteral("resolved")));

    const QList<QByteArray> expected { "authorization: Bearer q7Vb3kR9xT2mW8nY4pL6cZ1sD5fG0hJ3aE7uI9oK2rM",
        "x-lagwarden-installation-id: 3f2c9a1e-8b4d-4c6a-9e21-7d5b0c8f4a13",
        "x-lagwarden-app-key: " + ServiceStandIn::appKey().toUtf8(), "content-type: application/json" };
    for (const QString &path :
        { ServiceStandIn::copilotPath, ServiceStandIn::chatPath, ServiceStandIn::aiFeedbackPath }) {
        SCOPED_TRACE(path.toStdString());
        const std::vector<HttpRequest> requests = stand.requestsTo(path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, QByteArray("POST"));
        EXPECT_EQ(serviceHeaders(requests[0]), expected);
    }
    // The identity is loaded once and kept for the instance.
    EXPECT_EQ(identity->loads, 1);

    const Json analyzeBody = stand.bodiesTo(ServiceStandIn::copilotPath)[0];
    EXPECT_EQ(json::dump(analyzeBody),
        json::dump(Json { { "report", DiagnosticChatService::report(history(), { QStringLiteral("Path: 3 hops.") }) },
            { "question", "Why now?" }, { "hostSettings", buildMacosHostSettingsPayload({}) } }));
    EXPECT_EQ(json::dump(stand.bodiesTo(ServiceStandIn::aiFeedbackPath)[0]),
        json::dump(Json { { "outcome", "resolved" }, { "problemKey", "mobile-network-diagnosis" },
            { "fix", "Limit the upload." }, { "source", "mobile-diagnostic-chat" } }));
}

TEST_F(DiagnosticChat, AnalysisLeavesOutAnEmptyQuestionAndNoHostSettings)
{
    test::waitFor(service->analyze(history(), {}, QStringLiteral("   ")));
    const Json body = stand.bodiesTo(ServiceStandIn::copilotPath).at(0);
    EXPECT_EQ(json::dump(body), json::dump(Json { { "report", DiagnosticChatService::report(history(), {}) } }));
}

TEST_F(DiagnosticChat, AnalysisAnswers)
{
    // A body of exactly the limit is read; one byte more is refused.
    const auto padded = [](qint64 total) {
        const QByteArray head = R"({"summary":")";
        const QByteArray tail = R"("})";
        return head + QByteArray(total - head.size() - tail.size(), 'x') + tail;
    };
    struct Case {
        const char *name;
        HttpResponse response;
        std::optional<QString> summary; // accepted with this summary, else refused with:
        QString message;
        std::optional<QString> code;
    };
    const QString couldNot = QStringLiteral("DE Vodezu could not analyze these results.");
    test::HttpResponse moved = HttpResponse::text(302, {});
    test::HttpTestServer elsewhere;
    elsewhere.route("POST", ServiceStandIn::copilotPath, [](const HttpRequest &) {
        return HttpResponse::json(200, Json { { "summary", "Elsewhere." } });
    });
    moved.headers.append({ "Location", elsewhere.url(ServiceStandIn::copilotPath).toEncoded() });
    const Case cases[] = {
        { "only next actions", HttpResponse::json(200, Json { { "nextActions", Json::array({ "Retest." }) } }),
            QString(), {}, {} },
        { "empty summary and actions",
            HttpResponse::json(200, Json { { "summary", " " }, { "nextActions", Json::array() } }), std::nullopt,
            couldNot, std::nullopt },
        { "not JSON", HttpResponse::text(200, "<html>ok</html>"), std::nullopt, couldNot, std::nullopt },
        { "a JSON list", HttpResponse::json(200, Json::array({ 1 })), std::nullopt, couldNot, std::nullopt },
        { "an error with a code",
            HttpResponse::json(429, Json { { "error", "Too many questions today." }, { "code", "rate_limited" } }),
            std::nullopt, QStringLiteral("Too many questions today."), QStringLiteral("rate_limited") },
        { "an error without text", HttpResponse::json(500, Json { { "code", 7 } }), std::nullopt, couldNot,
            std::nullopt },
        { "a gateway page", HttpResponse::text(502, "Bad gateway"), std::nullopt, couldNot, std::nullopt },
        { "a redirect", moved, std::nullopt, couldNot, std::nullopt },
        { "exactly the limit", HttpResponse::text(200, padded(DiagnosticChatService::maximumAnswerBytes)),
            QString(DiagnosticChatService::maximumAnswerBytes - 14, QLatin1Char('x')), {}, {} },
        { "past the limit", HttpResponse::text(200, padded(DiagnosticChatService::maximumAnswerBytes + 1)),
            std::nullopt, couldNot, std::nullopt },
        { "an endless stream", HttpResponse::chunked([] { return QByteArray(64 * 1024, ' '); }), std::nullopt, couldNot,
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stand.answer(
            "POST", ServiceStandIn::copilotPath, [response = c.response](const HttpRequest &) { return response; });
        if (c.summary) {
            EXPECT_EQ(test::waitFor(service->analyze(history(), {})).summary, *c.summary);
            continue;
        }
        const DiagnosticChatException error = refusal(service->analyze(history(), {}));
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.code);
    }
    // The redirect's target heard nothing: the identity and key went nowhere else.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(DiagnosticChat, RefusalsAndUnreachableServicesSendNothing)
{
    EXPECT_EQ(refusal(service->analyze({}, {})).message(),
        QStringLiteral("Run a connection test so DE Vodezu has evidence to read."));
    EXPECT_TRUE(stand.server().requests().empty());

    // Not configured: neither without an address nor with a key that is not one.
    std::unique_ptr<DiagnosticChatService> unconfiguredClients[]
        = { make(QString()), make(stand.baseUrl(), {}, QStringLiteral("not-a-key")) };
    for (const auto &unconfigured : unconfiguredClients) {
        EXPECT_THROW(test::waitFor(unconfigured->analyze(history(), {})), ServiceRequestError);
        EXPECT_THROW(test::waitFor(unconfigured->send(history(), question(), std::nullopt)), ServiceRequestError);
    }
    EXPECT_TRUE(stand.server().requests().empty());
    EXPECT_EQ(identity->loads, 0);

    // A service that never answers ends at the time limit.
    stand.answer("POST", ServiceStandIn::chatPath, [](const HttpRequest &) { return HttpResponse::neverAnswer(); });
    auto impatient = make(stand.baseUrl(), { 300ms, 300ms, 300ms });
    EXPECT_THROW(test::waitFor(impatient->send(history(), question(), std::nullopt)), TimeoutError);
}

TEST_F(DiagnosticChat, ChatAnswersArePlainTextTrimmed)
{
    struct Case {
        const char *name;
        HttpResponse response;
        std::optional<QString> answer;
        QString message;
    };
    const Case cases[] = {
        { "plain text", HttpResponse::text(200, "  <b>x</b> <a href=\"https://evil.example\">y</a>\n"),
            QStringLiteral("<b>x</b> <a href=\"https://evil.example\">y</a>"), {} },
        { "JSON stays text", HttpResponse::json(200, Json { { "answer", "x" } }), QStringLiteral(R"({"answer":"x"})"),
            {} },
        { "blank", HttpResponse::text(200, " \n "), std::nullopt,
            QStringLiteral("DE Vodezu could not analyze these results.") },
        { "error", HttpResponse::json(400, Json { { "error", "Evidence is required." } }), std::nullopt,
            QStringLiteral("Evidence is required.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stand.answer(
            "POST", ServiceStandIn::chatPath, [response = c.response](const HttpRequest &) { return response; });
        if (c.answer)
            EXPECT_EQ(test::waitFor(service->send(history(), question(), std::nullopt)), *c.answer);
        else
            EXPECT_EQ(refusal(service->send(history(), question(), std::nullopt)).message(), c.message);
    }
}

TEST_F(DiagnosticChat, PastedEvidenceAndScreenshots)
{
    const QString png = QStringLiteral("data:image/png;base64,iVBORw==");
    const QString refusedImages = QStringLiteral("Use up to two bounded PNG/JPEG screenshots.");
    struct Case {
        const char *name;
        QStringList images;
        bool refused;
    };
    const Case cases[] = {
        { "two screenshots", { png, QStringLiteral("data:image/jpeg;base64,/9j/4A") }, false },
        { "three screenshots", { png, png, png }, true },
        { "a GIF", { QStringLiteral("data:image/gif;base64,R0lGOD==") }, true },
        { "capital letters", { QStringLiteral("data:image/PNG;base64,iVBORw==") }, true },
        { "text after the data", { png + QStringLiteral("\"><script>") }, true },
        { "the longest", { QStringLiteral("data:image/png;base64,") + QString(1'000'100 - 22, QLatin1Char('A')) },
            false },
        { "one character longer",
            { QStringLiteral("data:image/png;base64,") + QString(1'000'101 - 22, QLatin1Char('A')) }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = stand.requestsTo(ServiceStandIn::chatPath).size();
        if (c.refused) {
            EXPECT_EQ(refusal(service->send(history(), question(), std::nullopt, c.images)).message(), refusedImages);
            EXPECT_EQ(stand.requestsTo(ServiceStandIn::chatPath).size(), before);
        } else {
            test::waitFor(service->send(history(), question(), std::nullopt, c.images));
            const Json body = stand.bodiesTo(ServiceStandIn::chatPath).back();
            EXPECT_EQ(body["images"].size(), std::size_t(c.images.size()));
        }
    }

    // Screenshots alone are evidence; blank pasted text is neither sent nor evidence.
    test::waitFor(service->send({}, question(), QStringLiteral("  \n "), { png }));
    EXPECT_FALSE(stand.bodiesTo(ServiceStandIn::chatPath).back().contains("pastedEvidence"));
    EXPECT_EQ(refusal(service->send({}, question(), QStringLiteral("  \n "))).message(),
        QStringLiteral("Run a connection test so DE Vodezu has evidence to read."));

    // 12,001 characters go as their first 12,000, trimmed first; the keys in their order.
    const QString pasted = QStringLiteral("  ") + QString(12'000, QLatin1Char('a')) + QStringLiteral("b  ");
    const QList<AiChatMessage> conversation { { QStringLiteral("user"), QStringLiteral("First?") },
        { QStringLiteral("assistant"), QStringLiteral("An answer.") },
        { QStringLiteral("user"), QStringLiteral("Then?") } };
    test::waitFor(service->send({}, conversation, pasted, {}, { QStringLiteral("Path: 3 hops.") }));
    const Json body = stand.bodiesTo(ServiceStandIn::chatPath).back();
    EXPECT_EQ(json::dump(body),
        json::dump(Json { { "messages",
                              Json::array({ Json { { "role", "user" }, { "content", "First?" } },
                                  Json { { "role", "assistant" }, { "content", "An answer." } },
                                  Json { { "role", "user" }, { "content", "Then?" } } }) },
            { "pastedEvidence", std::string(12'000, 'a') },
            { "report", DiagnosticChatService::report({}, { QStringLiteral("Path: 3 hops.") }) } }));
}

TEST_F(DiagnosticChat, OutcomeReports)
{
    EXPECT_EQ(refusal(service->reportOutcome(QStringLiteral("x"), QStringLiteral("fixed"))).message(),
        QStringLiteral("Choose a valid outcome."));
    EXPECT_TRUE(stand.requestsTo(ServiceStandIn::aiFeedbackPath).empty());

    struct Case {
        HttpResponse response;
        std::optional<QString> message; // none: accepted
    };
    const Case cases[] = {
        { HttpResponse::text(204, {}), std::nullopt },
        { HttpResponse::json(403, Json { { "error", "Not yours." } }), QStringLiteral("Not yours.") },
        { HttpResponse::json(500, Json { { "error", 5 } }), QStringLiteral("Feedback could not be saved.") },
        { HttpResponse::json(500, Json::array()), QStringLiteral("Feedback could not be saved.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.value_or(QStringLiteral("accepted")).toStdString());
        stand.answer(
            "POST", ServiceStandIn::aiFeedbackPath, [response = c.response](const HttpRequest &) { return response; });
        if (c.message)
            EXPECT_EQ(refusal(service->reportOutcome(QStringLiteral("x"), QStringLiteral("not_resolved"))).message(),
                *c.message);
        else
            test::waitFor(service->reportOutcome(QStringLiteral("x"), QStringLiteral("partially_resolved")));
    }
    // A body that is not JSON at all is the decoder's failure, not the client's sentence.
    stand.answer(
        "POST", ServiceStandIn::aiFeedbackPath, [](const HttpRequest &) { return HttpResponse::text(500, "oops"); });
    EXPECT_THROW(
        test::waitFor(service->reportOutcome(QStringLiteral("x"), QStringLiteral("resolved"))), ServiceRequestError);
}

} // namespace
} // namespace lagwarden
