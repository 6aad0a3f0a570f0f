#include <optional>

#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "models/app/json_read_error.h"
#include "models/investigate/network_diagnostics.h"
#include "services/investigate/network_diagnostics_service.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "services/platform/unsafe_command_argument.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::FakeCommandRunner;
using Status = DiagnosticCheckStatus;

const Instant stamp = Instant::fromMilliseconds(1'767'225'600'000);

QList<Status> statuses(const NetworkDiagnostics &diagnostics)
{
    QList<Status> list;
    for (const DiagnosticCheckResult &check : diagnostics.checks)
        list.append(check.status);
    return list;
}

NetworkDiagnostics sampleDiagnostics()
{
    NetworkDiagnostics diagnostics;
    diagnostics.timestamp = stamp;
    diagnostics.dnsResolutionMs = 20.0;
    diagnostics.hopCount = 9;
    diagnostics.mtuBytes = 1492;
    diagnostics.defaultGateway = QStringLiteral("192.168.1.1");
    diagnostics.activeInterface = QStringLiteral("en0");
    diagnostics.dnsResolverResults = { { QStringLiteral("System Default"), QString(), 20.0, true },
        { QStringLiteral("Quad9"), QStringLiteral("9.9.9.9"), 0.0, false } };
    diagnostics.confidence = DiagnosticConfidence { DiagnosticConfidenceLevel::medium, 57,
        QStringLiteral("macOS DNS, route, traceroute, and path-MTU checks."), 4 };
    diagnostics.checks = { { QStringLiteral("dns"), QStringLiteral("DNS resolution"), Status::completed,
                               QStringLiteral("1 of 2 resolver profiles responded.") },
        { QStringLiteral("mtu"), QStringLiteral("Path MTU"), Status::unavailable, QString() } };
    return diagnostics;
}

TEST(NetworkDiagnosticsJson, WritesEveryKeyInOrderAndReadsItBack)
{
    const NetworkDiagnostics diagnostics = sampleDiagnostics();
    const Json json = diagnostics.toJson();
    EXPECT_EQ(json::dump(json),
        QByteArray(R"({"timestamp":")") + formatIsoLocal(stamp).toUtf8()
            + R"(","dnsResolutionMs":20.0,"hopCount":9,"mtuBytes":1492,"defaultGateway":"192.168.1.1",)"
              R"("activeInterface":"en0","dnsResolverResults":[{"resolverName":"System Default","resolverAddress":"",)"
              R"("resolutionMs":20.0,"success":true},{"resolverName":"Quad9","resolverAddress":"9.9.9.9",)"
              R"("resolutionMs":0.0,"success":false}],"confidence":{"level":"medium","score":57,"reason":"macOS DNS, )"
              R"(route, traceroute, and path-MTU checks.","sampleCount":4},"checks":[{"id":"dns","label":)"
              R"("DNS resolution","status":"completed","message":"1 of 2 resolver profiles responded."},{"id":"mtu",)"
              R"("label":"Path MTU","status":"unavailable","message":""}]})");
    EXPECT_EQ(NetworkDiagnostics::fromJson(json), diagnostics);

    NetworkDiagnostics empty;
    empty.timestamp = stamp;
    const Json emptyJson = empty.toJson();
    EXPECT_TRUE(emptyJson.at("hopCount").is_null());
    EXPECT_TRUE(emptyJson.at("confidence").is_null());
    EXPECT_EQ(NetworkDiagnostics::fromJson(emptyJson), empty);
}

