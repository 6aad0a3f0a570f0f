#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "models/app/json_read_error.h"
#include "models/this_pc/raroz_uzad_scan.h"
#include "services/this_pc/raroz_uzad_service.h"
#include "support/catalog_stand_in.h"
#include "support/fake_clock.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using Status = RarozUzadCheckStatus;
using Severity = RarozUzadFindingSeverity;

const Instant now = Instant::fromMilliseconds(1'767'225'600'000);

AppCatalog english()
{
    return test::catalogIn({ QStringLiteral("en"), {} });
}

AppLocalizations strings()
{
    return english().appStringsForSystemLocale();
}

// A test result with a flat idle baseline: the loaded samples decide its rise under load.
ConnectionTestResult testResult(Instant at, int samples = 12, double loadedMs = 20.0, double lossPercent = 0.0)
{
    ConnectionTestResult result;
    result.timestamp = at;
    result.downloadMbps = 300.0;
    result.uploadMbps = 40.0;
    result.idleLatencyMs = 20.0;
    result.idleBaselineMs = 20.0;
    result.loadedLatencyDownMs = loadedMs;
    result.loadedLatencyUpMs = loadedMs;
    result.loadedDownSamplesMs = { loadedMs, loadedMs };
    result.loadedUpSamplesMs = { loadedMs, loadedMs };
    result.packetLossPercent = lossPercent;
    result.latencySamples = samples;
    return result;
}

DiagnosticCheckResult check(const char *id, DiagnosticCheckStatus status)
{
    return { QString::fromUtf8(id), QStringLiteral("Label ") + QString::fromUtf8(id), status,
        QStringLiteral("Message ") + QString::fromUtf8(id) };
}

NetworkDiagnostics diagnostics(std::optional<double> dnsMs = 20.0, std::optional<int> mtu = 1500,
    DiagnosticCheckStatus routeStatus = DiagnosticCheckStatus::completed)
{
    NetworkDiagnostics result;
    result.timestamp = now;
    result.dnsResolutionMs = dnsMs;
    result.hopCount = 9;
    result.mtuBytes = mtu;
    result.defaultGateway = QStringLiteral("192.168.1.1");
    result.checks
        = { check("dns", DiagnosticCheckStatus::completed), check("traceroute", DiagnosticCheckStatus::completed),
              check("mtu", DiagnosticCheckStatus::completed), check("route", routeStatus) };
    return result;
}

QCoro::Task<NetworkDiagnostics> giveDiagnostics(NetworkDiagnostics result)
{
    co_return result;
}

QCoro::Task<NetworkDiagnostics> failDiagnostics()
{
    throw std::runtime_error("route: command not found");
    co_return NetworkDiagnostics {};
}

QCoro::Task<ConnectionTestResult> giveTest(ConnectionTestResult result)
{
    co_return result;
}

QCoro::Task<ConnectionTestResult> failTest()
{
    throw std::runtime_error("server unreachable");
    co_return ConnectionTestResult {};
}

RarozUzadDiagnosticsRun scripted(NetworkDiagnostics result)
{
    return [result] { return giveDiagnostics(result); };
}

RarozUzadTestRun noTest()
{
    return []() -> QCoro::Task<ConnectionTestResult> {
        ADD_FAILURE() << "the check-up started a connection test";
        return failTest();
    };
}

QStringList ids(const RarozUzadScanResult &scan)
{
    QStringList list;
    for (const RarozUzadFinding &finding : scan.findings)
        list.append(finding.id);
    return list;
}

struct Scan {
    test::FakeClock clock { now };
    RarozUzadService service { english(), clock };

    RarozUzadScanResult facade(std::optional<ConnectionTestResult> recent, RarozUzadDiagnosticsRun run)
    {
        const RarozUzadFacade facade(noTest(), std::move(run), service);
        return test::waitFor(facade.scan(std::move(recent)));
    }
};

