#include "models/watch/full_check_report.h"

#include <QDateTime>

#include "core/enum_names.h"
#include "core/number_format.h"
#include "models/watch/evidence_report.h"

namespace lagwarden {

namespace {

// A text in one table cell: a bar would end the cell and a line break the row.
QString cell(QString text)
{
    text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

QString row(const QStringList &cells)
{
    QStringList escaped;
    for (const QString &text : cells)
        escaped.append(cell(text));
    return QStringLiteral("| ") + escaped.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
}

QString ms(double value)
{
    return formatFixed(value, 1) + QStringLiteral(" ms");
}

QString mbps(double value)
{
    return formatFixed(value, 1) + QStringLiteral(" Mbps");
}

} // namespace

QString FullCheckReport::fileNameFor(const RarozUzadScanResult &scan)
{
    const QTime clock = scan.timestamp.toDateTimeLocal().time();
    return QStringLiteral("lagwarden-full-check_") + EvidenceReport::_date(scan.timestamp)
        + QStringLiteral("_%1%2")
              .arg(clock.hour(), 2, 10, QLatin1Char('0'))
              .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

QString FullCheckReport::toMarkdown(const RarozUzadScanResult &scan)
{
    QString text = QStringLiteral("# Full check\n");
    text += QStringLiteral("\nChecked ") + EvidenceReport::_dateTime(scan.timestamp)
        + QStringLiteral(" by Lagwarden.\n");
    text += QStringLiteral("\n- Findings: ") + QString::number(scan.findings.size()) + QLatin1Char('\n');
    text += QStringLiteral("- Confidence: ") + QString::number(scan.overallConfidence) + QStringLiteral("%\n");
    if (!scan.recommendation.isEmpty())
        text += QStringLiteral("- Recommendation: ") + cell(scan.recommendation) + QLatin1Char('\n');

    text += QStringLiteral("\n## Findings\n");
    if (scan.findings.isEmpty())
        text += QStringLiteral("\nNo finding.\n");
    for (const RarozUzadFinding &finding : scan.findings) {
        text += QStringLiteral("\n### ") + cell(finding.title) + QLatin1Char('\n');
        text += QStringLiteral("\n- Severity: ") + nameOf(finding.severity) + QLatin1Char('\n');
        text += QStringLiteral("- Confidence: ") + QString::number(finding.confidence) + QStringLiteral("%\n");
        if (!finding.summary.isEmpty())
            text += QLatin1Char('\n') + finding.summary.trimmed() + QLatin1Char('\n');
        if (!finding.recommendation.isEmpty())
            text += QStringLiteral("\nWhat to do: ") + finding.recommendation.trimmed() + QLatin1Char('\n');
        if (!finding.evidence.isEmpty()) {
            text += QStringLiteral("\nEvidence:\n");
            for (const QString &line : finding.evidence)
                text += QStringLiteral("- ") + cell(line) + QLatin1Char('\n');
        }
    }

    text += QStringLiteral("\n## Checks\n\n");
    text += QStringLiteral("| Check | Status | Result |\n|---|---|---|\n");
    for (const RarozUzadCheck &check : scan.checks)
        text += row({ check.label, nameOf(check.status), check.message });

    if (const std::optional<ConnectionTestResult> &test = scan.connectionTest) {
        text += QStringLiteral("\n## Connection test used\n\n");
        text += QStringLiteral("Measured ") + EvidenceReport::_dateTime(test->timestamp) + QStringLiteral(".\n\n");
        text += QStringLiteral("| Measurement | Value |\n|---|---:|\n");
        text += row({ QStringLiteral("Download"), mbps(test->downloadMbps) });
        text += row({ QStringLiteral("Upload"), mbps(test->uploadMbps) });
        text += row({ QStringLiteral("Idle latency"), ms(test->idleLatencyMs) });
        text += row({ QStringLiteral("Loaded latency (download)"), ms(test->loadedLatencyDownMs) });
        text += row({ QStringLiteral("Loaded latency (upload)"), ms(test->loadedLatencyUpMs) });
        if (test->loadedLatencyCombinedMs)
            text += row({ QStringLiteral("Loaded latency (combined)"), ms(*test->loadedLatencyCombinedMs) });
        text += row({ QStringLiteral("Rise under load"), ms(test->latencyIncreaseMs()) });
        text += row({ QStringLiteral("Bufferbloat grade"), label(test->bufferbloatGrade()) });
        text += row({ QStringLiteral("Packet loss"), formatFixed(test->packetLossPercent, 1) + QLatin1Char('%') });
    } else {
        text += QStringLiteral("\n## Connection test used\n\nNone: the check ran without a recent connection test.\n");
    }

    if (const std::optional<NetworkDiagnostics> &diagnostics = scan.diagnostics) {
        text += QStringLiteral("\n## Network diagnostics\n\n");
        text += QStringLiteral("| Check | Status | Result |\n|---|---|---|\n");
        for (const DiagnosticCheckResult &check : diagnostics->checks)
            text += row({ check.label, nameOf(check.status), check.message });
    }
    return text;
}

} // namespace lagwarden
