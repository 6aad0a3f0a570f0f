#include "services/this_pc/raroz_uzad_service.h"

#include <algorithm>

#include "core/clock.h"
#include "core/number_format.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

namespace {

// Findings from this loss on, in percent.
constexpr double packetLossLimitPercent = 2.0;
constexpr double slowDnsLimitMs = 150.0;
// The smallest MTU every IPv6 path must carry; below it, something on the path is shrinking packets.
constexpr int smallestHealthyMtu = 1280;
// Idle samples a test needs for its full share of the confidence.
constexpr int fullLatencySampleCount = 8;

QString failureText(std::exception_ptr failure)
{
    return ReportedError::from(failure).message;
}

// The result's time as the connection check writes it: "2026-05-01 18:04:09.250", with three more digits
// when the microseconds are not zero.
// The local time of day, as the screens write times: the reused test ran minutes ago.
QString reusedTime(Instant timestamp)
{
    return timestamp.toDateTimeLocal().toString(QStringLiteral("HH:mm"));
}

RarozUzadCheckStatus statusOf(DiagnosticCheckStatus status)
{
    switch (status) {
    case DiagnosticCheckStatus::completed:
        return RarozUzadCheckStatus::completed;
    case DiagnosticCheckStatus::unavailable:
        return RarozUzadCheckStatus::unavailable;
    case DiagnosticCheckStatus::failed:
        break;
    }
    return RarozUzadCheckStatus::failed;
}

void addConnectionFindings(const AppLocalizations &s, const ConnectionTestResult &result, QList<RarozUzadFinding> &out)
{
    const double increase = result.latencyIncreaseMs();
    const BufferbloatGrade grade = gradeBufferbloat(increase);
    if (grade == BufferbloatGrade::d || grade == BufferbloatGrade::f) {
        out.append({ QStringLiteral("bufferbloat"), s.careScanBloatSevereTitle(),
            s.careScanBloatSevereSummary(formatFixed(increase, 0), label(grade)), s.careScanBloatSevereRec(),
            RarozUzadFindingSeverity::critical, 95,
            { s.careScanEvidenceIdleBaseline(formatFixed(result.idleBaselineMs, 1)),
                s.careScanEvidenceLoadedP95(formatFixed(result.loadedLatencyP95Ms(), 1)) } });
    } else if (grade == BufferbloatGrade::c) {
        out.append({ QStringLiteral("bufferbloat"), s.careScanBloatModerateTitle(), s.careScanBloatModerateSummary(),
            s.careScanBloatModerateRec(), RarozUzadFindingSeverity::advisory, 90,
            { s.careScanEvidenceGrade(label(grade)), s.careScanEvidenceLatencyIncrease(formatFixed(increase, 0)) } });
    }
    if (result.packetLossPercent >= packetLossLimitPercent) {
        const QString loss = formatFixed(result.packetLossPercent, 1);
        out.append({ QStringLiteral("packet-loss"), s.careScanPacketLossTitle(), s.careScanPacketLossSummary(loss),
            s.careScanPacketLossRec(), RarozUzadFindingSeverity::critical, 90,
            { s.careScanEvidencePacketLoss(loss) } });
    }
}

void addDiagnosticFindings(
    const AppLocalizations &s, const NetworkDiagnostics &diagnostics, QList<RarozUzadFinding> &out)
{
    if (diagnostics.dnsResolutionMs && *diagnostics.dnsResolutionMs >= slowDnsLimitMs) {
        const double ms = *diagnostics.dnsResolutionMs;
        out.append({ QStringLiteral("dns-latency"), s.careScanDnsSlowTitle(),
            s.careScanDnsSlowSummary(formatFixed(ms, 0)), s.careScanDnsSlowRec(), RarozUzadFindingSeverity::advisory,
            80, { s.careScanEvidenceSystemDns(formatFixed(ms, 1)) } });
    }
    if (diagnostics.mtuBytes && *diagnostics.mtuBytes < smallestHealthyMtu) {
        const int bytes = *diagnostics.mtuBytes;
        out.append({ QStringLiteral("path-mtu"), s.careScanMtuTitle(), s.careScanMtuSummary(bytes), s.careScanMtuRec(),
            RarozUzadFindingSeverity::advisory, 85, { s.careScanEvidenceMtu(bytes) } });
    }
}

const DiagnosticCheckResult *checkOf(const NetworkDiagnostics &diagnostics, const char *id)
{
    for (const DiagnosticCheckResult &check : diagnostics.checks)
        if (check.id == QLatin1String(id))
            return &check;
    return nullptr;
}

bool hasFailed(const DiagnosticCheckResult *check)
{
    return check && check->status == DiagnosticCheckStatus::failed;
}

// What the diagnostics could not reach: a failed check is a reading too. A route trace that never reached
// its target while no test ping came back either means the internet did not answer; resolvers that ran
// and answered nothing mean names cannot be looked up. Both come before the figures of an older test.
void addUnreachableFindings(
    const AppLocalizations &s, const NetworkDiagnostics &diagnostics, QList<RarozUzadFinding> &out)
{
    const DiagnosticCheckResult *trace = checkOf(diagnostics, "traceroute");
    const DiagnosticCheckResult *mtu = checkOf(diagnostics, "mtu");
    if (hasFailed(trace) && hasFailed(mtu))
        out.append(
            { QStringLiteral("internet-unreachable"), s.careScanUnreachableTitle(), s.careScanUnreachableSummary(),
                s.careScanUnreachableRec(), RarozUzadFindingSeverity::critical, 90, { trace->message, mtu->message } });
    if (const DiagnosticCheckResult *dns = checkOf(diagnostics, "dns"); hasFailed(dns))
        out.append({ QStringLiteral("dns-failed"), s.careScanDnsFailedTitle(), s.careScanDnsFailedSummary(),
            s.careScanDnsFailedRec(), RarozUzadFindingSeverity::critical, 90, { dns->message } });
}

int overallConfidenceOf(const std::optional<ConnectionTestResult> &connection,
    const std::optional<NetworkDiagnostics> &diagnostics, const QList<RarozUzadCheck> &checks)
{
    if (!connection && !diagnostics)
        return 0;
    qint64 total = 0;
    if (connection)
        total += connection->latencySamples >= fullLatencySampleCount ? 60 : 40;
    if (diagnostics) {
        const auto completed = std::count_if(checks.begin(), checks.end(),
            [](const RarozUzadCheck &check) { return check.status == RarozUzadCheckStatus::completed; });
        const qsizetype count = std::clamp<qsizetype>(checks.size(), 1, 100);
        total += roundHalfAwayFromZero(double(completed) / double(count) * 40.0);
    }
    return int(std::clamp<qint64>(total, 0, 100));
}

} // namespace

