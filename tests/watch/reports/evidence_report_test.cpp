#include "models/watch/evidence_report.h"

#include <gtest/gtest.h>

#include "report_fixtures.h"
#include "services/watch/report_html_renderer.h"

namespace lagwarden {
namespace {

using test::localTime;
using test::reportResult;

EvidenceReport fixedReport()
{
    return *EvidenceReport::fromHistory(test::threeResultHistory(), test::reportNow());
}

std::optional<ReportBrand> fixedBrand()
{
    return ReportBrand::create(QStringLiteral("https://brand.example/logo.png"), QStringLiteral("  Northwind   IT "));
}

TEST(EvidenceReportGolden, WritesTheThreeResultHistoryAsMarkdownCsvAndHtml)
{
    const EvidenceReport report = fixedReport();
    test::expectGolden(QStringLiteral("evidence_report.md"), report.toMarkdown());
    test::expectGolden(QStringLiteral("evidence_report.csv"), report.toCsv());
    test::expectGolden(QStringLiteral("evidence_report.html"), ReportHtmlRenderer::evidenceReportToHtml(report));
}

TEST(EvidenceReportGolden, CarriesTheBrandAndTheEcnSection)
{
    const auto brand = fixedBrand();
    ASSERT_TRUE(brand);
    const EvidenceReport report
        = fixedReport().withEcnChecks({ test::preservedL4sCheck(), std::nullopt, test::clearedClassicCheck() });
    test::expectGolden(QStringLiteral("evidence_report_branded.md"), report.toMarkdown(brand));
    test::expectGolden(
        QStringLiteral("evidence_report_branded.html"), ReportHtmlRenderer::evidenceReportToHtml(report, brand));
}

TEST(EvidenceReportFromHistory, SortsTheResultsAndTakesTheNewestProviderFacts)
{
    const EvidenceReport report = fixedReport();
    ASSERT_EQ(report.results.size(), 3);
    EXPECT_EQ(report.results[0].timestamp, localTime("2024-05-01T09:05:00"));
    EXPECT_EQ(report.results[2].timestamp, localTime("2024-05-07T18:45:59.500"));
    EXPECT_EQ(report.start, report.results[0].timestamp);
    EXPECT_EQ(report.end, report.results[2].timestamp);
    EXPECT_EQ(report.generatedAt, test::reportNow());
    EXPECT_EQ(report.samples, 3);
    // The newest result names the provider and the place; the AS number comes from the one before.
    EXPECT_EQ(report.isp, QStringLiteral("Acme Fiber (West)"));
    EXPECT_EQ(report.asn, 64501);
    EXPECT_EQ(report.location, QStringLiteral("Springfield, US"));
    // The worst 5 % of a speed is its low end, of a latency its high end.
    EXPECT_EQ(report.download, (EvidenceStat { 94.25, 40.0, 100.0, 40.0 }));
    EXPECT_EQ(report.addedLatency, (EvidenceStat { 17.75, 125.0, 3.0, 125.0 }));
    EXPECT_EQ(report.gradeCounts,
        (std::map<BufferbloatGrade, int> {
            { BufferbloatGrade::aPlus, 1 }, { BufferbloatGrade::a, 1 }, { BufferbloatGrade::c, 1 } }));
    EXPECT_TRUE(report.ecnChecks.isEmpty());
    EXPECT_EQ(report.periodWholeDays(), 6);
}

TEST(EvidenceReportFromHistory, KeepsOnlyResultsFromSinceOn)
{
    const QList<ConnectionTestResult> history = test::threeResultHistory();
    EXPECT_FALSE(EvidenceReport::fromHistory({}, test::reportNow()));
    EXPECT_FALSE(EvidenceReport::fromHistory(history, test::reportNow(), localTime("2024-05-07T18:46:00")));

    // A result exactly at `since` is in, the one a microsecond before it is out.
    const auto fromSecond
        = EvidenceReport::fromHistory(history, test::reportNow(), localTime("2024-05-04T21:30:15.250"));
    ASSERT_TRUE(fromSecond);
    EXPECT_EQ(fromSecond->samples, 2);
    EXPECT_EQ(fromSecond->start, localTime("2024-05-04T21:30:15.250"));
}

TEST(EvidenceReportFromHistory, TakesEachProviderFactFromTheNewestResultThatHasIt)
{
    ConnectionTestResult older = reportResult("2024-05-01T09:00:00", 50, 10, 10, 12);
    older.context.isp = QStringLiteral("Older Net");
    older.context.region = QStringLiteral("Ontario");
    older.context.country = QStringLiteral("CA");
    ConnectionTestResult newer = reportResult("2024-05-02T09:00:00", 50, 10, 10, 12);
    // A present but empty provider name counts; a context whose three place names are empty has no place.
    newer.context.isp = QString();
    newer.context.city = QString();
    newer.context.region = QString();

    const auto report = EvidenceReport::fromHistory({ older, newer }, test::reportNow());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->isp, QString());
    EXPECT_EQ(report->location, QStringLiteral("Ontario, CA"));
    EXPECT_EQ(report->asn, std::nullopt);
}

TEST(EvidenceStatFrom, MedianPercentileAndExtremes)
{
    QList<double> ten;
    QList<double> twenty;
    for (int i = 1; i <= 20; ++i) {
        if (i <= 10)
            ten.append(i);
        twenty.append(i);
    }
    struct Case {
        const char *name;
        QList<double> values;
        bool higherIsBetter;
        EvidenceStat expected;
    };
    const Case cases[] = {
        { "none", {}, true, { 0, 0, 0, 0 } },
        { "one", { 7.5 }, false, { 7.5, 7.5, 7.5, 7.5 } },
        { "two: the mean of both", { 10, 20 }, false, { 15, 20, 10, 20 } },
        { "unsorted, higher is better: the worst 5 % is the low end", { 30, 10, 20 }, true, { 20, 10, 30, 10 } },
        { "ten: p95 is the largest", ten, false, { 5.5, 10, 1, 10 } },
        { "ten, higher is better: p5 is the smallest", ten, true, { 5.5, 1, 10, 1 } },
        { "twenty: p95 is the 19th", twenty, false, { 10.5, 19, 1, 20 } },
        { "twenty, higher is better: p5 is the 2nd", twenty, true, { 10.5, 2, 20, 1 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EvidenceStat::from(c.values, c.higherIsBetter), c.expected);
    }
}

TEST(EvidenceReportMarkdown, MarksFewerThanThreeResultsAsPreliminary)
{
    const QString preliminary = QStringLiteral("- Measurements: %1\n* Preliminary summary;");
    const auto one
        = EvidenceReport::fromHistory({ reportResult("2024-05-01T09:00:00", 80, 10, 10, 12) }, test::reportNow());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->download, (EvidenceStat { 80, 80, 80, 80 }));
    EXPECT_TRUE(one->toMarkdown().contains(preliminary.arg(1)));
    EXPECT_TRUE(one->toMarkdown().contains(QStringLiteral("- Grade A+: 1 of 1 tests (100%)\n")));

    const auto two = EvidenceReport::fromHistory(
        { reportResult("2024-05-01T09:00:00", 80, 10, 10, 12), reportResult("2024-05-02T09:00:00", 60, 10, 10, 12) },
        test::reportNow());
    ASSERT_TRUE(two);
    EXPECT_EQ(two->download.median, 70.0);
    EXPECT_TRUE(two->toMarkdown().contains(preliminary.arg(2)));

    EXPECT_FALSE(fixedReport().toMarkdown().contains(QStringLiteral("Preliminary")));
}

TEST(EvidenceReportMarkdown, ListsOnlyGradesThatOccurredWithRoundedShares)
{
    QList<ConnectionTestResult> results;
    for (int i = 0; i < 7; ++i)
        results.append(reportResult("2024-05-01T09:00:00", 80, 10, 10, 12)); // rise 2 ms: A+
    results.append(reportResult("2024-05-02T09:00:00", 80, 10, 10, 510)); // rise 500 ms: F
    const QString markdown = EvidenceReport::fromHistory(results, test::reportNow())->toMarkdown();
    EXPECT_TRUE(markdown.contains(QStringLiteral("- Grade A+: 7 of 8 tests (88%)\n- Grade F: 1 of 8 tests (13%)\n")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("- Grade A:")));
    EXPECT_TRUE(markdown.contains(QStringLiteral("- In the worst 5% of tests, latency rose by 500ms under load.\n")));
}

TEST(EvidenceReportObservations, CountsDownloadsStrictlyBelowHalfTheMedian)
{
    struct Case {
        double third;
        double share;
        QStringList observations;
    };
    const Case cases[] = {
        { 40, 1.0 / 3.0, { QStringLiteral("33% of tests returned less than half the typical download speed.") } },
        { 50, 0.0, { QStringLiteral("No sustained degradation was recorded during this period.") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.third);
        const auto report = EvidenceReport::fromHistory({ reportResult("2024-05-01T09:00:00", 100, 10, 10, 12),
                                                            reportResult("2024-05-02T09:00:00", 100, 10, 10, 12),
                                                            reportResult("2024-05-03T09:00:00", c.third, 10, 10, 12) },
            test::reportNow());
        ASSERT_TRUE(report);
        EXPECT_DOUBLE_EQ(report->shareBelow(), c.share);
        EXPECT_EQ(report->observations(), c.observations);
    }
}

TEST(EvidenceReportMarkdown, LeavesOutUnknownProviderFacts)
{
    const QString markdown
        = EvidenceReport::fromHistory({ reportResult("2024-05-01T09:00:00", 80, 10, 10, 12) }, test::reportNow())
              ->toMarkdown();
    EXPECT_TRUE(markdown.contains(
        QStringLiteral("## Connection under test\n\n- Period: 2024-05-01 09:00 to 2024-05-01 09:00\n")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("Provider")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("ASN")));
    EXPECT_FALSE(markdown.contains(QStringLiteral("Location")));
}

TEST(EvidenceReportCsv, QuotesOnlyTheProviderAndDoublesItsQuotes)
{
    ConnectionTestResult quoted = reportResult("2024-05-01T09:00:00.000125", 80.125, 10, 10, 12, 0.0625);
    quoted.context.isp = QStringLiteral("\"Best\", Net");
    quoted.context.asn = 7;
    ConnectionTestResult empty = reportResult("2024-05-02T09:00:00", 80, 10, 10, 12);
    empty.context.isp = QString();
    const QString csv = EvidenceReport::fromHistory({ quoted, empty }, test::reportNow())->toCsv();
    const QStringList lines = csv.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4); // header, two rows, and the empty text after the last line feed
    EXPECT_EQ(lines[1],
        QStringLiteral("2024-05-01T09:00:00.000125,80.13,10.00,10.00,2.00,0.00,0.063,A+,\"\"\"Best\"\", Net\",7"));
    EXPECT_EQ(lines[2], QStringLiteral("2024-05-02T09:00:00.000,80.00,10.00,10.00,2.00,0.00,0.000,A+,,"));
    EXPECT_EQ(lines[3], QString());
}

TEST(EvidenceReportEcn, KeepsPresentChecksInOrderAndNothingElseChanges)
{
    const EvidenceReport report = fixedReport();
    const EvidenceReport none = report.withEcnChecks({ std::nullopt, std::nullopt });
    EXPECT_EQ(none, report);
    EXPECT_FALSE(none.toMarkdown().contains(QStringLiteral("ECN")));

    const EvidenceReport both
        = report.withEcnChecks({ test::clearedClassicCheck(), std::nullopt, test::preservedL4sCheck() });
    ASSERT_EQ(both.ecnChecks.size(), 2);
    EXPECT_EQ(both.ecnChecks[0], test::clearedClassicCheck());
    EXPECT_EQ(both.ecnChecks[1], test::preservedL4sCheck());
    EvidenceReport withoutChecks = both;
    withoutChecks.ecnChecks.clear();
    EXPECT_EQ(withoutChecks, report);

    // Checks that place no mark make no section.
    EcnPathResult inconclusive = test::preservedL4sCheck();
    inconclusive.verdict = EcnPathVerdict::inconclusive;
    EXPECT_FALSE(report.withEcnChecks({ inconclusive }).toMarkdown().contains(QStringLiteral("ECN")));
}

} // namespace
} // namespace lagwarden