TEST(NetworkDiagnosticsJson, GivesEachMissingFieldItsDefault)
{
    const QString time = formatIsoLocal(stamp);
    const auto read = NetworkDiagnostics::fromJson(Json::parse(
        QStringLiteral(R"({"timestamp":"%1","hopCount":12.9,"mtuBytes":null,)"
                       R"("dnsResolverResults":[{},{"resolverName":"Google","success":1},{"success":true}],)"
                       R"("confidence":{"level":"certain","score":85.7},"checks":[{},{"id":"mtu","status":"done"},)"
                       R"({"status":"completed"}]})")
            .arg(time)
            .toStdString()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->timestamp, stamp);
    EXPECT_EQ(read->dnsResolutionMs, std::nullopt);
    EXPECT_EQ(read->hopCount, 12);
    EXPECT_EQ(read->mtuBytes, std::nullopt);
    EXPECT_EQ(read->defaultGateway, std::nullopt);
    EXPECT_EQ(read->dnsResolverResults,
        QList<DnsResolverResult>({ { QString(), QString(), 0.0, false },
            // Only exactly true is a success.
            { QStringLiteral("Google"), QString(), 0.0, false }, { QString(), QString(), 0.0, true } }));
    EXPECT_EQ(read->confidence, (DiagnosticConfidence { DiagnosticConfidenceLevel::low, 85, QString(), 0 }));
    EXPECT_EQ(read->checks,
        QList<DiagnosticCheckResult>(
            { { QStringLiteral("unknown"), QStringLiteral("Unknown check"), Status::failed, QString() },
                { QStringLiteral("mtu"), QStringLiteral("Unknown check"), Status::failed, QString() },
                { QStringLiteral("unknown"), QStringLiteral("Unknown check"), Status::completed, QString() } }));

    const auto bare = NetworkDiagnostics::fromJson(Json { { "timestamp", time.toStdString() } });
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->confidence, std::nullopt);
    EXPECT_TRUE(bare->dnsResolverResults.isEmpty());
    EXPECT_TRUE(bare->checks.isEmpty());
}

TEST(NetworkDiagnosticsJson, RefusesAWrongKindAndAnUnreadableTimestamp)
{
    const std::string time = formatIsoLocal(stamp).toStdString();
    for (const char *bad : { R"({"timestamp":"T","hopCount":"nine"})", R"({"timestamp":"T","defaultGateway":3})",
             R"({"timestamp":"T","dnsResolverResults":{}})", R"({"timestamp":"T","dnsResolverResults":[3]})",
             R"({"timestamp":"T","dnsResolverResults":[{"resolutionMs":"fast"}]})",
             R"({"timestamp":"T","confidence":[1]})", R"({"timestamp":"T","confidence":{"level":2}})",
             R"({"timestamp":"T","checks":[{"label":false}]})", R"({"timestamp":7})" }) {
        std::string text = bad;
        if (const auto at = text.find("\"T\""); at != std::string::npos)
            text.replace(at, 3, '"' + time + '"');
        SCOPED_TRACE(text);
        EXPECT_THROW(NetworkDiagnostics::fromJson(Json::parse(text)), JsonReadError);
    }
    EXPECT_EQ(NetworkDiagnostics::fromJson(Json::parse(R"({"timestamp":"yesterday"})")), std::nullopt);
    EXPECT_EQ(NetworkDiagnostics::fromJson(Json::parse(R"({"hopCount":3})")), std::nullopt);
    EXPECT_EQ(NetworkDiagnostics::fromJson(Json::parse("[]")), std::nullopt);
}

TEST(DiagnosticConfidenceOf, ScoresTheShareOfSevenMeasurements)
{
    using Level = DiagnosticConfidenceLevel;
    const std::pair<int, Level> expected[] = { { 0, Level::low }, { 14, Level::low }, { 29, Level::low },
        { 43, Level::low }, { 57, Level::medium }, { 71, Level::medium }, { 86, Level::high }, { 100, Level::high } };
    for (int count = 0; count <= 7; ++count) {
        SCOPED_TRACE(count);
        const DiagnosticConfidence confidence = diagnosticConfidenceOf(count, QStringLiteral("macOS"));
        EXPECT_EQ(confidence.score, expected[count].first);
        EXPECT_EQ(confidence.level, expected[count].second);
        EXPECT_EQ(confidence.sampleCount, count);
        EXPECT_EQ(confidence.reason, QStringLiteral("macOS DNS, route, traceroute, and path-MTU checks."));
    }
}

