#include "models/watch/full_check_report.h"

#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace lagwarden {
namespace {

RarozUzadScanResult scan()
{
    RarozUzadScanResult scan;
    scan.timestamp = test::localTime("2024-05-07T18:45:59.500");
    scan.overallConfidence = 72;
    scan.recommendation = QStringLiteral("Turn on SQM.");
    scan.findings = { { QStringLiteral("bloat"), QStringLiteral("Latency rises | under load"),
                          QStringLiteral("Under upload the line answers in 140 ms instead of 12 ms."),
                          QStringLiteral("Turn on queue management on the router."), RarozUzadFindingSeverity::critical,
                          85, { QStringLiteral("Upload under load: 140 ms"), QStringLiteral("Idle: 12 ms") } },
        { QStringLiteral("dns"), QStringLiteral("DNS is slow"), QString(), QString(), RarozUzadFindingSeverity::info,
            40, {} } };
    scan.checks = { { QStringLiteral("dns"), QStringLiteral("DNS"), RarozUzadCheckStatus::completed,
                        QStringLiteral("2 of 3 resolvers answered.") },
        { QStringLiteral("route"), QStringLiteral("Route"), RarozUzadCheckStatus::unavailable,
            QStringLiteral("traceroute is missing") } };
    scan.connectionTest = test::reportResult("2024-05-07T18:40:00", 94.25, 19.25, 12.0, 140.0, 0.5, 1.0);
    return scan;
}

TEST(FullCheckReport, NamesItselfAfterTheScansTime)
{
    EXPECT_EQ(FullCheckReport::fileNameFor(scan()), QStringLiteral("lagwarden-full-check_2024-05-07_1845"));
}

// The scan's own findings, with their evidence, its checks and the test it used: not the history's report.
TEST(FullCheckReport, WritesTheFindingsChecksAndTheTestItUsed)
{
    const QString markdown = FullCheckReport::toMarkdown(scan());
    for (const char *part : { "# Full check\n", "Checked 2024-05-07 18:45 by Lagwarden.", "- Findings: 2\n",
             "- Confidence: 72%\n", "### Latency rises \\| under load\n", "- Severity: critical\n",
             "Under upload the line answers in 140 ms instead of 12 ms.", "What to do: Turn on queue management",
             "- Upload under load: 140 ms\n", "### DNS is slow\n", "| DNS | completed | 2 of 3 resolvers answered. |\n",
             "| Route | unavailable | traceroute is missing |\n", "| Download | 94.3 Mbps |\n",
             "| Bufferbloat grade | ", "## Connection test used" }) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(markdown.contains(QString::fromUtf8(part))) << markdown.toStdString();
    }
    EXPECT_FALSE(markdown.contains(QStringLiteral("Connection performance report")));

    RarozUzadScanResult bare = scan();
    bare.findings.clear();
    bare.connectionTest.reset();
    const QString without = FullCheckReport::toMarkdown(bare);
    EXPECT_TRUE(without.contains(QStringLiteral("No finding.")));
    EXPECT_TRUE(without.contains(QStringLiteral("None: the check ran without a recent connection test.")));
}

} // namespace
} // namespace lagwarden