RarozUzadService::RarozUzadService(AppCatalog catalog, const Clock &clock)
    : _catalog(std::move(catalog))
    , _clock(clock)
{
}

QCoro::Task<RarozUzadScanResult> RarozUzadService::run(RarozUzadTestRun runTest, RarozUzadDiagnosticsRun runDiagnostics,
    std::optional<ConnectionTestResult> recentConnection, bool runConnectionTest) const
{
    // The texts of this moment: a language change during the scan does not mix two languages in it.
    return _run(_catalog.appStringsForSystemLocale(), &_clock, std::move(runTest), std::move(runDiagnostics),
        std::move(recentConnection), runConnectionTest);
}

QCoro::Task<RarozUzadScanResult> RarozUzadService::_run(AppLocalizations strings, const Clock *clock,
    RarozUzadTestRun runTest, RarozUzadDiagnosticsRun runDiagnostics,
    std::optional<ConnectionTestResult> recentConnection, bool runConnectionTest)
{
    const Instant timestamp = clock->now();

    std::optional<ConnectionTestResult> connection;
    bool reused = false;
    if (recentConnection) {
        const qint64 ageMicros = recentConnection->timestamp.microsecondsTo(timestamp);
        if (ageMicros >= 0 && ageMicros <= reuseLimitSeconds * 1'000'000) {
            connection = std::move(recentConnection);
            reused = true;
        }
    }
    std::optional<QString> testFailure;
    if (!connection && runConnectionTest && runTest) {
        try {
            connection = co_await runTest();
        } catch (...) {
            testFailure = failureText(std::current_exception());
        }
    }

    std::optional<NetworkDiagnostics> diagnostics;
    std::optional<QString> diagnosticsFailure;
    try {
        if (!runDiagnostics)
            throw std::runtime_error("no diagnostics on this system");
        diagnostics = co_await runDiagnostics();
    } catch (...) {
        diagnosticsFailure = failureText(std::current_exception());
    }
    co_return assemble(strings, timestamp, std::move(connection), reused, std::move(testFailure),
        std::move(diagnostics), std::move(diagnosticsFailure));
}