TEST(DnsResolverResultOf, TakesTheMiddleSample)
{
    const QString name = QStringLiteral("Cloudflare");
    const QString address = QStringLiteral("1.1.1.1");
    EXPECT_EQ(dnsResolverResultOf(name, address, {}), (DnsResolverResult { name, address, 0.0, false }));
    EXPECT_EQ(dnsResolverResultOf(name, address, { 40.0 }), (DnsResolverResult { name, address, 40.0, true }));
    // The upper of the two middle ones.
    EXPECT_EQ(dnsResolverResultOf(name, address, { 50.0, 30.0 }), (DnsResolverResult { name, address, 50.0, true }));
    EXPECT_EQ(dnsResolverResultOf(name, address, { 31.0, 12.5, 20.0 }).resolutionMs, 20.0);
}

// The diagnostics over the scripted runner with recorded macOS output.
class DiagnosticsOverScript : public ::testing::Test {
protected:
    // Every tool present and answering: each name resolves, the route trace reaches the target at the
    // fifteenth hop, every size gets through and the route names the gateway.
    void scriptAHealthyMac()
    {
        runner->scriptAnyArguments(QStringLiteral("dig"), answer(0, "dig-short-a.txt"));
        runner->scriptAnyArguments(QStringLiteral("nslookup"), answer(0, "nslookup-answer.txt"));
        runner->scriptAnyArguments(QStringLiteral("traceroute"),
            FakeCommandResponse::exits(0,
                test::recordedOutput(QStringLiteral("macos/traceroute-fifteen-hops-to-target.txt")),
                QStringLiteral("traceroute to 1.1.1.1 (1.1.1.1), 15 hops max, 52 byte packets\n")));
        runner->scriptAnyArguments(QStringLiteral("ping"), answer(0, "ping-no-fragment-fits.txt"));
        runner->scriptAnyArguments(QStringLiteral("route"), answer(0, "route-get-default.txt"));
    }

    // A path whose packets pass with at most `largestPayload` bytes of payload.
    void scriptAPathMtu(int largestPayload)
    {
        for (int size = smallestMtuPayload; size <= largestMtuPayload; ++size)
            runner->script(QStringLiteral("/sbin/ping"), pingArguments(size),
                size <= largestPayload ? answer(0, "ping-no-fragment-fits.txt")
                                       : answer(2, "ping-no-fragment-too-big.txt"));
    }

    static FakeCommandResponse answer(int exitCode, const char *recorded)
    {
        return FakeCommandResponse::exits(exitCode, test::recordedOutput(QStringLiteral("macos/") + recorded));
    }

    static QStringList digArguments(const QString &name, const QString &server)
    {
        QStringList arguments { "+time=3", "+tries=1", "+short" };
        if (!server.isEmpty())
            arguments << QLatin1Char('@') + server;
        return arguments << name << "A";
    }

    static QStringList pingArguments(int size)
    {
        return { "-D", "-s", QString::number(size), "-c", "1", "-W", "2000", "1.1.1.1" };
    }

    QList<int> pingedSizes() const
    {
        QList<int> sizes;
        for (const test::FakeCommandCall &call : runner->callsOf(QStringLiteral("ping")))
            sizes.append(call.arguments.at(2).toInt());
        return sizes;
    }

    NetworkDiagnostics run(NetworkDiagnosticsSettings settings = {})
    {
        NetworkDiagnosticsService service(runner, adapter, catalog, clock, std::move(settings));
        return test::waitFor(service.runAll());
    }

    test::FakeClock clock;
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    MacosNetworkPlatformAdapter adapter;
    AppCatalog catalog = test::catalogIn({ QStringLiteral("en"), {} });
};

