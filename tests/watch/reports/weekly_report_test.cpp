#include "models/watch/weekly_report.h"

#include <gtest/gtest.h>

#include "report_fixtures.h"
#include "services/watch/report_html_renderer.h"

namespace lagwarden {
namespace {

using test::localTime;
using test::reportResult;

Incident incidentAt(const char *localStart)
{
    Incident incident;
    incident.startedAt = localTime(localStart);
    return incident;
}

// One week up to the oldest result of the fixed history, so all three count and the oldest sits on the
// window's first instant.
Instant weekEnd()
{
    return localTime("2024-05-08T09:05:00");
}

TEST(WeeklyReportGolden, WritesTheThreeResultWeekAsMarkdownAndHtml)
{
    const auto report = WeeklyReport::from(test::threeResultHistory(),
        { incidentAt("2024-05-03T12:00:00"), incidentAt("2024-04-30T12:00:00") },
        { { localTime("2024-05-04T21:30:15.250"), QStringLiteral("wifi"), QStringLiteral("ethernet") },
            { localTime("2024-04-20T08:00:00"), std::nullopt, QStringLiteral("wifi") } },
        weekEnd());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tests, 3);
    EXPECT_EQ(report->incidentCount, 1);
    EXPECT_EQ(report->networkChangeCount, 1);
    // A+, A and C once each: the better grade wins the tie.
    EXPECT_EQ(report->mostCommonGrade, BufferbloatGrade::aPlus);
    test::expectGolden(QStringLiteral("weekly_report.md"), report->toMarkdown());
    test::expectGolden(QStringLiteral("weekly_report.html"), ReportHtmlRenderer::weeklyReportToHtml(*report));
}

TEST(WeeklyReportFrom, CountsTheSevenDaysWithBothBoundsIncluded)
{
    const Instant now = weekEnd();
    EXPECT_FALSE(WeeklyReport::from({}, {}, {}, now));
    EXPECT_FALSE(WeeklyReport::from({ reportResult("2024-05-01T09:04:59.999", 80, 10, 10, 12) }, {}, {}, now));
    EXPECT_FALSE(WeeklyReport::from({ reportResult("2024-05-08T09:05:00.001", 80, 10, 10, 12) }, {}, {}, now));

    const auto oldest = WeeklyReport::from({ reportResult("2024-05-01T09:05:00", 80, 10, 10, 12) }, {}, {}, now);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->tests, 1);
    EXPECT_EQ(oldest->start, localTime("2024-05-01T09:05:00"));
    EXPECT_EQ(oldest->end, now);
}

TEST(WeeklyReportFrom, OnlyIncidentsAndChangesInsideTheWindowCount)
{
    const Instant now = weekEnd();
    // Started eight days ago and still open: outside. Started exactly at either bound: inside.
    const QList<Incident> incidents { incidentAt("2024-04-30T09:05:00"), incidentAt("2024-05-01T09:05:00"),
        incidentAt("2024-05-08T09:05:00"), incidentAt("2024-05-08T09:05:01") };
    const QList<NetworkChangeNotice> changes { { localTime("2024-05-01T09:04:59"), std::nullopt, std::nullopt },
        { localTime("2024-05-05T00:00:00"), std::nullopt, std::nullopt } };
    const auto report
        = WeeklyReport::from({ reportResult("2024-05-05T09:00:00", 80, 10, 10, 12) }, incidents, changes, now);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->incidentCount, 2);
    EXPECT_EQ(report->networkChangeCount, 1);

    // The live log's incidents count as Watch's week counts them: a lone spike does not, nor one that
    // started before the window even while still open.
    const auto live = [](const char *start, const char *level) {
        auto made = std::make_shared<LiveIncident>();
        made->startedAt = localTime(start);
        made->level = QString::fromLatin1(level);
        return std::shared_ptr<const LiveIncident>(made);
    };
    const auto withLive
        = WeeklyReport::from({ reportResult("2024-05-05T09:00:00", 80, 10, 10, 12) }, incidents, changes, now,
            { live("2024-05-06T10:00:00", "repeated"), live("2024-05-06T11:00:00", "isolated"),
                live("2024-04-30T10:00:00", "sustained"), live("2024-05-08T09:00:00", "unresponsive") });
    ASSERT_TRUE(withLive);
    EXPECT_EQ(withLive->incidentCount, 4);
}

TEST(WeeklyReportFrom, TakesMediansAndTheMostCommonGrade)
{
    // Rises of 20, 25 (A), 100, 150 (C) ms, in no order, two with packet loss.
    const QList<ConnectionTestResult> results {
        reportResult("2024-05-06T09:00:00", 40, 5, 20, 120, 1.0),
        reportResult("2024-05-02T09:00:00", 100, 20, 10, 30),
        reportResult("2024-05-04T09:00:00", 60, 15, 30, 180, 0.25),
        reportResult("2024-05-03T09:00:00", 90, 10, 15, 40),
    };
    const auto report = WeeklyReport::from(results, {}, {}, weekEnd());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->downloadMbps, 75.0);
    EXPECT_EQ(report->uploadMbps, 12.5);
    EXPECT_EQ(report->idleLatencyMs, 17.5);
    EXPECT_EQ(report->testsWithPacketLoss, 2);
    EXPECT_EQ(report->mostCommonGrade, BufferbloatGrade::a);
    EXPECT_EQ(report->mostCommonGradeLabel(), QStringLiteral("A"));
}

TEST(WeeklyReportMarkdown, PutsThePreliminaryLineOrAnEmptyLineAfterTheCount)
{
    const auto two = WeeklyReport::from(
        { reportResult("2024-05-06T09:00:00", 80, 10, 10, 12), reportResult("2024-05-07T09:00:00", 80, 10, 10, 12) },
        {}, {}, weekEnd());
    ASSERT_TRUE(two);
    EXPECT_TRUE(
        two->toMarkdown().contains(QStringLiteral("- Tests completed: 2\n* Preliminary summary; more measurements can "
                                                  "change these values.\n- Typical download: 80.0 Mbps\n")));
}

} // namespace
} // namespace lagwarden