RarozUzadScanResult RarozUzadService::assemble(const AppLocalizations &s, Instant timestamp,
    std::optional<ConnectionTestResult> connection, bool reused, std::optional<QString> testFailure,
    std::optional<NetworkDiagnostics> diagnostics, std::optional<QString> diagnosticsFailure)
{
    RarozUzadScanResult scan;
    scan.timestamp = timestamp;

    RarozUzadCheck connectionCheck { QStringLiteral("connection"), s.careScanCheckConnection(),
        RarozUzadCheckStatus::completed, QString() };
    if (connection && reused) {
        connectionCheck.message = s.careScanConnectionReused() + QLatin1Char(' ') + reusedTime(connection->timestamp);
    } else if (connection) {
        connectionCheck.message = s.careScanCheckConnectionOk();
    } else if (testFailure) {
        connectionCheck.status = RarozUzadCheckStatus::failed;
        connectionCheck.message = s.careScanCheckConnectionFailed(*testFailure);
    } else {
        connectionCheck.status = RarozUzadCheckStatus::unavailable;
        connectionCheck.message = s.careScanConnectionNeeded();
    }
    scan.checks.append(connectionCheck);
    if (diagnostics) {
        for (const DiagnosticCheckResult &check : diagnostics->checks)
            scan.checks.append({ check.id, check.label, statusOf(check.status), check.message });
    } else {
        scan.checks.append(
            { QStringLiteral("diagnostics"), s.careScanCheckDiagnostics(), RarozUzadCheckStatus::unavailable,
                s.careScanCheckDiagnosticsUnavailable(diagnosticsFailure.value_or(QString())) });
    }

    if (diagnostics)
        addUnreachableFindings(s, *diagnostics, scan.findings);
    if (connection)
        addConnectionFindings(s, *connection, scan.findings);
    if (diagnostics)
        addDiagnosticFindings(s, *diagnostics, scan.findings);

    scan.overallConfidence = overallConfidenceOf(connection, diagnostics, scan.checks);
    if (!scan.findings.isEmpty())
        scan.recommendation = scan.findings.first().recommendation;
    else if (std::any_of(scan.checks.begin(), scan.checks.end(),
                 [](const RarozUzadCheck &check) { return check.status != RarozUzadCheckStatus::completed; }))
        scan.recommendation = s.careScanRecEnableChecks();
    else
        scan.recommendation = s.careScanRecNoIssue();
    scan.verificationStatus = RarozUzadVerificationStatus::notRun;
    scan.verificationMessage = s.careScanVerificationNotRun();
    scan.connectionTest = std::move(connection);
    scan.diagnostics = std::move(diagnostics);
    return scan;
}

RarozUzadFacade::RarozUzadFacade(
    RarozUzadTestRun runTest, RarozUzadDiagnosticsRun runDiagnostics, RarozUzadService service)
    : _runTest(std::move(runTest))
    , _runDiagnostics(std::move(runDiagnostics))
    , _service(std::move(service))
{
}

QCoro::Task<RarozUzadScanResult> RarozUzadFacade::scan(std::optional<ConnectionTestResult> recentConnection) const
{
    return _service.run(_runTest, _runDiagnostics, std::move(recentConnection), false);
}

} // namespace lagwarden