TEST_F(DiagnosticsOverScript, AHealthyConnectionMeasuresAllSeven)
{
    scriptAHealthyMac();
    const NetworkDiagnostics diagnostics = run();

    EXPECT_EQ(diagnostics.timestamp, clock.now());
    EXPECT_EQ(diagnostics.hopCount, 15);
    // Every size fits: the search settles on 1472 bytes of payload.
    EXPECT_EQ(diagnostics.mtuBytes, 1500);
    EXPECT_EQ(diagnostics.defaultGateway, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(diagnostics.activeInterface, QStringLiteral("en0"));
    ASSERT_EQ(diagnostics.dnsResolverResults.size(), 4);
    const QStringList names { "System Default", "Cloudflare", "Google", "Quad9" };
    const QStringList addresses { "", "1.1.1.1", "8.8.8.8", "9.9.9.9" };
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(diagnostics.dnsResolverResults[i].resolverName, names[i]);
        EXPECT_EQ(diagnostics.dnsResolverResults[i].resolverAddress, addresses[i]);
        EXPECT_TRUE(diagnostics.dnsResolverResults[i].success);
    }
    EXPECT_EQ(diagnostics.dnsResolutionMs, diagnostics.dnsResolverResults[0].resolutionMs);
    EXPECT_EQ(diagnostics.confidence,
        (DiagnosticConfidence { DiagnosticConfidenceLevel::high, 100,
            QStringLiteral("macOS DNS, route, traceroute, and path-MTU checks."), 7 }));
    EXPECT_EQ(diagnostics.checks,
        QList<DiagnosticCheckResult>(
            { { "dns", "DNS resolution", Status::completed, "4 of 4 resolver profiles responded." },
                { "traceroute", "Route trace", Status::completed, "15 hops observed to 1.1.1.1." },
                { "mtu", "Path MTU", Status::completed, "Estimated path MTU: 1500 bytes." },
                { "route", "Default route", Status::completed, "Gateway and active interface discovered." } }));

    // Three names through each profile in order, dig only, each within 8 s.
    const QList<test::FakeCommandCall> digs = runner->callsOf(QStringLiteral("/usr/bin/dig"));
    ASSERT_EQ(digs.size(), 12);
    const QStringList testNames = NetworkDiagnosticsSettings().dnsTestNames;
    for (qsizetype i = 0; i < 12; ++i) {
        EXPECT_EQ(digs[i].arguments, digArguments(testNames[i % 3], addresses[i / 3]));
        EXPECT_EQ(digs[i].timeout, 8s);
    }
    EXPECT_TRUE(runner->callsOf(QStringLiteral("nslookup")).isEmpty());
    EXPECT_EQ(pingedSizes(), QList<int>({ 1010, 1241, 1357, 1415, 1444, 1458, 1465, 1469, 1471, 1472 }));
    for (const test::FakeCommandCall &call : runner->callsOf(QStringLiteral("ping")))
        EXPECT_EQ(call.timeout, 5s);
    EXPECT_EQ(runner->callsOf(QStringLiteral("traceroute")),
        QList<test::FakeCommandCall>({ { "/usr/sbin/traceroute", { "-n", "-m", "15", "-w", "1", "1.1.1.1" }, 30s } }));
    EXPECT_EQ(runner->callsOf(QStringLiteral("route")),
        QList<test::FakeCommandCall>({ { "/sbin/route", { "-n", "get", "default" }, 8s } }));
}

