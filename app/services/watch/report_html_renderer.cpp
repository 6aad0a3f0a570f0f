#include "services/watch/report_html_renderer.h"

#include "core/number_format.h"

namespace lagwarden {

namespace {

// Layout only: a light page in one centred column, quiet tables, and print rules that keep headings with
// what follows them and rows whole.
const char styleSheet[] = R"css(:root { color-scheme: light; }
body { margin: 0 auto; padding: 24px; max-width: 860px; line-height: 1.5; color: #222; background: #fff; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
h2 { margin-top: 32px; padding-bottom: 4px; border-bottom: 1px solid #ddd; }
p.meta, p.footer { color: #666; }
p.footer { margin-top: 40px; font-size: 12px; }
img.brand-logo { max-height: 48px; max-width: 260px; }
ul.facts { list-style: none; padding-left: 0; }
ul.facts strong { display: inline-block; min-width: 220px; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: 6px 8px; border: 1px solid #ddd; text-align: right; }
th:first-child, td:first-child { text-align: left; }
thead th { background: #f2f2f2; }
tbody tr:nth-child(even) { background: #fafafa; }
@media print {
  @page { margin: 0; }
  body { margin: 0; padding: 0; max-width: none; }
  h2 { break-after: avoid; }
  tr { break-inside: avoid; }
}
)css";

QString cellRow(const QStringList &escapedCells, const char *cell)
{
    const QString open = QStringLiteral("<%1>").arg(QLatin1String(cell));
    const QString close = QStringLiteral("</%1>").arg(QLatin1String(cell));
    return QStringLiteral("<tr>") + open + escapedCells.join(close + open) + close + QStringLiteral("</tr>");
}

QStringList escapedAll(const QStringList &values)
{
    QStringList escaped;
    escaped.reserve(values.size());
    for (const QString &value : values)
        escaped.append(ReportHtmlRenderer::_esc(value));
    return escaped;
}

QString element(const char *tag, const QString &content)
{
    return QStringLiteral("<%1>").arg(QLatin1String(tag)) + content + QStringLiteral("</%1>\n").arg(QLatin1String(tag));
}

// A list item of a bold label, a blank and the escaped value.
QString fact(const QString &label, const QString &value)
{
    return QStringLiteral("<li><strong>") + label + QStringLiteral("</strong> ") + ReportHtmlRenderer::_esc(value)
        + QStringLiteral("</li>\n");
}

QString ecnSectionHtml(const EcnReportSection &section)
{
    QString html = QStringLiteral("<h2>ECN marking</h2>\n");
    html += element("p", ReportHtmlRenderer::_esc(section.summary));
    html += QStringLiteral("<ul>\n");
    for (const QString &line : section.lines)
        html += element("li", ReportHtmlRenderer::_esc(line));
    html += QStringLiteral("</ul>\n<table>\n");
    html += QStringLiteral("<thead>") + cellRow(escapedAll(section.headers), "th") + QStringLiteral("</thead>\n");
    for (const QStringList &row : section.rows)
        html += cellRow(escapedAll(row), "td") + QLatin1Char('\n');
    html += QStringLiteral("</table>\n");
    html += element("p", ReportHtmlRenderer::_esc(section.caveat));
    return html;
}

} // namespace

QString ReportHtmlRenderer::_esc(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass is the same as replacing in order with the ampersand first: no reference is escaped twice.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += QStringLiteral("&amp;");
            break;
        case '<':
            escaped += QStringLiteral("&lt;");
            break;
        case '>':
            escaped += QStringLiteral("&gt;");
            break;
        case '"':
            escaped += QStringLiteral("&quot;");
            break;
        case '\'':
            escaped += QStringLiteral("&#39;");
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

QString ReportHtmlRenderer::_page(const QString &body, const QString &title)
{
    QString html = QStringLiteral("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    html += QStringLiteral("<title>") + _esc(title) + QStringLiteral("</title>\n");
    html += QStringLiteral("<style>\n") + QString::fromUtf8(styleSheet) + QStringLiteral("</style>\n");
    html += QStringLiteral("</head>\n<body>\n") + body + QStringLiteral("</body>\n</html>\n");
    return html;
}

QString ReportHtmlRenderer::_statRow(const QString &label, const EvidenceStat &stat, int decimals)
{
    return cellRow(escapedAll({ label, formatFixed(stat.median, decimals), formatFixed(stat.worstFivePercent, decimals),
                       formatFixed(stat.best, decimals), formatFixed(stat.worst, decimals) }),
               "td")
        + QLatin1Char('\n');
}

QString ReportHtmlRenderer::evidenceReportToHtml(const EvidenceReport &report, const std::optional<ReportBrand> &brand)
{
    const QString title = EvidenceReport::title(brand);
    QString body = element("h1", _esc(title));
    body += QStringLiteral("<p class=\"meta\">Generated ") + _esc(_dateTime(report.generatedAt))
        + QStringLiteral(" by Lagwarden.</p>\n");
    if (brand && brand->logoUrl()) {
        body += QStringLiteral("<img class=\"brand-logo\" src=\"") + _esc(*brand->logoUrl())
            + QStringLiteral("\" alt=\"") + _esc(brand->name() + QStringLiteral(" logo")) + QStringLiteral("\">\n");
    }

    body += QStringLiteral("<h2>Connection under test</h2>\n<ul class=\"facts\">\n");
    if (report.isp)
        body += fact(QStringLiteral("Provider"), *report.isp);
    if (report.asn)
        body += fact(QStringLiteral("Network (ASN)"), QStringLiteral("AS") + QString::number(*report.asn));
    if (report.location)
        body += fact(QStringLiteral("Location"), *report.location);
    body += fact(QStringLiteral("Period"), _dateTime(report.start) + QStringLiteral(" to ") + _dateTime(report.end));
    body += fact(QStringLiteral("Duration"), QString::number(report.periodWholeDays()) + QStringLiteral(" days"));
    body += fact(QStringLiteral("Measurements"), QString::number(report.samples));
    body += QStringLiteral("</ul>\n");

    body += QStringLiteral("<h2>Results</h2>\n");
    if (report.samples < 3)
        body += element("p", EvidenceReport::preliminaryNote());
    body += QStringLiteral("<table>\n<thead><tr><th>Measurement</th><th>Typical (median)</th><th>Worst 5%</th>"
                           "<th>Best</th><th>Worst</th></tr></thead>\n<tbody>\n");
    body += _statRow(QStringLiteral("Download (Mbps)"), report.download);
    body += _statRow(QStringLiteral("Upload (Mbps)"), report.upload);
    body += _statRow(QStringLiteral("Idle latency (ms)"), report.idleLatency);
    body += _statRow(QStringLiteral("Added latency under load (ms)"), report.addedLatency);
    body += _statRow(QStringLiteral("Packet loss (%)"), report.packetLoss, 2);
    body += QStringLiteral("</tbody></table>\n");

    body += QStringLiteral("<h2>Responsiveness under load</h2>\n");
    body += element("p", EvidenceReport::gradeExplanation());
    body += QStringLiteral("<ul class=\"facts\">\n");
    for (const BufferbloatGrade grade : { BufferbloatGrade::aPlus, BufferbloatGrade::a, BufferbloatGrade::b,
             BufferbloatGrade::c, BufferbloatGrade::d, BufferbloatGrade::f }) {
        const int count = report.gradeCount(grade);
        if (count <= 0)
            continue;
        body += fact(QStringLiteral("Grade ") + _esc(label(grade)),
            QStringLiteral("%1 of %2 tests (%3%)")
                .arg(count)
                .arg(report.samples)
                .arg(formatFixed(double(count) / double(report.samples) * 100.0, 0)));
    }
    body += QStringLiteral("</ul>\n");

    body += QStringLiteral("<h2>Observations</h2>\n<ul class=\"facts\">\n");
    for (const QString &line : report.observations())
        body += element("li", _esc(line));
    body += QStringLiteral("</ul>\n");

    if (const auto section = report.ecnSection())
        body += ecnSectionHtml(*section);

    body += QStringLiteral("<h2>Method</h2>\n");
    body += element("p",
        QStringLiteral("Each measurement runs a throughput test in both directions and samples round-trip "
                       "latency while idle and while the connection is saturated. Figures describe the "
                       "path between this device and Lagwarden’s test server at the times listed; they "
                       "do not isolate which segment of that path is responsible, and local Wi-Fi "
                       "conditions may contribute. Individual measurements are listed below so they can "
                       "be checked independently."));

    body += QStringLiteral("<h2>Measurements</h2>\n<table>\n");
    body += QStringLiteral("<thead><tr><th>Time</th><th>Down (Mbps)</th><th>Up (Mbps)</th><th>Idle (ms)</th>"
                           "<th>Under load (+ms)</th><th>Loss (%)</th><th>Grade</th></tr></thead>\n<tbody>\n");
    for (const ConnectionTestResult &result : report.results) {
        body += cellRow(escapedAll({ _dateTime(result.timestamp), formatFixed(result.downloadMbps, 1),
                            formatFixed(result.uploadMbps, 1), formatFixed(result.idleLatencyMs, 1),
                            formatFixed(result.latencyIncreaseMs(), 1), formatFixed(result.packetLossPercent, 2),
                            label(result.bufferbloatGrade()) }),
                    "td")
            + QLatin1Char('\n');
    }
    body += QStringLiteral("</tbody></table>\n");
    body += QStringLiteral("<p class=\"footer\">Produced by Lagwarden. Numbers describe the device this report was "
                           "generated on and do not, by themselves, prove the cause of any slowdown.</p>\n");
    return _page(body, title);
}

QString ReportHtmlRenderer::weeklyReportToHtml(const WeeklyReport &report)
{
    const QString title = QStringLiteral("Lagwarden weekly network report");
    QString body = element("h1", _esc(title));
    if (report.tests < 3)
        body += element("p", QStringLiteral("* Preliminary: more comparable measurements increase confidence."));
    body += QStringLiteral("<p class=\"meta\">Period: ") + _esc(EvidenceReport::_date(report.start))
        + QStringLiteral(" to ") + _esc(EvidenceReport::_date(report.end)) + QStringLiteral("</p>\n");
    body += QStringLiteral("<ul class=\"facts\">\n");
    body += fact(QStringLiteral("Tests completed"), QString::number(report.tests));
    body += fact(QStringLiteral("Typical download"), formatFixed(report.downloadMbps, 1) + QStringLiteral(" Mbps"));
    body += fact(QStringLiteral("Typical upload"), formatFixed(report.uploadMbps, 1) + QStringLiteral(" Mbps"));
    body += fact(QStringLiteral("Typical idle latency"), formatFixed(report.idleLatencyMs, 1) + QStringLiteral(" ms"));
    body += fact(QStringLiteral("Most common bufferbloat grade"), report.mostCommonGradeLabel());
    body += fact(QStringLiteral("Tests with packet loss"), QString::number(report.testsWithPacketLoss));
    body += fact(QStringLiteral("Recorded incidents"), QString::number(report.incidentCount));
    body += fact(QStringLiteral("Network changes"), QString::number(report.networkChangeCount));
    body += QStringLiteral("</ul>\n");
    return _page(body, title);
}

} // namespace lagwarden
