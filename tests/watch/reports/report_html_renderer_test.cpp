#include "services/watch/report_html_renderer.h"

#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace lagwarden {
namespace {

using test::reportResult;

EvidenceReport reportOf(const QList<ConnectionTestResult> &results)
{
    return *EvidenceReport::fromHistory(results, test::reportNow());
}

TEST(ReportHtmlEscaping, ShowsHostileProviderAndCityNamesAsPlainText)
{
    ConnectionTestResult result = reportResult("2024-05-01T09:00:00", 80, 10, 10, 12);
    result.context.isp = QStringLiteral("<script>alert('isp')</script> & \"Co\"");
    result.context.city = QStringLiteral("<img src=x onerror=alert(1)>");
    result.context.country = QStringLiteral("O'Hare & <b>");
    const QString html = ReportHtmlRenderer::evidenceReportToHtml(reportOf({ result }));

    EXPECT_TRUE(
        html.contains(QStringLiteral("<li><strong>Provider</strong> &lt;script&gt;alert(&#39;isp&#39;)&lt;/script&gt; "
                                     "&amp; &quot;Co&quot;</li>\n")));
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<li><strong>Location</strong> &lt;img src=x onerror=alert(1)&gt;, O&#39;Hare &amp; &lt;b&gt;</li>\n")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
}

TEST(ReportHtmlEscaping, EscapesAmpersandsFirstSoNothingIsEscapedTwice)
{
    EXPECT_EQ(
        ReportHtmlRenderer::_esc(QStringLiteral("&lt;\"'<>&")), QStringLiteral("&amp;lt;&quot;&#39;&lt;&gt;&amp;"));
    EXPECT_EQ(ReportHtmlRenderer::_esc(QStringLiteral("plain — text")), QStringLiteral("plain — text"));
}

TEST(ReportHtmlBrand, ShowsTheLogoOnlyWhenTheBrandHasOne)
{
    const EvidenceReport report = reportOf({ reportResult("2024-05-01T09:00:00", 80, 10, 10, 12) });
    const auto withLogo = ReportBrand::create(
        QStringLiteral("https://brand.example/logo.png?a=1&b='2'"), QStringLiteral("O'Neil & Sons"));
    ASSERT_TRUE(withLogo);
    const QString branded = ReportHtmlRenderer::evidenceReportToHtml(report, withLogo);
    EXPECT_TRUE(
        branded.contains(QStringLiteral("<title>O&#39;Neil &amp; Sons connection performance report</title>\n")));
    EXPECT_TRUE(branded.contains(QStringLiteral("<h1>O&#39;Neil &amp; Sons connection performance report</h1>\n")));
    EXPECT_TRUE(branded.contains(
        QStringLiteral("<img class=\"brand-logo\" src=\"https://brand.example/logo.png?a=1&amp;b=&#39;2&#39;\" "
                       "alt=\"O&#39;Neil &amp; Sons logo\">\n")));

    const auto withoutLogo = ReportBrand::create(QString(), QStringLiteral("Acme"));
    ASSERT_TRUE(withoutLogo);
    const QString plain = ReportHtmlRenderer::evidenceReportToHtml(report, withoutLogo);
    EXPECT_TRUE(plain.contains(QStringLiteral("<h1>Acme connection performance report</h1>\n")));
    EXPECT_FALSE(plain.contains(QStringLiteral("<img")));
}

TEST(ReportHtmlEcn, WritesTheSectionOnlyWithChecksAndItsTableWithoutTbody)
{
    const EvidenceReport report = reportOf(test::threeResultHistory());
    EXPECT_FALSE(ReportHtmlRenderer::evidenceReportToHtml(report).contains(QStringLiteral("ECN")));

    const QString html = ReportHtmlRenderer::evidenceReportToHtml(report.withEcnChecks({ test::preservedL4sCheck() }));
    const qsizetype start = html.indexOf(QStringLiteral("<h2>ECN marking</h2>\n"));
    const qsizetype end = html.indexOf(QStringLiteral("<h2>Method</h2>\n"));
    ASSERT_GE(start, 0);
    ASSERT_GT(end, start);
    const QString section = html.mid(start, end - start);
    EXPECT_TRUE(section.contains(
        QStringLiteral("<table>\n<thead><tr><th>Hop</th><th>Router</th><th>Sent ECT(1), received</th></tr></thead>\n"
                       "<tr><td>1</td><td>192.168.1.1</td><td>ECT(1)</td></tr>\n")));
    EXPECT_FALSE(section.contains(QStringLiteral("tbody")));
}

TEST(ReportHtmlWeekly, MarksFewerThanThreeTestsAsPreliminary)
{
    const Instant now = test::reportNow();
    const QList<ConnectionTestResult> results { reportResult("2024-05-06T09:00:00", 80, 10, 10, 12),
        reportResult("2024-05-07T09:00:00", 80, 10, 10, 12), reportResult("2024-05-08T09:00:00", 80, 10, 10, 12) };
    const QString note = QStringLiteral("<p>* Preliminary: more comparable measurements increase confidence.</p>\n");
    const auto two = WeeklyReport::from(results.mid(0, 2), {}, {}, now);
    const auto three = WeeklyReport::from(results, {}, {}, now);
    ASSERT_TRUE(two && three);
    EXPECT_TRUE(ReportHtmlRenderer::weeklyReportToHtml(*two).contains(note));
    EXPECT_FALSE(ReportHtmlRenderer::weeklyReportToHtml(*three).contains(QStringLiteral("Preliminary")));
}

} // namespace
} // namespace lagwarden