TEST_F(DiagnosticsOverScript, TwoProfilesThatTimeOutLeaveFiveMeasurements)
{
    scriptAHealthyMac();
    for (const QString &server : { QStringLiteral("8.8.8.8"), QStringLiteral("9.9.9.9") })
        for (const QString &name : NetworkDiagnosticsSettings().dnsTestNames)
            runner->script(QStringLiteral("/usr/bin/dig"), digArguments(name, server),
                FakeCommandResponse::exits(9, test::recordedOutput(QStringLiteral("macos/dig-timeout.txt"))));
    const NetworkDiagnostics diagnostics = run();

    ASSERT_EQ(diagnostics.dnsResolverResults.size(), 4);
    EXPECT_TRUE(diagnostics.dnsResolverResults[0].success);
    EXPECT_TRUE(diagnostics.dnsResolverResults[1].success);
    EXPECT_EQ(diagnostics.dnsResolverResults[2],
        (DnsResolverResult { QStringLiteral("Google"), QStringLiteral("8.8.8.8"), 0.0, false }));
    EXPECT_EQ(diagnostics.dnsResolverResults[3],
        (DnsResolverResult { QStringLiteral("Quad9"), QStringLiteral("9.9.9.9"), 0.0, false }));
    ASSERT_TRUE(diagnostics.confidence);
    EXPECT_EQ(diagnostics.confidence->sampleCount, 5);
    EXPECT_EQ(diagnostics.confidence->score, 71);
    EXPECT_EQ(diagnostics.confidence->level, DiagnosticConfidenceLevel::medium);
    ASSERT_EQ(diagnostics.checks.size(), 4);
    EXPECT_EQ(diagnostics.checks[0].message, QStringLiteral("2 of 4 resolver profiles responded."));
    // A tool that ran and answered badly is no reason to try the next one.
    EXPECT_TRUE(runner->callsOf(QStringLiteral("nslookup")).isEmpty());
}

TEST_F(DiagnosticsOverScript, EachMissingToolLeavesTheOtherChecksStanding)
{
    const QString traceHops = QStringLiteral("15 hops observed to 1.1.1.1.");
    struct Case {
        QStringList missing;
        QList<Status> statuses;
        QStringList messages;
        int sampleCount;
    };
    const Case cases[] = {
        { { "dig" }, { Status::completed, Status::completed, Status::completed, Status::completed },
            { "4 of 4 resolver profiles responded.", traceHops, "Estimated path MTU: 1500 bytes.",
                "Gateway and active interface discovered." },
            7 },
        { { "dig", "nslookup" }, { Status::unavailable, Status::completed, Status::completed, Status::completed },
            { "Install dig or nslookup to enable DNS checks.", traceHops, "Estimated path MTU: 1500 bytes.",
                "Gateway and active interface discovered." },
            3 },
        { { "traceroute" }, { Status::completed, Status::unavailable, Status::completed, Status::completed },
            { "4 of 4 resolver profiles responded.", "Install traceroute to enable route tracing.",
                "Estimated path MTU: 1500 bytes.", "Gateway and active interface discovered." },
            6 },
        { { "ping" }, { Status::completed, Status::completed, Status::unavailable, Status::completed },
            { "4 of 4 resolver profiles responded.", traceHops, "`ping` is unavailable for path-MTU discovery.",
                "Gateway and active interface discovered." },
            6 },
        { { "route" }, { Status::completed, Status::completed, Status::completed, Status::unavailable },
            { "4 of 4 resolver profiles responded.", traceHops, "Estimated path MTU: 1500 bytes.",
                "The platform route command is unavailable." },
            6 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing.join(QLatin1Char(' ')).toStdString());
        runner = std::make_shared<FakeCommandRunner>();
        scriptAHealthyMac();
        for (const QString &tool : c.missing)
            runner->scriptAnyArguments(tool, FakeCommandResponse::unavailable());
        const NetworkDiagnostics diagnostics = run();
        EXPECT_EQ(statuses(diagnostics), c.statuses);
        QStringList messages;
        for (const DiagnosticCheckResult &check : diagnostics.checks)
            messages.append(check.message);
        EXPECT_EQ(messages, c.messages);
        ASSERT_TRUE(diagnostics.confidence);
        EXPECT_EQ(diagnostics.confidence->sampleCount, c.sampleCount);
        // A missing tool is tried once per run, not once per profile or size.
        for (const QString &tool : c.missing)
            EXPECT_EQ(runner->callsOf(tool).size(), 1) << tool.toStdString();
    }
}

TEST_F(DiagnosticsOverScript, WithoutDigEachProfileAsksNslookup)
{
    scriptAHealthyMac();
    runner->scriptAnyArguments(QStringLiteral("dig"), FakeCommandResponse::unavailable());
    const NetworkDiagnostics diagnostics = run();
    const QList<test::FakeCommandCall> lookups = runner->callsOf(QStringLiteral("/usr/bin/nslookup"));
    ASSERT_EQ(lookups.size(), 12);
    EXPECT_EQ(lookups[0].arguments, QStringList { NetworkDiagnosticsSettings().dnsTestNames[0] });
    EXPECT_EQ(lookups[11].arguments, QStringList({ NetworkDiagnosticsSettings().dnsTestNames[2], "9.9.9.9" }));
    EXPECT_TRUE(diagnostics.dnsResolutionMs.has_value());
}