TEST(RarozUzadScan, ReusesAResultOnlyUpToThirtyMinutesOldAndNeverFromTheFuture)
{
    struct Case {
        const char *what;
        qint64 ageMicros;
        bool reused;
    };
    const Case cases[] = {
        { "just now", 0, true },
        { "exactly 30 minutes", 1'800'000'000, true },
        { "30 minutes and 1 second", 1'801'000'000, false },
        { "one microsecond in the future", -1, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan;
        const RarozUzadScanResult result
            = scan.facade(testResult(now.addMicroseconds(-c.ageMicros)), scripted(diagnostics()));
        ASSERT_FALSE(result.checks.isEmpty());
        const RarozUzadCheck &connection = result.checks.first();
        EXPECT_EQ(connection.id, QStringLiteral("connection"));
        EXPECT_EQ(connection.label, strings().careScanCheckConnection());
        EXPECT_EQ(result.connectionTest.has_value(), c.reused);
        EXPECT_EQ(connection.status, c.reused ? Status::completed : Status::unavailable);
        if (!c.reused) {
            EXPECT_EQ(connection.message, strings().careScanConnectionNeeded());
        }
        EXPECT_EQ(result.timestamp, now);
    }
}

// "Reused speed-test metrics from 2026-1…": a raw stamp, cut short in its row. The reused test ran minutes
// ago: its local time of day, as the screens write times.
TEST(RarozUzadScan, WritesTheReusedResultsLocalTimeOfDay)
{
    const QDateTime local(QDate(2026, 5, 1), QTime(18, 4, 9, 250), Qt::LocalTime);
    const Instant at = Instant::fromDateTime(local);
    struct Case {
        Instant timestamp;
        const char *written;
    };
    const Case cases[] = {
        { at, "18:04" },
        { at.addMicroseconds(17), "18:04" },
        { at.addSeconds(51), "18:05" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Scan scan;
        scan.clock.set(c.timestamp.addSeconds(60));
        const RarozUzadScanResult result = scan.facade(testResult(c.timestamp), scripted(diagnostics()));
        EXPECT_EQ(result.checks.first().message,
            strings().careScanConnectionReused() + QStringLiteral(" ") + QString::fromUtf8(c.written));
    }
}

TEST(RarozUzadScan, ConfidenceFollowsTheSamplesAndTheCompletedChecks)
{
    struct Case {
        const char *what;
        int samples;
        std::optional<DiagnosticCheckStatus> routeStatus; // none: the diagnostics fail
        int confidence;
        bool enableChecks;
    };
    const Case cases[] = {
        { "12 samples, four checks completed", 12, DiagnosticCheckStatus::completed, 100, false },
        { "12 samples, one check unavailable", 12, DiagnosticCheckStatus::unavailable, 92, true },
        { "7 samples, no diagnostics", 7, std::nullopt, 40, true },
        { "8 samples count in full", 8, DiagnosticCheckStatus::completed, 100, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan;
        const RarozUzadDiagnosticsRun run = c.routeStatus ? scripted(diagnostics(20.0, 1500, *c.routeStatus))
                                                          : RarozUzadDiagnosticsRun([] { return failDiagnostics(); });
        const RarozUzadScanResult result = scan.facade(testResult(now.addSeconds(-60), c.samples), run);
        EXPECT_EQ(result.overallConfidence, c.confidence);
        EXPECT_TRUE(result.findings.isEmpty());
        EXPECT_EQ(result.recommendation,
            c.enableChecks ? strings().careScanRecEnableChecks() : strings().careScanRecNoIssue());
        EXPECT_EQ(result.verificationStatus, RarozUzadVerificationStatus::notRun);
        EXPECT_EQ(result.verificationMessage, strings().careScanVerificationNotRun());
    }
}

TEST(RarozUzadScan, NothingToGoOnGivesNoConfidenceAndAskForTheChecks)
{
    Scan scan;
    const RarozUzadScanResult result = scan.facade(std::nullopt, [] { return failDiagnostics(); });
    const QList<RarozUzadCheck> expected {
        { QStringLiteral("connection"), strings().careScanCheckConnection(), Status::unavailable,
            strings().careScanConnectionNeeded() },
        { QStringLiteral("diagnostics"), strings().careScanCheckDiagnostics(), Status::unavailable,
            strings().careScanCheckDiagnosticsUnavailable(QStringLiteral("route: command not found")) },
    };
    EXPECT_EQ(result.checks, expected);
    EXPECT_EQ(result.overallConfidence, 0);
    EXPECT_EQ(result.recommendation, strings().careScanRecEnableChecks());
    EXPECT_FALSE(result.diagnostics);
    EXPECT_TRUE(result.hasUnavailableChecks());
    EXPECT_FALSE(result.hasFailedChecks());
}

TEST(RarozUzadScan, TakesTheDiagnosticChecksOverInOrderWithTheirStatus)
{
    Scan scan;
    const RarozUzadScanResult result
        = scan.facade(std::nullopt, scripted(diagnostics(20.0, 1500, DiagnosticCheckStatus::failed)));
    ASSERT_EQ(result.checks.size(), 5);
    EXPECT_EQ(result.checks[1],
        (RarozUzadCheck {
            QStringLiteral("dns"), QStringLiteral("Label dns"), Status::completed, QStringLiteral("Message dns") }));
    EXPECT_EQ(result.checks[4].id, QStringLiteral("route"));
    EXPECT_EQ(result.checks[4].status, Status::failed);
    EXPECT_TRUE(result.hasFailedChecks());
    // Diagnostics part: 3 of 5 checks completed, no connection part.
    EXPECT_EQ(result.overallConfidence, 24);
    EXPECT_EQ(result.diagnostics, diagnostics(20.0, 1500, DiagnosticCheckStatus::failed));
}

// Unreachable is a finding, not a pass: a route trace that never reached its target while no test ping
// came back says the internet did not answer, and resolvers that ran without an answer say DNS fails. They
// lead, before the figures of a test taken while the connection still worked; a trace blocked on its own,
// with pings getting through, is no such finding.
TEST(RarozUzadScan, WhatDidNotAnswerIsAFindingAndLeads)
{
    using D = DiagnosticCheckStatus;
    struct Case {
        const char *what;
        D dns;
        D trace;
        D mtu;
        QStringList findings;
    };
    const Case cases[] = {
        { "nothing answers", D::failed, D::failed, D::failed, { "internet-unreachable", "dns-failed", "bufferbloat" } },
        { "only DNS fails", D::failed, D::completed, D::completed, { "dns-failed", "bufferbloat" } },
        { "a blocked trace", D::completed, D::failed, D::completed, { "bufferbloat" } },
        { "tools missing", D::unavailable, D::unavailable, D::unavailable, { "bufferbloat" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetworkDiagnostics measured = diagnostics(std::nullopt, std::nullopt);
        measured.checks
            = { check("dns", c.dns), check("traceroute", c.trace), check("mtu", c.mtu), check("route", D::completed) };
        Scan scan;
        // A reused result graded D: its bufferbloat finding comes after what did not answer.
        const RarozUzadScanResult result = scan.facade(testResult(now.addSeconds(-60), 12, 120.0), scripted(measured));
        EXPECT_EQ(ids(result), c.findings);
        EXPECT_EQ(result.recommendation, result.findings.first().recommendation);
    }
    Scan scan;
    NetworkDiagnostics silent = diagnostics(std::nullopt, std::nullopt);
    silent.checks = { check("dns", D::failed), check("traceroute", D::failed), check("mtu", D::failed),
        check("route", D::completed) };
    const RarozUzadScanResult result = scan.facade(std::nullopt, scripted(silent));
    ASSERT_EQ(result.findings.size(), 2);
    EXPECT_EQ(result.findings[0],
        (RarozUzadFinding { QStringLiteral("internet-unreachable"), QStringLiteral("The internet is unreachable"),
            QStringLiteral("Neither the route trace nor the test pings got an answer from the internet, so nothing "
                           "beyond your network could be measured."),
            QStringLiteral("Check that the router is online with your provider and restart it if needed, then run the "
                           "check again."),
            RarozUzadFindingSeverity::critical, 90,
            { QStringLiteral("Message traceroute"), QStringLiteral("Message mtu") } }));
    EXPECT_EQ(result.findings[1].id, QStringLiteral("dns-failed"));
    EXPECT_EQ(result.findings[1].severity, RarozUzadFindingSeverity::critical);
    EXPECT_EQ(result.findings[1].evidence, QStringList { QStringLiteral("Message dns") });
}

TEST(RarozUzadScan, FindsWhatTheMeasurementsCrossAtTheirLimits)
{
    struct Case {
        const char *what;
        double loadedMs; // the idle baseline is 20 ms
        double lossPercent;
        std::optional<double> dnsMs;
        std::optional<int> mtu;
        QStringList findings;
    };
    const Case cases[] = {
        { "nothing crosses", 20.0, 1.9, 149.9, 1280, {} },
        { "DNS of exactly 150 ms", 20.0, 0.0, 150.0, 1500, { QStringLiteral("dns-latency") } },
        { "MTU 1279", 20.0, 0.0, 20.0, 1279, { QStringLiteral("path-mtu") } },
        { "no DNS time and no MTU", 20.0, 0.0, std::nullopt, std::nullopt, {} },
        { "grade C and 2.0 % loss", 100.0, 2.0, 20.0, 1500,
            { QStringLiteral("bufferbloat"), QStringLiteral("packet-loss") } },
        { "everything", 400.0, 5.0, 300.0, 576,
            { QStringLiteral("bufferbloat"), QStringLiteral("packet-loss"), QStringLiteral("dns-latency"),
                QStringLiteral("path-mtu") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan;
        const RarozUzadScanResult result = scan.facade(
            testResult(now.addSeconds(-60), 12, c.loadedMs, c.lossPercent), scripted(diagnostics(c.dnsMs, c.mtu)));
        EXPECT_EQ(ids(result), c.findings);
    }
}

TEST(RarozUzadScan, ModerateBloatComesBeforeLossAndGivesTheRecommendation)
{
    Scan scan;
    const ConnectionTestResult result = testResult(now.addSeconds(-60), 12, 100.0, 2.0);
    ASSERT_EQ(result.bufferbloatGrade(), BufferbloatGrade::c);
    const RarozUzadScanResult scanned = scan.facade(result, scripted(diagnostics()));
    const AppLocalizations s = strings();
    const QList<RarozUzadFinding> expected {
        { QStringLiteral("bufferbloat"), s.careScanBloatModerateTitle(), s.careScanBloatModerateSummary(),
            s.careScanBloatModerateRec(), Severity::advisory, 90,
            { s.careScanEvidenceGrade(QStringLiteral("C")), s.careScanEvidenceLatencyIncrease(QStringLiteral("80")) } },
        { QStringLiteral("packet-loss"), s.careScanPacketLossTitle(),
            s.careScanPacketLossSummary(QStringLiteral("2.0")), s.careScanPacketLossRec(), Severity::critical, 90,
            { s.careScanEvidencePacketLoss(QStringLiteral("2.0")) } },
    };
    EXPECT_EQ(scanned.findings, expected);
    EXPECT_EQ(scanned.recommendation, s.careScanBloatModerateRec());
}

TEST(RarozUzadScan, SevereBloatAndTheDiagnosticFindingsCarryTheirFigures)
{
    Scan scan;
    ConnectionTestResult result = testResult(now.addSeconds(-60), 12, 400.25);
    result.idleBaselineMs = 20.05;
    const RarozUzadScanResult scanned = scan.facade(result, scripted(diagnostics(150.25, 1200)));
    const AppLocalizations s = strings();
    ASSERT_EQ(scanned.findings.size(), 3);
    const RarozUzadFinding &bloat = scanned.findings[0];
    EXPECT_EQ(bloat.severity, Severity::critical);
    EXPECT_EQ(bloat.confidence, 95);
    EXPECT_EQ(bloat.title, s.careScanBloatSevereTitle());
    EXPECT_EQ(bloat.summary, s.careScanBloatSevereSummary(QStringLiteral("380"), QStringLiteral("D")));
    EXPECT_EQ(bloat.evidence,
        QStringList({ s.careScanEvidenceIdleBaseline(QStringLiteral("20.1")),
            s.careScanEvidenceLoadedP95(QStringLiteral("400.3")) }));
    EXPECT_EQ(scanned.findings[1],
        (RarozUzadFinding { QStringLiteral("dns-latency"), s.careScanDnsSlowTitle(),
            s.careScanDnsSlowSummary(QStringLiteral("150")), s.careScanDnsSlowRec(), Severity::advisory, 80,
            { s.careScanEvidenceSystemDns(QStringLiteral("150.3")) } }));
    EXPECT_EQ(scanned.findings[2],
        (RarozUzadFinding { QStringLiteral("path-mtu"), s.careScanMtuTitle(), s.careScanMtuSummary(1200),
            s.careScanMtuRec(), Severity::advisory, 85, { s.careScanEvidenceMtu(1200) } }));
    EXPECT_EQ(scanned.recommendation, s.careScanBloatSevereRec());
}

TEST(RarozUzadScan, RunsATestOnlyWhenAskedAndKeepsItsFailureAsACheck)
{
    test::FakeClock clock { now };
    const RarozUzadService service(english(), clock);
    const RarozUzadScanResult ran = test::waitFor(
        service.run([] { return giveTest(testResult(now)); }, scripted(diagnostics()), std::nullopt, true));
    EXPECT_EQ(ran.checks.first().status, Status::completed);
    EXPECT_EQ(ran.checks.first().message, strings().careScanCheckConnectionOk());
    EXPECT_TRUE(ran.connectionTest);

    const RarozUzadScanResult failed
        = test::waitFor(service.run([] { return failTest(); }, scripted(diagnostics()), std::nullopt, true));
    EXPECT_EQ(failed.checks.first().status, Status::failed);
    EXPECT_EQ(
        failed.checks.first().message, strings().careScanCheckConnectionFailed(QStringLiteral("server unreachable")));
    EXPECT_FALSE(failed.connectionTest);
    // The diagnostics part alone: 4 of 5 checks completed.
    EXPECT_EQ(failed.overallConfidence, 32);
}

RarozUzadScanResult fullScan()
{
    test::FakeClock clock { now };
    const RarozUzadFacade facade(noTest(), scripted(diagnostics(300.0, 1200)), RarozUzadService(english(), clock));
    return test::waitFor(facade.scan(testResult(now.addSeconds(-60), 12, 400.0, 3.0)));
}

TEST(RarozUzadScanJson, WritesEveryKeyInOrderAndReadsItBack)
{
    const RarozUzadScanResult scan = fullScan();
    const Json json = scan.toJson();
    QStringList keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    EXPECT_EQ(keys.join(QLatin1Char(',')),
        QStringLiteral("timestamp,connectionTest,diagnostics,checks,findings,overallConfidence,recommendation,"
                       "verificationStatus,verificationMessage"));
    EXPECT_EQ(json::dump(json["findings"][0]).left(60),
        QByteArray(R"({"id":"bufferbloat","title":"Latency rises sharply under load")").left(60));
    EXPECT_EQ(json["verificationStatus"], "notRun");
    EXPECT_EQ(RarozUzadScanResult::fromJson(json), scan);
    // Through text, as the state file holds it.
    EXPECT_EQ(RarozUzadScanResult::fromJson(*json::parse(json::dump(json))), scan);
}

TEST(RarozUzadScanJson, FillsMissingFieldsAndUnknownNames)
{
    const RarozUzadScanResult scan = RarozUzadScanResult::fromJson(*json::parse(QByteArray(R"({
        "timestamp": "2026-01-01T09:30:00.000",
        "connectionTest": "not an object",
        "checks": [{}, {"id": "dns", "label": "DNS", "status": "skipped", "message": "m"}],
        "findings": [{}, {"severity": "critical", "confidence": 87.9, "evidence": ["one", 2, null, "three"]}],
        "overallConfidence": 64.8,
        "verificationStatus": "verified"
    })")));
    EXPECT_FALSE(scan.connectionTest);
    EXPECT_FALSE(scan.diagnostics);
    const QList<RarozUzadCheck> checks { { QStringLiteral("unknown"), QStringLiteral("Unknown check"), Status::failed,
                                             {} },
        { QStringLiteral("dns"), QStringLiteral("DNS"), Status::failed, QStringLiteral("m") } };
    EXPECT_EQ(scan.checks, checks);
    const QList<RarozUzadFinding> findings {
        { QStringLiteral("unknown"), QStringLiteral("Finding"), {}, {}, Severity::info, 0, {} },
        { QStringLiteral("unknown"), QStringLiteral("Finding"), {}, {}, Severity::critical, 87,
            { QStringLiteral("one"), QStringLiteral("three") } },
    };
    EXPECT_EQ(scan.findings, findings);
    EXPECT_EQ(scan.overallConfidence, 64);
    EXPECT_EQ(scan.recommendation, QString());
    EXPECT_EQ(scan.verificationStatus, RarozUzadVerificationStatus::verified);

    const auto unknown = RarozUzadScanResult::fromJson(
        *json::parse(QByteArray(R"({"timestamp": "2026-01-01T09:30:00", "verificationStatus": "done"})")));
    EXPECT_EQ(unknown.verificationStatus, RarozUzadVerificationStatus::notRun);
    EXPECT_TRUE(unknown.checks.isEmpty());
    EXPECT_TRUE(unknown.findings.isEmpty());
}

TEST(RarozUzadScanJson, RefusesARecordWithAValueOfTheWrongKind)
{
    const char *records[] = {
        R"([])",
        R"({})",
        R"({"timestamp": 5})",
        R"({"timestamp": "yesterday"})",
        R"({"timestamp": "2026-01-01T09:30:00", "checks": {}})",
        R"({"timestamp": "2026-01-01T09:30:00", "checks": ["dns"]})",
        R"({"timestamp": "2026-01-01T09:30:00", "checks": [{"label": 3}]})",
        R"({"timestamp": "2026-01-01T09:30:00", "findings": [{"confidence": "high"}]})",
        R"({"timestamp": "2026-01-01T09:30:00", "findings": [{"evidence": "one"}]})",
        R"({"timestamp": "2026-01-01T09:30:00", "overallConfidence": "92"})",
        R"({"timestamp": "2026-01-01T09:30:00", "recommendation": 1})",
        R"({"timestamp": "2026-01-01T09:30:00", "diagnostics": 7})",
        R"({"timestamp": "2026-01-01T09:30:00", "connectionTest": {"timestamp": "2026-01-01T09:00:00", "downloadMbps": "fast"}})",
    };
    for (const char *record : records) {
        SCOPED_TRACE(record);
        EXPECT_THROW(RarozUzadScanResult::fromJson(*json::parse(QByteArray(record))), JsonReadError);
        EXPECT_FALSE(RarozUzadScanResult::tryFromJson(*json::parse(QByteArray(record))));
    }
}

} // namespace
} // namespace lagwarden