TEST_F(DiagnosticsOverScript, WithoutAnyDnsToolTheSystemTimeIsAbsent)
{
    scriptAHealthyMac();
    runner->scriptAnyArguments(QStringLiteral("dig"), FakeCommandResponse::unavailable());
    runner->scriptAnyArguments(QStringLiteral("nslookup"), FakeCommandResponse::unavailable());
    const NetworkDiagnostics diagnostics = run();
    EXPECT_EQ(diagnostics.dnsResolutionMs, std::nullopt);
    ASSERT_EQ(diagnostics.dnsResolverResults.size(), 4);
    for (const DnsResolverResult &result : diagnostics.dnsResolverResults) {
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.resolutionMs, 0.0);
    }
}

TEST_F(DiagnosticsOverScript, ALookupIsTimedWhole)
{
    scriptAHealthyMac();
    // Only the second name resolves through the system's resolver, after 40 ms.
    const QStringList names = NetworkDiagnosticsSettings().dnsTestNames;
    runner->script(QStringLiteral("/usr/bin/dig"), digArguments(names[0], {}), answer(0, "dig-short-cname-only.txt"));
    runner->script(QStringLiteral("/usr/bin/dig"), digArguments(names[1], {}),
        FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/dig-short-a.txt")), {}, 40ms));
    runner->script(QStringLiteral("/usr/bin/dig"), digArguments(names[2], {}), FakeCommandResponse::timesOut());
    const NetworkDiagnostics diagnostics = run();
    ASSERT_FALSE(diagnostics.dnsResolverResults.isEmpty());
    EXPECT_TRUE(diagnostics.dnsResolverResults[0].success);
    // The fake's delay is a coarse Qt timer, which may fire up to 5 % early.
    EXPECT_GE(diagnostics.dnsResolverResults[0].resolutionMs, 38.0);
    EXPECT_EQ(diagnostics.dnsResolutionMs, diagnostics.dnsResolverResults[0].resolutionMs);
}

TEST_F(DiagnosticsOverScript, NoProfileAnsweringFailsTheDnsCheck)
{
    scriptAHealthyMac();
    runner->scriptAnyArguments(QStringLiteral("dig"), FakeCommandResponse::timesOut());
    const NetworkDiagnostics diagnostics = run();
    ASSERT_EQ(diagnostics.checks.size(), 4);
    EXPECT_EQ(diagnostics.checks[0].status, Status::failed);
    EXPECT_EQ(diagnostics.checks[0].message, QStringLiteral("No configured DNS resolver completed the test."));
    EXPECT_EQ(diagnostics.dnsResolutionMs, std::nullopt);
}

TEST_F(DiagnosticsOverScript, TheSearchFindsAPathMtuBelowTheLink)
{
    scriptAHealthyMac();
    scriptAPathMtu(1464);
    const NetworkDiagnostics diagnostics = run();
    EXPECT_EQ(diagnostics.mtuBytes, 1492);
    ASSERT_EQ(diagnostics.checks.size(), 4);
    EXPECT_EQ(diagnostics.checks[2].message, QStringLiteral("Estimated path MTU: 1492 bytes."));
    // Each size that does not fit is asked twice before the search goes lower.
    EXPECT_EQ(pingedSizes(), QList<int>({ 1010, 1241, 1357, 1415, 1444, 1458, 1465, 1465, 1461, 1463, 1464 }));
}

TEST_F(DiagnosticsOverScript, OneLostEchoDoesNotLowerTheMtu)
{
    scriptAHealthyMac();
    // The first echo of the search is lost; the size fits all the same.
    runner->script(QStringLiteral("/sbin/ping"), pingArguments(1010),
        QList<FakeCommandResponse> { answer(2, "ping-no-reply.txt"), answer(0, "ping-no-fragment-fits.txt") });
    const NetworkDiagnostics diagnostics = run();
    EXPECT_EQ(diagnostics.mtuBytes, 1500);
    EXPECT_EQ(pingedSizes().mid(0, 3), QList<int>({ 1010, 1010, 1241 }));
}

TEST_F(DiagnosticsOverScript, APathThatPassesNothingConfirmsNoSize)
{
    scriptAHealthyMac();
    runner->scriptAnyArguments(QStringLiteral("ping"),
        QList<FakeCommandResponse> { answer(2, "ping-no-reply.txt"), FakeCommandResponse::timesOut() });
    const NetworkDiagnostics diagnostics = run();
    EXPECT_EQ(diagnostics.mtuBytes, std::nullopt);
    ASSERT_EQ(diagnostics.checks.size(), 4);
    EXPECT_EQ(diagnostics.checks[2],
        (DiagnosticCheckResult { "mtu", "Path MTU", Status::failed, "No non-fragmenting packet size was confirmed." }));
    EXPECT_EQ(pingedSizes().last(), smallestMtuPayload);
    ASSERT_TRUE(diagnostics.confidence);
    EXPECT_EQ(diagnostics.confidence->sampleCount, 6);
}

TEST_F(DiagnosticsOverScript, ARouteTraceOrRouteWithoutAnswerFails)
{
    const QString noHops = QStringLiteral("The route trace did not return usable hops.");
    const QString unreached = QStringLiteral("The route trace never reached 1.1.1.1: it did not answer.");
    struct Case {
        const char *name;
        FakeCommandResponse traceroute;
        FakeCommandResponse route;
        QString message;
    };
    const Case cases[] = {
        { "non-zero exits", answer(1, "traceroute-fifteen-hops-to-target.txt"), answer(1, "route-get-default.txt"),
            noHops },
        { "no hop lines, no route", FakeCommandResponse::exits(0, QStringLiteral("\n")),
            answer(0, "route-get-default-no-gateway.txt"), noHops },
        { "time-outs", FakeCommandResponse::timesOut(), FakeCommandResponse::timesOut(), noHops },
        // Hops answered, but never the target: fifteen routers, or a first one that knows no way on.
        { "fifteen hops short of the target", answer(0, "traceroute-fifteen-hops.txt"),
            answer(1, "route-get-default.txt"), unreached },
        { "the gateway has no route",
            FakeCommandResponse::exits(0, QStringLiteral(" 1  192.168.1.1  1.902 ms !N  1.5 ms !N  1.4 ms !N\n")),
            answer(1, "route-get-default.txt"), unreached },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runner = std::make_shared<FakeCommandRunner>();
        scriptAHealthyMac();
        runner->scriptAnyArguments(QStringLiteral("traceroute"), c.traceroute);
        runner->scriptAnyArguments(QStringLiteral("route"), c.route);
        const NetworkDiagnostics diagnostics = run();
        EXPECT_EQ(diagnostics.hopCount, std::nullopt);
        EXPECT_EQ(diagnostics.defaultGateway, std::nullopt);
        EXPECT_EQ(diagnostics.activeInterface, std::nullopt);
        ASSERT_EQ(diagnostics.checks.size(), 4);
        EXPECT_EQ(
            diagnostics.checks[1], (DiagnosticCheckResult { "traceroute", "Route trace", Status::failed, c.message }));
        EXPECT_EQ(diagnostics.checks[3],
            (DiagnosticCheckResult {
                "route", "Default route", Status::failed, "The default route could not be parsed." }));
    }
}

TEST_F(DiagnosticsOverScript, AnInterfaceRouteIsARoute)
{
    scriptAHealthyMac();
    runner->scriptAnyArguments(QStringLiteral("route"), answer(0, "route-get-default-vpn.txt"));
    const NetworkDiagnostics diagnostics = run();
    EXPECT_EQ(diagnostics.defaultGateway, std::nullopt);
    EXPECT_EQ(diagnostics.activeInterface, QStringLiteral("utun4"));
    ASSERT_EQ(diagnostics.checks.size(), 4);
    EXPECT_EQ(diagnostics.checks[3].status, Status::completed);
}

TEST_F(DiagnosticsOverScript, TextsComeInTheUsersLanguage)
{
    scriptAHealthyMac();
    catalog = test::catalogIn({ QStringLiteral("de"), {} });
    const NetworkDiagnostics diagnostics = run();
    ASSERT_EQ(diagnostics.checks.size(), 4);
    EXPECT_EQ(diagnostics.checks[0].label, QStringLiteral("DNS-Auflösung"));
    ASSERT_FALSE(diagnostics.dnsResolverResults.isEmpty());
    EXPECT_NE(diagnostics.dnsResolverResults[0].resolverName, QStringLiteral("System Default"));
}

TEST_F(DiagnosticsOverScript, ARunOutlivesItsService)
{
    scriptAHealthyMac();
    runner->scriptAnyArguments(QStringLiteral("route"),
        FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/route-get-default.txt")), {}, 30ms));
    auto service = std::make_unique<NetworkDiagnosticsService>(runner, adapter, catalog, clock);
    QCoro::Task<NetworkDiagnostics> task = service->runAll();
    service.reset();
    const NetworkDiagnostics diagnostics = test::waitFor(std::move(task));
    EXPECT_EQ(statuses(diagnostics), QList<Status>(4, Status::completed));
    EXPECT_EQ(diagnostics.defaultGateway, QStringLiteral("192.168.1.1"));
}

TEST_F(DiagnosticsOverScript, ATargetNoCommandMayTakeRunsNothing)
{
    for (const char *target : { "-f", "1.1.1.1;reboot" }) {
        SCOPED_TRACE(target);
        NetworkDiagnosticsSettings settings;
        settings.target = QString::fromLatin1(target);
        NetworkDiagnosticsService service(runner, adapter, catalog, clock, settings);
        EXPECT_THROW(test::waitFor(service.runAll()), UnsafeCommandArgument);
    }
    NetworkDiagnosticsSettings settings;
    settings.publicResolvers = { { QStringLiteral("Odd"), QStringLiteral("@8.8.8.8") } };
    NetworkDiagnosticsService service(runner, adapter, catalog, clock, settings);
    EXPECT_THROW(test::waitFor(service.runAll()), UnsafeCommandArgument);
    EXPECT_TRUE(runner->calls().isEmpty());
}

// The program's services carry one, over the shared runner, the platform's adapter and the catalog.
TEST(NetworkDiagnosticsComposition, RunsOverTheSharedRunner)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.catalog = test::catalogIn({ QStringLiteral("en"), {} });
    kit.networkDiagnostics.target = QStringLiteral("192.0.2.1");
    kit.commands->setUnscripted(FakeCommandResponse::unavailable());
    AppServices services = kit.services();
    ASSERT_TRUE(services.pathTools.networkDiagnostics);

    const NetworkDiagnostics diagnostics = test::waitFor(services.pathTools.networkDiagnostics->runAll());
    EXPECT_EQ(statuses(diagnostics), QList<Status>(4, Status::unavailable));
    ASSERT_TRUE(diagnostics.confidence);
    EXPECT_EQ(diagnostics.confidence->reason,
        NetworkPlatformAdapters::forTarget().platformName()
            + QStringLiteral(" DNS, route, traceroute, and path-MTU checks."));
    EXPECT_EQ(diagnostics.timestamp, clock.now());
    // The settings reached the service: the route trace went to the test's target.
    const QList<test::FakeCommandCall> traces = kit.commands->callsOf(QStringLiteral("traceroute"));
    ASSERT_EQ(traces.size(), 1);
    EXPECT_EQ(traces[0].arguments.last(), QStringLiteral("192.0.2.1"));
}

} // namespace
} // namespace lagwarden
